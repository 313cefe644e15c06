// The check of the multimedia-message records a caller queues for a
// smartphone.
#include <gtest/gtest.h>

#include "RuvResultCodes.h"
#include "content/vor/VorMmsContent.h"

namespace {

// Only dataSize and data decide the answer: the record with size 7 passes, while a length without
// a pointer and a pointer without a length both give ErrorBadArgument. A null record has an answer
// of its own, ErrorBadPointer, so callers can tell the two apart.
TEST(MmsRecordCheck, NeedsAReadableRecordWithData) {
  uint8_t pdu[] = {0x8C, 0x80};
  const struct {
    const char* what;
    uint32_t size;
    uint32_t dataSize;
    uint8_t* data;
    uint32_t result;
  } cases[] = {
      {"a PDU", sizeof(CA_MMS_DATA), 2, pdu, ResultOk},
      {"the size field is not looked at", 7, 2, pdu, ResultOk},
      {"data size 0", sizeof(CA_MMS_DATA), 0, pdu, ErrorBadArgument},
      {"no data", sizeof(CA_MMS_DATA), 2, nullptr, ErrorBadArgument},
  };
  for (const auto& c : cases) {
    CA_MMS_DATA record{};
    record.size = c.size;
    record.dataSize = c.dataSize;
    record.data = c.data;
    EXPECT_EQ(CheckMmsRecord(&record), c.result) << c.what;
  }
  EXPECT_EQ(CheckMmsRecord(nullptr), ErrorBadPointer);
}

}  // namespace
