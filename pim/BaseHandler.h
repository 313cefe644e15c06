// The base of every PIM handler: its place in the PIM and backup handle set
// (under its own kind, so that a backup handle is never taken for one), its
// callback and listener sets, the 13-slot handler interface, the converter
// file it makes sure is loaded, and the rules every handler shares for
// versit text and the phone's local times.
#pragma once

#include <cstdint>
#include <cstring>

#include "RuvPIM.h"
#include "core/HandleBase.h"
#include "core/NotificationBase.h"
#include "core/frame/ConverterLibrary.h"

// A converter status as a result code: 0 -> 0, 1 and 2 -> 0x80800001 and
// 0x80800002, 3 to 6 -> 0x80800003, anything else 0x80100010.
uint32_t MapConverterResult(int32_t status);

class CBaseHandler : public CHandleBase, public CNotificationBase {
 public:
  ~CBaseHandler() override = default;

  virtual uint32_t Open(uint32_t media, uint32_t connectionId, uint32_t contentType) = 0;
  virtual uint32_t OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t contentType) = 0;
  virtual uint32_t Close() = 0;
  virtual uint32_t GetUIDList(uint32_t* count, PIM_UID** list) = 0;
  virtual uint32_t GetTargetPaths(uint16_t* count, TARGET_PATH** paths) = 0;
  virtual uint32_t SetTargetPath(const TARGET_PATH* path) = 0;
  virtual uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) = 0;
  virtual uint32_t DeleteItem(const PIM_UID* uid) = 0;
  virtual uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) = 0;
  virtual uint32_t FreeItemData(uint32_t format, void* item) = 0;

  // The handle the exports hand out and take back.
  void* Handle() { return static_cast<CHandleBase*>(this); }
  static CBaseHandler& FromHandle(void* handle) {
    return *static_cast<CBaseHandler*>(static_cast<CHandleBase*>(handle));
  }

 protected:
  // Enters the set, then loads the converter file unless it is loaded; a
  // missing file shows only in format-2 requests.
  CBaseHandler();

  // A device event: every callback, then every listener, with the three
  // values, on the calling thread (the connectivity layer's), under the
  // notification lock. Nothing is delivered once the handle is closing.
  void ReportEvent(uint32_t contentType, uint32_t event, uint8_t* uid);

  // The converter's functions while it stays loaded; ErrorNotAvailable when
  // it is not.
  template <class Body>
  static uint32_t UseConverter(Body&& body) {
    return core::ConverterLibrary::Instance().Use(body);
  }
  static bool IsConverterLoaded() { return core::ConverterLibrary::Instance().IsLoaded(); }

  // A read's working record to the caller: format 1 as the record itself
  // (the caller then owns its memory), format 2 as the converter's text of
  // `kind`, the working record then freed by its owner.
  template <class Working>
  static uint32_t HandOverRead(uint32_t format, uint32_t kind, Working& working, void* item) {
    if (format == ItemDataNative) {
      std::memcpy(item, &working.Get(), sizeof(working.Get()));
      working.Release();
      return 0;
    }
    return UseConverter([&](const core::ConverterFunctions& converter) {
      return MapConverterResult(converter.convertToVersit(kind, &working.Get(), static_cast<VERSIT_DATA*>(item)));
    });
  }
};


// The phone's local time of `block` (year to second) as universal calendar
// fields: second, minute, hour, day, month - 1, year - 1900. When the time
// cannot be converted the fields are the block's own. Always 0.
uint32_t DeviceLocalTimeToTm(const PIM_DATE_TIME* block, uint32_t fields[6]);

namespace pim {

// The text of a format-2 read, made by the converter with the global
// operator new, released here with the global operator delete; the record
// is zeroed so that a second free is refused. ErrorNotAvailable while the
// converter is not loaded, ErrorBadArgument for a size other than 24.
uint32_t FreeVersitText(VERSIT_DATA& versit);

// What the by-name converter put into a record it read, released by the
// same file while it stays loaded (a working record's converter free).
int32_t FreeLoadedConverterData(uint32_t kind, void* record);

}  // namespace pim
