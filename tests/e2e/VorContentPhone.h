// A smartphone of one of the four types in a fresh world, reached through the
// content-access exports and the simulated PIM server, and the calls that
// tests of its contents repeat: open, the root folder, listings with their
// keys, reads and writes committed through one operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/ContactsPhone.h"
#include "e2e/PimServerPhone.h"
#include "e2e/WorldFixture.h"
#include "outside/PimServer.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ServerControl.h"

namespace e2e {

// One item of a listing with its key read back as the server id.
struct VorListed {
  CA_ITEM_ID id;
  std::vector<uint8_t> key;
  uint64_t ServerId() const {
    uint64_t value = 0;
    for (const uint8_t byte : key) value = value << 8 | byte;
    return value;
  }
  // The identifier with its key; valid while this record is.
  CA_ITEM_ID Id() const {
    CA_ITEM_ID copy = id;
    copy.key = key.empty() ? nullptr : const_cast<uint8_t*>(key.data());
    return copy;
  }
};

// The identifier of a new item in a folder.
inline CA_ITEM_ID NewItemId(uint32_t folder) { return {sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0}; }

class VorContentPhone : public World, public testing::WithParamInterface<uint32_t> {
 protected:
  static constexpr const char16_t* kSerial = u"VORX-CA1";

  void SetUp() override {
    // The refresh's retry pause and terminate's waits, shortened.
    ::setenv("RUVAPI_TIME_DIVISOR", "20", 1);
    World::SetUp();
    device_ = Builder().Build();
    control_.emplace();
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
  }
  void TearDown() override {
    for (void* connection : connections_) EXPECT_EQ(RuvCloseCA(connection), ResultOk);
    EXPECT_EQ(CAAPI_Terminate(), 0u);
    control_.reset();
    World::TearDown();
  }

  sim::DeviceBuilder Builder() const {
    sim::DeviceBuilder builder("VORX-CA1", GetParam());
    builder.Connection({0, 4, "USB", "VORX-CA1", 0});
    return builder;
  }
  sim::PimStore Store(uint32_t contentBit) const { return sim::PimStore(*device_, contentBit); }

  // A connection of the content, closed at the end of the test unless the
  // test closes it (Forget).
  void* Open(uint32_t contentType, uint32_t expected = ResultOk) {
    uint32_t media = 4;
    void* connection = nullptr;
    EXPECT_EQ(RuvOpenCA(kSerial, &media, contentType, &connection), expected);
    if (connection != nullptr) connections_.push_back(connection);
    return connection;
  }
  void Forget(void* connection) { std::erase(connections_, connection); }

  // The root folder's id; the record is checked to be the single root.
  uint32_t Root(void* connection) {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection, &root), ResultOk);
    EXPECT_EQ(platform::ToUtf8(root.name), "\\");
    EXPECT_EQ(platform::ToUtf8(root.path), "\\");
    EXPECT_EQ(root.options, CaFolderOrdinary);
    EXPECT_EQ(root.subFolderCount, 0u);
    const uint32_t folder = root.folderId;
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
    return folder;
  }

  uint32_t List(void* connection, uint32_t folder, std::vector<VorListed>& listed) {
    listed.clear();
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    const uint32_t result = CAGetIDList(connection, folder, 0, &list);
    if (list.count == 0) {
      EXPECT_EQ(list.items, nullptr);
    }
    for (uint32_t i = 0; i < list.count; ++i) {
      listed.push_back({list.items[i], std::vector<uint8_t>(list.items[i].key, list.items[i].key + list.items[i].keyLength)});
    }
    EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
    return result;
  }
  std::vector<VorListed> List(void* connection, uint32_t folder) {
    std::vector<VorListed> listed;
    EXPECT_EQ(List(connection, folder, listed), ResultOk);
    return listed;
  }

  void* BeginOperation(void* connection) {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection, 0, &operation), ResultOk);
    return operation;
  }
  // The commit's result and each record's own result, in queue order.
  uint32_t Commit(void* operation, std::vector<uint32_t>& results) {
    CA_COMMIT_RESULTS block{};
    const uint32_t committed = CACommitOperations(operation, &block);
    results.clear();
    for (uint32_t i = 0; i < block.count; ++i) results.push_back(block.entries[i].result);
    if (block.entries != nullptr) HeapFree(GetProcessHeap(), 0, block.entries);
    return committed;
  }

  // The text of a format-2 read through a new operation.
  std::string ReadText(void* connection, const VorListed& item, uint32_t readFlags = 0,
                       uint32_t expected = ResultOk) {
    void* operation = BeginOperation(connection);
    CA_ITEM_ID id = item.Id();
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
    EXPECT_EQ(CAReadItem(operation, &id, readFlags, ItemDataVersit, &versit), expected);
    std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
    if (expected == ResultOk) {
      EXPECT_EQ(CAFreeItemData(connection, ItemDataVersit, &versit), ResultOk);
    }
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return text;
  }

  std::optional<sim::Device> device_;
  std::optional<sim::PimServerControl> control_;
  std::vector<void*> connections_;
};

inline std::string SmartphoneTypeName(const testing::TestParamInfo<uint32_t>& info) {
  return "Type" + std::to_string(info.param);
}

}  // namespace e2e
