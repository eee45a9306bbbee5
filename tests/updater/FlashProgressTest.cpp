// SPDX-License-Identifier: Apache-2.0
// The figures of the terminal's progress line, against a clock the tests
// set by hand.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "updater/FlashProgress.h"
#include "updater/ImageFile.h"

namespace
{

uint64_t FakeClock(void* context)
{
    return *static_cast<uint64_t*>(context);
}

class FlashProgressTest : public testing::Test
{
protected:
    // The line after `done` of `total` bytes were written in `elapsedMs`.
    std::string LineAfter(unsigned long total, unsigned long done, uint64_t elapsedMs)
    {
        now = StartMs;
        progress.Start(total, FakeClock, &now);
        now += elapsedMs;
        progress.Advance(done);
        char text[FlashProgressTextSize];
        const size_t length = progress.Format(text, sizeof text);
        EXPECT_EQ(length, strlen(text));
        return text;
    }

    // Any start: only differences count.
    static const uint64_t StartMs = 123456789;
    uint64_t now = 0;
    FlashProgress progress;
};

TEST_F(FlashProgressTest, LineShowsPercentBytesRateAndTimeLeft)
{
    const struct
    {
        unsigned long total;
        unsigned long done;
        uint64_t elapsedMs;
        const char* line;
    } cases[] = {
        // Nothing written yet: no rate to tell.
        {262144, 0, 0, "Programming   0%  0 of 262,144 bytes"},
        {262144, 0, 5000, "Programming   0%  0 of 262,144 bytes"},
        {262144, 110112, 2160, "Programming  42%  110,112 of 262,144 bytes  49.8 KiB/s  0:03 left"},
        // An empty image is whole from the start.
        {0, 0, 0, "Programming 100%  0 of 0 bytes"},
        {0, 0, 300, "Programming 100%  0 of 0 bytes"},
        // A flash shorter than a second, and one the clock did not see.
        {5000, 5000, 250, "Programming 100%  5,000 of 5,000 bytes  19.5 KiB/s  0:00 left"},
        {31, 31, 0, "Programming 100%  31 of 31 bytes"},
        // The time left is rounded up: 0:00 only at the end.
        {100000, 999, 1000, "Programming   0%  999 of 100,000 bytes  999.0 B/s  1:40 left"},
        // The next unit from 1000 in the last.
        {100000, 1000, 1000, "Programming   1%  1,000 of 100,000 bytes  1.0 KiB/s  1:39 left"},
        {268435456, 134217728, 10000,
         "Programming  50%  134,217,728 of 268,435,456 bytes  12.8 MiB/s  0:10 left"},
        // Very slow lines: hours, and beyond what is worth telling.
        {262144, 4096, 60000, "Programming   1%  4,096 of 262,144 bytes  68.2 B/s  1:03:00 left"},
        {262144, 31, 10000, "Programming   0%  31 of 262,144 bytes  3.1 B/s  23:29:13 left"},
        {262144, 1, 60000, "Programming   0%  1 of 262,144 bytes  0.0 B/s  >99:59:59 left"},
        // More than the total counts as the total.
        {62, 93, 100, "Programming 100%  62 of 62 bytes  620.0 B/s  0:00 left"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        EXPECT_EQ(LineAfter(c.total, c.done, c.elapsedMs), c.line);
    }
}

TEST_F(FlashProgressTest, LinesOfTheLargestImageStayBelowEightyColumns)
{
    const unsigned long total = ImageFileMaxSize;
    for (unsigned long done : {1UL, 999UL, 1023999UL, total / 3, total - 1, total})
    {
        for (uint64_t elapsedMs : {1ULL, 7ULL, 1000ULL, 262143ULL, 3600000ULL, 99999999ULL})
        {
            SCOPED_TRACE(std::to_string(done) + " in " + std::to_string(elapsedMs) + " ms");
            EXPECT_LT(LineAfter(total, done, elapsedMs).size(), 80u);
        }
    }
}

TEST_F(FlashProgressTest, ShortBufferGetsACutTerminatedLine)
{
    LineAfter(262144, 110112, 2160);
    char text[12];
    EXPECT_EQ(progress.Format(text, sizeof text), 11u);
    EXPECT_STREQ(text, "Programming");
    EXPECT_EQ(progress.Format(text, 0), 0u);
}

TEST_F(FlashProgressTest, LineIsDueFirstThenEveryIntervalAndAlwaysAtTheEnd)
{
    now = StartMs;
    progress.Start(1000, FakeClock, &now);
    const struct
    {
        uint64_t atMs; // after the start
        unsigned long done;
        bool due;
    } steps[] = {
        {0, 0, true},      {50, 31, false},   {99, 62, false},   {100, 93, true},
        {150, 124, false}, {260, 155, true},  {250, 186, false}, // a clock that went back
        {250, 1000, true}, {250, 1000, true},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.atMs);
        now = StartMs + step.atMs;
        EXPECT_EQ(progress.Advance(step.done), step.due);
    }
}

} // namespace
