// SPDX-License-Identifier: Apache-2.0
#include "updater/FlashProgress.h"

#include "common/MonotonicClock.h"

#include <stdio.h>

namespace
{

// Turns a byte count and a clock into the text of a progress line. Start fixes the total and the
// starting time, and Advance then samples the clock and tells the caller whether to redraw. Format
// reads only what those two stored, so its figures belong to the last sample and not to the moment
// of the call. The clock pointer is null until Start has run, so Advance must not come first.
const uint64_t MillisecondsPerSecond = 1000;
const uint64_t SecondsPerMinute = 60;
const uint64_t SecondsPerHour = 3600;
const unsigned PercentWhole = 100;
// Beyond this an estimate says little more than "very long"; it also keeps
// the field at its width.
const uint64_t MaxShownHours = 99;
const uint64_t MaxShownSeconds = (MaxShownHours + 1) * SecondsPerHour - 1;

// Rate units, each taken while the value stays below 1000.0 in it.
struct RateUnit
{
    const char* name;
    uint64_t bytes;
};
const RateUnit RateUnits[] = {
    {"B", 1},
    {"KiB", 1024},
    {"MiB", 1024 * 1024},
    {"GiB", 1024 * 1024 * 1024},
};
const uint64_t TenthsPerUnit = 10;
const uint64_t MaxTenthsInUnit = 10000;

const int DigitsPerGroup = 3;
// Texts of the figures: "268,435,456", "999.9 KiB/s", "99:59:59".
const size_t FigureTextSize = 32;

// a * b / c without the overflow of a * b for the figures of an image.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c)
{
    // Splitting a into its quotient and remainder by c gives the same result as a * b / c, rounded
    // down. Only a % c * b still has to fit in 64 bits, and c must not be zero.
    return a / c * b + a % c * b / c;
}

void GroupThousands(uint64_t value, char* text, size_t size)
{
    char digits[FigureTextSize];
    const int count =
        snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    size_t at = 0;
    for (int i = 0; i < count && at + 1 < size; ++i)
    {
        // A comma goes where the digits left are a multiple of three: "110112" gets one before
        // index 3. The size test keeps room for the comma, a digit and the terminator.
        if (i > 0 && (count - i) % DigitsPerGroup == 0 && at + 2 < size)
        {
            text[at++] = ',';
        }
        text[at++] = digits[i];
    }
    text[at] = '\0';
}

// The rate in tenths of a byte per second, to one decimal of its unit.
void FormatRate(uint64_t tenthsPerSecond, char* text, size_t size)
{
    const size_t units = sizeof RateUnits / sizeof RateUnits[0];
    for (size_t i = 0; i < units; ++i)
    {
        const uint64_t unit = RateUnits[i].bytes;
        // Rounding comes before the unit is chosen, so 999.96 KiB/s moves on to MiB instead of
        // printing as 1000.0 KiB/s. The last unit takes whatever is left.
        const uint64_t tenths = (tenthsPerSecond + unit / 2) / unit;
        if (tenths < MaxTenthsInUnit || i + 1 == units)
        {
            snprintf(text, size, "%llu.%llu %s/s",
                     static_cast<unsigned long long>(tenths / TenthsPerUnit),
                     static_cast<unsigned long long>(tenths % TenthsPerUnit), RateUnits[i].name);
            return;
        }
    }
}

void FormatDuration(uint64_t seconds, char* text, size_t size)
{
    if (seconds > MaxShownSeconds)
    {
        snprintf(
            text, size, ">%llu:%02llu:%02llu",
            static_cast<unsigned long long>(MaxShownSeconds / SecondsPerHour),
            static_cast<unsigned long long>(MaxShownSeconds % SecondsPerHour / SecondsPerMinute),
            static_cast<unsigned long long>(MaxShownSeconds % SecondsPerMinute));
        return;
    }
    const unsigned long long hours = seconds / SecondsPerHour;
    const unsigned long long minutes = seconds % SecondsPerHour / SecondsPerMinute;
    const unsigned long long rest = seconds % SecondsPerMinute;
    if (hours > 0)
    {
        snprintf(text, size, "%llu:%02llu:%02llu", hours, minutes, rest);
    }
    else
    {
        snprintf(text, size, "%llu:%02llu", minutes, rest);
    }
}

} // namespace

