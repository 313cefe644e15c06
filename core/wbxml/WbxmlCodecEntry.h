// What the decoder's and the encoder's entry points share: a null codec answers
// 0x80100014, and anything thrown inside ends in the library's catch clauses.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/wbxml/WbxmlCodePages.h"

namespace core {

template <class Codec, class Body>
uint32_t GuardedCodec(Codec* codec, Body&& body) {
  return Guarded([&] {
    if (!codec) throw uint32_t{ErrorBadHandle};
    return body(*codec);
  });
}

// Stores the codec also when its initialisation fails, so that the caller can
// destroy it; the answer is the initialisation's.
template <class Codec>
uint32_t CreateCodec(Codec** out) {
  return Guarded([&] {
    if (!out) throw uint32_t{ErrorBadHandle};
    *out = nullptr;
    std::unique_ptr<Codec> created(new (std::nothrow) Codec());
    if (!created) throw uint32_t{ErrorOutOfMemory};
    const uint32_t result = created->Initialise();
    *out = created.release();
    return result;
  });
}

template <class Codec>
uint32_t DestroyCodec(Codec* codec) {
  return GuardedCodec(codec, [](Codec& owned) {
    owned.Release();
    delete &owned;
  });
}

// A page that cannot be loaded leaves the codec's page as it was.
template <class Codec>
uint32_t SelectCodePage(Codec* codec, uint32_t page) {
  return GuardedCodec(codec, [&](Codec& selected) {
    if (LoadCodePage(selected.codePages, page) == ResultOk) selected.codePage = page;
  });
}

}  // namespace core
