// Message files as a phone would hold them, for tests and the default world:
// text messages as SMS-DELIVER TPDUs in GSM 7-bit, split ones with their
// concatenation header, and multimedia messages with a given PDU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/phone/MessageFiles.h"

namespace sim {

// An SMS-DELIVER from `originator` ("+4912345" international, else unknown
// type) with `text`, which holds only letters, digits, space and ".,!?" (the
// characters whose GSM code is their ASCII code); with a concatenation header
// when `total` is not 0.
std::vector<uint8_t> DeliverTpdu(std::string_view originator, std::string_view text, uint8_t reference = 0,
                                 uint8_t total = 0, uint8_t number = 0);

// A received text message of one part; the header names `address`.
MessageFile TextMessageFile(uint8_t folder, std::string_view text, std::string_view address, uint8_t status = 5,
                            uint32_t seconds = 0);
// The parts of one split message, numbered in the order given; MessageFiles::AddSplit
// gives them their group key. `numbers` lists the part numbers in the order
// the files are made (and so listed).
std::vector<MessageFile> SplitTextMessage(uint8_t folder, const std::vector<std::string>& texts,
                                          const std::vector<uint8_t>& numbers, std::string_view address,
                                          uint32_t seconds = 0);
MessageFile MultimediaMessageFile(uint8_t folder, std::vector<uint8_t> pdu, std::string_view address,
                                  uint8_t status = 5, uint32_t seconds = 0);

}  // namespace sim
