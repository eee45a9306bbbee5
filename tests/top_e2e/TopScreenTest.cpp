// SPDX-License-Identifier: Apache-2.0
// VORAtop against VORAsim on a tmux terminal: what the screen shows for the
// default scenario, changes of state and data, the keys and their effect on
// the simulated bus, a resize, q, and a simulator that goes away. Lines that
// hold times, rates or changing values are masked; the rest is compared
// exactly.
#include "tests/common/PortHintText.h"
#include "tests/e2e/E2eHarness.h"
#include "tests/e2e/TmuxScreen.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

typedef std::vector<std::string> Lines;

const int Width = 120;
const int Height = 40;
// Rows of the screen above the node table.
const size_t TableTop = 3;
// In a 120-column table the columns from "Since" on change with time.
const size_t StableTableWidth = 79;
const int WaitMs = 10000;

// The key list and the stable part of the default scenario's screen.
const char KeyLine[] = "q quit  s start  p pre-op  r reset  S start all  P pre-op all  R rescan  "
                       "Up/Down select  Enter PDOs  / filter";

const Lines DefaultHead = {
    "Device 0x7F  Operational  Firmware: Quillon Manager 2.3  Hardware: Tessel  Nodes supported: 8",
    "Manager switches: hb-mon tpdo rpdo cache",
    "Node State               Vendor                               Product  Revision Since   "
    "Chg/s Last change",
    "   1 not seen",
    "   2 Operational         Beckhoff Automation GmbH             044C2C52 00120000",
    "   3 Operational         KEB Automation KG                    00000A21 00030001",
    "   4 Pre-operational     HMS Technology Center GmbH           00000404 00010000",
    "   5 not seen",
    "   6 not seen",
    "   7 not seen",
    "   8 not seen",
};

const std::regex ChangeLine("\\{[0-9]+:[0-9A-F]{4},[0-9A-F]{2};( [0-9A-F]{2})*\\}");
const std::regex StatusLine("[0-9]+ notifications/s  CRC [0-9]+  dropped [0-9]+  "
                            "time-outs [0-9]+  /dev/[^ ]+ [0-9]+ bit/s  (.*)");

std::string Cut(const std::string& line, size_t width)
{
    std::string cut = line.substr(0, std::min(width, line.size()));
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut;
}

// The screen with the changing parts masked: table rows cut before the
// "Since" column, the pane's changes checked for their form and left out,
// the status line's figures replaced.
Lines Masked(const Lines& screen, size_t nodes)
{
    Lines masked;
    for (size_t row = 0; row < screen.size(); ++row)
    {
        const std::string& line = screen[row];
        std::smatch status;
        if (row >= TableTop && row < TableTop + nodes)
            masked.push_back(Cut(line, StableTableWidth));
        else if (std::regex_match(line, ChangeLine) || line.empty())
            continue;
        else if (std::regex_match(line, status, StatusLine))
            masked.push_back("STATUS " + std::string(status[1]));
        else
            masked.push_back(line);
    }
    return masked;
}

Lines DefaultMasked(const std::string& news)
{
    Lines expected = DefaultHead;
    const std::string title = "Process data, newest first";
    std::string rule = "─" + title;
    for (size_t x = 1 + title.size(); x < static_cast<size_t>(Width); ++x)
        rule += "─";
    expected.push_back(rule);
    expected.push_back(KeyLine);
    expected.push_back("STATUS " + news);
    return expected;
}

