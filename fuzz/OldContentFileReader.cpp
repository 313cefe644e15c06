// Feeds arbitrary bytes to the old content file's reader and parser, as an old
// backup file on the PC could hold them, and writes what was read as a
// container. The first byte chooses the way in: a whole file, or the content
// of a phonebook item or of an index item alone (which a whole file reaches
// only through a valid item around it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "backup/qvb/PhonebookConversion.h"
#include "backup/qvb/QvbParser.h"
#include "backup/qvb/XrbWriter.h"
#include "core/MemoryHelpers.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Memory.h"
#include "platform/Sync.h"

namespace {

WCHAR inputPath[MAX_PATH] = {};
WCHAR outputPath[MAX_PATH] = {};

// Two files of the temporary folder, rewritten for each input and removed
// when the process ends.
void Prepare() {
  if (inputPath[0] != u'\0') return;
  WCHAR folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, u"qvb", 0, inputPath);
  GetTempFileNameW(folder, u"xrb", 0, outputPath);
  std::atexit([] {
    DeleteFileW(inputPath);
    DeleteFileW(outputPath);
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

void ParseAndWrite(const uint8_t* data, size_t size) {
  if (!WriteInput(data, size)) return;
  CSectionVector sections;
  QVBConvertInfo info{};
  CQvbParser parser;
  if (parser.Init() == 0 && parser.ParseQvbFile(inputPath, &info, &sections) == 0) {
    CXrbWriter writer;
    if (writer.Create() == 0) writer.WriteXrbFile(outputPath, &sections, &info, nullptr, nullptr);
  }
  FreeConvertInfo(info);
}

void ParseContent(uint8_t way, const uint8_t* data, size_t size) {
  QvbElementOwner element(NewQvbElement());
  if (element == nullptr) return;
  element->kind = QvbItemFile;
  element->data = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(size), data));
  element->length = static_cast<uint32_t>(size);
  if (way == 1) {
    CSectionVector sections;
    ParsePhonebookItem(1, &sections, element.get());
  } else {
    CInfoIndexVector records;
    CQvbParser::ParseInfoIndex(*element, &records);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t way = data[0] % 3;
  if (way == 0) {
    ParseAndWrite(data + 1, size - 1);
  } else {
    ParseContent(way, data + 1, size - 1);
  }
  return 0;
}
