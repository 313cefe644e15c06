/*
 * Converts numbers, byte runs and answer faults between their values and the text of the store
 * files. Reading is mostly strict: unusable text is thrown as the caller's `failure` code, a
 * uint32_t, whereas ParseStoreNumber reports it as an empty optional.
 */
#include "sim/phone/StoreValues.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim {

std::optional<uint32_t> ParseStoreNumber(const char* text) {
  char* end = nullptr;
  // strtoull sets errno only on an error, so an old value would look like an overflow.
  errno = 0;
  // Base 0 goes by the prefix: "0x1301" is 4865, "17" is 17 and "010" is octal 8.
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

uint32_t StoreNumber(const pugi::xml_attribute& attribute, uint32_t failure, uint32_t most) {
  // A missing attribute reads as empty text, which is no number, and so throws too.
  const std::optional<uint32_t> value = ParseStoreNumber(attribute.as_string());
  if (!value || *value > most) throw uint32_t{failure};
  return *value;
}

std::string StoreHex(uint32_t value) {
  // The longest result, "0xFFFFFFFF", needs 11 characters with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string StoreHexBytes(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

namespace {

int NibbleOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> ParseStoreHexBytes(std::string_view hex, uint32_t failure) {
  // An empty text passes and gives no bytes; "A7" or "a7" gives 10 << 4 | 7, which is 0xA7.
  if (hex.size() % 2 != 0) throw failure;
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = NibbleOf(hex[i]);
    const int low = NibbleOf(hex[i + 1]);
    if (high < 0 || low < 0) throw failure;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

AnswerFault ReadAnswerFault(const pugi::xml_node& store, uint32_t failure) {
  AnswerFault fault;
  if (const pugi::xml_node answer = store.child("answer")) {
    fault.status = StoreNumber(answer.attribute("status"), failure);
    // Unlike the status, a missing or unreadable count or delay becomes 0 without an error.
    fault.count = answer.attribute("count").as_uint();
    fault.after = answer.attribute("after").as_uint();
  }
  return fault;
}

void WriteAnswerFault(pugi::xml_node store, const AnswerFault& fault) {
  if (!fault.Pending()) return;
  pugi::xml_node answer = store.append_child("answer");
  answer.append_attribute("status") = StoreHex(fault.status).c_str();
  answer.append_attribute("count") = fault.count;
  // Left out at 0, which is also what ReadAnswerFault takes for a missing attribute.
  if (fault.after > 0) answer.append_attribute("after") = fault.after;
}

pugi::xml_node LoadStoreElement(pugi::xml_document& document, std::string_view text, const char* name,
                                uint32_t failure, unsigned options) {
  // load_buffer parses a copy, so `text` may go afterwards, but the returned node points into
  // `document` and is valid only as long as that is.
  if (!document.load_buffer(text.data(), text.size(), options)) throw failure;
  const pugi::xml_node node = document.child(name);
  if (!node) throw failure;
  return node;
}

}  // namespace sim
