// SPDX-License-Identifier: Apache-2.0
// What the "Programming" line writes: the dots where no terminal is, the
// rewritten progress line on one, and the same end either way.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "updater/ProgrammingLine.h"

namespace
{

const unsigned long PieceBytes = 31;
const unsigned long DotBytes = 32 * PieceBytes;
// Each piece takes this long on the fake clock.
const uint64_t PieceMs = 60;

uint64_t FakeClock(void* context)
{
    return *static_cast<uint64_t*>(context);
}

// A line of another writer (the receiver's), after the piece at each offset
// of `breaksAt`, and after the end when it holds `length`.
struct Breaks
{
    unsigned long at[3];
    size_t count;
};

void BreakIfDue(ProgrammingLine& line, FILE* out, const Breaks& breaks, unsigned long offset)
{
    for (size_t i = 0; i < breaks.count; ++i)
    {
        if (breaks.at[i] == offset)
        {
            line.Break();
            fputs("LINE\n", out);
        }
    }
}

// Runs the line over an image of `length` bytes as the flash does; the
// piece at `failAt` (an offset) is refused. Returns what was written.
std::string Flash(bool terminal, unsigned columns, unsigned long length,
                  unsigned long failAt = ~0UL, const Breaks& breaks = Breaks{{0, 0, 0}, 0})
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr)
    {
        return "(no stream)";
    }
    uint64_t now = 1000;
    {
        ProgrammingLine line(out, terminal, columns, DotBytes);
        line.Begin(length, FakeClock, &now);
        bool failed = false;
        for (unsigned long offset = 0; offset < length && !failed; offset += PieceBytes)
        {
            line.Piece(offset);
            now += PieceMs;
            if (offset == failAt)
            {
                line.Failed();
                failed = true;
            }
            else
            {
                const unsigned long rest = length - offset;
                line.Written(offset + (rest < PieceBytes ? rest : PieceBytes));
                BreakIfDue(line, out, breaks, offset);
            }
        }
        if (!failed)
        {
            line.Done();
        }
        BreakIfDue(line, out, breaks, length);
    }
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(ProgrammingLine, WithoutATerminalTheDotsGoAsThePiecesGo)
{
    const struct
    {
        unsigned long length;
        unsigned long failAt;
        const char* text;
    } cases[] = {
        {0, ~0UL,
         "Programming"
         "done.\n"},
        {992, ~0UL, "Programming.done.\n"},
        {993, ~0UL, "Programming..done.\n"},
        // The dot of the refused piece is already out.
        {3000, 62, "Programming.\n"},
        {3000, 992, "Programming..\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(Flash(false, 80, c.length, c.failAt), c.text);
    }
}

TEST(ProgrammingLine, OnATerminalTheProgressLineIsRewrittenAndEndsAsWithoutOne)
{
    const std::string start = "\rProgramming   0%  0 of 93 bytes\x1b[K";
    // The second piece ends 120 ms in: due again; the third ends the run.
    const std::string middle = "\rProgramming  66%  62 of 93 bytes  516.6 B/s  0:01 left\x1b[K";
    const std::string end = "\rProgramming 100%  93 of 93 bytes  516.6 B/s  0:00 left\x1b[K";
    EXPECT_EQ(Flash(true, 80, 93), start + middle + end + "\r\x1b[KProgramming.done.\n");
    EXPECT_EQ(Flash(true, 80, 93, 62), start + middle + "\r\x1b[KProgramming.\n");
    EXPECT_EQ(Flash(true, 80, 0),
              "\rProgramming 100%  0 of 0 bytes\x1b[K\r\x1b[KProgrammingdone.\n");
}

// Another line ends the programming line first; the programming line starts
// again below it with what it showed, at its next output.
TEST(ProgrammingLine, AnotherLineNeverLandsInsideIt)
{
    const struct
    {
        const char* name;
        bool terminal;
        unsigned long failAt;
        Breaks breaks;
        std::string text;
    } cases[] = {
        {"between dots",
         false,
         ~0UL,
         {{62, 0, 0}, 1},
         "Programming.\nLINE\nProgramming....done.\n"},
        {"two in a row",
         false,
         ~0UL,
         {{62, 93, 0}, 2},
         "Programming.\nLINE\nLINE\nProgramming....done.\n"},
        {"before a refusal", false, 1984, {{62, 0, 0}, 1}, "Programming.\nLINE\nProgramming...\n"},
        // Once the line has ended, it has nothing to end.
        {"after the end", false, ~0UL, {{3000, 0, 0}, 1}, "Programming....done.\nLINE\n"},
        // The dots so far, then the progress line again below.
        {"on a terminal",
         true,
         ~0UL,
         {{1984, 0, 0}, 1},
         "\r\x1b[KProgramming...\nLINE\n\rProgramming  68%"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = Flash(c.terminal, 80, 3000, c.failAt, c.breaks);
        if (c.terminal)
        {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
            const std::string end = "\r\x1b[KProgramming....done.\n";
            EXPECT_EQ(text.substr(text.size() - end.size()), end);
        }
        else
        {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(ProgrammingLine, ProgressLineNeverFillsANarrowTerminal)
{
    // A line as wide as the terminal would wrap; the width itself is unknown
    // (0) on some terminals, and then the line stays whole.
    EXPECT_EQ(Flash(true, 20, 31, 0), "\rProgramming   0%  0\x1b[K\r\x1b[KProgramming.\n");
    EXPECT_EQ(Flash(true, 0, 31, 0),
              "\rProgramming   0%  0 of 31 bytes\x1b[K\r\x1b[KProgramming.\n");
}

} // namespace
