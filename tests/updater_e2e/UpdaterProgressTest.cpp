// SPDX-License-Identifier: Apache-2.0
// The programming line on a terminal: a progress line rewritten in place
// while the pieces go, and at the end the very line a pipe gets, on a real
// pseudo-terminal and on the screen of a terminal emulator (tmux).
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "tests/e2e/TmuxScreen.h"
#include "tests/updater_e2e/UpdaterSession.h"

namespace
{

using namespace updater_e2e;

const char Notice[] = "Firmware and configuration updater for the VORA CANopen adapter\n";
const unsigned short Columns = 100;
const unsigned short Rows = 30;
// How long a screen may take to show what the program wrote before it ended.
const double SettleSeconds = 5.0;

// A progress line as drawn; rate and time left once they are known.
const std::regex ProgressLine("Programming +([0-9]+)%  ([0-9,]+) of ([0-9,]+) bytes"
                              "(  [0-9]+\\.[0-9] (B|KiB|MiB|GiB)/s  >?([0-9]+:)?[0-9]+:[0-9]{2}"
                              " left)?");

unsigned long Number(const std::string& grouped)
{
    std::string digits;
    for (char c : grouped)
    {
        if (c != ',')
        {
            digits += c;
        }
    }
    return std::stoul(digits);
}

// The texts drawn between a carriage return and an erase to the end of the
// line, in order.
std::vector<std::string> ProgressLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    const std::string start = "\rProgramming ";
    const std::string end = "\x1b[K";
    for (size_t at = bytes.find(start); at != std::string::npos; at = bytes.find(start, at + 1))
    {
        const size_t stop = bytes.find(end, at);
        lines.push_back(bytes.substr(at + 1, stop == std::string::npos ? stop : stop - at - 1));
    }
    return lines;
}

// The progress lines are well formed and never go back; the first one is
// `first`, the last one shows `lastDone` bytes at most (exactly, when
// `exact`).
void ExpectProgress(const std::string& bytes, unsigned long total, const std::string& first,
                    unsigned long lastDone, bool exact)
{
    const std::vector<std::string> lines = ProgressLines(bytes);
    ASSERT_FALSE(lines.empty());
    unsigned long before = 0;
    unsigned long percentBefore = 0;
    for (const std::string& line : lines)
    {
        SCOPED_TRACE(line);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, ProgressLine));
        EXPECT_LT(line.size(), 80u);
        const unsigned long done = Number(match[2]);
        const unsigned long percent = std::stoul(match[1]);
        EXPECT_EQ(Number(match[3]), total);
        EXPECT_EQ(percent, total == 0 ? 100 : done * 100 / total);
        EXPECT_GE(done, before);
        EXPECT_GE(percent, percentBefore);
        before = done;
        percentBefore = percent;
    }
    EXPECT_EQ(lines.front(), first);
    if (exact)
    {
        EXPECT_EQ(before, lastDone);
    }
    else
    {
        EXPECT_LE(before, lastDone);
    }
}

// The screen of `columns` x `rows` that shows the text from its top left:
// long lines wrap, the rows below stay empty; as capture-pane prints it.
std::string Screen(const std::string& text, size_t columns = Columns, size_t rows = Rows)
{
    std::vector<std::string> screen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        for (size_t at = 0; at == 0 || at < line.size(); at += columns)
        {
            screen.push_back(line.substr(at, columns));
        }
    }
    screen.resize(std::max(screen.size(), rows));
    std::string shown;
    for (size_t i = screen.size() - rows; i < screen.size(); ++i)
    {
        shown += screen[i] + "\n";
    }
    return shown;
}

std::string Dots(unsigned long offset)
{
    return std::string(offset / 992 + 1, '.');
}

// The flash of one image, whole or refused at one piece.
struct FlashCase
{
    const char* name;
    const char* scenario;
    unsigned long size;
    std::string body; // after "Erasing flash..."
    std::string err;
    // Nothing is written at the first draw, so no rate is known then.
    const char* first;
    unsigned long lastDone; // the most the last progress line may show
};

std::vector<FlashCase> FlashCases()
{
    return {
        {"whole", "", 40000, "done.\nProgramming" + Dots(39999) + "done.\nUpdate completed.\n", "",
         "Programming   0%  0 of 40,000 bytes", 40000},
        // The 600th piece, at offset 599 * 31 = 0x4889, is refused.
        {"refused", "bootloader.fault.piece = 600 0x0800\n", 40000,
         "done.\nProgramming" + Dots(18569) + "\n",
         "ERROR: Failed to program at offset 0x00004889: 0x00001000\n",
         "Programming   0%  0 of 40,000 bytes", 18569},
        {"empty", "", 0, "done.\nProgrammingdone.\nUpdate completed.\n", "",
         "Programming 100%  0 of 0 bytes", 0},
    };
}

