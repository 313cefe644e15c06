#include "core/ComApartment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A thread already in an apartment-threaded apartment keeps it: the scope
// falls back to that kind and does not leave it at its end.
TEST(ComApartment, FallsBackToTheThreadsApartmentAndLeavesItAlone) {
  std::thread thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    { core::ComApartment apartment; }
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
  });
  thread.join();
}

TEST(ComApartment, JoinsAndLeavesTheMultithreadedApartment) {
  std::thread thread([] {
    {
      core::ComApartment apartment;
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
      CoUninitialize();
    }
    // Left: the thread may now join the other kind.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  });
  thread.join();
}

}  // namespace
