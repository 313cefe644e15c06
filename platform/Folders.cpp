/*
 * Chooses folders from the environment, forms temporary file names, joins paths and reads
 * variables, then hands the text over through CopyToBuffer, which writes the whole result or
 * nothing. The folder calls create their folder with EnsureFolder before answering. GetTempPathW
 * and GetEnvironmentVariableW share AnswerText for their length answers, while the calls with
 * MAX_PATH buffers report a result that is too long as a failure.
 */
#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/Descriptor.h"
#include "platform/HostPath.h"
#include "platform/LastError.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

// An empty answer means RUVAPI_ROOT has no value and makes the callers fall back; a root of "/r"
// gives "/r/Temp".
std::string RootSubfolder(const char* name) {
  const std::string root = platform::EnvironmentValue("RUVAPI_ROOT");
  return root.empty() ? std::string() : root + "/" + name;
}

std::string TempFolder() {
  std::string folder = RootSubfolder("Temp");
  if (folder.empty()) folder = platform::EnvironmentValue("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  return folder;
}

std::string AppDataFolder() {
  const std::string folder = RootSubfolder("AppData");
  return folder.empty() ? platform::UserDataFolder() : folder;
}

bool EnsureFolder(const std::string& folder) {
  std::error_code error;
  // The outcome of the creation is not looked at: a folder that exists already, or that another
  // process makes meanwhile, is as good as a new one. The check below decides, so a plain file at
  // that path gives false.
  std::filesystem::create_directories(folder, error);
  return std::filesystem::is_directory(folder, error);
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Answers text into a caller's buffer by the rule of the Get...W calls.
DWORD AnswerText(const std::u16string& text, LPWSTR buffer, DWORD size) {
  // With "abc", a size of 4 holds text and terminator and answers 3; a size of 3 or a null buffer
  // writes nothing and answers 4.
  if (platform::CopyToBuffer(text, buffer, size)) return static_cast<DWORD>(text.size());
  return static_cast<DWORD>(text.size() + 1);
}

// Folder "/tmp", prefix "setup" and number 0x1A give "/tmp/set001A.tmp".
std::u16string TempFileName(const std::u16string& folder, const std::u16string& prefix, UINT number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", number & 0xFFFF);
  std::u16string name = folder;
  if (!name.empty() && !platform::IsPathSeparator(name.back())) name += u'/';
  return name + prefix.substr(0, 3) + platform::Utf8ToUtf16(digits) + u".tmp";
}

UINT FailTemp(DWORD error) {
  SetLastError(error);
  return 0;
}

// O_EXCL makes the check and the creation one step; EEXIST then tells the caller to try another
// number.
bool CreateExclusively(const std::u16string& name, int& error) {
  const platform::Descriptor file(
      ::open(platform::HostPath(name.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  error = file.get() < 0 ? errno : 0;
  return file.get() >= 0;
}

}  // namespace

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  const std::string folder = TempFolder();
  if (!EnsureFolder(folder)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return AnswerText(platform::Utf8ToUtf16(WithSeparator(folder)), buffer, bufferLength);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
  if (pathName == nullptr || tempFileName == nullptr) return FailTemp(ERROR_INVALID_PARAMETER);
  const std::u16string folder(pathName);
  const std::u16string prefix = prefixString == nullptr ? std::u16string() : std::u16string(prefixString);
  struct stat status {};
  if (::stat(platform::HostPath(pathName).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return FailTemp(ERROR_DIRECTORY);
  }
  if (unique != 0) {
    if (!platform::CopyToBuffer(TempFileName(folder, prefix, unique), tempFileName, MAX_PATH)) {
      return FailTemp(ERROR_BUFFER_OVERFLOW);
    }
    return unique & 0xFFFF;
  }
  thread_local std::mt19937 generator{std::random_device{}()};
  const UINT start = std::uniform_int_distribution<UINT>(1, 0xFFFF)(generator);
  for (UINT step = 0; step < 0xFFFF; ++step) {
    // Goes once round 1 to 0xFFFF from a random start, leaving out 0 because that answer means
    // failure: start 0xFFFF gives 0xFFFF at step 0 and 1 at step 1.
    const UINT number = (start + step - 1) % 0xFFFF + 1;
    const std::u16string name = TempFileName(folder, prefix, number);
    // Checked before creation, so that no file is left behind whose name the caller cannot be
    // given.
    if (name.size() >= MAX_PATH) return FailTemp(ERROR_BUFFER_OVERFLOW);
    int error = 0;
    if (CreateExclusively(name, error)) {
      platform::CopyToBuffer(name, tempFileName, MAX_PATH);
      return number;
    }
    if (error != EEXIST) return FailTemp(platform::Win32ErrorFromErrno(error));
  }
  return FailTemp(ERROR_FILE_EXISTS);
}

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  // Both 0x001A and 0x801A pass, and the folder is created in either case.
  if (path == nullptr || (folder & ~CSIDL_FLAG_CREATE) != CSIDL_APPDATA) return E_INVALIDARG;
  const std::string appData = AppDataFolder();
  if (!EnsureFolder(appData)) return E_FAIL;
  if (!platform::CopyToBuffer(platform::Utf8ToUtf16(appData), path, MAX_PATH)) {
    return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  }
  return S_OK;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (path == nullptr || more == nullptr) return FALSE;
  std::u16string joined(path);
  std::u16string_view tail(more);
  while (!tail.empty() && platform::IsPathSeparator(tail.front())) tail.remove_prefix(1);
  // "C:\Data" takes "\", while "a/b\c" and a plain "Data" take "/".
  const bool backslashesOnly = joined.find(u'\\') != std::u16string::npos && joined.find(u'/') == std::u16string::npos;
  if (!joined.empty() && !tail.empty() && !platform::IsPathSeparator(joined.back())) {
    joined += backslashesOnly ? u'\\' : u'/';
  }
  joined += tail;
  return platform::CopyToBuffer(joined, path, MAX_PATH) ? TRUE : FALSE;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const std::string key = platform::ToUtf8(name);
  const char* value = key.empty() ? nullptr : std::getenv(key.c_str());
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // A variable set to an empty value also answers 0 when the buffer has room, but
  // ERROR_ENVVAR_NOT_FOUND is not set for it here.
  return AnswerText(platform::Utf8ToUtf16(value), buffer, size);
}
