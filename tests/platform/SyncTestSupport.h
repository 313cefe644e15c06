// Owners and helpers shared by the tests of the synchronisation calls.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/Sync.h"

namespace synctest {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Generous: only a broken wake-up ever waits this long.
inline constexpr DWORD kPatienceMs = 20000;

inline Handle NewEvent(bool manualReset, bool initialState = false) {
  return Handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr));
}

// Runs `body` on a thread made by CreateThread; its result is the exit code.
inline Handle StartThread(std::function<DWORD()> body, DWORD* threadId = nullptr) {
  auto* owned = new std::function<DWORD()>(std::move(body));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> run(static_cast<std::function<DWORD()>*>(parameter));
        return (*run)();
      },
      owned, 0, threadId);
  if (thread == nullptr) delete owned;
  return Handle(thread);
}

}  // namespace synctest
