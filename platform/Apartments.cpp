#include "platform/Apartments.h"

#include <atomic>

namespace {

// Threads that joined the multithreaded apartment and have not left it. A
// thread that ends without leaving leaves it then.
std::atomic<ULONG> multithreadedMembers{0};

struct ThreadApartment {
  bool multithreaded = false;
  ULONG joins = 0;

  ~ThreadApartment() {
    if (joins > 0 && multithreaded) --multithreadedMembers;
  }
};

thread_local ThreadApartment apartment;

}  // namespace

namespace platform {

HRESULT JoinApartment(bool multithreaded) {
  if (apartment.joins == 0) {
    apartment.multithreaded = multithreaded;
    apartment.joins = 1;
    if (multithreaded) ++multithreadedMembers;
    return S_OK;
  }
  if (apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
  ++apartment.joins;
  return S_FALSE;
}

void LeaveApartment() {
  if (apartment.joins == 0) return;
  if (--apartment.joins == 0 && apartment.multithreaded) --multithreadedMembers;
}

int ThreadApartmentKind() {
  if (apartment.joins == 0) return 0;
  return apartment.multithreaded ? 2 : 1;
}

bool ThreadHasApartment() { return apartment.joins > 0 || multithreadedMembers > 0; }

}  // namespace platform
