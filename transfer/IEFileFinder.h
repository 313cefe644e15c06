// The find handle: at its begin it lists a phone folder (and, when asked, its
// sub-folders) once, drops the folders under folder synchronisation or the
// phone's own exclusions, filters the files by the caller's options and keeps
// the survivors; IEFindFileNext hands them out one at a time, asking the
// caller's filters once more; IEFetchFile copies the current entry to the PC.
// Every step reports through the session's notifications.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RuvFileFinding.h"
#include "core/HandleBase.h"
#include "core/NotificationBase.h"
#include "core/SetBase.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"

class CIEBaseLogger;
class CIEHandler;
class CLogWriter;
class CYerlWriter;

// One entry that passed the filters: a file of the listing and its folder's node.
struct IECollectedEntry {
  OSTRUM_FILE_INFO* file;
  OSTRUM_FOLDER_LISTING* node;
};

// One fetched file, kept for the transfer logs while a log option is set.
struct IEFetchedFile {
  OSTRUM_FILE_INFO* file;
  OSTRUM_FOLDER_LISTING* node;
  platform::BstrOwner targetPath;
};

// The PC target path of a fetch in progress: 259 characters at most.
inline constexpr size_t kCurrentNameLength = 260;

class CIEFileFinder : public CHandleBaseIE, public CNotificationBase, public COstrumFSNotify {
 public:
  CIEFileFinder();
  // End without transfer logs, and leaves the session's list of finds.
  ~CIEFileFinder() override;

  uint32_t Begin(const IE_OPTIONS* options, const char16_t* deviceFolderPath, CIEHandler* session);
  uint32_t AddFilter(IEFileFilterCallback filter);
  // The filter objects registered on the find, asked after its functions.
  CSetBase* ClientFilters() { return includeList_.get(); }
  uint32_t FindNext(IE_FILE_INFO* info);
  uint32_t Restart();
  // Writes the transfer logs, then ends.
  uint32_t FindFileEnd();
  uint32_t WriteTransferLogs();
  uint32_t End();
  uint32_t Notify(uint32_t operation, uint32_t state, uint32_t percent, const char16_t* name);
  void FillFileInfo(IE_FILE_INFO* info, const IECollectedEntry& entry) const;
  static uint32_t FreeFileInfo(IE_FILE_INFO* info);

  // The fetch of the current entry.
  uint32_t FetchFile(IE_FILE_INFO* info, uint32_t flags);
  uint32_t MakeUniqueTargetPath(char16_t path[kCurrentNameLength], const IE_FILE_INFO* info, uint32_t flags);
  static bool TargetPathIsFree(const char16_t* path);
  uint32_t CopyFromDevice(HANDLE fileSystem, uint32_t flags, const IE_FILE_INFO* info, const char16_t* targetPath);
  uint32_t RecordFetchedFile(const IECollectedEntry& entry, const char16_t* targetPath);
  uint32_t Cancel();

  // The connectivity API's file-system listener, on its threads.
  uint32_t OnProgress(uint32_t code, uint32_t percent) override;
  uint32_t OnError(uint32_t code) override;

  const IE_OPTIONS& Options() const { return options_; }
  // The find's PC-side log, null until first used.
  CLogWriter* LocalLog() const { return localLog_.get(); }

 private:
  struct OptionStrings {
    std::u16string logPath;
    std::u16string extensions;
    std::u16string mimeTypes;
  };

  uint32_t SetUpFilters();
  // The fetched files sorted by memory name, descending without regard to
  // case, and each name once.
  std::vector<std::u16string> CollectMemoryNames();
  // The loggers of the end of the find, in writing order; the phone-side ones
  // in `phoneLogs`.
  std::vector<CIEBaseLogger*> BuildLoggers(const std::vector<std::u16string>& memoryNames,
                                               std::vector<std::unique_ptr<CYerlWriter>>& phoneLogs);
  CLogWriter& UseLocalLog();
  // Asks one filter list about a file; functions first, then objects; 1 ends
  // the asking.
  uint32_t RunFilters(CSetBase* list, const char16_t* folderPath, const OSTRUM_FILE_INFO* file,
                      const IE_OPTIONS* options);
  void CollectFiles(OSTRUM_FOLDER_LISTING& root);
  // False when the folder was dropped, with everything below it.
  bool CollectFolder(OSTRUM_FOLDER_LISTING& node);
  // The entry last handed out, or null.
  const IECollectedEntry* CurrentEntry() const;
  const IECollectedEntry& CheckCurrentEntry(const IE_FILE_INFO* info) const;
  // The copy into a hidden file of the target folder, then its move to a free name.
  uint32_t CopyAndPlace(HANDLE fileSystem, const IE_FILE_INFO* info, const IECollectedEntry& entry,
                        uint32_t flags);
  void SetCurrentName(const char16_t* name);
  std::u16string CurrentName() const;

  CIEHandler* session_ = nullptr;
  int32_t currentIndex_ = -1;
  OSTRUM_FOLDER_LISTING listing_{};
  bool listed_ = false;
  std::vector<IECollectedEntry> results_;
  IE_OPTIONS options_{};
  OptionStrings optionStrings_;
  mutable std::mutex currentNameLock_;
  char16_t currentName_[kCurrentNameLength] = {};
  std::vector<IEFetchedFile> fetched_;
  std::unique_ptr<CLogWriter> localLog_;
  std::unique_ptr<CSetBase> excludeList_;
  std::unique_ptr<CSetBase> includeList_;
  bool listening_ = false;
};
