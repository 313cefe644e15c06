/*
 * Keeps a handle's own copy of the target path it was given, and makes the single path a handler
 * offers to its caller.
 */
#include "pim/TargetPath.h"

#include "RuvResultCodes.h"
#include "platform/Memory.h"

uint32_t KeptTargetPath::Set(const TARGET_PATH* path) {
  Forget();
  id_ = path->id;
  // Length() gives back the caller's number, not the copy's: "Inbox" passed with length 10 keeps
  // five characters and reports 10.
  length_ = path->length;
  if (path->length == 0 || path->name == nullptr) return ResultOk;
  // The caller's length may count past the name: only its characters are read.
  uint32_t characters = 0;
  while (characters < path->length && path->name[characters] != 0) ++characters;
  name_.reset(SysAllocStringLen(path->name, characters));
  if (name_ == nullptr) throw uint32_t{ErrorOutOfMemory};
  return ResultOk;
}

void KeptTargetPath::Forget() {
  id_ = 0;
  length_ = 0;
  name_.reset();
}

uint32_t HandOutOneTargetPath(uint32_t id, const char16_t* name, uint16_t* count, TARGET_PATH** paths) {
  platform::BstrOwner copy(SysAllocString(name));
  auto* path = static_cast<TARGET_PATH*>(CoTaskMemAlloc(sizeof(TARGET_PATH)));
  // Both allocations are tested together; `copy` frees its string itself on the throw. Below,
  // braces evaluate left to right, so the length is read before release() gives the string up.
  if (copy == nullptr || path == nullptr) {
    CoTaskMemFree(path);
    throw uint32_t{ErrorOutOfMemory};
  }
  *path = TARGET_PATH{id, SysStringLen(copy.get()), copy.release()};
  *count = 1;
  *paths = path;
  return ResultOk;
}
