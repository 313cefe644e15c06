// The decoded header of a multimedia message, as CMMSCodec2 fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Types.h"

using MmsWideText = std::optional<std::u16string>;
using MmsByteText = std::optional<std::string>;

class CMMSHeader {
 public:
  CMMSHeader();
  virtual ~CMMSHeader() = default;
  CMMSHeader(const CMMSHeader&) = delete;
  CMMSHeader& operator=(const CMMSHeader&) = delete;

  // Sets every number, token and text to none.
  void Reset();
  // Empties the three address lists, then resets.
  void Clear();
  void ClearToList() { to.clear(); }
  void ClearCcList() { cc.clear(); }
  void ClearBccList() { bcc.clear(); }

  // The To entry at *index, moving the index on; past the list (or before it)
  // the index becomes -1 and the answer is null. A null entry answers null too.
  const WCHAR* GetAddress(int32_t* index) const;

  uint32_t date;  // seconds since 1970-01-01, universal time
  uint32_t messageSize;
  uint8_t messageType;
  uint8_t mmsVersion;
  uint8_t priority;
  uint8_t senderVisibility;
  uint8_t deliveryReport;
  uint8_t readReport;
  uint8_t reportAllowed;
  uint8_t responseStatus;
  uint8_t status;
  uint8_t contentType;
  MmsWideText from;
  MmsWideText subject;
  MmsByteText responseText;
  MmsByteText start;
  MmsByteText type;
  MmsByteText transactionId;
  MmsByteText messageId;
  MmsByteText contentLocation;
  std::vector<MmsWideText> to;
  std::vector<MmsWideText> cc;
  std::vector<MmsWideText> bcc;
  uint8_t messageClassToken;
  MmsByteText messageClassText;
  uint8_t deliveryTimeToken;
  uint32_t deliveryTimeValue;
  uint8_t expiryToken;
  uint32_t expiryValue;
};

// Cuts a text at its first "/TYPE=PLMN", the address-type suffix of a phone number.
void StripPlmnType(std::u16string& text);
