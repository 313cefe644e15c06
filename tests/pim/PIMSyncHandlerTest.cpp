// The smartphone PIM handler's paths that the exports do not offer: format-2
// writes of contacts and text messages (format-1 writes of those wait for the
// converter's kinds 1 and 3), the empty text, refused items, message folders
// past the list's u16 count, and a handler without a server.
#include "pim/PIMSyncHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "RuvAPI64.h"
#include "core/ByteSafeArray.h"
#include "platform/Com.h"
#include "platform/Owners.h"
#include "platform/PlatformTestSupport.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ServerControl.h"

namespace {

class PIMSyncHandler : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    ::setenv("RUVSIM_WORLD", (std::filesystem::path(Root()) / "world").c_str(), 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    device_.emplace(sim::DeviceBuilder("VORP-0001", 0x2000020).Build());
    control_.emplace();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the handler goes before the server control, and both go while COM
    // is still initialised.
    handler_.reset();
    control_.reset();
    CoUninitialize();
    ::unsetenv("RUVSIM_WORLD");
    FreshRoot::TearDown();
  }

  CPIMSyncHandler& Open(uint32_t contentType) {
    // Replaces the handler of an earlier Open, so a reference returned before is no longer valid.
    handler_.emplace();
    uint32_t media = 4;
    EXPECT_EQ(handler_->OpenBySerial(u"VORP-0001", &media, contentType), ResultOk);
    return *handler_;
  }

  static uint32_t WriteText(CPIMSyncHandler& handler, const std::string& text, PIM_UID& uid) {
    // Points straight at the string's characters without copying them, so text has to last for the
    // whole call. The size leaves out the terminator.
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                       reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
    return handler.WriteItem(&uid, ItemDataVersit, &versit);
  }

  sim::PimStore Store(uint32_t contentBit) const { return sim::PimStore(*device_, contentBit); }

  std::optional<sim::Device> device_;
  std::optional<sim::PimServerControl> control_;
  std::optional<CPIMSyncHandler> handler_;
};

