// The phone's transfer-log settings ("Folder=", "MemType=", "ExcludeFolder="
// strings of the device-information server) as a hostile phone could answer
// them, for the phone memory and the memory card, and what the find and the
// phone-side log make of them: the folders a find leaves out and the folder
// the log goes to.
//
// Input: for each memory a count byte (0xFF: no answer at all) and that many
// texts; then the memory name of the phone-side log; then device folder
// paths, each put through the exclusion filter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzBytes.h"
#include "platform/Automation.h"
#include "platform/Owners.h"
#include "transfer/IEYerlConfig.h"
#include "transfer/YerlWriter.h"

namespace {

platform::SafeArrayOwner Answer(fuzz::FuzzBytes& input) {
  const uint8_t count = input.U8();
  if (count == fuzz::kNoText) return nullptr;
  platform::SafeArrayOwner values(SafeArrayCreateVector(VT_BSTR, 0, count));
  for (LONG index = 0; values && index < count; ++index) {
    const platform::BstrOwner element(input.Bstr());
    SafeArrayPutElement(values.get(), &index, element.get());
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzBytes input(data, size);
  CIEYerlConfig settings(u"FUZZ-0001");
  for (const char16_t* memory : {u"Phone", u"MemoryCard"}) {
    const platform::SafeArrayOwner answer = Answer(input);
    settings.AddMemorySetting(memory, answer.get());
  }
  CYerlWriter log;
  log.SetYerlConfig(&settings);
  const platform::BstrOwner memoryName(input.Bstr());
  log.SetMemoryName(memoryName.get());
  // The log always goes to a full phone path.
  if (log.GetDeviceLogFolder().rfind(u"\\\\", 0) != 0) std::abort();
  while (!input.AtEnd()) {
    const platform::BstrOwner path(input.Bstr());
    const uint32_t excluded = settings.Filter(nullptr, path.get(), nullptr, nullptr);
    if (excluded > 1) std::abort();
  }
  return 0;
}
