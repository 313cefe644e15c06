#include "sim/phone/Reset.h"

#include "sim/phone/BookmarkListStore.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/Wipe.h"

namespace sim {

void ResetPhone(const Device& device) {
  WipeContents(device);
  BookmarkListStore(device).Clear();
  PhonebookStore(device).ClearRecordsAndPictures();
}

}  // namespace sim
