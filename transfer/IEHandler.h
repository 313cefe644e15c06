// The file-finding session: one phone, one file-system session on it, the
// phone's transfer-log settings, the finds begun on it and the worker that
// carries every notification of those finds to the session's receivers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "RuvFileFinding.h"
#include "core/HandleBase.h"
#include "core/NotificationBase.h"
#include "core/SetBase.h"
#include "core/VeskNotification.h"
#include "platform/Owners.h"

class CIEFileFinder;
class CIEYerlConfig;
class CYerlWriter;

// One notification of a find, queued on its session.
struct CIENtfData {
  CIEFileFinder* find;
  uint32_t operation;
  uint32_t state;
  uint32_t percent;
  platform::BstrOwner name;  // null when none
};

class CIEHandler : public CHandleBaseIE,
                   public CNotificationBase,
                   public CVeskNotification<CIENtfData> {
 public:
  CIEHandler();
  // Ends the finds still open, then stops the worker before anything it
  // reads goes.
  ~CIEHandler() override;

  // Initialises the connectivity API, opens the phone's file-system session
  // and, when that succeeded, reads the phone's settings (a failure there is
  // ignored) and starts the worker.
  uint32_t Open(uint32_t* media, const char16_t* serial);
  uint32_t SetApplicationName(const char16_t* name);
  // Releases the settings, the strings and the file-system session; the
  // worker runs on until the session is destroyed.
  uint32_t Close();

  uint32_t FindFileBegin(void** find, const IE_OPTIONS* options, const char16_t* deviceFolderPath);
  // Checks the PC-side log a find will read or extend, or creates it when it
  // is missing; 0 when the options ask for no transfer log.
  uint32_t OpenTransferLog(const IE_OPTIONS* options);
  // The time-stamp text of this session's transfers, made on first use.
  const char16_t* GetTransferStart();
  bool HasYerlConfig();
  CIEYerlConfig* YerlConfig() const { return settings_.get(); }
  const char16_t* DeviceSerial() const { return serial_.get(); }
  const char16_t* ApplicationName() const { return applicationName_.get(); }

  // The phone-side log this session last uploaded for a memory under the
  // current transfer start, so that a later find continues it instead of
  // overwriting it; null when there is none.
  std::unique_ptr<CYerlWriter> TakePhoneLog(const char16_t* memoryName);
  void KeepPhoneLog(std::unique_ptr<CYerlWriter> log);

  // Never blocks on delivery.
  uint32_t PostNotification(CIEFileFinder* find, uint32_t operation, uint32_t state, uint32_t percent,
                            const char16_t* name);
  // On the worker: callback set, first listener set, second listener set.
  uint32_t DispatchNotification(CIEFileFinder* find, uint32_t operation, uint32_t state, uint32_t percent,
                                const char16_t* name);
  uint32_t OnNotify(CIENtfData* item) override;

  HANDLE FileSystemSession() const { return fileSystem_; }
  // The filter objects registered on the session, which each find begun
  // later asks at its IEFindFileNext.
  CSetBase& FilterObjects() { return filterObjects_; }
  // The session's settings as a folder filter, or null without settings.
  CIEFilter* ExcludedFolders();

  // A find joins when it begins and leaves when it is destroyed; a cancel a
  // receiver asks for reaches only a find that is still there.
  void AddFind(CIEFileFinder* find);
  void RemoveFind(CIEFileFinder* find);

 private:
  void CancelIfLive(CIEFileFinder* find);
  void DropPhoneLogs();
  void EndFinds();

  platform::BstrOwner serial_;
  // The session holds one use of the connectivity API from its open to its end.
  bool apiInitialized_ = false;
  HANDLE fileSystem_ = nullptr;
  platform::BstrOwner applicationName_;
  platform::BstrOwner transferStart_;
  std::unique_ptr<CIEYerlConfig> settings_;
  std::mutex phoneLogsLock_;
  // By folded memory name, all made under `phoneLogsStart_`.
  std::map<std::u16string, std::unique_ptr<CYerlWriter>> phoneLogs_;
  std::u16string phoneLogsStart_;
  CSetBase filterObjects_;
  std::mutex findsLock_;
  std::set<CIEFileFinder*> finds_;
};
