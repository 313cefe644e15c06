/*
 * Pulls a header and then one item at a time from an open file, keeping position_ in step with the
 * bytes consumed so that Remaining() can bound the next length. Open must succeed first, since the
 * version it reads decides how strings are decoded. The private readers throw result codes, and
 * the public methods turn them into return values through core::Guarded. An item that fails
 * partway is cleared before the failure goes out, so the caller gets no half-filled element.
 */
#include "backup/qvb/QvbReader.h"

#include <string_view>
#include <utility>
#include <vector>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/CodePages.h"
#include "platform/LastError.h"

namespace {

// Takes the HRESULT form of the Win32 errors, not the bare codes. An error that is not listed,
// such as a sharing violation, becomes ErrorUnexpected.
uint32_t MapOpenFailure(uint32_t failure) {
  switch (failure) {
    case static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)): return ErrorFileNotFound;
    case static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)): return ErrorFolderNotFound;
    case static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)): return ErrorAccessDenied;
    default: return ErrorUnexpected;
  }
}

}  // namespace

uint32_t CQvbReader::Open(const WCHAR* path) {
  return core::Guarded([&] {
    // Both owners are null before a successful Open and again after a failed one, because the
    // handler below resets them. That makes them the mark of a reader already in use.
    if (path == nullptr || path_ != nullptr || firstDeviceString_ != nullptr) throw uint32_t{ErrorBadPointer};
    path_.reset(SysAllocString(path));
    if (path_ == nullptr) throw uint32_t{ErrorOutOfMemory};
    try {
      const uint32_t opened = file_.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
      if (opened != ResultOk) throw MapOpenFailure(opened);
      if (file_.Size(size_) != ResultOk) throw uint32_t{ErrorUnexpected};
      position_ = 0;
      ReadDWord(&version_);
      BSTR first = nullptr;
      BSTR second = nullptr;
      ReadString(&first, Wide());
      firstDeviceString_.reset(first);
      ReadString(&second, Wide());
      secondDeviceString_.reset(second);
      ReadDWord(&itemCount_);
      // Starts at one, so the end test in ReadNextItem is a plain comparison. With two items the
      // calls see 1, 2 and then 3, and the third gives ErrorNoMoreItems; with none, the first call
      // does.
      itemsRead_ = 1;
    } catch (...) {
      firstDeviceString_.reset();
      secondDeviceString_.reset();
      path_.reset();
      file_.Close();
      throw;
    }
  });
}

uint32_t CQvbReader::GetHeaderInfo(QVBHeaderInfo* out) {
  return core::Guarded([&] {
    if (out == nullptr) throw uint32_t{ErrorBadPointer};
    out->version = version_;
    out->itemCount = itemCount_;
    const auto copy = [](BSTR& target, const platform::BstrOwner& source) {
      // The old string is freed before the new one is stored, so the caller's record must hold
      // null or owned strings, not uninitialised memory. Copying by length keeps embedded null
      // characters.
      SysFreeString(std::exchange(target, nullptr));
      if (source == nullptr) return;
      target = SysAllocStringLen(source.get(), SysStringLen(source.get()));
      if (target == nullptr) throw uint32_t{ErrorOutOfMemory};
    };
    copy(out->firstDeviceString, firstDeviceString_);
    copy(out->secondDeviceString, secondDeviceString_);
  });
}

uint32_t CQvbReader::ReadNextItem(QVBElement* item) {
  return core::Guarded([&] {
    if (item == nullptr) throw uint32_t{ErrorBadPointer};
    if (itemCount_ < itemsRead_) throw uint32_t{ErrorNoMoreItems};
    // The version is judged here and not in Open, so the header of a file with an unknown version
    // can still be fetched.
    if (version_ == 0 || version_ > kQvbLastVersion) throw uint32_t{ErrorNotAvailable};
    // Counted before the read, so an item that fails uses up its place in the count too.
    ++itemsRead_;
    ReadItem(item);
  });
}

