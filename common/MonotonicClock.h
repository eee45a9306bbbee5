// SPDX-License-Identifier: Apache-2.0
// Milliseconds of a monotonic clock in 64 bits: no wrap within any duration a
// program waits or watches (the monitor takes up to 2^32 - 1 ms), and immune
// to wall-clock changes.
#ifndef VORA_COMMON_MONOTONICCLOCK_H
#define VORA_COMMON_MONOTONICCLOCK_H

#include <stdint.h>

// False when the clock cannot be read.
bool MonotonicMilliseconds(uint64_t* milliseconds);

// The same clock in microseconds, for spans shorter than a millisecond.
bool MonotonicMicroseconds(uint64_t* microseconds);

#endif
