/*
 * Reads and writes message files over the caller's file-system session and supplies the lock that
 * keeps writers of one phone's exchange folder apart. The writing function does not take that lock
 * itself: a caller holds an ExchangeFolderLock from before the first write until the phone has
 * taken the files in.
 */
#include "content/qel/MessageFileSession.h"

#include <algorithm>
#include <map>
#include <memory>

#include "RuvResultCodes.h"
#include "core/AutoLock.h"
#include "outside/Ostrum.h"
#include "outside/VeskMessageFiles.h"

namespace {

constexpr uint32_t kExchangeAttributes = 0x700;

// The sections live as long as the process: a phone's is made at its first
// write and kept for its later ones.
CRITICAL_SECTION* SectionOfPhone(uint32_t connectionId) {
  static core::CriticalSection tableLock;
  static std::map<uint32_t, std::unique_ptr<core::CriticalSection>> sections;
  // Guards the lookup alone. The phone's own section is entered later, in the constructor, so
  // waiting for one phone does not block writers to another.
  const CAutoLock held(tableLock.Native());
  std::unique_ptr<core::CriticalSection>& section = sections[connectionId];
  if (section == nullptr) section = std::make_unique<core::CriticalSection>();
  return section->Native();
}

}  // namespace

ExchangeFolderLock::ExchangeFolderLock(uint32_t connectionId) : section_(SectionOfPhone(connectionId)) {
  EnterCriticalSection(section_);
}

ExchangeFolderLock::~ExchangeFolderLock() { LeaveCriticalSection(section_); }

uint32_t ReadMessageFileIn(HANDLE session, const std::u16string& folder, const WCHAR* name,
                           std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (name == nullptr) return ErrorBadPointer;
  OSTRUM_FILE_INFO file{};
  file.name = const_cast<WCHAR*>(name);
  uint8_t* buffer = nullptr;
  const uint32_t read = OstrumReadFile(session, &file, &buffer, 0, folder.c_str());
  // The MIME type is freed by itself, since the record's name still belongs to the caller.
  OstrumFreeString(file.mimeType);
  if (read != ResultOk) {
    OstrumFreeBuffer(buffer);
    return read;
  }
  if (buffer != nullptr) bytes.assign(buffer, buffer + file.size);
  OstrumFreeBuffer(buffer);
  return ResultOk;
}

uint32_t WriteMessageExchangeFiles(HANDLE session, const std::vector<MessageExchangeFile>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    const MessageExchangeFile& exchange = files[i];
    const uint32_t size = static_cast<uint32_t>(exchange.bytes.size());
    // An empty file still gets a one-byte buffer, so null can be read as out of memory; the size
    // told to the phone stays 0.
    uint8_t* buffer = OstrumAllocBuffer(size == 0 ? 1 : size);
    if (buffer == nullptr) return ErrorOutOfMemory;
    std::copy(exchange.bytes.begin(), exchange.bytes.end(), buffer);
    OSTRUM_FILE_INFO file{};
    file.name = exchange.name.get();
    file.attributes = kExchangeAttributes;
    file.size = size;
    const uint32_t written = OstrumWriteFile(session, &file, buffer, ExchangeFolder);
    OstrumFreeBuffer(buffer);
    if (written != ResultOk) {
      // If the write of file 2 fails, files 0 and 1 are deleted.
      for (size_t j = 0; j < i; ++j) OstrumDeleteFile(session, files[j].name.get(), ExchangeFolder);
      return written;
    }
  }
  return ResultOk;
}
