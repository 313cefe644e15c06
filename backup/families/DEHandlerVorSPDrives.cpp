// The task-protocol smartphone handler's connection and drives: opening the
// file-system connection, the drive letters of the phone's memories, and the
// tests and texts that drive and path handling need.
#include <string_view>

#include "RuvResultCodes.h"
#include "backup/families/DEHandlerVorSP.h"
#include "core/device/DeviceHandler.h"
#include "outside/Ostrum.h"
#include "platform/CodePages.h"
#include "platform/Thread.h"

namespace {

constexpr int kConnectAttempts = 3;
constexpr DWORD kConnectPauseMs = 5000;
// ConnectDevice adds its operation to this phase and to the next, so that each notification tells
// which operation is connecting.
constexpr uint32_t kConnectingPhase = 0x1300;
constexpr uint32_t kConnectedPhase = 0x1400;
constexpr uint32_t kBackupFullBit = 0x1000000;

constexpr WCHAR kPhoneRoot[] = u"\\\\";
constexpr WCHAR kMemoryCard[] = u"MMC";
constexpr WCHAR kOnlyDrive[] = u"C";
constexpr std::u16string_view kCData = u"c:\\data\\";

// SysAllocStringLen accepts a null pointer with length 0, so an empty view gives an empty BSTR,
// and a null result means that memory ran out. That is thrown as a result code.
platform::BstrOwner CopyOf(std::u16string_view text) {
  platform::BstrOwner copy(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!copy) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

std::u16string_view ViewOf(const WCHAR* text) { return text == nullptr ? std::u16string_view() : text; }

// Folds A to Z alone; any other letter has to match exactly.
char16_t Lower(char16_t letter) { return letter >= u'A' && letter <= u'Z' ? letter + (u'a' - u'A') : letter; }

bool StartsIgnoringCase(std::u16string_view text, std::u16string_view start) {
  if (text.size() < start.size()) return false;
  for (size_t at = 0; at < start.size(); ++at) {
    if (Lower(text[at]) != Lower(start[at])) return false;
  }
  return true;
}

struct FindEnd {
  void operator()(void* find) const { OstrumFindEnd(find); }
};

struct StringFree {
  void operator()(WCHAR* text) const { OstrumFreeString(text); }
};

}  // namespace

// Without a cancel event there is nothing to signal, so the call reports an error.
uint32_t CDEHandlerVorSP::Cancel() {
  if (CancelEvent() == nullptr) return ErrorUnexpected;
  return SignalCancel();
}

// Makes up to three attempts, pausing five seconds after one that finds the phone not ready or
// busy. On success fileSystem_ takes over the session that the file calls work with. The closing
// notification is also sent when the attempts run out, so callers must go by the result.
uint32_t CDEHandlerVorSP::ConnectDevice(uint32_t operation) {
  Notify(kConnectingPhase + operation, kBackupFullBit, 0, 0, nullptr);
  uint32_t opened = ResultOk;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // Goes in by address, so each attempt builds it anew and does not depend on what the last call
    // left there.
    uint32_t media = Device()->ConnectionMedia() | OstrumMediaModeFlag;
    HANDLE session = nullptr;
    uint32_t deviceId = 0;
    opened = OstrumOpenFS(Device()->DeviceString(1), &media, &session, &deviceId);
    if (opened == ResultOk) {
      fileSystem_.reset(session);
      break;
    }
    // Waiting can't help with other errors, so they end the attempts at once.
    if (opened != ErrorDeviceNotReady && opened != ErrorDeviceBusy) return opened;
    Sleep(kConnectPauseMs);
  }
  Notify(kConnectedPhase + operation, kBackupFullBit, 0, 0, nullptr);
  return opened;
}

