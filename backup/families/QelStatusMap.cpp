// The connectivity layer's statuses as result codes. Apart from the general
// statuses 1 to 4, each range belongs to the message group that answers it:
// 0x300 phonebook, 0x1300 calendar, 0x1400 text messages, 0x2200, 0x3900 and
// 0x3E00 settings, 0x3F00 bookmarks.
#include <iterator>

#include "RuvResultCodes.h"
#include "backup/families/DEHandlerQel.h"

namespace {

struct StatusRange {
  uint32_t first;
  uint32_t last;
  uint32_t result;
};

constexpr StatusRange kStatusRanges[] = {
    {1, 1, ErrorNotSupported},
    {2, 2, ErrorConnectionLost},
    {3, 3, ErrorNotSupported},
    {4, 4, ErrorNotFound},
    {0x321, 0x321, ErrorDeviceBusy},
    {0x323, 0x323, ErrorDeviceStatus803},
    {0x328, 0x329, ErrorBadArgument},
    {0x32A, 0x32E, ErrorDeviceStatusA},
    {0x32F, 0x32F, ErrorOutOfMemory},
    {0x330, 0x330, ErrorNotFound},
    {0x332, 0x345, ErrorDeviceStorage},
    {0x1302, 0x1302, ErrorDeviceStorage},
    {0x1303, 0x1303, ErrorDeviceFull},
    {0x1304, 0x1304, ErrorBadArgument},
    {0x1305, 0x1305, ErrorDeviceStorage},
    {0x1306, 0x1306, ErrorNotFound},
    {0x1307, 0x1307, ErrorNoMoreItems},
    {0x1308, 0x130B, ErrorDeviceStorage},
    {0x130C, 0x130C, ErrorDevice},
    {0x130E, 0x130E, ErrorDeviceStatusB},
    {0x1403, 0x1403, ErrorOutOfMemory},
    {0x1405, 0x1405, ErrorBadArgument},
    {0x2202, 0x2202, ErrorNotSupported},
    {0x2204, 0x2204, ErrorOutOfMemory},
    {0x2207, 0x2207, ErrorBadArgument},
    {0x220B, 0x220B, ErrorDeviceBusy},
    {0x3906, 0x3907, ErrorBadArgument},
    {0x3909, 0x3909, ErrorOutOfMemory},
    {0x3E03, 0x3E03, ErrorOutOfMemory},
    {0x3E06, 0x3E0A, ErrorBadArgument},
    {0x3E0C, 0x3E0E, ErrorBadArgument},
    {0x3F00, 0x3F00, ErrorNotInitialized},
    {0x3F01, 0x3F01, ErrorDeviceBusy},
    {0x3F04, 0x3F04, ErrorOutOfMemory},
    {0x3F05, 0x3F08, ErrorDeviceStorage},
    {0x3F09, 0x3F09, ErrorOutOfMemory},
};

}  // namespace

uint32_t CDEHandlerQel::MapVeskError(uint32_t status) {
  // A status with the top bit set is the layer's own result code already.
  if (status == ResultOk || static_cast<int32_t>(status) < 0) return status;
  for (const StatusRange& range : kStatusRanges) {
    if (status >= range.first && status <= range.last) return range.result;
  }
  return ErrorDeviceRequest;
}
