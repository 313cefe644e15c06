// Feeds arbitrary bytes to the old content file's reader and parser, as an old
// backup file on the PC could hold them, and writes what was read as a
// container. The first byte chooses the way in: a whole file, or the content
// of a phonebook item or of an index item alone (which a whole file reaches
// only through a valid item around it).
#include <cstddef>
#include <cstdint>

#include "backup/qvb/PhonebookConversion.h"
#include "backup/qvb/QvbParser.h"
#include "backup/qvb/XrbWriter.h"
#include "core/MemoryHelpers.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"qvb");
  return input;
}

const FuzzTemporaryFile& Output() {
  static const FuzzTemporaryFile output(u"xrb");
  return output;
}

void ParseAndWrite(const uint8_t* data, size_t size) {
  if (!Input().Write(data, size)) return;
  CSectionVector sections;
  QVBConvertInfo info{};
  CQvbParser parser;
  if (parser.Init() == 0 && parser.ParseQvbFile(Input().Path(), &info, &sections) == 0) {
    CXrbWriter writer;
    if (writer.Create() == 0) writer.WriteXrbFile(Output().Path(), &sections, &info, nullptr, nullptr);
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
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t way = data[0] % 3;
  if (way == 0) {
    ParseAndWrite(data + 1, size - 1);
  } else {
    ParseContent(way, data + 1, size - 1);
  }
  return 0;
}
