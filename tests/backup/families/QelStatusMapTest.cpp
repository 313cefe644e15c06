// The connectivity layer's statuses as result codes: both ends of every
// range of the table, the values around each range, and the layer's own
// failures, which pass unchanged.
#include <gtest/gtest.h>

#include <set>

#include "RuvResultCodes.h"
#include "backup/families/DEHandlerQel.h"

namespace {

struct StatusRange {
  uint32_t first;
  uint32_t last;
  uint32_t result;
};

// As the message groups define them; every value outside these is a device
// request that failed.
constexpr StatusRange kTable[] = {
    {1, 1, 0x80100023},           {2, 2, 0x80200006},           {3, 3, 0x80100023},
    {4, 4, 0x80100025},           {0x321, 0x321, 0x80200005},   {0x323, 0x323, 0x8020000B},
    {0x328, 0x329, 0x80100013},   {0x32A, 0x32E, 0x80700002},   {0x32F, 0x32F, 0x80100015},
    {0x330, 0x330, 0x80100025},   {0x332, 0x345, 0x80500000},   {0x1302, 0x1302, 0x80500000},
    {0x1303, 0x1303, 0x80300001}, {0x1304, 0x1304, 0x80100013}, {0x1305, 0x1305, 0x80500000},
    {0x1306, 0x1306, 0x80100025}, {0x1307, 0x1307, 0x80300000}, {0x1308, 0x130B, 0x80500000},
    {0x130C, 0x130C, 0x80200000}, {0x130E, 0x130E, 0x80700003}, {0x1403, 0x1403, 0x80100015},
    {0x1405, 0x1405, 0x80100013}, {0x2202, 0x2202, 0x80100023}, {0x2204, 0x2204, 0x80100015},
    {0x2207, 0x2207, 0x80100013}, {0x220B, 0x220B, 0x80200005}, {0x3906, 0x3907, 0x80100013},
    {0x3909, 0x3909, 0x80100015}, {0x3E03, 0x3E03, 0x80100015}, {0x3E06, 0x3E0A, 0x80100013},
    {0x3E0C, 0x3E0E, 0x80100013}, {0x3F00, 0x3F00, 0x80100004}, {0x3F01, 0x3F01, 0x80200005},
    {0x3F04, 0x3F04, 0x80100015}, {0x3F05, 0x3F08, 0x80500000}, {0x3F09, 0x3F09, 0x80100015},
};

uint32_t Expected(uint32_t status) {
  for (const StatusRange& range : kTable) {
    if (status >= range.first && status <= range.last) return range.result;
  }
  return 0x80100011;
}

TEST(QelStatusMap, BothEndsOfEveryRangeAndTheirNeighbours) {
  std::set<uint32_t> checked;
  for (const StatusRange& range : kTable) {
    for (uint32_t status : {range.first - 1, range.first, range.last, range.last + 1}) {
      if (status == 0 || !checked.insert(status).second) continue;
      EXPECT_EQ(CDEHandlerQel::MapVeskError(status), Expected(status)) << std::hex << status;
    }
    EXPECT_EQ(CDEHandlerQel::MapVeskError(range.first), range.result) << std::hex << range.first;
    EXPECT_EQ(CDEHandlerQel::MapVeskError(range.last), range.result) << std::hex << range.last;
  }
  // Every neighbour that no range holds is a failed device request.
  EXPECT_GT(checked.size(), 2 * std::size(kTable));
}

struct EdgeCase {
  uint32_t status;
  uint32_t result;
};

TEST(QelStatusMap, GapsBetweenNamedValuesAndTheLayersOwnResults) {
  const EdgeCase cases[] = {
      {0, 0},
      {0x80100004, 0x80100004},  // the layer is not loaded
      {0x80100101, 0x80100101},  // the layer lacks the function
      {0x80200006, 0x80200006},
      {0xFFFFFFFF, 0xFFFFFFFF},
      {5, 0x80100011},
      {0x322, 0x80100011},
      {0x331, 0x80100011},
      {0x130D, 0x80100011},
      {0x130C, 0x80200000},
      {0x130E, 0x80700003},
      {0x1404, 0x80100011},
      {0x1403, 0x80100015},
      {0x1405, 0x80100013},
      {0x3E0B, 0x80100011},
      {0x7FFFFFFF, 0x80100011},
  };
  for (const EdgeCase& c : cases) EXPECT_EQ(CDEHandlerQel::MapVeskError(c.status), c.result) << std::hex << c.status;
}

}  // namespace
