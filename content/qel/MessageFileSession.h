// The file-system steps on a feature phone's message files that the
// content-access classes and the PIM handlers share: reading one file whole
// and writing files into the exchange folder, over the caller's session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RuvPlatform.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"
#include "platform/Sync.h"

// A find of the file-system API, ended on every way out.
struct OstrumFindRelease {
  HANDLE find = nullptr;
  ~OstrumFindRelease() {
    if (find != nullptr) OstrumFindEnd(find);
  }
};

// A file record the file-system API filled, freed on every way out.
struct OstrumFileInfoRelease {
  OSTRUM_FILE_INFO& file;
  ~OstrumFileInfoRelease() { OstrumFreeFileInfo(&file); }
};

// A file for the exchange folder.
struct MessageExchangeFile {
  platform::BstrOwner name;
  std::vector<uint8_t> bytes;
};

// Held while one message's files go into the exchange folder and the phone
// takes them in. The phone takes in every file it finds there, so a second
// writer's files must never meet a message half written, nor two writers'
// names meet at all. One lock per phone (by the connection id its session
// reaches it over) in this process; a thread may take it again.
class ExchangeFolderLock {
 public:
  explicit ExchangeFolderLock(uint32_t connectionId);
  ~ExchangeFolderLock();
  ExchangeFolderLock(const ExchangeFolderLock&) = delete;
  ExchangeFolderLock& operator=(const ExchangeFolderLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

// The whole file `name` of the phone folder `folder`, or the API's failure.
uint32_t ReadMessageFileIn(HANDLE session, const std::u16string& folder, const WCHAR* name, std::vector<uint8_t>& bytes);
// Writes every file into the exchange folder. When one fails, those written
// before it are taken out again, so the phone never takes in half a message;
// the answer is the failure.
uint32_t WriteMessageExchangeFiles(HANDLE session, const std::vector<MessageExchangeFile>& files);
