#include "sim/phone/StoreValues.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim {

std::optional<uint32_t> ParseStoreNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

uint32_t StoreNumber(const pugi::xml_attribute& attribute, uint32_t failure, uint32_t most) {
  const std::optional<uint32_t> value = ParseStoreNumber(attribute.as_string());
  if (!value || *value > most) throw uint32_t{failure};
  return *value;
}

std::string StoreHex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

AnswerFault ReadAnswerFault(const pugi::xml_node& store, uint32_t failure) {
  AnswerFault fault;
  if (const pugi::xml_node answer = store.child("answer")) {
    fault.status = StoreNumber(answer.attribute("status"), failure);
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
  if (fault.after > 0) answer.append_attribute("after") = fault.after;
}

pugi::xml_node LoadStoreElement(pugi::xml_document& document, std::string_view text, const char* name,
                                uint32_t failure, unsigned options) {
  if (!document.load_buffer(text.data(), text.size(), options)) throw failure;
  const pugi::xml_node node = document.child(name);
  if (!node) throw failure;
  return node;
}

}  // namespace sim