std::string Join(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool HasLine(const Lines& lines, const std::string& text)
{
    for (const std::string& line : lines)
    {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The table row of a node, as shown.
std::string Row(const Lines& screen, unsigned node)
{
    return TableTop + node - 1 < screen.size() ? screen[TableTop + node - 1] : "";
}

class TopScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A missing tmux fails the screen tests: they are never skipped.
        ASSERT_TRUE(TmuxScreen::Available()) << TmuxScreen::kMissing;
    }

    // The simulator with the default scenario and extra lines, and the
    // view on a 120 x 40 terminal, once it has read every identity.
    void StartView(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args;
        for (const std::string& line : extra)
        {
            args.push_back("-e");
            args.push_back(line);
        }
        ASSERT_TRUE(sim.StartFile(e2e::ScenarioPath("default.scn"), args));
        ASSERT_TRUE(screen.Start({e2e::ProgramPath("VORAtop"), "-p", sim.Port()}, Width, Height));
        ASSERT_TRUE(screen.WaitFor(
            [](const Lines& lines)
            { return HasLine(lines, "HMS Technology") && HasLine(lines, "bit/s  Ready"); },
            WaitMs, &last))
            << Join(last);
    }

    // Every fact a test checks on the screen is part of what it waits for:
    // a capture may fall between the rows of one picture.
    bool WaitFor(const std::function<bool(const Lines&)>& test)
    {
        return screen.WaitFor(test, WaitMs, &last);
    }

    // Waits until each text stands on some line.
    bool Shows(const std::vector<std::string>& texts)
    {
        return WaitFor(
            [&](const Lines& lines)
            {
                for (const std::string& text : texts)
                {
                    if (!HasLine(lines, text))
                        return false;
                }
                return true;
            });
    }

    e2e::Sim sim;
    TmuxScreen screen;
    Lines last;
};

TEST_F(TopScreen, DefaultScenarioShowsTheDeviceTheNodesAndTheirData)
{
    StartView();
    // Both changing nodes have sent a few values by now.
    const std::string expected = Join(DefaultMasked("Ready"));
    EXPECT_TRUE(WaitFor(
        [&](const Lines& lines)
        {
            return Join(Masked(lines, 8)) == expected && HasLine(lines, "{3:606C,00;") &&
                   HasLine(lines, "{2:6000,01;") &&
                   Row(lines, 3).find("606C,00:") != std::string::npos;
        }))
        << Join(last);
    EXPECT_EQ(expected, Join(Masked(last, 8)));

    // The user guide's screenshot is a capture of this screen, checked the
    // same way (scripts/capture-top writes it).
    std::ifstream file(std::string(TOP_SOURCE_DIR) + "/docs/VORAtop-screen.txt");
    std::string line;
    Lines shot;
    while (std::getline(file, line))
        shot.push_back(line);
    EXPECT_EQ(expected, Join(Masked(shot, 8)));
}

TEST_F(TopScreen, ANodeChangesStateAndAnotherNodesDataMove)
{
    // Node 6 shows up after a second; node 4 starts sending temperatures.
    StartView({"node 6 identity 0x00000005 0x00000006 0x00000007", "node 6 status 0xFF",
               "at 1500 notify 6 0x5F04 6 05", "node 4 status 0x05"});
    const std::string node6 =
        "   6 Operational         Vector Informatik GmbH               00000006 00000007";
    EXPECT_TRUE(
        WaitFor([&](const Lines& lines) { return Cut(Row(lines, 6), StableTableWidth) == node6; }))
        << Join(last);
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            return Row(lines, 4).find("6100,01: D") != std::string::npos &&
                   HasLine(lines, "{4:6100,01; D");
        }))
        << Join(last);
}

TEST_F(TopScreen, NmtKeysReachTheBusAndTheTable)
{
    StartView();
    screen.Keys({"Down", "Down", "Down", "s"}); // node 4
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            return Row(lines, 4).find("   4 Operational") == 0 &&
                   HasLine(lines, "Sent NMT start to node 0x04");
        }))
        << Join(last);
    EXPECT_NE(std::string::npos, sim.CanLog().find(" 000#0104")) << sim.CanLog();

    screen.Keys({"P"});
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            return Row(lines, 2).find("   2 Pre-operational") == 0 &&
                   Row(lines, 4).find("   4 Pre-operational") == 0 &&
                   HasLine(lines, "Sent NMT pre-operational to all nodes");
        }))
        << Join(last);
    EXPECT_NE(std::string::npos, sim.CanLog().find(" 000#8000")) << sim.CanLog();
}

TEST_F(TopScreen, ARefusedActionShowsItsErrorAndTheViewGoesOn)
{
    StartView({"fault local 0x5F0A 1 write error 0x0800"});
    screen.Keys({"Down", "r"});
    EXPECT_TRUE(Shows({"ERROR: Failed to send NMT reset node to node 0x02: 0x00001000, node "
                       "error 0x0800"}))
        << Join(last);
    // Still there, and still taking keys.
    screen.Keys({"Down", "s"});
    EXPECT_TRUE(Shows({"ERROR: Failed to send NMT start to node 0x03: 0x00001000"})) << Join(last);
    EXPECT_EQ(-1, screen.WaitForExit(0));
}