// May deliver fewer bytes than asked without failing; callers that need the full amount compare
// the result themselves.
uint32_t CQvbReader::ReadSome(void* buffer, uint32_t count) {
  uint32_t done = 0;
  if (file_.Read(buffer, count, done) != ResultOk) throw uint32_t{ErrorShortRead};
  position_ += done;
  return done;
}

void CQvbReader::ReadDWord(uint32_t* out) {
  uint32_t value = 0;
  if (ReadSome(&value, sizeof(value)) != sizeof(value)) throw uint32_t{ErrorShortRead};
  *out = value;
}

void CQvbReader::ReadString(BSTR* out, bool wide) {
  // The target must come in null, as storing over a held string would leak it.
  if (*out != nullptr) throw uint32_t{ErrorBadPointer};
  uint32_t count = 0;
  ReadDWord(&count);
  if (!wide && count == 0) throw uint32_t{ErrorBadArgument};
  // Widened to 64 bits before multiplying: a wide count of 0x80000000 would otherwise wrap to 0
  // bytes and pass the check below.
  const uint64_t bytes = uint64_t{count} * (wide ? sizeof(WCHAR) : 1);
  if (bytes > Remaining()) throw uint32_t{ErrorBadSection};
  if (wide) {
    platform::BstrOwner text(SysAllocStringLen(nullptr, count));
    if (text == nullptr) throw uint32_t{ErrorOutOfMemory};
    if (ReadSome(text.get(), static_cast<uint32_t>(bytes)) != bytes) throw uint32_t{ErrorBadSection};
    *out = text.release();
    return;
  }
  // The UTF-8 bytes carry no terminator, so both conversion calls get the explicit count and the
  // first one only measures the result.
  std::vector<char> encoded(count);
  if (ReadSome(encoded.data(), count) != count) throw uint32_t{ErrorBadSection};
  const int units = MultiByteToWideChar(CP_UTF8, 0, encoded.data(), static_cast<int>(count), nullptr, 0);
  if (units <= 0) throw uint32_t{ErrorOutOfMemory};
  platform::BstrOwner text(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
  if (text == nullptr) throw uint32_t{ErrorOutOfMemory};
  if (MultiByteToWideChar(CP_UTF8, 0, encoded.data(), static_cast<int>(count), text.get(), units) != units) {
    throw uint32_t{ErrorOutOfMemory};
  }
  *out = text.release();
}

// A content longer than what the file still holds is cut to what it holds:
// its length is never trusted to size a block.
void CQvbReader::ReadBlob(uint8_t** data, uint32_t* length) {
  // If 1000 bytes are announced and 600 remain, 600 are read and reported as the length. An empty
  // content is refused with ErrorBadSection. The block is already stored in *data by then, which
  // lets the handler in ReadItem free it.
  uint32_t announced = 0;
  ReadDWord(&announced);
  const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(announced, Remaining()));
  *data = static_cast<uint8_t*>(HeapAllocCopy(held, nullptr));
  if (*data == nullptr) throw uint32_t{ErrorOutOfMemory};
  const uint32_t read = held == 0 ? 0 : ReadSome(*data, held);
  if (read == 0) throw uint32_t{ErrorBadSection};
  *length = read;
}

void CQvbReader::ReadItem(QVBElement* item) {
  try {
    uint32_t kind = 0;
    ReadDWord(&kind);
    if (kind == QvbItemFolder) {
      ReadString(&item->folder, Wide());
      item->kind = QvbItemFolder;
    } else if (kind == QvbItemFile) {
      BSTR read = nullptr;
      ReadString(&read, Wide());
      platform::BstrOwner path(read);
      // Only the last component without its extension is kept: "C:\x\17.vcf" gives "17".
      item->name = backup::AllocQvbName(backup::SplitWindowsPath({path.get(), SysStringLen(path.get())}).name);
      ReadBlob(&item->data, &item->length);
      // A file that ends before the time field gives time 0.
      uint32_t time = 0;
      if (core::Guarded([&] { ReadDWord(&time); }) == ResultOk) item->time = time;
      item->kind = QvbItemFile;
    } else {
      throw uint32_t{ErrorUnexpected};
    }
  } catch (...) {
    ClearQvbElement(*item);
    throw;
  }
}
