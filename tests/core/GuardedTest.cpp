/*
 * Checks core::Guarded, which runs a callable and turns its outcome into a result code: a returned
 * code passes through, a void body gives ResultOk, a thrown uint32_t is the code itself, and the
 * other exception types tried become ErrorUnexpected.
 */
#include "core/Guarded.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

TEST(Guarded, ThrownCodeComesBackUnchanged) {
  EXPECT_EQ(core::Guarded([] { throw uint32_t{ErrorBadArgument}; }), ErrorBadArgument);
  // The declared return type makes this a value-returning callable, where the line above has a
  // void one.
  EXPECT_EQ(core::Guarded([]() -> uint32_t { throw uint32_t{ErrorNoMoreItems}; }), ErrorNoMoreItems);
}

TEST(Guarded, OtherExceptionsBecomeUnexpected) {
  EXPECT_EQ(core::Guarded([] { throw std::bad_alloc(); }), ErrorUnexpected);
  EXPECT_EQ(core::Guarded([] { throw std::runtime_error("x"); }), ErrorUnexpected);
  // A code of another width is not a result code.
  EXPECT_EQ(core::Guarded([] { throw int{5}; }), ErrorUnexpected);
  // A catch clause does not convert between integer types, so even a valid code is lost when
  // thrown as uint64_t.
  EXPECT_EQ(core::Guarded([] { throw uint64_t{ErrorBadArgument}; }), ErrorUnexpected);
}

TEST(Guarded, ReturnedResultPassesAndVoidSucceeds) {
  EXPECT_EQ(core::Guarded([] { return ErrorNotAvailable; }), ErrorNotAvailable);
  EXPECT_EQ(core::Guarded([] {}), ResultOk);
}

TEST(Guarded, PointerCheckAndThrowIfFailed) {
  EXPECT_EQ(core::Guarded([] { core::CheckPointer(nullptr); }), ErrorBadPointer);
  int value = 0;
  EXPECT_EQ(core::Guarded([&] { core::CheckPointer(&value); }), ResultOk);
  EXPECT_EQ(core::Guarded([] { core::ThrowIfFailed(ErrorDeviceBusy); }), ErrorDeviceBusy);
  EXPECT_EQ(core::Guarded([] { core::ThrowIfFailed(ResultOk); }), ResultOk);
}

}  // namespace
