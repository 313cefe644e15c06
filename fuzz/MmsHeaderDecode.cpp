// Feeds arbitrary bytes to the multimedia-message header decoder, as the PIM
// server hands a stored message over. A decoded header must lie inside the
// input, and the walk of its To list must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "content/vor/MMSCodec2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  CMMSHeader header;
  const int32_t length = CMMSCodec2().DecodeHeader(data, static_cast<int32_t>(size), &header);
  if (length != MmsMalformedHeader && (length < 0 || static_cast<size_t>(length) > size)) std::abort();
  int32_t index = 0;
  size_t walked = 0;
  while (index >= 0) {
    header.GetAddress(&index);
    if (++walked > header.to.size() + 1) std::abort();
  }
  header.Clear();
  return 0;
}
