// SPDX-License-Identifier: Apache-2.0
// The figures of one programming run: how much of the image is written, at
// what rate, how long the rest will take, and when the terminal line is due
// again. It only counts and formats; ProgrammingLine does the drawing.
#ifndef VORA_UPDATER_FLASHPROGRESS_H
#define VORA_UPDATER_FLASHPROGRESS_H

#include <stddef.h>
#include <stdint.h>

// Milliseconds of a steady clock; the context is the one given with it.
typedef uint64_t (*FlashClock)(void* context);

// CLOCK_MONOTONIC in milliseconds, 0 when it cannot be read (the line then
// shows no rate and is drawn only at the start and at the end).
uint64_t FlashProgress_SteadyClock(void* context);

// The line is redrawn at most this often, and always at the end.
const uint64_t FlashProgressIntervalMs = 100;
// Room for the longest line with its terminator. For every image the
// updater loads (up to ImageFileMaxSize) the line stays below 80 columns;
// anything longer is cut.
const size_t FlashProgressTextSize = 80;

class FlashProgress
{
public:
    FlashProgress();

    // A new run of `total` bytes, from now.
    void Start(unsigned long total, FlashClock clock, void* clockContext);
    // Takes the bytes written so far. True when the line is due: the first
    // call, then once FlashProgressIntervalMs have passed since it was last
    // due, and always when every byte is written.
    bool Advance(unsigned long done);
    // The line as of the last Advance (or Start), for example
    // "Programming  42%  110,112 of 262,144 bytes  49.8 KiB/s  0:03 left";
    // rate and time left are left out until a byte was written in a
    // measurable time. Returns the length written, always terminated.
    size_t Format(char* text, size_t size) const;

private:
    // The average rate so far in tenths of a byte per second; false while
    // unknown.
    bool Rate(uint64_t* tenthsPerSecond) const;
    uint64_t Elapsed() const;

    FlashClock clock;
    void* clockContext;
    unsigned long total;
    unsigned long done;
    uint64_t startMs;
    uint64_t nowMs;
    uint64_t dueMs; // when the line was last due
    bool shown;
};

#endif