TEST(UpdaterProgress, PipesKeepTheDotsAndATerminalEndsWithTheSameText)
{
    for (const FlashCase& c : FlashCases())
    {
        SCOPED_TRACE(c.name);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(c.scenario));
        const std::string path = session.Image("image.bin", ImageBytes(c.size));
        const std::string body =
            "Firmware file to write: " + path + "\n" + Entry() + "Erasing flash..." + c.body;

        const e2e::RunResult piped = session.Run({"-f", path});
        // A refused piece fails the run.
        EXPECT_TRUE(e2e::Matches(piped, {session.Framed(body), c.err, c.err.empty() ? 0 : 1}));

        // A refused piece leaves the bootloader running: a new device.
        ASSERT_TRUE(session.Start(c.scenario));
        const e2e::RunResult shown = e2e::RunOnTerminal(e2e::ProgramPath("VORAUpdater"),
                                                        {"-p", session.sim.Port(), "-f", path});
        e2e::RunResult seen = shown;
        seen.out = e2e::DropNoticeLine(e2e::TerminalText(shown.out));
        EXPECT_TRUE(e2e::Matches(seen, {session.Framed(body), c.err, c.err.empty() ? 0 : 1}));
        ExpectProgress(shown.out, c.size, c.first, c.lastDone, c.err.empty());
    }
}

class UpdaterProgressScreen : public testing::Test
{
protected:
    void SetUp() override
    {
        // A missing tmux fails the screen tests: they are never skipped.
        ASSERT_TRUE(TmuxScreen::Available()) << TmuxScreen::kMissing;
    }

    // Everything the run shows from its first line to the programming line.
    std::string Top(const std::string& path, const std::string& entry) const
    {
        return std::string(Banner) + Notice + "Connected to " + session.sim.Port() +
               " at 921600 bps\nFirmware file to write: " + path + "\n" + entry +
               "Erasing flash...done.\n";
    }

    // Waits until the pane shows what the program wrote; the last capture.
    std::string Settled(const TmuxScreen& pane, const std::string& expected) const
    {
        std::string shown = pane.CaptureText();
        const double deadline = Now() + SettleSeconds;
        while (shown != expected && Now() < deadline)
        {
            usleep(20000);
            shown = pane.CaptureText();
        }
        return shown;
    }

    static double Now()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

    UpdaterSession session;
};

TEST_F(UpdaterProgressScreen, FinalScreenShowsTheLineOfAPipe)
{
    const struct
    {
        const char* name;
        const char* scenario;
        std::string rest; // from the programming line on
        int status;
    } cases[] = {
        // 104 dots: the line wraps.
        {"whole", "", "Programming" + Dots(102399) + "done.\nUpdate completed.\n", 0},
        // The 200th piece, at offset 199 * 31 = 0x1819, after a late answer
        // that lets a line with a rate be drawn; the dots are fewer than
        // its characters.
        {"refused",
         "fault local 0x1F50 1 write delay 300 from 100 times 1\n"
         "bootloader.fault.piece = 200 0x0800\n",
         "Programming" + Dots(6169) +
             "\nERROR: Failed to program at offset 0x00001819: 0x00001000\n",
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.Start(c.scenario));
        const std::string path = session.Image("image.bin", ImageBytes(102400));
        TmuxScreen pane;
        ASSERT_TRUE(
            pane.Start({e2e::ProgramPath("VORAUpdater"), "-p", session.sim.Port(), "-f", path},
                       Columns, Rows));
        EXPECT_EQ(pane.WaitForExit(60000), c.status);
        const std::string expected =
            Screen(Top(path, Entry()) + c.rest + "Disconnected from " + session.sim.Port() + "\n");
        EXPECT_EQ(Settled(pane, expected), expected);
    }
}

TEST_F(UpdaterProgressScreen, MidFlashTheScreenShowsOneProgressLine)
{
    // The answers to the 1000th and the 1001st piece come late: the line
    // then stands at 31,000 bytes for a while.
    ASSERT_TRUE(session.Start("bootloader.running = yes\n"
                              "fault local 0x1F50 1 write delay 1500 from 1000 times 2\n"));
    const std::string path = session.Image("image.bin", ImageBytes(102400));
    TmuxScreen pane;
    ASSERT_TRUE(pane.Start({e2e::ProgramPath("VORAUpdater"), "-p", session.sim.Port(), "-f", path},
                           Columns, Rows));
    const std::string top = Top(path, Report());
    const std::string standing = "Programming  30%  31,000 of 102,400 bytes  ";
    std::string shown;
    const double deadline = Now() + 30;
    while (shown.find(standing) == std::string::npos && Now() < deadline)
    {
        usleep(20000);
        shown = pane.CaptureText();
    }
    const size_t at = shown.find(standing);
    ASSERT_NE(at, std::string::npos) << shown;
    // The rows above as a pipe shows them, the progress line, nothing below.
    const size_t lineEnd = shown.find('\n', at);
    const std::string line = shown.substr(at, lineEnd - at);
    EXPECT_TRUE(std::regex_match(line, ProgressLine)) << line;
    EXPECT_EQ(shown.substr(0, at) + shown.substr(lineEnd + 1), Screen(top, Columns, Rows - 1));

    EXPECT_EQ(pane.WaitForExit(60000), 0);
    const std::string expected =
        Screen(top + "Programming" + Dots(102399) + "done.\nUpdate completed.\nDisconnected from " +
               session.sim.Port() + "\n");
    EXPECT_EQ(Settled(pane, expected), expected);
}

} // namespace
