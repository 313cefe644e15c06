// How the phones' store files write their numbers and their answer faults,
// one way for every store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "sim/phone/Faults.h"

namespace sim {

// A number as the files write it ("0x1301" or "17"); nothing when it is none.
std::optional<uint32_t> ParseStoreNumber(const char* text);

// The attribute's number; throws `failure` when it is none or above `most`.
uint32_t StoreNumber(const pugi::xml_attribute& attribute, uint32_t failure, uint32_t most = UINT32_MAX);

// "0x" and upper-case hexadecimal digits.
std::string StoreHex(uint32_t value);

// Bytes as two upper-case hexadecimal digits each, and back; the reading
// throws `failure` for a text that is no such run.
std::string StoreHexBytes(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ParseStoreHexBytes(std::string_view hex, uint32_t failure);

// The "answer" child of a store's top element (no fault when there is none);
// throws `failure` for a status that is no number.
AnswerFault ReadAnswerFault(const pugi::xml_node& store, uint32_t failure);
// Writes a pending fault as the "answer" child; nothing otherwise.
void WriteAnswerFault(pugi::xml_node store, const AnswerFault& fault);

// The top element `name` of `text`, read into `document`; throws `failure`
// when the text does not read or has no such element.
pugi::xml_node LoadStoreElement(pugi::xml_document& document, std::string_view text, const char* name,
                                uint32_t failure, unsigned options = pugi::parse_default);

}  // namespace sim