TEST_F(TopScreen, RescanRunsWhileTheViewGoesOn)
{
    StartView({"rescan complete-ms 1500"});
    screen.Keys({"Down", "Down", "R"});
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            return Row(lines, 3).find("   3 Scan started") == 0 &&
                   HasLine(lines, "Rescan of node 0x03 started");
        }))
        << Join(last);
    // The view moves on while the scan runs: the selection follows a key.
    screen.Keys({"Down"});
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            return Row(lines, 3).find("   3 Scan completed") == 0 &&
                   HasLine(lines, "Node 0x03 rescanned");
        }))
        << Join(last);

    // A node the network lacks: the scan starts and aborts, and the line
    // says what that code means.
    screen.Keys({"Down", "R"});
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            return Row(lines, 5).find("   5 Scan aborted") == 0 &&
                   HasLine(lines, "ERROR: Rescan of node 0x05 failed: 0xA8 (scan aborted: "
                                  "no node answers at this node ID)");
        }))
        << Join(last);
    EXPECT_NE(std::string::npos, sim.Trace().find("| 57 01 5F 0A 05")) << sim.Trace();
}

TEST_F(TopScreen, EnterShowsThePdosAndTheFilterNarrowsThePane)
{
    StartView();
    screen.Keys({"Down", "Down", "Enter"});
    EXPECT_TRUE(Shows({"PDOs of node 0x03",
                       "TPDO 1: 0x00000183, transmission type 255, inhibit time 10.00 ms, "
                       "event time 100 ms, 2 mappings",
                       "  Mapping 2: [0x606C,0x00], 32 bits",
                       "RPDO 2: 0x80000303, transmission type 255, 0 mappings"}))
        << Join(last);
    screen.Keys({"Escape"});
    EXPECT_TRUE(WaitFor([](const Lines& lines) { return !HasLine(lines, "PDOs of node"); }));

    screen.Keys({"/", "2", "Enter"});
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            bool node2 = false;
            for (const std::string& line : lines)
            {
                if (line.compare(0, 3, "{3:") == 0)
                    return false;
                node2 = node2 || line.compare(0, 3, "{2:") == 0;
            }
            return node2 && HasLine(lines, "Process data, newest first (node 2)") &&
                   HasLine(lines, "Showing the changes of node 2");
        }))
        << Join(last);

    screen.Keys({"/", "x", "Enter"});
    EXPECT_TRUE(Shows({"ERROR: Not a node (1-255) or an index (0xINDEX): x"})) << Join(last);
}

TEST_F(TopScreen, ALongPanelScrollsOnASmallScreen)
{
    StartView();
    screen.Resize(100, 12);
    screen.Keys({"Down", "Down", "Enter"});
    EXPECT_TRUE(Shows({"lines 1-6 of 11, Up/Down scroll", "TPDO 1: 0x00000183"})) << Join(last);
    screen.Keys({"Down", "Down", "Down"});
    EXPECT_TRUE(WaitFor(
        [](const Lines& lines)
        {
            return HasLine(lines, "lines 4-9 of 11") && HasLine(lines, "TPDO 2: 0x00000283") &&
                   !HasLine(lines, "TPDO 1: 0x00000183");
        }))
        << Join(last);
    screen.Keys({"NPage"});
    EXPECT_TRUE(Shows({"lines 6-11 of 11", "RPDO 2: 0x80000303"})) << Join(last);
}

TEST_F(TopScreen, AResizeLaysTheScreenOutAgain)
{
    StartView();
    // Below 80 columns whole columns go: first the revision, then the
    // product code; the vendor takes the room left. The key list breaks
    // between keys; the status line is the last row, with the news first
    // when the whole line does not fit.
    const std::string narrow =
        "Node State               Vendor              Since   Chg/s Last change";
    screen.Resize(70, 30);
    EXPECT_TRUE(WaitFor(
        [&](const Lines& lines)
        {
            return lines.size() == 30 && lines[2] == narrow &&
                   Cut(Row(lines, 2), 44) == "   2 Operational         Beckhoff Automation" &&
                   lines[27] == "q quit  s start  p pre-op  r reset  S start all  P pre-op all" &&
                   lines[28] == "R rescan  Up/Down select  Enter PDOs  / filter" &&
                   lines[29].find("Ready  ") == 0 &&
                   lines[29].find(" notifications/s  CRC 0") != std::string::npos;
        }))
        << Join(last);

    screen.Resize(40, 20);
    const std::string tiny = "Node State               Last change";
    EXPECT_TRUE(WaitFor(
        [&](const Lines& lines)
        {
            return lines.size() == 20 && lines[2] == tiny &&
                   Cut(Row(lines, 3), 33) == "   3 Operational         606C,00:";
        }))
        << Join(last);

    screen.Resize(Width, Height);
    EXPECT_TRUE(WaitFor([](const Lines& lines)
                        { return lines.size() == 40 && lines[2] == DefaultHead[2]; }))
        << Join(last);
}

