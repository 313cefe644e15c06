/*
 * Draws a random byte until it is neither 0 nor the byte handed out last, then remembers it; the
 * generator is built on the first call, and its lock keeps the draw and the stored byte together
 * across threads.
 */
#include "content/sms/ConcatReference.h"

#include <random>

#include "core/AutoLock.h"
#include "core/TimeHelpers.h"
#include "platform/Time.h"

namespace {

struct ReferenceGenerator {
  core::CriticalSection lock;
  std::minstd_rand engine;
  uint8_t last = 0;

  ReferenceGenerator() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = FileTimeToU64(&now);
    engine.seed(static_cast<std::minstd_rand::result_type>(ticks ^ (ticks >> 32)));
  }
};

}  // namespace

uint8_t MakeConcatReference() {
  static ReferenceGenerator generator;
  CAutoLock hold(generator.lock.Native());
  uint8_t reference = 0;
  while (reference == 0 || reference == generator.last) {
    reference = static_cast<uint8_t>(generator.engine() % 256);
  }
  generator.last = reference;
  return reference;
}
