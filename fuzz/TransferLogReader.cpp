// Feeds arbitrary bytes to the PC-side transfer log as a damaged or hostile
// log file could hold them: the version check of a find's begin, the skip of
// already transferred files over a set of phone files, then the logging of
// those files at the find's end and a save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"
#include "transfer/LogWriter.h"

namespace {

WCHAR inputPath[MAX_PATH] = {};
WCHAR savedPath[MAX_PATH] = {};

// Two files of the temporary folder, rewritten for each input and removed
// when the process ends.
void MakePaths() {
  if (inputPath[0] != u'\0') return;
  WCHAR folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, u"tlg", 0, inputPath);
  GetTempFileNameW(folder, u"tls", 0, savedPath);
  std::atexit([] {
    DeleteFileW(inputPath);
    DeleteFileW(savedPath);
  });
}

bool WriteInput(const uint8_t* data, size_t size) {
  HANDLE file = CreateFileW(inputPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL succeeded = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  return succeeded && written == size;
}

// Phone files a find could hold: names and folders the seeds use, one of
// 2 GiB and more, one without folder record.
struct PhoneFile {
  const char16_t* folder;
  const char16_t* name;
  uint32_t size;
  uint64_t modified;
};
const PhoneFile kPhoneFiles[] = {
    {u"\\\\C:\\Data\\Images\\", u"a.jpg", 1, 128806167670000000ull},
    {u"\\\\C:\\DATA\\images\\", u"A.JPG", 2, 0},
    {u"\\\\E:\\Data\\", u"it's \"b\".jpg", 0x80000000u, 134117856000000000ull},
    {u"\\\\C:\\", u"c.txt", 0, 1},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MakePaths();
  if (!WriteInput(data, size)) return 0;
  CIEHandler session;
  CLogWriter log;
  if (log.LoadLog(inputPath) != 0) return 0;
  log.Prepare();
  const transfer::NodeRef details(log.FindNodeByAttribute(transfer::kTransferDetailsPath, nullptr, nullptr));
  if (details) transfer::AttributeText(log, details.get(), u"version");
  OSTRUM_LISTING_FOLDER folders[std::size(kPhoneFiles)] = {};
  OSTRUM_FOLDER_LISTING nodes[std::size(kPhoneFiles)] = {};
  OSTRUM_FILE_INFO files[std::size(kPhoneFiles)] = {};
  for (size_t i = 0; i < std::size(kPhoneFiles); ++i) {
    folders[i].memoryName = const_cast<WCHAR*>(u"DEV");
    nodes[i].folder = i + 1 < std::size(kPhoneFiles) ? &folders[i] : nullptr;
    nodes[i].folderPath = const_cast<WCHAR*>(kPhoneFiles[i].folder);
    files[i].name = const_cast<WCHAR*>(kPhoneFiles[i].name);
    files[i].size = kPhoneFiles[i].size;
    files[i].modified = {static_cast<DWORD>(kPhoneFiles[i].modified), static_cast<DWORD>(kPhoneFiles[i].modified >> 32)};
    transfer::ListedUnchanged(log, nodes[i].folderPath, files[i]);
  }
  log.SetKeepPrevious(1);
  if (log.CreateLog(&session) != 0 || log.SetTransferStart(u"20090304T101500") != 0) return 0;
  for (size_t i = 0; i < std::size(kPhoneFiles); ++i) {
    IEFetchedFile fetched{&files[i], &nodes[i], platform::BstrOwner(SysAllocString(u"C:\\target\\file"))};
    log.LogFile(&fetched);
  }
  log.SetFilePath(savedPath);
  log.SaveAndPublish();
  return 0;
}