uint64_t FlashProgress_SteadyClock(void*)
{
    uint64_t milliseconds = 0;
    // A failed reading becomes 0, which Elapsed treats as no time passed.
    return MonotonicMilliseconds(&milliseconds) ? milliseconds : 0;
}

FlashProgress::FlashProgress()
    : clock(nullptr), clockContext(nullptr), total(0), done(0), startMs(0), nowMs(0), dueMs(0),
      shown(false)
{
}

void FlashProgress::Start(unsigned long totalBytes, FlashClock steadyClock, void* context)
{
    clock = steadyClock;
    clockContext = context;
    total = totalBytes;
    done = 0;
    startMs = clock(clockContext);
    nowMs = startMs;
    dueMs = startMs;
    shown = false;
}

bool FlashProgress::Advance(unsigned long doneBytes)
{
    // The clamp keeps total - done in Format from wrapping below zero.
    done = doneBytes < total ? doneBytes : total;
    nowMs = clock(clockContext);
    // The subtraction is unsigned, so a clock reading below dueMs must be ruled out first.
    const bool due =
        !shown || done == total || (nowMs >= dueMs && nowMs - dueMs >= FlashProgressIntervalMs);
    if (due)
    {
        dueMs = nowMs;
        shown = true;
    }
    return due;
}

uint64_t FlashProgress::Elapsed() const
{
    return nowMs > startMs ? nowMs - startMs : 0;
}

bool FlashProgress::Rate(uint64_t* tenthsPerSecond) const
{
    const uint64_t elapsed = Elapsed();
    // Format divides by done as well as by the elapsed time, so both must be nonzero. With 110,112
    // bytes in 2,160 ms the rate is 509,777 tenths, shown as 49.8 KiB/s.
    if (done == 0 || elapsed == 0)
    {
        return false;
    }
    *tenthsPerSecond = MulDiv(done, TenthsPerUnit * MillisecondsPerSecond, elapsed);
    return true;
}

size_t FlashProgress::Format(char* text, size_t size) const
{
    if (size == 0)
    {
        return 0;
    }
    // An empty image counts as complete, which also avoids dividing by zero. Rounding down holds
    // back 100% until the last byte is written.
    const unsigned percent =
        total == 0 ? PercentWhole : static_cast<unsigned>(MulDiv(done, PercentWhole, total));
    char doneText[FigureTextSize];
    char totalText[FigureTextSize];
    GroupThousands(done, doneText, sizeof doneText);
    GroupThousands(total, totalText, sizeof totalText);
    int length =
        snprintf(text, size, "Programming %3u%%  %s of %s bytes", percent, doneText, totalText);
    uint64_t tenthsPerSecond = 0;
    if (length >= 0 && static_cast<size_t>(length) < size && Rate(&tenthsPerSecond))
    {
        char rateText[FigureTextSize];
        char leftText[FigureTextSize];
        FormatRate(tenthsPerSecond, rateText, sizeof rateText);
        const uint64_t leftMs = MulDiv(total - done, Elapsed(), done);
        // Whole seconds are rounded up: 152,032 bytes left at that rate take 2,982 ms, shown as
        // 0:03.
        FormatDuration((leftMs + MillisecondsPerSecond - 1) / MillisecondsPerSecond, leftText,
                       sizeof leftText);
        length += snprintf(text + length, size - static_cast<size_t>(length), "  %s  %s left",
                           rateText, leftText);
    }
    if (length < 0)
    {
        text[0] = '\0';
        return 0;
    }
    // snprintf returns the length the full text would have needed, so a cut line reports size - 1,
    // the characters really stored.
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}
