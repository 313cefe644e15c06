/*
 * Turns an old .qvb content file into an .xrb container and puts that in its place. ConvertFile
 * reads the source through the converter, has MakeTempName pick a name beside it, writes the
 * container there and lets ReplaceFiles rename both files. The strings of these steps travel in
 * one working request, which RequestStrings frees at the end. SetNotify has to come before
 * ConvertFile, which hands the receiver to the converter at its start.
 */
#include "backup/DEHandlerConvertFile.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "platform/Owners.h"
#include "platform/RuntimeFiles.h"
#include "platform/Text.h"

using platform::BstrText;

namespace {

constexpr std::u16string_view kOldSuffix = u".old";
constexpr std::u16string_view kOldExtension = u".qvb";
constexpr std::u16string_view kNewExtension = u".xrb";
// _wmktemp_s requires a template that ends in six X characters and rewrites them in place.
constexpr std::u16string_view kTemporarySuffix = u"XXXXXX";

BSTR AllocText(std::u16string_view text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

// Frees the request's strings however the scope is left, a throw included; members never filled
// are null, which SysFreeString accepts. It keeps a reference, so the request must be declared
// before it.
struct RequestStrings {
  explicit RequestStrings(ConversionRequest& request) : request_(request) {}
  ~RequestStrings() {
    for (BSTR* text : {&request_.sourcePath, &request_.temporaryPath, &request_.serialNumber,
                       &request_.fourthHeaderString, &request_.furtherString}) {
      SysFreeString(std::exchange(*text, nullptr));
    }
  }
  ConversionRequest& request_;
};

}  // namespace

uint32_t CDEHandlerConvertFile::SetNotify(CDEConvertFileNotify* receiver) {
  if (receiver == nullptr) return ErrorBadPointer;
  receiver_ = receiver;
  return ResultOk;
}

uint32_t CDEHandlerConvertFile::ConvertFile(const ConversionRequest* request, BSTR* newPath, BSTR* oldPath) {
  return core::Guarded([&]() -> uint32_t {
    if (request == nullptr || request->sourcePath == nullptr || newPath == nullptr || oldPath == nullptr) {
      return ErrorBadPointer;
    }
    converter_.reset(new (std::nothrow) CQvbConverter);
    if (converter_ == nullptr) return ErrorOutOfMemory;
    ConversionRequest working{sizeof(ConversionRequest), nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    RequestStrings release(working);
    uint32_t result = converter_->Init(receiver_);
    if (result == ResultOk) {
      working.sourcePath = AllocText(BstrText(request->sourcePath));
      QVBConvertInfo info{};
      result = converter_->ReadQvb(working.sourcePath, &info);
      if (result == ResultOk) {
        result = MakeTempName(&working);
        // WriteXrb is skipped when there is no temporary name, so the end phase is posted from
        // here.
        if (result != ResultOk) converter_->PostConvertProgress(DEPhaseConvertEnd, 0, kQvbStageWriting);
      }
      if (result == ResultOk) {
        // The parser leaves the third string empty, so the new file's fourth
        // header string stays empty too.
        platform::BstrOwner fourth(info.thirdString == nullptr ? nullptr : AllocText(BstrText(info.thirdString)));
        result = converter_->WriteXrb(working.temporaryPath, nullptr, fourth.get(), 0);
      }
      // The source keeps its name until the container is written, so a failed read or write leaves
      // it where it was.
      if (result == ResultOk) result = ReplaceFiles(&working, newPath, oldPath);
      // Also reached after a failed ReadQvb; info starts zeroed, so members that were not filled
      // are null here.
      FreeConvertInfo(info);
      converter_->Uninit();
    }
    converter_.reset();
    return result;
  });
}

uint32_t CDEHandlerConvertFile::MakeTempName(ConversionRequest* request) {
  return core::Guarded([&] {
    if (request == nullptr || request->sourcePath == nullptr) throw uint32_t{ErrorBadPointer};
    std::u16string name(BstrText(request->sourcePath));
    name.append(kTemporarySuffix);
    if (_wmktemp_s(name.data(), name.size() + 1) != 0) throw uint32_t{ErrorOutOfMemory};
    // The copy is made before the old string is given up, so a failed allocation leaves the
    // request unchanged.
    SysFreeString(std::exchange(request->temporaryPath, AllocText(name)));
  });
}

// A container left under its temporary name by a failed rename is removed:
// nothing would ever find it there.
uint32_t CDEHandlerConvertFile::ReplaceFiles(const ConversionRequest* request, BSTR* newPath, BSTR* oldPath) {
  return core::Guarded([&] {
    if (request == nullptr || request->sourcePath == nullptr || request->temporaryPath == nullptr ||
        newPath == nullptr || oldPath == nullptr) {
      throw uint32_t{ErrorBadPointer};
    }
    struct TemporaryRemoval {
      const WCHAR* path;
      bool keep = false;
      ~TemporaryRemoval() {
        if (!keep) _wremove(path);
      }
    } removal{request->temporaryPath};
    const std::u16string_view source = BstrText(request->sourcePath);
    std::u16string oldName(source);
    oldName.append(kOldSuffix);
    // _wrename does not overwrite: if a.qvb.old already exists, the call ends here with a.qvb
    // untouched and the temporary file removed.
    if (_wrename(request->sourcePath, oldName.c_str()) != 0) throw uint32_t{ErrorFileAccess};
    // Handed out at once, so the caller learns where the source went even if a later step fails.
    SysFreeString(std::exchange(*oldPath, AllocText(oldName)));
    std::u16string newName(source);
    const size_t extension = newName.find(kOldExtension);
    if (extension == std::u16string::npos) throw uint32_t{ErrorFileAccess};
    newName.replace(extension, kOldExtension.size(), kNewExtension);
    if (_wrename(request->temporaryPath, newName.c_str()) != 0) throw uint32_t{ErrorFileAccess};
    // Set before the last allocation, since from here on the container has its final name and
    // nothing is left to remove.
    removal.keep = true;
    SysFreeString(std::exchange(*newPath, AllocText(newName)));
  });
}
