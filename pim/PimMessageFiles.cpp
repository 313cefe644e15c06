/*
 * Converts between the PIM records callers use and the message files on the phone, for folders,
 * identifiers and times. A listing sets the session's current folder from the target id, walks the
 * files there and packs each matching name into a PIM_UID; PimUidFileName later unpacks and checks
 * such a name. Times go both ways between local PIM dates and the universal seconds a file name
 * carries. No state is kept here, but a listing leaves the session in the folder it moved to.
 */
#include "pim/PimMessageFiles.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "content/qel/MessageFileName.h"
#include "content/qel/MessageFileSession.h"
#include "content/sms/SmsTime.h"
#include "outside/VeskMessageFiles.h"
#include "RuvResultCodes.h"
#include "pim/BaseHandler.h"
#include "pim/PimFolderTable.h"
#include "platform/Memory.h"
#include "platform/Time.h"

namespace pim {

namespace {

constexpr uint32_t kHighestNamedFolder = 6;
constexpr uint8_t kSince1980Local = 1;
constexpr size_t kUidCharacters = sizeof(PIM_UID) / sizeof(char16_t);

// With separators already refused, ".." can matter only as the whole name, so "a..b" passes.
bool NamesAnotherFolder(const std::u16string& name) {
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return true;
  return name == u"..";
}

}  // namespace

std::u16string PimMessageFolderPath(uint32_t targetId) {
  if (targetId >= 1 && targetId <= kHighestNamedFolder) return MessageFolderPath(targetId);
  return MessageFilesRoot;
}

// The 255 bytes hold 127 whole characters, and the odd last byte is not read. A terminator must
// turn up among those 127. Units are copied out with memcpy because a byte array promises no
// alignment for char16_t.
std::optional<std::u16string> PimUidFileName(const PIM_UID& uid) {
  std::u16string name;
  for (size_t i = 0; i < kUidCharacters; ++i) {
    char16_t unit = 0;
    std::memcpy(&unit, uid.bytes + 2 * i, sizeof unit);
    if (unit == 0) return name.empty() || NamesAnotherFolder(name) ? std::nullopt : std::optional(name);
    name.push_back(unit);
  }
  return std::nullopt;
}

uint32_t HandOutPimMessageFolders(uint16_t* count, TARGET_PATH** paths) {
  constexpr size_t kCount = PimFolderRowsOffered;
  auto* block = static_cast<TARGET_PATH*>(CoTaskMemAlloc(kCount * sizeof(TARGET_PATH)));
  if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
  for (size_t i = 0; i < kCount; ++i) {
    const BSTR name = SysAllocString(PimFolderTable[i].name);
    if (name == nullptr) {
      // Entry i has no name yet, so just the entries before it are freed. The caller's outputs are
      // set after the loop and stay untouched on failure.
      for (size_t j = 0; j < i; ++j) SysFreeString(block[j].name);
      CoTaskMemFree(block);
      throw uint32_t{ErrorOutOfMemory};
    }
    block[i] = {PimFolderTable[i].id, SysStringLen(name), name};
  }
  *count = static_cast<uint16_t>(kCount);
  *paths = block;
  return ResultOk;
}

// Identifiers are appended to `uids`, so a failure in mid-listing leaves those already found in
// it; the caller must look at the result first.
uint32_t ListPimMessageFiles(HANDLE session, uint32_t targetId, char16_t kind, std::vector<PIM_UID>& uids) {
  const std::u16string folder = PimMessageFolderPath(targetId);
  const uint32_t moved = OstrumSetCurrentFolder(session, folder.c_str());
  if (moved != ResultOk) return moved;
  OstrumFindRelease release;
  const uint32_t begun = OstrumFindBegin(session, OstrumFindOptionsNone, &release.find, nullptr);
  // An empty folder already ends the search here, which counts as success with nothing added.
  if (begun != ResultOk) return begun == ErrorNoMoreItems ? ResultOk : begun;
  for (;;) {
    OSTRUM_FILE_INFO file{};
    // Made inside the loop and before the call, so its destructor runs for each file, on
    // `continue` and on every return as well.
    const OstrumFileInfoRelease freeFile{file};
    const uint32_t next = OstrumFindNextFile(release.find, &file);
    if (next == ErrorNoMoreItems) return ResultOk;
    if (next != ResultOk) return next;
    if (file.name == nullptr || ParseMessageFileName(file.name).kind != kind) continue;
    if (const std::optional<PIM_UID> uid = PimUidOfFileName(file.name)) uids.push_back(*uid);
  }
}

std::optional<PIM_UID> PimUidOfFileName(const WCHAR* name) {
  const size_t length = std::char_traits<char16_t>::length(name);
  // At most 126 characters fit: with the terminator they take 127 units, 254 bytes. The terminator
  // itself is not copied but comes from the zeroed identifier.
  if (length >= kUidCharacters) return std::nullopt;
  PIM_UID uid{};
  std::memcpy(uid.bytes, name, length * sizeof(char16_t));
  return uid;
}

// std::tm counts years from 1900 and months from 0, so 105 and 2 become 2005 and 3.
PIM_DATE_TIME PimDateTimeOfTm(const std::tm& local) {
  return PIM_DATE_TIME{PimDateTimeSize,
                       static_cast<uint16_t>(local.tm_year + 1900),
                       static_cast<uint8_t>(local.tm_mon + 1),
                       static_cast<uint8_t>(local.tm_mday),
                       static_cast<uint8_t>(local.tm_hour),
                       static_cast<uint8_t>(local.tm_min),
                       static_cast<uint8_t>(local.tm_sec),
                       0};
}

std::optional<PIM_DATE_TIME> PimMessageTimeFromName(const WCHAR* name) {
  int64_t seconds = ParseMessageFileName(name).seconds;
  if (seconds == 0) return std::nullopt;
  TIME_ZONE_INFORMATION zone{};
  // Bias is in minutes and is what local time lacks to universal time. One hour east of it Bias is
  // -60, so 3600 seconds are added. If the zone cannot be had, the time stays universal.
  if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) seconds -= 60 * static_cast<int64_t>(zone.Bias);
  std::tm local{};
  TimeFromSecondsSince1980(static_cast<uint32_t>(seconds), &local, kSince1980Local);
  return PimDateTimeOfTm(local);
}

uint32_t PimMessageSeconds(const PIM_DATE_TIME& date) {
  uint32_t fields[6] = {};
  DeviceLocalTimeToTm(&date, fields);
  // Counted in universal time throughout: the runtime's conversion would
  // take the universal fields for local ones and move them a second time.
  using namespace std::chrono;
  // The fields run from second to year as in std::tm, with the month from 0 and the year from
  // 1900. For 1980-01-02 01:00:05 universal time they are 5, 0, 1, 2, 0, 80, giving 86400 + 3600 +
  // 5 = 90005.
  const sys_days day = year{static_cast<int>(fields[5] + 1900)} / month{fields[4] + 1} / static_cast<unsigned>(fields[3]);
  const sys_days base = year{1980} / January / 1;
  const auto seconds = duration_cast<std::chrono::seconds>(day - base).count() + fields[2] * 3600LL + fields[1] * 60LL +
                       fields[0];
  // A date before 1980 becomes 0; cast as it is, the negative count would wrap to a date far
  // ahead.
  return seconds < 0 ? 0 : static_cast<uint32_t>(seconds);
}

}  // namespace pim
