// Feeds arbitrary bytes to the PC-side transfer log as a damaged or hostile
// log file could hold them: the version check of a find's begin, the skip of
// already transferred files over a set of phone files, then the logging of
// those files at the find's end and a save.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzTemporaryFile.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"
#include "transfer/LogWriter.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"tlg");
  return input;
}

const FuzzTemporaryFile& Saved() {
  static const FuzzTemporaryFile saved(u"tls");
  return saved;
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
  if (!Input().Write(data, size)) return 0;
  CIEHandler session;
  CLogWriter log;
  if (log.LoadLog(Input().Path()) != 0) return 0;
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
  log.SetFilePath(Saved().Path());
  log.SaveAndPublish();
  return 0;
}
