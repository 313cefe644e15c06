/*
 * Wraps one Win32 file handle and turns failed calls into result codes. INVALID_HANDLE_VALUE marks
 * the closed state; apart from Open and Close, the operations hand handle_ on without testing it,
 * so a successful Open must come first. Reads, writes, seeks and Truncate share the file's one
 * current position.
 */
#include "backup/ContainerFile.h"

#include <utility>

#include "RuvResultCodes.h"
#include "platform/Sync.h"

namespace backup {

uint32_t LastErrorResult() {
  const DWORD error = GetLastError();
  // A last error of 0 would map to 0, which means success, so it becomes ErrorUnexpected. Access
  // denied, error 5, becomes 0x80070005.
  return error == ERROR_SUCCESS ? ErrorUnexpected : static_cast<uint32_t>(HRESULT_FROM_WIN32(error));
}

uint32_t ContainerFile::Open(const WCHAR* path, DWORD access, DWORD shareMode, DWORD disposition) {
  // An earlier file is given up even if the new open then fails.
  Close();
  handle_ = CreateFileW(path, access, shareMode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IsOpen() ? ResultOk : LastErrorResult();
}

void ContainerFile::Close() {
  // The exchange marks the object closed, so a later Close or the destructor does not close the
  // handle again.
  if (IsOpen()) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
}

uint32_t ContainerFile::Read(void* buffer, uint32_t count, uint32_t& done) {
  DWORD read = 0;
  const BOOL succeeded = ReadFile(handle_, buffer, count, &read, nullptr);
  done = read;
  return succeeded ? ResultOk : LastErrorResult();
}

uint32_t ContainerFile::Write(const void* buffer, uint32_t count) {
  DWORD written = 0;
  if (!WriteFile(handle_, buffer, count, &written, nullptr)) return LastErrorResult();
  // A short write counts as a failure even though WriteFile reported success.
  return written == count ? ResultOk : ErrorUnexpected;
}

uint32_t ContainerFile::Move(LONGLONG distance, DWORD method, uint64_t* position) {
  LARGE_INTEGER to{};
  to.QuadPart = distance;
  LARGE_INTEGER reached{};
  if (!SetFilePointerEx(handle_, to, &reached, method)) return LastErrorResult();
  if (position != nullptr) *position = static_cast<uint64_t>(reached.QuadPart);
  return ResultOk;
}

uint32_t ContainerFile::Seek(uint64_t offset) {
  // A larger offset would turn negative in the signed distance.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
  return Move(static_cast<LONGLONG>(offset), FILE_BEGIN, nullptr);
}

uint32_t ContainerFile::SeekToEnd(uint64_t& position) { return Move(0, FILE_END, &position); }

uint32_t ContainerFile::Position(uint64_t& position) { return Move(0, FILE_CURRENT, &position); }

uint32_t ContainerFile::Size(uint64_t& size) {
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(handle_, &bytes)) return LastErrorResult();
  size = static_cast<uint64_t>(bytes.QuadPart);
  return ResultOk;
}

uint32_t ContainerFile::Truncate() { return SetEndOfFile(handle_) ? ResultOk : LastErrorResult(); }

uint32_t ContainerFile::Flush() { return FlushFileBuffers(handle_) ? ResultOk : LastErrorResult(); }

uint32_t ContainerFile::SetTimes(const FILETIME& time) {
  return SetFileTime(handle_, &time, &time, &time) ? ResultOk : LastErrorResult();
}

}  // namespace backup