// Appends one drive per memory name in the phone's comma-separated list: "A,B" is cut into "A" and
// "B", each looked up in turn. A name without a known drive still adds an entry, with empty text.
// If the list can't be had, C is taken as the one drive.
void CDEHandlerVorSP::BuildDeviceDrives(bool refreshFirst) {
  if (refreshFirst) OstrumRefreshMemoryInfo(fileSystem_.get());
  WCHAR* listed = nullptr;
  if (OstrumGetMemoryTypes(fileSystem_.get(), &listed) != ResultOk) {
    deviceDrives_.push_back(CopyOf(kOnlyDrive));
    return;
  }
  const std::unique_ptr<WCHAR, StringFree> names(listed);
  std::u16string_view rest = ViewOf(names.get());
  for (;;) {
    const size_t comma = rest.find(u',');
    const platform::BstrOwner name = CopyOf(rest.substr(0, comma));
    const platform::BstrOwner& drive = GetDriveByMediaName(name.get());
    deviceDrives_.push_back(CopyOf(ViewOf(drive.get())));
    if (comma == std::u16string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// The map is this handler's: each phone has its own letters.
const platform::BstrOwner& CDEHandlerVorSP::GetDriveByMediaName(BSTR mediaName) {
  // Filled on first use by walking the phone's root folders, and tried again on the next call if
  // nothing was found. try_emplace keeps the first folder seen for a memory name. The texts are
  // copied before OstrumFreeFolderInfo releases them.
  if (mediaDrives_.empty()) {
    HANDLE opened = nullptr;
    if (OstrumFindBegin(fileSystem_.get(), OstrumFindOptionsNone, &opened, kPhoneRoot) == ResultOk) {
      const std::unique_ptr<void, FindEnd> find(opened);
      for (OSTRUM_FOLDER_INFO folder{}; OstrumFindNextFolder(find.get(), &folder) == ResultOk; folder = {}) {
        const std::u16string_view name = ViewOf(folder.name);
        if (!name.empty()) mediaDrives_.try_emplace(CopyOf(ViewOf(folder.memoryName)), CopyOf(name.substr(0, 1)));
        OstrumFreeFolderInfo(&folder);
      }
    }
  }
  const auto found = mediaDrives_.find(mediaName);
  // A reference into the map or to noDrive_, so it must not outlive this handler.
  return found == mediaDrives_.end() ? noDrive_ : found->second;
}

bool CDEHandlerVorSP::IsUnderCData(const WCHAR* path) const { return StartsIgnoringCase(ViewOf(path), kCData); }

bool CDEHandlerVorSP::IsOnMemoryCard(const WCHAR* path) {
  const platform::BstrOwner card = CopyOf(kMemoryCard);
  const std::u16string cardDrive = std::u16string(ViewOf(GetDriveByMediaName(card.get()).get())) + u":";
  // Without a memory card the drive is ":" alone, which no two characters equal.
  const std::u16string_view start = ViewOf(path).substr(0, 2);
  return start.size() == 2 && cardDrive.size() == 2 && StartsIgnoringCase(start, cardDrive);
}

// Cuts at the last backslash: C:\Data\a.jpg gives the folder C:\Data and the name a.jpg. Without a
// backslash the folder is empty and *name stays untouched.
uint32_t SplitDevicePath(const WCHAR* path, platform::BstrOwner* name, platform::BstrOwner* folder) {
  const std::u16string_view whole = ViewOf(path);
  const size_t last = whole.rfind(u'\\');
  if (last == std::u16string_view::npos) {
    *folder = CopyOf(u"");
    return ResultOk;
  }
  *folder = CopyOf(whole.substr(0, last));
  *name = CopyOf(whole.substr(last + 1));
  return ResultOk;
}

// Undoes a UTF-8 text whose bytes were each widened to a character. With Windows-1252 as the ANSI
// code page, "Ã©" goes back to the bytes C3 A9 and is decoded as "é".
platform::BstrOwner DecodeUtf8Bstr(BSTR text) {
  const int length = static_cast<int>(SysStringLen(text));
  if (length == 0) return CopyOf(ViewOf(text));
  std::string bytes(static_cast<size_t>(length), '\0');
  const int converted = WideCharToMultiByte(CP_ACP, 0, text, length, bytes.data(), length, nullptr, nullptr);
  const int count = converted <= 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, bytes.data(), converted, nullptr, 0);
  // If either conversion fails, the text is returned unchanged.
  if (count <= 0) return CopyOf(std::u16string_view(text, static_cast<size_t>(length)));
  platform::BstrOwner decoded(SysAllocStringLen(nullptr, static_cast<UINT>(count)));
  if (!decoded) throw uint32_t{ErrorOutOfMemory};
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), converted, decoded.get(), count);
  return decoded;
}

// VarBstrCmp treats a null BSTR and an empty one as equal, so a null text matches an empty or null
// literal.
bool BstrEqualsW(BSTR text, const WCHAR* literal) {
  const platform::BstrOwner made = CopyOf(ViewOf(literal));
  return VarBstrCmp(text, made.get(), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}
