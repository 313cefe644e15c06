// The content-access connection of a smartphone: one content type reached
// through the PIM server. Writes and deletes only prepare server item
// objects, kept in the pending list in the order of the commit's records;
// FlushCommit hands them to the server in one Synchronize and reads each
// one's own result back onto its record. The connection is also the store's
// change sink and listens for the device going away.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "RuvContentAccess.h"
#include "content/ContentConnectionBase.h"
#include "core/Guarded.h"
#include "core/SLSrvPtr.h"
#include "outside/Ostrum.h"
#include "outside/PimServer.h"
#include "platform/Owners.h"

class CPIMSyncConnBase : public CContentConnectionBase,
                         public IVeskPIMDataStoreHandlerNotify,
                         public COstrumDeviceNotify {
 public:
  static constexpr uint32_t NoContentBit = 255;
  static constexpr uint32_t ServerStopTimeoutMs = 30000;
  static constexpr uint32_t RefreshRetryMs = 2000;

  ~CPIMSyncConnBase() override;

  uint32_t Close() override;
  uint32_t FreeItemData(uint32_t format, void* item) override;
  // Releases what an earlier commit prepared and never flushed.
  uint32_t BeginCommit() override;
  uint32_t FlushCommit(void* results) override;
  uint32_t PrepareIDList(void* item) override;
  uint32_t SetDeviceInfo(uint32_t deviceType, const WCHAR* identity) override;
  // Releases the prepared objects, which never reach a Synchronize.
  uint32_t CancelCommit() override;
  // Slot 34: the server opened for the device and its store of the content
  // type (1 to 6) opened and listened to.
  virtual uint32_t OpenPIMDataStore(const WCHAR* serial, uint32_t* media, uint32_t contentType);

  // The change sink. Its life is the connection's: the count only counts.
  HRESULT QueryInterface(const IID& interfaceId, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnProgress(IUnknown*, uint32_t value) override { return OnStoreProgress(value); }
  HRESULT OnItemAdded(IUnknown*, IUnknown*, uint32_t value) override { return OnStoreEvent2(value); }
  HRESULT OnItemChanged(IUnknown*, IUnknown*, uint32_t value) override { return OnStoreEvent6(value); }
  HRESULT OnItemDeleted(IUnknown*, IUnknown*, uint32_t value) override { return OnStoreEvent3(value); }
  HRESULT OnFolderChanged(IUnknown*, IUnknown*, IUnknown*, uint32_t value) override { return OnStoreEvent5(value); }

  HRESULT OnStoreProgress(uint32_t value);
  HRESULT OnStoreEvent2(uint32_t value);
  HRESULT OnStoreEvent6(uint32_t value);
  HRESULT OnStoreEvent3(uint32_t value);
  HRESULT OnStoreEvent5(uint32_t value);

  void OnDeviceRemoved(const WCHAR* serial) override { OnDeviceNotify(serial); }
  // The connection's own device gone: CaEvent 7, then the lost flag.
  void OnDeviceNotify(const WCHAR* serial);

  uint32_t ContentBit() const { return contentBit_; }
  uint32_t DeviceType() const { return deviceType_; }
  size_t PendingCount() const { return pending_.size(); }

 protected:
  CPIMSyncConnBase();

  // Whether the server pointer holds its interface.
  bool IsServerOpen() { return server_.IsOpen(); }
  // Throws ErrorNoConnection while no server is open.
  void RequireServer();

  // The store of the open content, one reference for the caller.
  uint32_t GetDataStoreHandler(IVeskPIMDataStoreHandler** store);
  uint32_t GetFolderTree(CA_FOLDER_INFO* root);
  // The server's name of a message folder (the caller frees it), or null.
  BSTR GetMessageFolderName(uint32_t folderId);
  // The ids of a folder in the server's order; a text that is no unsigned
  // 64-bit number is left out, never taken for 0 (no item).
  uint32_t GetItemIDs(uint32_t folderId, const WCHAR* folderPath, std::vector<uint64_t>& ids);

  uint32_t ReadVersitItem(uint64_t id, uint32_t format, void* item);
  uint32_t ReadBookmark(uint64_t id, uint32_t format, void* item);
  uint32_t ReadNote(uint64_t id, CA_NOTE_DATA* note);
  // The PDU as the record's data, its date and address from the PDU's header:
  // the sender for the inbox (folder 1), else the first recipient.
  uint32_t ReadMms(uint32_t folderId, uint64_t id, uint32_t format, CA_MMS_DATA* mms);
  // The item's bytes as the server answers them (VT_ARRAY|VT_UI1 or not).
  uint32_t ReadServerItem(uint64_t id, platform::VariantOwner& bytes);

  // An id of 0 writes a new item. `object` (may be null) receives the
  // pending server object, which the connection keeps.
  uint32_t WriteVersitItem(uint32_t folderId, uint64_t id, uint32_t format, void* item, IUnknown** object);
  uint32_t WriteBookmark(uint64_t id, const WCHAR* folderPath, uint32_t format, void* item);
  uint32_t WriteMms(uint32_t folderId, uint64_t id, CA_MMS_DATA* mms, IUnknown** object);
  uint32_t WriteNote(uint64_t id, CA_NOTE_DATA* note, IUnknown** object);
  uint32_t WriteSmsToFolder(uint32_t folderId, uint32_t format, void* item, IUnknown** object);
  uint32_t DeleteItemById(uint64_t id, IUnknown** object);
  // A server item object opened with `mode` for `idOrPath`, given its update
  // and appended to the pending list (null when a step failed); the first
  // failure, else Update's answer.
  uint32_t PrepareServerObject(uint32_t mode, BSTR idOrPath, uint32_t operation, BSTR folder, uint32_t dataKind,
                               const VARIANT& data, IUnknown** object);

  // Checks that the record a read fills is empty and of the content's size.
  uint32_t ValidateItemBuffer(uint32_t format, void* item);

  // Runs one commit record's slot so that the record keeps its place in the
  // pending list: when the slot made no server object (a failed check, an
  // unknown index or folder) a null entry stands for it.
  template <class Body>
  uint32_t KeepPendingPlace(Body&& body) {
    const size_t before = pending_.size();
    const uint32_t result = core::Guarded(std::forward<Body>(body));
    if (pending_.size() == before) pending_.emplace_back();
    return result;
  }

 private:
  uint32_t ConverterKind() const;
  // A read of converter text, handed out as it came (format 2) or converted
  // with `kind` (format 1); `noArrayResult` answers an answer without bytes.
  uint32_t ReadConvertedItem(uint64_t id, uint32_t format, void* item, uint32_t kind, uint32_t noArrayResult);
  // The record's bytes for the server, as the table of writes gives them.
  uint32_t VersitBytes(uint32_t format, void* item, uint32_t kind, VERSIT_DATA& made, const VERSIT_DATA*& bytes);
  // A write of converter text: a native record of `recordSize` converted
  // with `kind`, or the caller's text.
  uint32_t WriteConvertedItem(uint64_t id, uint32_t format, void* item, uint32_t kind, uint32_t recordSize, BSTR folder,
                              uint32_t dataKind, IUnknown** object);
  uint32_t LocalCalendarText(const VERSIT_DATA& text, VERSIT_DATA& made);
  uint32_t WriteBytes(uint64_t id, uint32_t length, const uint8_t* bytes, BSTR folder, uint32_t dataKind,
                      IUnknown** object);
  void AdviseSink(IUnknown* store);
  HRESULT UnadviseSink();
  void ReleasePending();

  CPimServerPtr server_;
  uint32_t contentBit_ = NoContentBit;
  std::vector<platform::ComRef<IUnknown>> pending_;
  std::atomic<uint32_t> sinkReferences_{0};
  uint32_t adviseCookie_ = 0;
  // Kept from the advise to the unadvise, so that the sink leaves the point
  // it joined even when the store can no longer be opened.
  platform::ComRef<IConnectionPoint> sinkPoint_;
  uint32_t deviceType_ = 0;
  bool listening_ = false;
};

// The decimal text of a server id, all its digits.
platform::BstrOwner ServerIdText(uint64_t id);
// A server id text read as an unsigned 64-bit number; false for any other text.
bool ParseServerId(const WCHAR* text, uint64_t& id);
// Whether a server answer is a VT_ARRAY|VT_UI1 with its array.
bool HasByteArray(const VARIANT& answer);
// The bytes of such an answer in a new process-heap block (free it with
// SafeHeapFree); null with length 0 for an empty array. A failed bound or
// access is answered, a block that cannot be had thrown (ErrorOutOfMemory).
uint32_t CopyAnswerBytes(const VARIANT& answer, uint32_t& length, uint8_t*& bytes);
