// SPDX-License-Identifier: Apache-2.0
// One program per port: while a program runs, a second one started on the
// same port is refused at once and sends nothing, the first completes as if
// alone, and a run after the first has ended gets the port. A program
// interrupted on the port leaves no exclusive mode behind for the next one.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/Emulation.h"
#include "tests/e2e/E2eHarness.h"
#include "tests/updater_e2e/UpdaterSession.h"

namespace
{
const char kToolBanner[] = "VORA version 1.80.5535\n";
const char kUpdaterBanner[] = "VORAUpdater version 1.13.5535\n";
const char kImage[] = "IMAGE";
// The read of a run that finds the port free.
const std::string kReadAfter = std::string(kToolBanner) +
                               "Connected to <port> at 921600 bps\n"
                               "Read from local object dictionary [0x1000,0x00]: 0x00000000\n"
                               "Disconnected from <port>\n";
const size_t kImageSize = 64 * 1024;

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Every packet a program sent, in order, as "H>D TYPE | PAYLOAD".
std::vector<std::string> Sent(const std::string& trace)
{
    std::vector<std::string> sent;
    size_t at = 0;
    while (at < trace.size())
    {
        size_t end = std::min(trace.find('\n', at), trace.size());
        const std::string line = trace.substr(at, end - at);
        size_t direction = line.find(" H>D ");
        size_t bar = line.find(" | ");
        if (direction != std::string::npos && bar != std::string::npos &&
            line.compare(direction + 5, 2, "! ") != 0)
            sent.push_back(line.substr(direction + 1, 6) + line.substr(bar));
        at = end + 1;
    }
    return sent;
}

// Until the trace shows `connects` opens of the port by a program.
bool WaitForConnects(const e2e::Sim& sim, size_t connects)
{
    for (int i = 0; i < 500; ++i)
    {
        if (Count(sim.Trace(), " ! connect |") >= connects)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Program
{
    const char* name;
    std::vector<std::string> args; // after -p PORT; IMAGE stands for the image
};

struct SharingCase
{
    const char* name;
    std::string scenario;
    Program first;
    std::string firstOut; // after the banner and the notice; <port> and IMAGE stand in
    Program second;       // refused: prints only its banner and notice before the errors
};

void PrintTo(const SharingCase& c, std::ostream* out)
{
    *out << c.name;
}

const SharingCase kSharingCases[] = {
    {"a read beside a flash",
     "",
     {"VORAUpdater", {"-f", kImage}},
     "Connected to <port> at 921600 bps\nFirmware file to write: IMAGE\n" + updater_e2e::Entry() +
         updater_e2e::Programmed(kImageSize) + "Disconnected from <port>\n",
     {"VORA", {"-r", "0x2345,7"}}},
    {"a flash beside a monitor",
     "at 300 notify 2 0x6000 1 01 02\nat 900 notify 3 0x6001 2 AB\n",
     {"VORA", {"--limited-monitor", "1200", "-r", "0x1000,0"}},
     "Connected to <port> at 921600 bps\nMonitoring process data for 1200 ms...\n"
     "{2:6000,01; 01 02}\n{3:6001,02; AB}\nStopped monitoring process data\n"
     "Read from local object dictionary [0x1000,0x00]: 0x00000000\nDisconnected from <port>\n",
     {"VORAUpdater", {"-f", kImage}}},
};

class ExclusivePort : public testing::TestWithParam<SharingCase>
{
};

std::vector<std::string> Arguments(const e2e::Sim& sim, const Program& program,
                                   const std::string& image)
{
    std::vector<std::string> args = {"-p", sim.Port()};
    for (const std::string& arg : program.args)
        args.push_back(arg == kImage ? image : arg);
    return args;
}

std::string Banner(const Program& program)
{
    return program.name == std::string("VORA") ? kToolBanner : kUpdaterBanner;
}

TEST_P(ExclusivePort, TheSecondProgramIsRefusedAndTheFirstRunsAsAlone)
{
    const SharingCase& c = GetParam();
    // What the first program sends when it is alone on the port.
    e2e::Sim alone;
    ASSERT_TRUE(alone.Start(c.scenario));
    const std::string image = alone.TempDir() + "/image.bin";
    ASSERT_TRUE(updater_e2e::WriteFile(image, updater_e2e::ImageBytes(kImageSize)));
    e2e::RunResult firstAlone =
        e2e::Run(e2e::ProgramPath(c.first.name), Arguments(alone, c.first, image));
    firstAlone.out = e2e::DropNoticeLine(firstAlone.out);
    const std::string firstOut = Banner(c.first) + Replace(c.firstOut, kImage, image);
    ASSERT_TRUE(e2e::Matches(firstAlone, {firstOut, "", 0}, alone.Port()));
    const std::vector<std::string> sentAlone = Sent(alone.Trace());

    e2e::Sim sim;
    // A paced link makes the flash last a few seconds.
    ASSERT_TRUE(sim.Start(c.scenario, {"--bitrate", "port"}));

    e2e::RunResult first;
    std::thread running(
        [&]()
        { first = e2e::Run(e2e::ProgramPath(c.first.name), Arguments(sim, c.first, image), 60); });
    ASSERT_TRUE(WaitForConnects(sim, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    e2e::RunResult second =
        e2e::Run(e2e::ProgramPath(c.second.name), Arguments(sim, c.second, image), 20);
    running.join();

    const std::string port = sim.Port();
    second.out = e2e::DropNoticeLine(second.out);
    EXPECT_TRUE(e2e::Matches(
        second, {Banner(c.second),
                 "ERROR: " + port + " is in use by another program\nERROR: Failed to connect to " +
                     port + "\n",
                 1}));
    // At once: not after a time-out of the link.
    EXPECT_LT(second.seconds, 1.5);

    first.out = e2e::DropNoticeLine(first.out);
    EXPECT_TRUE(e2e::Matches(first, {firstOut, "", 0}, port));
    // Nothing of the second program reached the device.
    EXPECT_TRUE(sentAlone == Sent(sim.Trace())) << "the packets differ from a run alone";
    EXPECT_EQ(1u, Count(sim.Trace(), " ! connect |"));

    // The port is free again for the next run.
    e2e::RunResult next = e2e::Run(e2e::ProgramPath("VORA"), {"-p", port, "-r", "0x1000,0"}, 20);
    next.out = e2e::DropNoticeLine(next.out);
    EXPECT_TRUE(e2e::Matches(next, {kReadAfter, "", 0}, port));
}

INSTANTIATE_TEST_SUITE_P(Programs, ExclusivePort, testing::ValuesIn(kSharingCases),
                         [](const testing::TestParamInfo<SharingCase>& param)
                         {
                             std::string name = param.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !isalnum(ch); },
                                 '_');
                             return name;
                         });

int Exclusive(const std::string& port)
{
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY ? 1 : -1; // refused as it is exclusive (not root)
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive;
}

TEST(ExclusivePortKilled, AProgramKilledOnThePortLeavesItFreeForTheNext)
{
    SKIP_WHEN_EMULATED("qemu's user emulation does not pass the TIOCGEXCL query through");
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(""));
    int whileRunning = -1;
    std::thread watcher(
        [&]()
        {
            if (WaitForConnects(sim, 1))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                whileRunning = Exclusive(sim.Port());
            }
        });
    // The interrupt of a limited monitor ends the run; the port held in
    // exclusive mode until then is given back before the program ends.
    e2e::RunResult killed = e2e::Run(e2e::ProgramPath("VORA"),
                                     {"-p", sim.Port(), "--limited-monitor", "5000"}, 20, 800);
    watcher.join();
    killed.out = e2e::DropNoticeLine(killed.out);
    EXPECT_TRUE(e2e::Matches(
        killed,
        {std::string(kToolBanner) +
             "Connected to <port> at 921600 bps\nMonitoring process data for 5000 ms...\n"
             "Stopped monitoring process data\nDisconnected from <port>\n",
         "", 128 + SIGINT},
        sim.Port()));
    EXPECT_EQ(1, whileRunning);
    for (int i = 0; i < 200 && Count(sim.Trace(), " ! disconnect |") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, Exclusive(sim.Port()));

    e2e::RunResult next =
        e2e::Run(e2e::ProgramPath("VORA"), {"-p", sim.Port(), "-r", "0x1000,0"}, 20);
    next.out = e2e::DropNoticeLine(next.out);
    EXPECT_TRUE(e2e::Matches(next, {kReadAfter, "", 0}, sim.Port()));
}
} // namespace
