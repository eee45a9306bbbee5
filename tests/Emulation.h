// SPDX-License-Identifier: Apache-2.0
// A cross build's tests run under qemu's user emulation (the build sets
// VORA_TEST_EMULATED for them). The few tests that cannot hold there skip
// with the reason, the emulator's own limits; time relations scale with
// EmulatedTimeFactor instead.
#ifndef VORA_TESTS_EMULATION_H
#define VORA_TESTS_EMULATION_H

#include <cstdlib>

inline bool RunsEmulated()
{
    const char* emulated = std::getenv("VORA_TEST_EMULATED");
    return emulated != nullptr && emulated[0] != '\0';
}

// How many times longer a bound against a run that hangs may be under
// emulation, where a program runs several times slower.
inline int EmulatedTimeFactor()
{
    const int kEmulatedSlowdown = 4;
    return RunsEmulated() ? kEmulatedSlowdown : 1;
}

#define SKIP_WHEN_EMULATED(reason)                                                                 \
    do                                                                                             \
    {                                                                                              \
        if (RunsEmulated())                                                                        \
            GTEST_SKIP() << "not under emulation: " << (reason);                                   \
    } while (false)

#endif
