/*
 * Checks, empties and frees versit records, testing the size field first, so that a block of
 * another size is refused before its other fields are used.
 */
#include "content/ItemForms.h"

#include "RuvResultCodes.h"

namespace content {

bool IsEmptyVersitOutput(const void* item) {
  const auto* versit = static_cast<const VERSIT_DATA*>(item);
  return versit->size == sizeof(VERSIT_DATA) && versit->length == 0 && versit->reserved == 0 &&
         versit->text == nullptr;
}

const VERSIT_DATA* SizedVersitInput(const void* item) {
  const auto* versit = static_cast<const VERSIT_DATA*>(item);
  return versit->size == sizeof(VERSIT_DATA) ? versit : nullptr;
}

void FreeVersitItem(void* item) {
  auto* versit = static_cast<VERSIT_DATA*>(item);
  if (versit->size != sizeof(VERSIT_DATA)) throw uint32_t{ErrorBadArgument};
  // The free needs the fields that the assignment below overwrites.
  FreeVersitData(versit);
  *versit = VERSIT_DATA{};
}

}  // namespace content
