// The PIM family's item identifiers: the test every handler makes of one a
// caller hands in, the signature that marks those the connectivity-layer
// handlers make, and the builder of their content fingerprint and trailer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RuvPIM.h"

inline constexpr size_t PimUidSize = sizeof(PIM_UID);

// Marks an identifier as made by the connectivity-layer handlers; the same in
// every handler and every build, since callers keep identifiers between runs.
inline constexpr std::array<uint8_t, 4> PimUidSignature{0x52, 0x75, 0x76, 0x50};

// ErrorBadArgument for 255 bytes 0x00 or 255 bytes 0xFF, else 0.
uint32_t CheckPimUid(const PIM_UID* uid);
// CheckPimUid, then PimUidSignature at `signatureOffset`; ErrorBadArgument
// when either fails.
uint32_t CheckSignedPimUid(const PIM_UID* uid, size_t signatureOffset);

// A listing's identifiers to the caller: one COM task-memory block, or
// nothing for none. Always 0; throws ErrorOutOfMemory.
uint32_t HandOutPimUids(const std::vector<PIM_UID>& uids, uint32_t* count, PIM_UID** list);

// The u32 at `offset`, most significant byte first.
uint32_t ReadPimUidNumber(const PIM_UID& uid, size_t offset);

// An identifier made in a zeroed buffer: first the fingerprint, a sequence of
// pieces each appended only when it fits, then the trailer at its fixed
// place, which overwrites whatever the fingerprint left there.
class PimUidBuilder {
 public:
  // Appends the piece when the current length plus `reach` stays below the
  // slot's 255 bytes (`reach` is the piece's length unless the handler keeps
  // more room for it); false, and nothing appended, otherwise.
  bool Append(const void* bytes, size_t length, size_t reach);
  bool Append(const void* bytes, size_t length) { return Append(bytes, length, length); }

  void Place(size_t offset, const void* bytes, size_t length);
  // The u32 at `offset`, most significant byte first.
  void PlaceNumber(size_t offset, uint32_t number);
  void PlaceSignature(size_t offset) { Place(offset, PimUidSignature.data(), PimUidSignature.size()); }

  size_t Length() const { return length_; }
  const PIM_UID& Uid() const { return uid_; }

 private:
  PIM_UID uid_{};
  size_t length_ = 0;
};
