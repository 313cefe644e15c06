/*
 * Runs a search on the PC-side store through a content cache of its own. OpenStore must succeed
 * first; then come FindBegin, repeated FindNext and FindEnd. CheckFindOptions needs no open store.
 */
#include "content/ContentSearch.h"

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/Guarded.h"

CContentSearchBase::CContentSearchBase(uint32_t contentType, const WCHAR* serial)
    : CHandleBaseCA(core::HandleKind::ContentFind), serial_(CopyBstr(serial)), contentType_(contentType) {}

CContentSearchBase::~CContentSearchBase() { CloseStore(); }

uint32_t CContentSearchBase::OpenStore() {
  return core::Guarded([&] {
    core::ThrowIfFailed(cache_.Open());
    // Without a created store, Open still answers ResultOk; it is this call that then answers
    // ErrorNotInitialized.
    return cache_.SetStorageFolder(serial_.get());
  });
}

uint32_t CContentSearchBase::CheckFindOptions(const CA_FIND_OPTIONS* options) const {
  return core::Guarded([&] {
    // Tested before the options, so an unsearchable type answers ErrorNotAvailable even with null
    // options.
    if (!IsSearchableContent(contentType_)) throw uint32_t{ErrorNotAvailable};
    core::CheckPointer(options);
    if (options->size != sizeof(CA_FIND_OPTIONS)) throw uint32_t{ErrorBadArgument};
  });
}

uint32_t CContentSearchBase::FindBegin(const CA_FIND_OPTIONS* options) {
  return core::Guarded([&] {
    if (!cache_.IsOpen()) return ErrorNotInitialized;
    return cache_.FindBegin(contentType_, options);
  });
}

uint32_t CContentSearchBase::FindNext(uint32_t value, void* out) {
  return core::Guarded([&] {
    if (!cache_.IsOpen()) return ErrorNotInitialized;
    return cache_.FindNext(contentType_, value, out);
  });
}

uint32_t CContentSearchBase::FindEnd() {
  return core::Guarded([&] {
    if (!cache_.IsOpen()) return ErrorNotInitialized;
    return cache_.FindEnd();
  });
}

uint32_t CContentSearchBase::CloseStore() {
  return core::Guarded([&] {
    if (!cache_.IsOpen()) return ErrorNotInitialized;
    // The answer is ignored: the store is closed even when flushing fails.
    cache_.Flush();
    return cache_.Close();
  });
}
