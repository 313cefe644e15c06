/*
 * Resets and walks the fields of a decoded message header, and shortens addresses. Reset leaves
 * the three address lists as they are; Clear empties them too.
 */
#include "content/vor/MMSHeader.h"

#include <string_view>

CMMSHeader::CMMSHeader() { Reset(); }

void CMMSHeader::Reset() {
  date = messageSize = 0;
  messageType = mmsVersion = priority = senderVisibility = deliveryReport = readReport = reportAllowed = 0;
  responseStatus = status = contentType = 0;
  from.reset();
  subject.reset();
  for (MmsByteText* text : {&responseText, &start, &type, &transactionId, &messageId, &contentLocation}) text->reset();
  messageClassToken = 0;
  messageClassText.reset();
  deliveryTimeToken = expiryToken = 0;
  deliveryTimeValue = expiryValue = 0;
}

void CMMSHeader::Clear() {
  ClearToList();
  ClearCcList();
  ClearBccList();
  Reset();
}

const WCHAR* CMMSHeader::GetAddress(int32_t* index) const {
  if (index == nullptr) return nullptr;
  if (*index < 0 || static_cast<size_t>(*index) >= to.size()) {
    *index = -1;
    return nullptr;
  }
  // The index moves on even for a null entry, so a caller tells such an entry from the end of the
  // list by the index, which is -1 only at the end.
  const MmsWideText& entry = to[static_cast<size_t>((*index)++)];
  return entry ? entry->c_str() : nullptr;
}

void StripPlmnType(std::u16string& text) {
  const size_t suffix = text.find(std::u16string_view(u"/TYPE=PLMN"));
  // "+123/TYPE=PLMN" becomes "+123".
  if (suffix != std::u16string::npos) text.resize(suffix);
}
