/*
 * Builds the tree the transfer logs start from and turns file times, sizes, folder paths and names
 * into the texts and keys stored or compared there. CreateLog lays down the root, its details and
 * an empty list of folder listings; SetTransferStart and SetVersion later find those details again
 * by path. Failures inside core::Guarded are thrown as result codes, so the first failing step
 * ends the sequence. Look-up keys, hashes and direct name comparisons share one character folding,
 * which keeps them in agreement.
 */
#include "transfer/TransferLog.h"

#include <charconv>
#include <limits>
#include <new>
#include <string>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/TimeHelpers.h"
#include "platform/Folders.h"
#include "platform/HostPath.h"
#include "platform/Text.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"

namespace transfer {

namespace {

constexpr size_t kFolderPartLength = 255;

// The folding the document's own comparisons use.
char16_t FoldCharacter(char16_t c) {
  // Covers ASCII and Latin-1 capitals, whose small letters lie 0x20 higher; 0xD7 is the
  // multiplication sign, which would otherwise turn into the division sign. Other scripts stay
  // case-sensitive.
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 0x20);
  return c;
}

}  // namespace

std::u16string_view TextOf(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

std::u16string LogFolderKey(const char16_t* phoneFolderPath) {
  std::u16string_view path = TextOf(phoneFolderPath);
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  // The drive can only be seen at index 1 once the leading backslashes are gone. For
  // \\C:\data\Images\a.jpg the key becomes \data\Images\, while a path with no separator after the
  // drive gives an empty key.
  if (path.size() >= 2 && path[1] == u':') path.remove_prefix(2);
  size_t end = path.size();
  while (end > 0 && !platform::IsPathSeparator(path[end - 1])) --end;
  return std::u16string(path.substr(0, std::min(end, kFolderPartLength)));
}

std::u16string ModifiedText(const FILETIME& modified) {
  WCHAR text[kTimestampLength] = {};
  core::ThrowIfFailed(FileTimeToTimestamp(&modified, 1, text));
  return text;
}

std::u16string SizeText(uint32_t size) {
  // Sizes from 2 GiB up come out negative: 3000000000 is written as -1294967296, and ParseSize
  // turns that back into 3000000000.
  return platform::Utf8ToUtf16(std::to_string(static_cast<int32_t>(size)));
}

std::optional<uint32_t> ParseSize(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text) {
    // Must come before the narrowing, which would cut U+0131 down to the digit 1.
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  // The whole text has to be consumed, so trailing characters reject it. Parsing into 64 bits
  // first lets values just outside the 32-bit range be refused instead of wrapped.
  if (narrow.empty() || error != std::errc() || end != narrow.data() + narrow.size() ||
      value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

std::u16string ComputerName() {
  const DWORD needed = GetEnvironmentVariableW(u"COMPUTERNAME", nullptr, 0);
  if (needed == 0) return {};
  std::u16string name(needed, u'\0');
  const DWORD written = GetEnvironmentVariableW(u"COMPUTERNAME", name.data(), needed);
  // The first call counts the terminator and the second, on success, does not. A result that is
  // not below the buffer size means the variable grew between the calls, and the name is then
  // empty.
  name.resize(written < needed ? written : 0);
  return name;
}

std::u16string FoldedKey(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = FoldCharacter(c);
  return folded;
}

size_t FoldedHash(std::u16string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  // Folds while hashing, so raw text and its FoldedKey give the same value.
  for (const char16_t c : text) hash = (hash ^ FoldCharacter(c)) * 0x100000001B3ull;
  return static_cast<size_t>(hash);
}

bool SameNameIgnoringCase(std::u16string_view left, std::u16string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (FoldCharacter(left[i]) != FoldCharacter(right[i])) return false;
  }
  return true;
}

std::u16string_view MemoryNameOf(const IEFetchedFile& file) {
  if (file.node == nullptr || file.node->folder == nullptr) return {};
  return TextOf(file.node->folder->memoryName);
}

std::optional<std::u16string> AttributeText(CXMLParser& document, IXMLDOMNode* node, const char16_t* name) {
  BSTR text = nullptr;
  if (document.GetAttributeText(&text, node, name) != ResultOk) return std::nullopt;
  const platform::BstrOwner owned(text);
  // A present attribute with null text gives an empty string, which callers can tell from a
  // missing one.
  return std::u16string(TextOf(text));
}

}  // namespace transfer

uint32_t CIEBaseLogger::CreateLog(CIEHandler* session) {
  return core::Guarded([&] {
    if (session == nullptr) throw uint32_t{ErrorBadPointer};
    // An existing document is kept untouched, and session_ is then not set here either.
    if (CheckDocument() == ResultOk) return;
    session_ = session;
    core::ThrowIfFailed(CreateDocument());
    core::ThrowIfFailed(AddXmlDeclaration());
    // The element names here and below must match kTransferDetailsPath and kFolderListingPath, or
    // later look-ups find nothing.
    const transfer::NodeRef root(CreateElement(u"transfer-log"));
    core::ThrowIfFailed(AppendToDocument(root.get()));
    const transfer::NodeRef details(CreateElement(u"transfer-details"));
    const std::u16string computer = transfer::ComputerName();
    const char16_t* serial = session->DeviceSerial();
    const char16_t* application = session->ApplicationName();
    core::ThrowIfFailed(SetAttribute(details.get(), u"device-id", serial == nullptr ? u"" : serial));
    core::ThrowIfFailed(SetAttribute(details.get(), u"transfer-start", session->GetTransferStart()));
    core::ThrowIfFailed(SetAttribute(details.get(), u"storage-device-name", computer.c_str()));
    core::ThrowIfFailed(SetAttribute(details.get(), u"storage-device-type", u"PC"));
    core::ThrowIfFailed(SetAttribute(details.get(), u"application-name", application == nullptr ? u"" : application));
    core::ThrowIfFailed(AppendChild(nullptr, root.get(), details.get()));
    const transfer::NodeRef listings(CreateElement(u"folder-listings"));
    core::ThrowIfFailed(AppendChild(nullptr, root.get(), listings.get()));
  });
}

uint32_t CIEBaseLogger::LogFile(const IEFetchedFile*) { return ResultOk; }

uint32_t CIEBaseLogger::SaveAndPublish() {
  return core::Guarded([&] {
    // A failed save throws here, so nothing is published after it.
    core::ThrowIfFailed(Save());
    return Publish();
  });
}

uint32_t CIEBaseLogger::Publish() { return ResultOk; }

uint32_t CIEBaseLogger::SetFilePath(const char16_t* path) {
  if (path == nullptr) return ErrorBadPointer;
  // Copied before the old path is released, so a failed allocation keeps the old one.
  platform::BstrOwner copy(SysAllocString(path));
  if (copy == nullptr) return ErrorOutOfMemory;
  filePath_ = std::move(copy);
  return ResultOk;
}

uint32_t CIEBaseLogger::SetTransferStart(const char16_t* text) {
  if (text == nullptr) return ErrorBadPointer;
  return core::Guarded([&] {
    const transfer::NodeRef details(FindNodeByAttribute(transfer::kTransferDetailsPath, nullptr, nullptr));
    // Missing details are an error here, whereas SetVersion accepts a document without them.
    if (!details) throw uint32_t{ErrorBadPointer};
    return SetAttribute(details.get(), u"transfer-start", text);
  });
}

uint32_t CIEBaseLogger::SetVersion() {
  return core::Guarded([&]() -> uint32_t {
    const transfer::NodeRef details(FindNodeByAttribute(transfer::kTransferDetailsPath, nullptr, nullptr));
    return details ? SetAttribute(details.get(), u"version", transfer::kLogVersion) : ResultOk;
  });
}
