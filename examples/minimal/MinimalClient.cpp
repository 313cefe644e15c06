// The smallest program that uses the library as a desktop program does: only
// the public headers, the installed libraries and the root folder setting
// (RUVAPI_ROOT, else a per-user folder). It joins an apartment, opens the
// feature phone's calendar of the default world, adds one entry, lists and
// reads the calendar, frees everything it was handed with the exported
// functions and ends. It exits with 1 when a call fails.
#include <cstdio>

#include "RuvAPI64.h"

namespace {

constexpr const char16_t* kFeaturePhone = u"QEL-0001";

bool Check(const char* call, uint32_t result) {
  std::printf("%s: 0x%08X\n", call, result);
  return result == ResultOk;
}

// The texts of the simulated phones are ASCII; anything else shows as '?'.
void PrintText(BSTR text) {
  for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i) std::putchar(text[i] < 0x80 ? text[i] : '?');
}

bool AddEntry(void* operation, uint32_t folder) {
  BSTR text = SysAllocString(u"Minimal client: call back");
  CA_CALENDAR_FIELD field{0, 0, 16, CalendarFieldText, {}};
  field.value.text = text;
  CA_CALENDAR_DATA entry{};
  entry.size = sizeof(entry);
  entry.entryType = 4;
  entry.dateTime1 = {sizeof(ITEM_DATE_TIME), 2027, 1, 15, 10, 0, 0, 0, 0, 0};
  entry.dateTime2 = {sizeof(ITEM_DATE_TIME), 2027, 1, 15, 10, 30, 0, 0, 0, 0};
  entry.dateTime3.size = sizeof(ITEM_DATE_TIME);
  entry.dateTime4.size = sizeof(ITEM_DATE_TIME);
  entry.fieldCount = 1;
  entry.fields = &field;
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
  bool ok = Check("CAWriteItem", CAWriteItem(operation, &id, 0, ItemDataNative, &entry));
  CA_COMMIT_RESULTS results{};
  ok = Check("CACommitOperations", CACommitOperations(operation, &results)) && ok;
  for (uint32_t i = 0; i < results.count; ++i) ok = results.entries[i].result == ResultOk && ok;
  // The record array is the caller's, on the process heap.
  if (results.entries != nullptr) HeapFree(GetProcessHeap(), 0, results.entries);
  SysFreeString(text);
  return ok;
}

bool ReadEntries(void* calendar, void* operation, uint32_t folder) {
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  if (!Check("CAGetIDList", CAGetIDList(calendar, folder, 0, &list))) return false;
  std::printf("%u entries\n", list.count);
  bool ok = list.count > 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    CA_ITEM_ID id = list.items[i];
    id.key = nullptr;  // the calendar's identifiers carry no key
    CA_CALENDAR_DATA record{};
    record.size = sizeof(record);
    if (!Check("CAReadItem", CAReadItem(operation, &id, 0, ItemDataNative, &record))) {
      ok = false;
      continue;
    }
    std::printf("  entry %u: type %u, %04u-%02u-%02u %02u:%02u", id.index, record.entryType, record.dateTime1.year,
                record.dateTime1.month, record.dateTime1.day, record.dateTime1.hour, record.dateTime1.minute);
    for (uint8_t field = 0; field < record.fieldCount; ++field) {
      if (record.fields[field].type != CalendarFieldText) continue;
      std::printf(" \"");
      PrintText(record.fields[field].value.text);
      std::printf("\"");
    }
    std::printf("\n");
    ok = Check("CAFreeItemData", CAFreeItemData(calendar, ItemDataNative, &record)) && ok;
  }
  return Check("CAFreeIdListStructure", CAFreeIdListStructure(&list)) && ok;
}

bool CalendarSession() {
  uint32_t media = MediaAutoProbe;
  void* calendar = nullptr;
  if (!Check("RuvOpenCA", RuvOpenCA(kFeaturePhone, &media, ContentCalendar, &calendar))) return false;
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  bool ok = Check("CAGetFolderInfo", CAGetFolderInfo(calendar, &root));
  const uint32_t folder = root.folderId;
  ok = Check("CAFreeFolderInfoStructure", CAFreeFolderInfoStructure(&root)) && ok;
  void* operation = nullptr;
  if (ok && Check("CABeginOperation", CABeginOperation(calendar, 0, &operation))) {
    ok = AddEntry(operation, folder) && ok;
    ok = ReadEntries(calendar, operation, folder) && ok;
    ok = Check("CAEndOperation", CAEndOperation(operation)) && ok;
  } else {
    ok = false;
  }
  return Check("RuvCloseCA", RuvCloseCA(calendar)) && ok;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  // The family's initialisation is counted: it answers the new count.
  const uint32_t count = CAAPI_Initialize(CAGetAPIVersion());
  std::printf("CAAPI_Initialize: %u\n", count);
  bool ok = count == 1;
  if (ok) {
    ok = CalendarSession();
    const uint32_t left = CAAPI_Terminate();
    std::printf("CAAPI_Terminate: %u\n", left);
    ok = left == 0 && ok;
  }
  CoUninitialize();
  return ok ? 0 : 1;
}
