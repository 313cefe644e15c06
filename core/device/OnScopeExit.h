// Runs a release when a scope ends, however it ends, for resources of the
// outside components that come without an owner type: an initialisation, a
// device manager, a record, an opened server.
#pragma once

namespace core {

template <class Release>
class OnScopeExit {
 public:
  explicit OnScopeExit(Release release) : release_(release) {}
  OnScopeExit(const OnScopeExit&) = delete;
  OnScopeExit& operator=(const OnScopeExit&) = delete;
  ~OnScopeExit() { release_(); }

 private:
  Release release_;
};

}  // namespace core
