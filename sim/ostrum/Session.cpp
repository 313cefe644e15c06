/*
 * Puts the device's checks in front of each call and turns the caller's names into phone paths.
 * Admit yields a fresh file system or throws the device's answer, and ResolveName then uses that
 * file system. One mutex guards the current folder and the transfer state.
 */
#include "sim/ostrum/Session.h"

#include "include/RuvResultCodes.h"
#include "sim/ostrum/Records.h"
#include "sim/phone/Faults.h"

namespace sim::ostrum {

PhoneFileSystem Session::Admit() const {
  const uint32_t answer = AdmitDeviceCall(device_);
  if (answer != ResultOk) throw answer;
  return PhoneFileSystem(device_, device_.Description());
}

PhoneFileSystem Session::Admit(std::string_view operation, const WCHAR* name) const {
  PhoneFileSystem files = Admit();
  const std::u16string text = TextOf(name);
  // A view into `text`, cut down to the last part: "\Docs\a.txt\" becomes "a.txt". A null name
  // gives an empty one.
  std::u16string_view named = text;
  while (!named.empty() && named.back() == u'\\') named.remove_suffix(1);
  const size_t separator = named.rfind(u'\\');
  if (separator != std::u16string_view::npos) named.remove_prefix(separator + 1);
  const uint32_t answer = TakeCallAnswer(device_, operation, named);
  if (answer != ResultOk) throw answer;
  return files;
}

PhonePath Session::CurrentFolder() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void Session::SetCurrentFolder(PhonePath folder) {
  std::lock_guard lock(mutex_);
  current_ = std::move(folder);
}

PhonePath Session::ResolveFolder(const WCHAR* folder) const {
  if (folder == nullptr) return CurrentFolder();
  // CurrentFolder takes the mutex itself, so this method must not hold it.
  const auto path = ResolvePhonePath(CurrentFolder(), TextOf(folder));
  if (!path) throw uint32_t{ErrorPathNotFound};
  return *path;
}

PhonePath Session::ResolveName(const WCHAR* name, const WCHAR* folder, const PhoneFileSystem& files) const {
  const std::u16string text = TextOf(name);
  if (text.empty()) throw uint32_t{ErrorBadFileName};
  if (!IsFullPhonePath(text)) {
    // Tried first, because reading the text as a path would change names that look like one.
    PhonePath literal = ResolveFolder(folder).Child(text);
    if (files.EntryExists(literal)) return literal;
  }
  const auto path = ResolvePhonePath(IsFullPhonePath(text) ? PhonePath{} : ResolveFolder(folder), text);
  if (!path) throw uint32_t{ErrorBadFileName};
  return *path;
}

void Session::BeginTransfer() {
  std::lock_guard lock(mutex_);
  if (transferRunning_) throw uint32_t{ErrorDeviceBusy};
  transferRunning_ = true;
  // Clears an old request, so it cannot stop the new transfer.
  cancelRequested_ = false;
}

void Session::EndTransfer() {
  std::lock_guard lock(mutex_);
  transferRunning_ = false;
  cancelRequested_ = false;
}

// Returns false when nothing is running, and then leaves no request behind.
bool Session::CancelTransfer() {
  std::lock_guard lock(mutex_);
  if (!transferRunning_) return false;
  cancelRequested_ = true;
  return true;
}

}  // namespace sim::ostrum
