/*
 * Gives the handlers their file opening, events, progress arithmetic, error sorting and path
 * strings. Open makes both events before it opens the file and stores device, sink and file
 * manager only once that has worked; Close gives all of it up. In between, a subclass brackets its
 * run with EnterRun and LeaveRun and polls CancelRequested, which sees what SignalCancel set.
 * SetProgressStep yields the step that AdvanceProgress adds up to a percent, and NotifyProgress
 * carries values to the sink.
 */
#include "backup/DEHandlerBase.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "platform/Folders.h"
#include "platform/Owners.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace {

constexpr DWORD kReleaseRunWaitMs = 5000;
// PathAppendW takes no buffer size and expects room for 260 characters, so a smaller buffer could
// be overrun.
constexpr size_t kCombinedPathLength = 260;
constexpr uint32_t kMaxPercent = 99;
constexpr uint32_t kUnknownProgressPercent = 50;

// A length of 0 still yields an allocated, empty string, so null here means that memory ran out.
// The caller owns the result.
BSTR NewString(const WCHAR* text, size_t length) {
  BSTR made = SysAllocStringLen(text, static_cast<UINT>(length));
  if (made == nullptr) throw uint32_t{ErrorOutOfMemory};
  return made;
}

}  // namespace

uint32_t CDEHandlerBase::Open(const WCHAR* path, uint32_t mode, CDeviceHandler* device, CHandlerNotify* sink,
                              CFileManager* fileManager) {
  return core::Guarded([&] {
    if (path == nullptr || device == nullptr || sink == nullptr) throw uint32_t{ErrorBadArgument};
    // Manual-reset events, so that a zero-wait test does not consume the signal and later tests
    // still see it. A pair left by an earlier Open is used again.
    if (!cancelEvent_) cancelEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!busyEvent_) busyEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!cancelEvent_ || !busyEvent_) throw uint32_t{ErrorInitFailed};
    const uint32_t opened = CFileAccess::Open(path, mode);
    if (static_cast<int32_t>(opened) < 0) return opened;
    device_ = device;
    sink_ = sink;
    fileManager_ = fileManager;
    return opened;
  });
}

uint32_t CDEHandlerBase::Close() {
  if (busyEvent_ && cancelEvent_ && IsSignalled(busyEvent_.get())) {
    SetEvent(cancelEvent_.get());
    WaitForSingleObject(busyEvent_.get(), kReleaseRunWaitMs);
  }
  // With both owners empty, CancelRequested answers false and SignalCancel does nothing until Open
  // makes a new pair.
  busyEvent_.reset();
  cancelEvent_.reset();
  const uint32_t closed = CFileAccess::Close();
  device_ = nullptr;
  sink_ = nullptr;
  fileManager_ = nullptr;
  return closed;
}

uint32_t CDEHandlerBase::Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value,
                                const WCHAR* text) {
  return core::Guarded([&] {
    if (sink_ == nullptr) return ErrorBadPointer;
    return sink_->Notify(status, content, detail, value, text);
  });
}

uint32_t CDEHandlerBase::NotifyProgress(uint32_t operation, uint32_t phase, uint32_t content, uint32_t detail,
                                        uint32_t value, const WCHAR* text) {
  return core::Guarded([&] {
    if (sink_ == nullptr) return ErrorBadPointer;
    // A content of 4 followed by calls with 0 reports 4 each time; before the first non-zero
    // content, 0 is sent.
    if (content != 0) stickyContent_ = content;
    return sink_->Notify(operation + phase, stickyContent_, detail, value, text);
  });
}

uint32_t CDEHandlerBase::MapError(uint32_t result) {
  if (result < ErrorBadHandle) return 0;
  if (result == ErrorBadHandle || result == ErrorOutOfMemory || result == ErrorCancelled) return result;
  if (result < 0x80200000) return 0;
  // Past the three codes tested above, only a connection failure ends a loop, and its variants
  // become one code so that a caller has a single value to test for.
  if (result == ErrorNoConnection || result == ErrorConnectionFailed || result == ErrorConnectionLost) {
    return ErrorConnectionLost;
  }
  return 0;
}

bool CDEHandlerBase::LosesSection(uint32_t result, bool restore) {
  if (static_cast<int32_t>(result) >= 0 || result == ErrorNotFound) return false;
  return restore || result != ErrorNotSupported;
}

bool CDEHandlerBase::SetProgressStep(uint32_t count, double* step) {
  if (step == nullptr) return false;
  if (count == 0) {
    *step = 0.0;
    return false;
  }
  *step = 100.0 / static_cast<double>(count);
  return true;
}

