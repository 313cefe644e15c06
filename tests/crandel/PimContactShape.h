// PIM_CONTACT_DATA records as tests write and compare them: a list of fields
// (group, type, text or the seven address slots), a record made from it that
// owns its texts, and the shape of a record something else made.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "include/RuvPIM.h"
#include "platform/Owners.h"
#include "platform/Text.h"

namespace crandel_test {

struct PimContactShapeField {
  uint32_t group;
  uint32_t type;
  std::string text;                   // every type but the address
  std::array<std::string, 7> slots{};  // group 3 type 0x41; "" is a null slot

  bool operator==(const PimContactShapeField& other) const {
    return std::tie(group, type, text, slots) == std::tie(other.group, other.type, other.text, other.slots);
  }
};
using PimContactShape = std::vector<PimContactShapeField>;

inline PimContactShapeField PimText(uint32_t group, uint32_t type, const std::string& text) {
  return {group, type, text, {}};
}
inline PimContactShapeField PimAddress(const std::array<std::string, 7>& slots) {
  return {3, PimContactAddress, "", slots};
}

inline bool IsPimAddress(uint32_t group, uint32_t type) { return group == 3 && type == PimContactAddress; }

// A record a caller hands in; its texts and addresses live as long as it.
class OwnedPimContact {
 public:
  explicit OwnedPimContact(const PimContactShape& shape) {
    record_.size = PimContactDataSize;
    for (const PimContactShapeField& field : shape) {
      PIM_CONTACT_FIELD made{0, field.group, field.type, 0, {}};
      if (IsPimAddress(field.group, field.type)) {
        auto& address = addresses_.emplace_back(std::make_unique<PIM_CONTACT_ADDRESS>());
        address->size = PimContactAddressSize;
        for (size_t slot = 0; slot < 7; ++slot) address->slots[slot] = Own(field.slots[slot]);
        made.value.address = address.get();
      } else {
        made.value.text = Own(field.text);
      }
      groups_[field.group - 1].push_back(made);
    }
    const auto views = ContactGroups(record_);
    for (size_t g = 0; g < 4; ++g) {
      *views[g].count = static_cast<uint8_t>(groups_[g].size());
      *views[g].fields = groups_[g].empty() ? nullptr : groups_[g].data();
    }
  }
  OwnedPimContact(const OwnedPimContact&) = delete;
  OwnedPimContact& operator=(const OwnedPimContact&) = delete;
  PIM_CONTACT_DATA* Get() { return &record_; }

 private:
  BSTR Own(const std::string& text) {
    if (text.empty()) return nullptr;
    texts_.emplace_back(platform::AllocBstrUtf8(text));
    return texts_.back().get();
  }

  std::vector<platform::BstrOwner> texts_;
  std::vector<std::unique_ptr<PIM_CONTACT_ADDRESS>> addresses_;
  std::array<std::vector<PIM_CONTACT_FIELD>, 4> groups_;
  PIM_CONTACT_DATA record_{};
};

inline std::string PimTextOf(BSTR text) { return text == nullptr ? std::string() : platform::ToUtf8(text); }

// The fields of a record, groups in order; a field in the wrong group's
// array shows as a group number that differs.
inline PimContactShape ShapeOf(const PIM_CONTACT_DATA& record) {
  PimContactShape shape;
  const auto views = ContactGroups(record);
  for (uint32_t g = 0; g < 4; ++g) {
    for (uint8_t i = 0; i < *views[g].count; ++i) {
      const PIM_CONTACT_FIELD& field = (*views[g].fields)[i];
      PimContactShapeField seen{field.group == g + 1 ? field.group : 100 + field.group, field.type, "", {}};
      if (IsPimAddress(g + 1, field.type)) {
        for (size_t slot = 0; slot < 7; ++slot) seen.slots[slot] = PimTextOf(field.value.address->slots[slot]);
      } else {
        seen.text = PimTextOf(field.value.text);
      }
      shape.push_back(seen);
    }
  }
  return shape;
}

}  // namespace crandel_test
