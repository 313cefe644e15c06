// The reference number that ties the segments of one concatenated message.
#pragma once

#include <cstdint>

// A reference from 1 to 255, never the one the previous call gave. The
// generator is the codec's own, seeded once, so the process's rand()
// sequence is left alone and two messages split within one second still get
// different references.
uint8_t MakeConcatReference();
