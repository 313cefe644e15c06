// The platform is one library in the process: BSTRs, heap blocks and task
// memory made on one side of the library's boundary are measured and freed on
// the other, and the apartment a caller's thread joins is the one the library
// and the servers it creates see.
#include <gtest/gtest.h>

#include "RuvCalendarRecords.h"
#include "e2e/CalendarPhone.h"
#include "outside/DeviceInfoServer.h"

namespace {

class SharedPlatform : public e2e::FeaturePhone {
 protected:
  void SetUp() override {
    FeaturePhone::SetUp();
    calendar_ = OpenCalendar();
    ASSERT_NE(calendar_, nullptr);
    folder_ = RootFolder(calendar_);
  }
  void TearDown() override {
    EXPECT_EQ(RuvCloseCA(calendar_), ResultOk);
    FeaturePhone::TearDown();
  }

  void* calendar_ = nullptr;
  uint32_t folder_ = 0;
};

TEST_F(SharedPlatform, TextsAndFieldsMadeByTheCallerAreFreedByTheLibrary) {
  auto* fields = static_cast<CA_CALENDAR_FIELD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 2 * sizeof(CA_CALENDAR_FIELD)));
  ASSERT_NE(fields, nullptr);
  fields[0] = {0, 0, CalendarFieldRecordWord, CalendarFieldText, {}};
  fields[0].value.text = SysAllocString(u"made by the caller");
  fields[1] = {0, 0, CalendarFieldRecordWord, CalendarFieldText, {}};
  fields[1].value.text = SysAllocStringLen(u"and a second one", 16);
  CA_CALENDAR_DATA record{};
  record.size = sizeof(record);
  record.entryType = 4;
  record.fieldCount = 2;
  record.fields = fields;
  // The sanitizer build reports a text or block that is not freed, or freed by another allocator.
  ASSERT_EQ(CAFreeItemData(calendar_, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(record.fields, nullptr);
  EXPECT_EQ(record.fieldCount, 0);
}

TEST_F(SharedPlatform, TextsAndFieldsHandedOutByTheLibraryAreFreedByTheCaller) {
  AddEntries(calendar_, folder_, 1, "handed out ");
  const std::vector<CA_ITEM_ID> ids = List(calendar_, folder_);
  ASSERT_EQ(ids.size(), 1u);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(calendar_, 0, &operation), ResultOk);
  CA_ITEM_ID id = ids.front();
  CA_CALENDAR_DATA record{};
  record.size = sizeof(record);
  ASSERT_EQ(CAReadItem(operation, &id, 0, ItemDataNative, &record), ResultOk);
  ASSERT_EQ(CAEndOperation(operation), ResultOk);
  ASSERT_GT(record.fieldCount, 0);
  // The field array is a block of the caller's process heap, of exactly its size.
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, record.fields), record.fieldCount * sizeof(CA_CALENDAR_FIELD));
  bool sawText = false;
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    if (IsCalendarNumberField(record.entryType, record.fields[i].type)) continue;
    BSTR text = record.fields[i].value.text;
    if (std::u16string(text, SysStringLen(text)) == u"handed out 0") sawText = true;
    EXPECT_EQ(SysStringByteLen(text), SysStringLen(text) * sizeof(OLECHAR));
    SysFreeString(text);
  }
  EXPECT_TRUE(sawText);
  EXPECT_EQ(HeapFree(GetProcessHeap(), 0, record.fields), TRUE);
}

TEST_F(SharedPlatform, CommitResultsAreABlockOfTheCallersProcessHeap) {
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(calendar_, 0, &operation), ResultOk);
  e2e::CalendarEntry first("first"), second("second");
  for (e2e::CalendarEntry* entry : {&first, &second}) {
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder_, 0, 0, nullptr, 0};
    ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, entry->Record()), ResultOk);
  }
  CA_COMMIT_RESULTS results{};
  ASSERT_EQ(CACommitOperations(operation, &results), ResultOk);
  ASSERT_EQ(results.count, 2u);
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, results.entries), results.count * sizeof(*results.entries));
  EXPECT_EQ(HeapFree(GetProcessHeap(), 0, results.entries), TRUE);
  ASSERT_EQ(CAEndOperation(operation), ResultOk);
}

// The fixture's thread is in the multithreaded apartment, and no other thread
// is yet; here it leaves it, so that no thread of the process is in one, and
// joins a single-threaded one.
// The library's calls join the caller's apartment instead of their own (a
// multithreaded join on that thread is refused) and leave it as they found it;
// the server the install step registered is created in it.
using CallerApartment = e2e::FeaturePhone;

TEST_F(CallerApartment, IsTheLibrarysAndTheServers) {
  CoUninitialize();
  IUnknown* server = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DeviceInfoServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&server)),
            CO_E_NOTINITIALIZED);

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_DeviceInfoServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&server)),
            S_OK);
  server->Release();
  uint32_t media = MediaAutoProbe;
  void* calendar = nullptr;
  EXPECT_EQ(RuvOpenCA(kSerial, &media, ContentCalendar, &calendar), ResultOk);
  EXPECT_EQ(List(calendar, RootFolder(calendar)).size(), 0u);
  EXPECT_EQ(RuvCloseCA(calendar), ResultOk);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE) << "the thread is still single-threaded";
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "every join was undone";
}

}  // namespace