uint32_t CDEHandlerBase::AdvanceProgress(double step, double* accumulator) {
  double stepUsed = step;
  double reached = 0.0;
  if (accumulator != nullptr) {
    *accumulator += step;
    reached = *accumulator;
  } else {
    // Without an accumulator the step argument is ignored: both numbers come from the handler's
    // own members, which must be set before the first call.
    progressAccumulator_ += progressStep_;
    stepUsed = progressStep_;
    reached = progressAccumulator_;
  }
  if (stepUsed == 0.0) return kUnknownProgressPercent;
  // Truncated towards zero and taken as an unsigned number, as a percent
  // that never reaches 100 before the handler says so itself.
  const double truncated = std::trunc(reached);
  // With three items the step is 33.33, so the calls give 33, 66 and 99, and any larger sum is
  // held at 99. A negative sum stays at 0, because converting it to an unsigned number would be
  // undefined.
  uint32_t percent = 0;
  if (truncated >= static_cast<double>(kMaxPercent)) {
    percent = kMaxPercent;
  } else if (truncated > 0.0) {
    percent = static_cast<uint32_t>(truncated);
  }
  return percent;
}

uint32_t CDEHandlerBase::NormalizeDevicePath(bool leading, const WCHAR* path, BSTR* out) {
  return core::Guarded([&] {
    if (path == nullptr || out == nullptr || *out != nullptr) throw uint32_t{ErrorBadArgument};
    size_t backslashes = 0;
    if (path[0] == u'\\') backslashes = path[1] == u'\\' ? 2 : 1;
    const size_t length = platform::WideLength(path);
    if (!leading) {
      *out = NewString(path + backslashes, length - backslashes);
      return;
    }
    // Only the missing backslashes go in front: \a has one and gains one, a has none and gains
    // two.
    std::u16string result(2 - backslashes, u'\\');
    result.append(path, length);
    *out = NewString(result.data(), result.size());
  });
}

uint32_t CDEHandlerBase::SplitPath(const WCHAR* path, BSTR* folder, BSTR* name, bool keepSeparator) {
  return core::Guarded([&] {
    if (path == nullptr || folder == nullptr || name == nullptr || *folder != nullptr || *name != nullptr) {
      throw uint32_t{ErrorBadArgument};
    }
    const std::u16string_view text(path, platform::WideLength(path));
    if (text.empty()) throw uint32_t{ErrorBadArgument};
    size_t end = text.size();
    size_t separator = text.rfind(u'\\');
    if (separator == std::u16string_view::npos) throw uint32_t{ErrorNotFound};
    if (separator + 1 == end) {
      end = separator;
      separator = separator == 0 ? std::u16string_view::npos : text.rfind(u'\\', separator - 1);
      if (separator == std::u16string_view::npos) throw uint32_t{ErrorNotFound};
    }
    if (separator == 0) return;
    // An owner holds the folder until the name is made too, so a failed second allocation frees it
    // and leaves both outputs empty.
    platform::BstrOwner madeFolder(NewString(text.data(), keepSeparator ? separator + 1 : separator));
    const size_t nameStart = separator + 1;
    *name = NewString(text.data() + nameStart, end - nameStart);
    *folder = madeFolder.release();
  });
}

uint32_t CDEHandlerBase::CombinePath(const WCHAR* folder, const WCHAR* name, BSTR* out) {
  return core::Guarded([&] {
    if (folder == nullptr || name == nullptr || out == nullptr || *out != nullptr) throw uint32_t{ErrorBadArgument};
    std::vector<WCHAR> joined(kCombinedPathLength, 0);
    if (!PathAppendW(joined.data(), folder) || !PathAppendW(joined.data(), name)) throw uint32_t{ErrorUnexpected};
    *out = NewString(joined.data(), platform::WideLength(joined.data()));
  });
}

uint32_t CDEHandlerBase::CountSectionItems(uint32_t contentBit) {
  struct SectionOfBit {
    uint32_t contentBit;
    const GUID* section;
  };
  static const std::array<SectionOfBit, 6> kSections = {{
      {BackupContactsBit, &backup::XrbSectionContacts},
      {BackupCalendarBit, &backup::XrbSectionCalendar},
      {BackupSettingsBit, &backup::XrbSectionSettings},
      {BackupMessagesBit, &backup::XrbSectionMessages},
      {BackupBookmarksBit, &backup::XrbSectionBookmarks},
      {BackupFullBit, &backup::XrbSectionFull},
  }};
  for (const SectionOfBit& entry : kSections) {
    // The whole value is compared, so a combination of bits is not split up. An unknown value and
    // a failed lookup both give 0, the same answer as an empty section.
    if (entry.contentBit != contentBit) continue;
    std::vector<uint32_t> ids;
    if (GetSubItemIds(*entry.section, ids) != ResultOk) return 0;
    return static_cast<uint32_t>(ids.size());
  }
  return 0;
}

void CDEHandlerBase::EnterRun() {
  if (busyEvent_) SetEvent(busyEvent_.get());
  // The event stays signalled until reset, so a cancel left from an earlier run would end this one
  // at its first test.
  if (cancelEvent_) ResetEvent(cancelEvent_.get());
}

void CDEHandlerBase::LeaveRun() {
  if (busyEvent_) ResetEvent(busyEvent_.get());
}

bool CDEHandlerBase::CancelRequested() const { return cancelEvent_ && IsSignalled(cancelEvent_.get()); }

uint32_t CDEHandlerBase::SignalCancel() {
  if (busyEvent_ && cancelEvent_ && IsSignalled(busyEvent_.get())) SetEvent(cancelEvent_.get());
  return 0;
}

bool CDEHandlerBase::IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
