/*
 * Keeps registry keys and values in one text file under the root folder and answers the Reg calls
 * from it. Nothing is cached between calls: a query parses the whole file, while an edit goes
 * through Change, which takes an exclusive file lock, reads the latest data, alters it in memory
 * and replaces the file by a rename. Readers take no lock, because the rename shows them either
 * the old file or the new one in full. A handle carries just a path and access rights, so the key
 * behind it is looked up afresh by each query.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

// Must match the first line exactly; Parse refuses a file that starts otherwise.
constexpr const char* kFileHeader = "ruvapi-registry 1";
constexpr uint32_t kOpenKeyMarker = 0x4B657921;

// The name keeps the spelling of the latest set, while lookups go by the folded map key. The bytes
// are stored as the caller gave them, with no terminator added or removed.
struct RegistryValue {
  std::string name;
  DWORD type = REG_NONE;
  std::string bytes;
};

// The path keeps the spelling under which the key was first added; later spellings that differ in
// ASCII case reach the same record.
struct RegistryKey {
  std::string path;
  std::map<std::string, RegistryValue> values;  // by folded name
};

using RegistryData = std::map<std::string, RegistryKey>;  // by folded path

// What an HKEY other than a predefined root points at.
struct OpenKey {
  uint32_t marker = kOpenKeyMarker;
  std::string path;
  REGSAM access = 0;
};

// Called by WriteData once the new file is synced but before it takes the old one's place; null
// means no call.
std::atomic<void (*)()> replaceHook{nullptr};

// Folds ASCII letters alone. Other UTF-8 bytes pass through, so names that differ in the case of
// an accented letter stay distinct.
std::string Folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// ---- the file's text form

std::string Escape(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    // Spaces, control bytes, non-ASCII bytes and the percent sign are escaped, so in the file a
    // space can only part fields and a newline can only end a record. "My Key" becomes "My%20Key".
    if (c > ' ' && c <= '~' && c != '%') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += digits[c >> 4];
      escaped += digits[c & 15];
    }
  }
  return escaped;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The caller must make sure that `count` is even and that the range lies inside `text`, as neither
// is checked here.
std::optional<std::string> DecodeHexPairs(const std::string& text, size_t start, size_t count) {
  std::string bytes;
  for (size_t i = start; i < start + count; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::optional<std::string> Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      plain += text[i];
      continue;
    }
    // Two digits must follow the percent sign: "%41" passes with i = 0 and size 3, while "%4" is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto byte = DecodeHexPairs(text, i + 1, 2);
    if (!byte) return std::nullopt;
    plain += *byte;
    i += 2;
  }
  return plain;
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Adjacent spaces yield an empty field instead of being merged. That is how a value with an empty
// name survives a round trip: its line has two spaces in a row and still splits into five fields.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string::npos) return fields;
    start = space + 1;
  }
}

// Adds every prefix of the path as a key, so a stored key has records for all its parents. For
// "A\B\C" the passes add "A", "A\B" and "A\B\C"; the last search finds no backslash, which makes
// the prefix the whole path and ends the loop. Existing records keep their spelling and values.
void AddKeyWithParents(RegistryData& data, const std::string& path) {
  size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('\\', end + 1);
    const std::string prefix = path.substr(0, end);
    auto& key = data[Folded(prefix)];
    if (key.path.empty()) key.path = prefix;
  }
}

bool ParseLine(const std::string& line, RegistryData& data) {
  const std::vector<std::string> fields = SplitFields(line);
  if (fields[0] == "key" && fields.size() == 2) {
    const auto path = Unescape(fields[1]);
    if (!path || path->empty()) return false;
    AddKeyWithParents(data, *path);
    return true;
  }
  // The even length is required here because DecodeHexPairs reads digits two at a time.
  if (fields[0] != "value" || fields.size() != 5 || fields[4].size() % 2 != 0) return false;
  const auto path = Unescape(fields[1]);
  const auto name = Unescape(fields[2]);
  const auto bytes = DecodeHexPairs(fields[4], 0, fields[4].size());
  char* typeEnd = nullptr;
  const unsigned long type = std::strtoul(fields[3].c_str(), &typeEnd, 10);
  if (!path || path->empty() || !name || !bytes || fields[3].empty() || *typeEnd != '\0') return false;
  AddKeyWithParents(data, *path);
  // When a file repeats a value's name, the later line wins.
  data[Folded(*path)].values[Folded(*name)] = RegistryValue{*name, static_cast<DWORD>(type), *bytes};
  return true;
}

// One malformed line rejects the whole file. Skipping it instead would let the next change write
// the data back without the entry.
std::optional<RegistryData> Parse(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFileHeader) return std::nullopt;
  RegistryData data;
  while (std::getline(lines, line)) {
    if (!line.empty() && !ParseLine(line, data)) return std::nullopt;
  }
  return data;
}

// The maps are sorted by folded name, so equal data gives the same order of lines. Key lines are
// written even for keys without values, which would otherwise vanish on the next read.
std::string Serialize(const RegistryData& data) {
  std::string text = std::string(kFileHeader) + "\n";
  for (const auto& [folded, key] : data) {
    text += "key " + Escape(key.path) + "\n";
    for (const auto& [foldedName, value] : key.values) {
      text += "value " + Escape(key.path) + " " + Escape(value.name) + " " + std::to_string(value.type) +
              " " + ToHex(value.bytes) + "\n";
    }
  }
  return text;
}

// ---- the file on disk

std::string RegistryFilePath() { return platform::RootFolder() + "/registry.txt"; }

LSTATUS StatusFromErrno(int error) { return static_cast<LSTATUS>(platform::Win32ErrorFromErrno(error)); }

LSTATUS ReadData(RegistryData& data) {
  platform::Descriptor file(::open(RegistryFilePath().c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // A file that does not exist yet is an empty registry; any other failure is reported, so that
    // Change does not replace an existing file it could not read.
    if (errno != ENOENT) return ERROR_CANTREAD;
    data.clear();
    return ERROR_SUCCESS;
  }
  std::string text;
  char chunk[8192];
  ssize_t count = 0;
  while ((count = ::read(file.get(), chunk, sizeof chunk)) != 0) {
    if (count < 0) {
      if (errno == EINTR) continue;
      return ERROR_CANTREAD;
    }
    text.append(chunk, static_cast<size_t>(count));
  }
  auto parsed = Parse(text);
  if (!parsed) return ERROR_CANTREAD;
  // Assigned after a full parse, so a failed read leaves the caller's data as it was.
  data = std::move(*parsed);
  return ERROR_SUCCESS;
}

// Replaces the file with `data`; the caller holds the lock.
LSTATUS WriteData(const RegistryData& data) {
  const std::string finalPath = RegistryFilePath();
  // Only the lock holder writes, so one fixed name serves and a writer's
  // leftover is simply overwritten by the next one.
  const std::string newPath = finalPath + ".new";
  platform::Descriptor file(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (file.get() < 0) return StatusFromErrno(errno);
  const std::string text = Serialize(data);
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file.
  if (!platform::WriteAllBytes(file.get(), text.data(), text.size()) || ::fsync(file.get()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(newPath.c_str());
    return StatusFromErrno(error);
  }
  if (auto hook = replaceHook.load()) hook();
  if (::rename(newPath.c_str(), finalPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(newPath.c_str());
    return StatusFromErrno(error);
  }
  // Syncing the folder makes the rename itself last through a crash. A failure here is not
  // reported, because the new file is already in place for readers.
  platform::Descriptor folder(::open(platform::RootFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return ERROR_SUCCESS;
}

// Runs `change` on the latest data under the writers' lock and writes the
// result when it reports a change.
LSTATUS Change(const std::function<LSTATUS(RegistryData&, bool&)>& change) {
  // The lock lives in a file of its own because each write replaces registry.txt. A lock on that
  // file would stay with the replaced one, and a writer that opened the new file would not wait
  // for it.
  const std::string lockPath = platform::RootFolder() + "/registry.lock";
  platform::Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (lock.get() < 0) return StatusFromErrno(errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return StatusFromErrno(errno);
  }
  // Read after the lock is held, so edits by earlier writers are included and not overwritten.
  RegistryData data;
  LSTATUS status = ReadData(data);
  if (status != ERROR_SUCCESS) return status;
  bool changed = false;
  status = change(data, changed);
  // A change that fails or alters nothing leaves the file untouched.
  if (status != ERROR_SUCCESS || !changed) return status;
  return WriteData(data);
}

// ---- handles and paths

bool IsRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

std::string RootPath(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  // The classes root is a view of a machine key, so what is written through either path is found
  // through the other.
  return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
}

// Roots are ruled out before the cast, since they are fixed handle values and not pointers to an
// OpenKey.
OpenKey* AsOpenKey(HKEY key) {
  if (key == nullptr || IsRoot(key)) return nullptr;
  auto* open = reinterpret_cast<OpenKey*>(key);
  return open->marker == kOpenKeyMarker ? open : nullptr;
}

// The full path of `subKey` below `key`; empty parts (a trailing "\") are dropped.
LSTATUS ResolvePath(HKEY key, LPCWSTR subKey, std::string& path) {
  if (IsRoot(key)) {
    path = RootPath(key);
  } else if (OpenKey* open = AsOpenKey(key)) {
    path = open->path;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  // Below HKEY_CURRENT_USER, "Software\\App\" with a doubled and a trailing backslash gives
  // "HKEY_CURRENT_USER\Software\App".
  std::istringstream parts(platform::ToUtf8(subKey));
  std::string part;
  while (std::getline(parts, part, '\\')) {
    if (!part.empty()) path += "\\" + part;
  }
  return ERROR_SUCCESS;
}

bool KeyExists(const RegistryData& data, const std::string& path) {
  // A bare root has no backslash and counts as existing even when the file is empty; deeper paths
  // need a record.
  return path.rfind("HKEY_", 0) == 0 && (path.find('\\') == std::string::npos || data.count(Folded(path)) != 0);
}

// Access rights of a handle: the predefined roots allow everything.
REGSAM AccessOf(HKEY key) {
  if (IsRoot(key)) return KEY_ALL_ACCESS;
  OpenKey* open = AsOpenKey(key);
  return open == nullptr ? 0 : open->access;
}

// Every bit in `needed` must have been granted when the handle was opened. A bad handle is
// reported as such by ResolvePath before its rights are looked at.
LSTATUS PathWithAccess(HKEY key, REGSAM needed, std::string& path) {
  const LSTATUS status = ResolvePath(key, nullptr, path);
  if (status != ERROR_SUCCESS) return status;
  return (AccessOf(key) & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The full path of `subKey` below `key`, and the latest data.
LSTATUS ResolveAndRead(HKEY key, LPCWSTR subKey, std::string& path, RegistryData& stored) {
  const LSTATUS status = ResolvePath(key, subKey, path);
  return status != ERROR_SUCCESS ? status : ReadData(stored);
}

// The caller owns the handle and ends it with RegCloseKey, which deletes the object.
HKEY NewHandle(const std::string& path, REGSAM access) {
  auto* open = new OpenKey;
  open->path = path;
  open->access = access;
  return reinterpret_cast<HKEY>(open);
}

// Answers `bytes` into the caller's buffer with the size rules of the query calls.
LSTATUS AnswerValue(const RegistryValue& value, const std::string& bytes, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // For a 6-byte value and a 4-byte buffer, nothing is copied, the size becomes 6 and the call
  // returns ERROR_MORE_DATA, with the type already filled in. A null buffer gets the same size but
  // success, so callers can ask first and allocate afterwards.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::copy(bytes.begin(), bytes.end(), data);
  *size = needed;
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Builds each unit from two bytes, low byte first: 41 00 gives 0x0041, "A". The unsigned casts
// stop bytes above 0x7F from being sign-extended into the other half. An odd last byte is dropped.
std::string NarrowString(const std::string& utf16Bytes) {
  std::u16string units(utf16Bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16Bytes[2 * i]) |
                                     (static_cast<unsigned char>(utf16Bytes[2 * i + 1]) << 8));
  }
  return platform::Utf16ToUtf8(units);
}

// Shared by the wide and narrow queries, whose names arrive here as UTF-8. The right to query is
// checked before the file is read.
LSTATUS QueryValue(HKEY key, const std::string& utf8Name, bool narrow, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* size) {
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  LSTATUS status = PathWithAccess(key, KEY_QUERY_VALUE, path);
  if (status != ERROR_SUCCESS) return status;
  RegistryData stored;
  status = ReadData(stored);
  if (status != ERROR_SUCCESS) return status;
  const auto keyRecord = stored.find(Folded(path));
  // A handle does not keep its key alive, and a bare root may have no record, so the lookup can
  // fail even with a valid handle.
  if (keyRecord == stored.end()) return ERROR_FILE_NOT_FOUND;
  const auto value = keyRecord->second.values.find(Folded(utf8Name));
  if (value == keyRecord->second.values.end()) return ERROR_FILE_NOT_FOUND;
  // Conversion comes before the size check, so a narrow caller is told the length of the converted
  // text. Numbers and binary data are answered unconverted, as recoding would corrupt them.
  const bool convert = narrow && IsStringType(value->second.type);
  return AnswerValue(value->second, convert ? NarrowString(value->second.bytes) : value->second.bytes, type, data,
                     size);
}

}  // namespace

// Looks first without the lock, so opening an existing key neither waits for writers nor rewrites
// the file.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES*, PHKEY result, DWORD* disposition) {
  if (subKey == nullptr || result == nullptr || reserved != 0 || options != REG_OPTION_NON_VOLATILE) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string path;
  RegistryData stored;
  LSTATUS status = ResolveAndRead(key, subKey, path, stored);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  if (!KeyExists(stored, path)) {
    status = Change([&](RegistryData& data, bool& changed) {
      // Tested again under the lock, because another process may have added the key since the
      // first look. In that case nothing is written and the disposition reports an opened key.
      changed = created = !KeyExists(data, path);
      if (created) AddKeyWithParents(data, path);
      return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
  }
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(path, desired);
  return ERROR_SUCCESS;
}

// The desired rights are recorded in the handle without a check here; the calls that read or
// change values compare against them.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  RegistryData stored;
  const LSTATUS status = ResolveAndRead(key, subKey, path, stored);
  if (status != ERROR_SUCCESS) return status;
  if (!KeyExists(stored, path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(path, desired);
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (reserved != 0 || (data == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
  std::string path;
  const LSTATUS status = PathWithAccess(key, KEY_SET_VALUE, path);
  if (status != ERROR_SUCCESS) return status;
  const std::string name = platform::ToUtf8(valueName);
  const std::string bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
  return Change([&](RegistryData& stored, bool& changed) {
    // Puts back the key and its parents if they have no record, which is the case for a bare root
    // in an empty registry.
    AddKeyWithParents(stored, path);
    // Replaces the whole value, so its type and the spelling of its name change along with its
    // bytes.
    stored[Folded(path)].values[Folded(name)] = RegistryValue{name, type, bytes};
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  return QueryValue(key, platform::ToUtf8(valueName), false, reserved, type, data, size);
}

// The narrow name is used as UTF-8 without conversion, and null stands for the empty name. String
// data is answered as UTF-8 too.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  return QueryValue(key, valueName == nullptr ? std::string() : std::string(valueName), true, reserved, type, data,
                    size);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::string path;
  const LSTATUS status = PathWithAccess(key, KEY_SET_VALUE, path);
  if (status != ERROR_SUCCESS) return status;
  const std::string name = Folded(platform::ToUtf8(valueName));
  return Change([&](RegistryData& stored, bool& changed) {
    const auto keyRecord = stored.find(Folded(path));
    // A missing key and a missing value give the same error, and since `changed` stays false the
    // file is not rewritten.
    if (keyRecord == stored.end() || keyRecord->second.values.erase(name) == 0) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  // Roots own no object, so closing one does nothing and it can still be used.
  if (IsRoot(key)) return ERROR_SUCCESS;
  OpenKey* open = AsOpenKey(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  open->marker = 0;
  delete open;
  return ERROR_SUCCESS;
}

namespace platform {

// Applies to every later write in this process, on any thread; null turns the hook off.
void SetRegistryReplaceHook(void (*hook)()) { replaceHook.store(hook); }

}  // namespace platform