TEST_F(TopScreen, QEndsTheViewAndRestoresTheTerminal)
{
    StartView();
    screen.Keys({"q"});
    EXPECT_EQ(0, screen.WaitForExit(WaitMs));
}

TEST_F(TopScreen, ASimulatorThatGoesAwayLeavesTheLastPictureUp)
{
    StartView();
    const Lines before = Masked(last, 8);
    sim.Stop();
    // Everything but the status line is as it was.
    const std::string kept = Join(Lines(before.begin(), before.end() - 1));
    EXPECT_TRUE(WaitFor(
        [&](const Lines& lines)
        {
            const Lines after = Masked(lines, 8);
            return !after.empty() && after.back() == "STATUS DEVICE LOST  Ready" &&
                   Join(Lines(after.begin(), after.end() - 1)) == kept;
        }))
        << Join(last);
    // Actions fail at once and say so; the view stays until q.
    screen.Keys({"Down", "s"});
    EXPECT_TRUE(Shows({"ERROR: Failed to send NMT start to node 0x02: 0x20000000"})) << Join(last);
    EXPECT_EQ(-1, screen.WaitForExit(500));
    screen.Keys({"q"});
    EXPECT_EQ(0, screen.WaitForExit(WaitMs));
}

TEST_F(TopScreen, ASilentDeviceIsReportedOnceAndTheViewStays)
{
    ASSERT_TRUE(sim.StartFile(e2e::ScenarioPath("default.scn"), {"-e", "fault local any silence"}));
    ASSERT_TRUE(screen.Start({e2e::ProgramPath("VORAtop"), "-p", sim.Port()}, Width, Height));
    // One read waits out the link's time-out (6 s); no further read is tried.
    EXPECT_TRUE(screen.WaitFor(
        [](const Lines& lines)
        {
            return !lines.empty() && lines[0] == "Device ?" && HasLine(lines, "time-outs 1  ") &&
                   HasLine(lines, "ERROR: The device does not answer: 0x40000000");
        },
        15000, &last))
        << Join(last);
    EXPECT_EQ(1u, e2e::TracePayloads(sim.Trace(), "H>D", 'R').size());
    screen.Keys({"q"});
    EXPECT_EQ(0, screen.WaitForExit(WaitMs));
}

TEST(TopCommandLine, RefusesWithoutAPortAndHelpsWithH)
{
    EXPECT_TRUE(e2e::Matches(e2e::Run(e2e::ProgramPath("VORAtop"), {}),
                             {"Nothing to do. Use -h to get some help.\n", "", 1}));
    EXPECT_TRUE(e2e::Matches(e2e::Run(e2e::ProgramPath("VORAtop"), {"-u"}),
                             {"No port name specified. Use -p\n", "", 1}));
    EXPECT_TRUE(e2e::Matches(e2e::Run(e2e::ProgramPath("VORAtop"), {"-h"}),
                             {"Usage: VORAtop [options]\n"
                              "\n"
                              "Options:\n"
                              "  -h, --help\n"
                              "      Shows this help\n"
                              "\n"
                              "  -p, --port <name or number>\n"
                              "      Serial port to use. May only be used once. MANDATORY\n"
                              "\n"
                              "  -u, --usesafebaudrate\n"
                              "      Use safe lower baudrate 115200 Baud on serial port instead "
                              "of default 921600 Baud\n"
                              "\n",
                              "", 1}));
    EXPECT_TRUE(
        e2e::Matches(e2e::Run(e2e::ProgramPath("VORAtop"), {"-p", "/dev/vora-none"}),
                     {"",
                      "ERROR: 2 opening /dev/vora-none: No such file or directory\n" +
                          PortHintText(ENOENT) + "ERROR: Failed to connect to /dev/vora-none\n",
                      1}));
}

} // namespace
