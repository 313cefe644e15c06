/*
 * Joins the parser, the writer and the notification thread around one section table. Init must
 * succeed first; ReadQvb then fills the table and info_, and WriteXrb passes both to the writer.
 * Progress posted by the parser is queued as heap items and reaches the client through OnNotify.
 * Uninit drops the table, the parser and the writer, then lets the queue drain before the thread
 * stops.
 */
#include "backup/qvb/QvbConverter.h"

#include <new>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "core/Guarded.h"

namespace {

constexpr uint32_t kConverterStopTimeoutMs = 30000;

}  // namespace

CQvbConverter::CQvbConverter() { SetStopTimeout(kConverterStopTimeoutMs); }

CQvbConverter::~CQvbConverter() {
  StopAndAwaitEnd();
  FreeConvertInfo(info_);
}

uint32_t CQvbConverter::Init(CDEConvertFileNotify* client) {
  return core::Guarded([&] {
    // A null client leaves one set by an earlier call in place.
    if (client != nullptr) client_ = client;
    if (Start() != ResultOk) throw uint32_t{ErrorUnexpected};
    auto parser = std::unique_ptr<CQvbParser>(new (std::nothrow) CQvbParser);
    if (parser == nullptr) throw uint32_t{ErrorOutOfMemory};
    if (const uint32_t result = parser->Init(); result != ResultOk) throw result;
    parser->SetNotifyTarget(this);
    auto writer = std::unique_ptr<CXrbWriter>(new (std::nothrow) CXrbWriter);
    if (writer == nullptr) throw uint32_t{ErrorOutOfMemory};
    if (const uint32_t result = writer->Create(); result != ResultOk) throw result;
    writer->SetNotifyTarget(this);
    sections_.reset(new (std::nothrow) CSectionVector);
    if (sections_ == nullptr) throw uint32_t{ErrorOutOfMemory};
    // Parser and writer are installed last, so an Init that fails leaves these two members as they
    // were.
    parser_ = std::move(parser);
    writer_ = std::move(writer);
  });
}

uint32_t CQvbConverter::ReadQvb(const WCHAR* path, QVBConvertInfo* out) {
  return core::Guarded([&]() -> uint32_t {
    if (path == nullptr || sections_ == nullptr || parser_ == nullptr) return ErrorBadPointer;
    // Strings and sections of an earlier read go first, so that the new file's items do not mix
    // with them.
    FreeConvertInfo(info_);
    sections_->RemoveAll();
    const uint32_t result = parser_->ParseQvbFile(path, &info_, sections_.get());
    if (result != ResultOk || out == nullptr) return result;
    // The caller gets copies: the converter's own info stays for WriteXrb.
    QVBConvertInfo copy{};
    const auto duplicate = [](BSTR source, BSTR& target) {
      if (source == nullptr) return;
      target = SysAllocStringLen(source, SysStringLen(source));
      if (target == nullptr) throw uint32_t{ErrorOutOfMemory};
    };
    try {
      duplicate(info_.firstDeviceString, copy.firstDeviceString);
      duplicate(info_.secondDeviceString, copy.secondDeviceString);
      duplicate(info_.thirdString, copy.thirdString);
      duplicate(info_.language, copy.language);
    } catch (...) {
      // Frees the copies made before the one that failed; the caller's structure has not been
      // touched yet.
      FreeConvertInfo(copy);
      throw;
    }
    copy.contents = info_.contents;
    // Whatever the caller's structure holds is freed here, so it must be initialised before the
    // call.
    FreeConvertInfo(*out);
    *out = copy;
    return ResultOk;
  });
}

uint32_t CQvbConverter::WriteXrb(const WCHAR* path, BSTR serial, BSTR fourthString, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    if (writer_ == nullptr) return ErrorBadPointer;
    return writer_->WriteXrbFile(path, sections_.get(), &info_, serial, fourthString);
  });
}

uint32_t CQvbConverter::Uninit() {
  // From here on ReadQvb and WriteXrb answer ErrorBadPointer until Init has run again.
  core::Guarded([&] {
    sections_.reset();
    parser_.reset();
    writer_.reset();
    // What is still queued is delivered before the thread stops, so that the
    // caller always sees the end; only a delivery that never returns gives
    // up the rest, whatever the time setting.
    AwaitDelivered(GetStopTimeout());
    Stop(GetStopTimeout());
  });
  return ResultOk;
}

uint32_t CQvbConverter::OnNotify(CQVBConvNtfData* item) {
  if (item == nullptr) return ResultOk;
  // The queued item belongs to this method, which deletes it on return whether or not there is a
  // client.
  std::unique_ptr<CQVBConvNtfData> owned(item);
  return core::Guarded([&] {
    if (client_ != nullptr) {
      client_->OnConvertProgress(DEOptionContentRestore, owned->phase, 0, 0, owned->percent, nullptr);
    }
  });
}

void CQvbConverter::PostConvertProgress(uint32_t phase, uint32_t percent, uint32_t stage) {
  auto* item = new (std::nothrow) CQVBConvNtfData{phase, percent, stage};
  if (item != nullptr) Post(item);
}