TEST_F(PIMSyncHandler, TextWritesOfEachContentHandBackTheNewId) {
  // The handler is opened by content type, while the simulated store is looked up by the server's
  // content bit. The write names no folder, yet a text message lands in Drafts.
  const struct {
    uint32_t contentType;
    uint32_t contentBit;
    std::u16string folder;
  } contents[] = {{ContentContacts, PimServerContacts, u""}, {ContentSms, PimServerSms, u"Drafts"}};
  for (const auto& content : contents) {
    SCOPED_TRACE(content.contentType);
    CPIMSyncHandler& handler = Open(content.contentType);
    PIM_UID uid;
    // Filled with a byte other than zero, so the zeros found after the id below must have been
    // written by the handler.
    std::memset(uid.bytes, 0xAB, sizeof(uid.bytes));
    ASSERT_EQ(WriteText(handler, "BEGIN:X\r\nEND:X\r\n", uid), ResultOk);
    const sim::PimStoreContents stored = Store(content.contentBit).Contents();
    ASSERT_EQ(stored.items.size(), 1u);
    EXPECT_EQ(stored.items[0].bytes, "BEGIN:X\r\nEND:X\r\n");
    EXPECT_EQ(stored.items[0].folder, content.folder);
    // 4294967297 is 2^32 + 1, so an id cut to 32 bits would come back as 1.
    EXPECT_EQ(ServerIdOfUid(uid), u"4294967297");
    // The id has ten digits of two bytes each as UTF-16, so it fills bytes 0 to 19 and the rest
    // has to be zero.
    EXPECT_TRUE(std::all_of(uid.bytes + 20, uid.bytes + sizeof(uid.bytes), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(handler.DeleteItem(&uid), ResultOk);
    EXPECT_TRUE(Store(content.contentBit).Contents().items.empty());
  }
}

TEST_F(PIMSyncHandler, EmptyTextCannotBeMadeIntoBytes) {
  CPIMSyncHandler& handler = Open(ContentContacts);
  PIM_UID uid{};
  // A byte array of length 0 cannot be made, as the throw below shows. The write answers with an
  // error code and nothing reaches the store.
  EXPECT_EQ(WriteText(handler, "", uid), ErrorUnexpected);
  EXPECT_TRUE(Store(PimServerContacts).Contents().items.empty());
  EXPECT_THROW(MakeByteSafeArray(0, reinterpret_cast<const uint8_t*>("x")), uint32_t);
  // Begins with a zero byte, so the copy has to go by the count and not stop at a terminator.
  const uint8_t bytes[] = {0, 1, 2};
  platform::SafeArrayOwner array(MakeByteSafeArray(3, bytes));
  EXPECT_EQ(array->rgsabound[0].cElements, 3u);
  EXPECT_EQ(static_cast<const uint8_t*>(array->pvData)[2], 2u);
}

TEST_F(PIMSyncHandler, RefusedItemLeavesTheCallersIdentifier) {
  CPIMSyncHandler& handler = Open(ContentSms);
  control_->FailItems(static_cast<HRESULT>(0x80700506));
  PIM_UID uid;
  std::memset(uid.bytes, 0xAB, sizeof(uid.bytes));
  // The server's failure code comes back unchanged as the result of the write.
  EXPECT_EQ(WriteText(handler, "BEGIN:VMSG\r\nEND:VMSG\r\n", uid), 0x80700506u);
  // Bytes at the start and far behind any id text still hold the fill, so a refused write does not
  // even clear the identifier.
  EXPECT_EQ(uid.bytes[0], 0xAB);
  EXPECT_EQ(uid.bytes[254], 0xAB);
}

TEST_F(PIMSyncHandler, MessageFoldersFillAtMostTheCountsRange) {
  Store(PimServerSms).Edit([](sim::PimStoreContents& contents) {
    // 65540 is five more than a u16 can hold; simply narrowed it would become 65540 - 65536 = 4.
    // The names repeat after 26 folders, so the full count also shows that equal names are not
    // merged.
    for (uint32_t i = 0; i < 65540; ++i) contents.ownFolders.push_back(u"F" + std::u16string(1, u'a' + i % 26));
    return true;
  });
  CPIMSyncHandler& handler = Open(ContentSms);
  uint16_t count = 0;
  TARGET_PATH* paths = nullptr;
  ASSERT_EQ(handler.GetTargetPaths(&count, &paths), ResultOk);
  EXPECT_EQ(count, 65535u);
  EXPECT_EQ(paths[0].id, 1u);
  // Each name is F and one letter, so the last entry that fits must report a length of 2.
  EXPECT_EQ(paths[65534].length, 2u);
  // Each name is a BSTR of its own, so the names are freed before the array that holds their
  // pointers.
  for (uint32_t i = 0; i < count; ++i) SysFreeString(paths[i].name);
  CoTaskMemFree(paths);
}

TEST_F(PIMSyncHandler, ClosedHandlerAnswersWithoutTheServer) {
  CPIMSyncHandler handler;
  // A marker value: without a server the listing answers ResultOk and leaves the caller's count as
  // it was.
  uint32_t count = 7;
  PIM_UID* list = nullptr;
  EXPECT_EQ(handler.GetUIDList(&count, &list), ResultOk);
  EXPECT_EQ(count, 7u);
  PIM_UID uid{};
  EXPECT_EQ(handler.DeleteItem(&uid), ResultOk);
  EXPECT_EQ(handler.Open(4, 1, ContentContacts), ResultOk);
  uint16_t paths = 3;
  // Not a usable address, only a marker. Unlike the listing above, this call has to overwrite its
  // outputs, with a count of 0 and a null array.
  TARGET_PATH* records = reinterpret_cast<TARGET_PATH*>(0x1);
  EXPECT_EQ(handler.GetTargetPaths(&paths, &records), ResultOk);
  EXPECT_EQ(paths, 0u);
  EXPECT_EQ(records, nullptr);
}

}  // namespace
