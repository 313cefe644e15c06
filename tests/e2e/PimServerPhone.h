// A smartphone of one of the four types in a fresh world with the library
// initialised, reached through the PIM exports and the simulated PIM server,
// and the calls that tests of it repeat.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/WorldFixture.h"
#include "outside/PimServer.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ServerControl.h"

namespace e2e {

inline constexpr uint32_t kSmartphoneTypes[] = {0x2000010, 0x2000020, 0x2000100, 0x2001000};

// An identifier of a server id: its UTF-16 units from byte 0, the rest zero.
inline PIM_UID UidOfId(const std::u16string& id) {
  PIM_UID uid{};
  std::memcpy(uid.bytes, id.data(), std::min(id.size() * 2, sizeof(uid.bytes)));
  return uid;
}
inline PIM_UID UidOfId(uint64_t id) {
  const std::string digits = std::to_string(id);
  return UidOfId(std::u16string(digits.begin(), digits.end()));
}
inline std::u16string IdOfUid(const PIM_UID& uid) {
  std::u16string id;
  for (size_t at = 0; at + 1 < sizeof(uid.bytes); at += 2) {
    const auto unit = static_cast<char16_t>(uid.bytes[at] | uid.bytes[at + 1] << 8);
    if (unit == 0) break;
    id.push_back(unit);
  }
  return id;
}

class PimServerPhone : public World, public testing::WithParamInterface<uint32_t> {
 protected:
  static constexpr const char16_t* kSerial = u"VORX-PIM1";

  void SetUp() override {
    World::SetUp();
    device_ = Builder().Build();
    control_.emplace();
    ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  }
  void TearDown() override {
    for (void* handle : handles_) RuvClosePIM(handle);
    EXPECT_EQ(RuvUnInitialize(0), ResultOk);
    control_.reset();
    World::TearDown();
  }

  // The device of the test's type; a test may change it before it is built again.
  sim::DeviceBuilder Builder() const {
    sim::DeviceBuilder builder("VORX-PIM1", GetParam());
    builder.Connection({0, 4, "USB", "VORX-PIM1", 0});
    return builder;
  }

  sim::PimStore Store(uint32_t contentBit) const { return sim::PimStore(*device_, contentBit); }

  // A handle of the content, closed at the end of the test.
  void* Open(uint32_t contentType, uint32_t expected = ResultOk) {
    uint32_t media = 4;
    void* handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(RuvOpenPIM(kSerial, &media, contentType, &handle), expected);
    if (expected != ResultOk) {
      EXPECT_EQ(handle, nullptr);
      return nullptr;
    }
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }

  std::vector<PIM_UID> List(void* handle, uint32_t expected = ResultOk) {
    uint32_t count = 99;
    PIM_UID* list = reinterpret_cast<PIM_UID*>(0x1);
    EXPECT_EQ(RuvGetUIDList(handle, &count, &list), expected);
    if (count == 0) {
      EXPECT_EQ(list, nullptr);
    }
    std::vector<PIM_UID> uids(list, list + count);
    CoTaskMemFree(list);
    return uids;
  }

  std::vector<std::u16string> ListIds(void* handle) {
    std::vector<std::u16string> ids;
    for (const PIM_UID& uid : List(handle)) ids.push_back(IdOfUid(uid));
    return ids;
  }

  // The text of a format-2 read; nullopt when the read fails with `expected`.
  std::optional<std::string> ReadText(void* handle, const PIM_UID& uid, uint32_t expected = ResultOk) {
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
    EXPECT_EQ(RuvReadItem(handle, &uid, ItemDataVersit, &versit), expected);
    if (expected != ResultOk) return std::nullopt;
    if (versit.length == 0) {
      EXPECT_EQ(versit.text, nullptr);
    }
    std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
    EXPECT_EQ(RuvFreeItemData(handle, ItemDataVersit, &versit), ResultOk);
    return text;
  }

  std::optional<sim::Device> device_;
  std::optional<sim::PimServerControl> control_;
  std::vector<void*> handles_;
};

}  // namespace e2e
