/*
 * Checks the helpers that the content classes share: turning keys and converter statuses into
 * numbers, validating phone numbers and versit data, copying BSTRs, and freeing id lists and
 * folder trees. Each test stands alone and builds its own input. The free tests build their arrays
 * with HeapAllocCopy and their names with SysAllocString, then hand the ownership to the free
 * function. They look at the structure afterwards to see which members were cleared.
 */
#include "content/RecordHelpers.h"

#include <gtest/gtest.h>

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "platform/Text.h"

namespace {

// The first byte becomes the most significant one. KeyToU64 reports a wrong length, a null key or
// a null target by throwing a uint32_t, not by a return value.
TEST(RecordHelpers, KeyIsReadBigEndianAndOnlyWithEightBytes) {
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint64_t value = 0;
  KeyToU64(8, key, &value);
  EXPECT_EQ(value, 0x0102030405060708u);
  EXPECT_THROW(KeyToU64(4, key, &value), uint32_t);
  EXPECT_THROW(KeyToU64(8, nullptr, &value), uint32_t);
  EXPECT_THROW(KeyToU64(8, key, nullptr), uint32_t);
}

TEST(RecordHelpers, ConverterStatusesMapToResults) {
  // Statuses 3 and 6 share one result, 7 counts as success like 0, and a negative status keeps its
  // bit pattern: -5 becomes 2^32 - 5 = 0xFFFFFFFB.
  const std::pair<int32_t, uint32_t> cases[] = {
      {0, 0}, {1, 0x80800001}, {2, 0x80800002}, {3, 0x80800003}, {6, 0x80800003}, {7, 0}, {-5, 0xFFFFFFFB}};
  for (const auto& [status, result] : cases) EXPECT_EQ(MapConverterResultCA(status), result) << status;
}

TEST(RecordHelpers, PhoneNumbersAreNumericOnlyWithDigitsAndPlus) {
  // A single other character is enough for alphanumeric, even the space in "12 34". The empty text
  // has no such character and is numeric, as are the null address and the null record further
  // down.
  const std::pair<const char*, uint32_t> cases[] = {
      {"+4917012345", PhoneNumberNumeric}, {"", PhoneNumberNumeric}, {"0800FLOWERS", PhoneNumberAlphanumeric},
      {"12 34", PhoneNumberAlphanumeric}};
  for (const auto& [text, expected] : cases) {
    BSTR address = platform::AllocBstrUtf8(text);
    ITEM_ADDRESS record{sizeof(ITEM_ADDRESS), AddressPhone, address};
    EXPECT_EQ(ValidatePhoneNumber(&record), expected) << text;
    SysFreeString(address);
  }
  ITEM_ADDRESS empty{sizeof(ITEM_ADDRESS), AddressPhone, nullptr};
  EXPECT_EQ(ValidatePhoneNumber(&empty), PhoneNumberNumeric);
  EXPECT_EQ(ValidatePhoneNumber(nullptr), PhoneNumberNumeric);
}

TEST(RecordHelpers, VersitDataNeedsSizeLengthAndText) {
  uint8_t text[] = "BEGIN";
  // The length 5 counts the letters of BEGIN without the terminating zero. Each refused record
  // below changes one member of this one: the length, the size or the text pointer.
  const VERSIT_DATA valid{24, 0, 5, text};
  EXPECT_EQ(ValidateVersitData(&valid), ResultOk);
  const VERSIT_DATA refused[] = {{24, 0, 0, text}, {20, 0, 5, text}, {24, 0, 5, nullptr}};
  for (const VERSIT_DATA& versit : refused) EXPECT_EQ(ValidateVersitData(&versit), ErrorBadArgument);
}

TEST(RecordHelpers, CopyBstrStopsAtTheFirstZero) {
  EXPECT_EQ(CopyBstr(nullptr), nullptr);
  // The literal holds five characters, but the source is read as a zero-terminated string, so only
  // "ab" is copied.
  BSTR copy = CopyBstr(u"ab\0cd");
  EXPECT_EQ(SysStringLen(copy), 2u);
  SysFreeString(copy);
}

TEST(RecordFree, IdListKeysAndArrayAreFreedOnce) {
  CA_ID_LIST list{sizeof(CA_ID_LIST), 2, static_cast<CA_ITEM_ID*>(HeapAllocCopy(2 * sizeof(CA_ITEM_ID), nullptr))};
  for (uint32_t at = 0; at < 2; ++at) {
    // Four bytes hold "key" and its terminating zero; each item owns a block of its own.
    list.items[at] = CA_ITEM_ID{sizeof(CA_ITEM_ID), 1, at + 1, 4, static_cast<uint8_t*>(HeapAllocCopy(4, "key")), 0};
  }
  EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
  EXPECT_EQ(list.items, nullptr);
  // Only the pointer is cleared and the count stays 2, so the second call meets a null array with
  // a count above zero and must still succeed.
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
  CA_ID_LIST empty{sizeof(CA_ID_LIST), 0, nullptr};
  EXPECT_EQ(CAFreeIdListStructure(&empty), ResultOk);
  CA_ID_LIST wrongSize{12, 0, nullptr};
  EXPECT_EQ(CAFreeIdListStructure(&wrongSize), ErrorBadArgument);
  EXPECT_EQ(CAFreeIdListStructure(nullptr), ErrorBadPointer);
}

// The root has two children and the second child has one grandchild. The root lies on the stack,
// so the call frees what it points to and not the structure itself.
TEST(RecordFree, FolderTreeIsFreedDepthFirst) {
  auto* children = static_cast<CA_FOLDER_INFO*>(HeapAllocCopy(2 * sizeof(CA_FOLDER_INFO), nullptr));
  CA_FOLDER_INFO root{sizeof(CA_FOLDER_INFO), 0, CaFolderOrdinary, SysAllocString(u"\\"), SysAllocString(u"\\"), 2,
                      children, nullptr};
  for (uint32_t at = 0; at < 2; ++at) {
    children[at] = CA_FOLDER_INFO{sizeof(CA_FOLDER_INFO), at + 1, CaFolderOrdinary, SysAllocString(u"Inbox"),
                                  SysAllocString(u"Inbox"), 0, nullptr, &root};
  }
  // Attached after the loop, which gave both children a count of 0. Its second text is null, so
  // the free must cope with a missing one.
  auto* grandchild = static_cast<CA_FOLDER_INFO*>(HeapAllocCopy(sizeof(CA_FOLDER_INFO), nullptr));
  *grandchild = CA_FOLDER_INFO{sizeof(CA_FOLDER_INFO), 9, CaFolderMarked, SysAllocString(u"Old"), nullptr, 0, nullptr,
                               &children[1]};
  children[1].subFolderCount = 1;
  children[1].subFolders = grandchild;
  EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
  EXPECT_EQ(root.name, nullptr);
  EXPECT_EQ(root.subFolders, nullptr);
  // As with the id list, the pointers are cleared and the count is left alone.
  EXPECT_EQ(root.subFolderCount, 2u);

  CA_FOLDER_INFO leaf{sizeof(CA_FOLDER_INFO), 0, CaFolderOrdinary, SysAllocString(u"\\"), SysAllocString(u"\\"), 0,
                      nullptr, nullptr};
  EXPECT_EQ(CAFreeFolderInfoStructure(&leaf), ResultOk);
  CA_FOLDER_INFO wrongSize{48, 0, 0, nullptr, nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(CAFreeFolderInfoStructure(&wrongSize), ErrorBadArgument);
}

}  // namespace
