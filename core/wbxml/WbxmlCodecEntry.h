// What the decoder and the encoder share: the global tokens and tag flags they
// read and write, DOM references, and the entry points' rules (a null codec
// answers 0x80100014, anything thrown inside ends in the catch clauses).
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/wbxml/WbxmlCodePages.h"

// The tokens and DOM references, apart so that each codec can take them in
// with one using-directive.
namespace core::wbxml {

inline constexpr uint8_t kEnd = 0x01;
inline constexpr uint8_t kInlineString = 0x03;
inline constexpr uint8_t kLiteral = 0x04;
inline constexpr uint8_t kHasAttributes = 0x80;
inline constexpr uint8_t kHasContent = 0x40;

template <class T>
struct Released {
  void operator()(T* object) const {
    if (object) object->Release();
  }
};
template <class T>
using DomRef = std::unique_ptr<T, Released<T>>;

}  // namespace core::wbxml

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
    if (LoadCodePage(&selected.codePages, page) == ResultOk) selected.codePage = page;
  });
}

}  // namespace core
