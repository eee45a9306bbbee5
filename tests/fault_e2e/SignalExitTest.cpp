// SPDX-License-Identifier: Apache-2.0
// A signal that ends a program: each program, each signal that ends a run,
// each phase a run can be in. The signal is sent once the run has reached
// its phase (a line on its output, or a request in the simulator's trace);
// the run must end with exactly the lines below, the status 128 + the
// signal number, and the port given back: every scenario keeps an exclusive
// mode that a program leaves behind, as a line held open by a serial
// bridge's driver does, and a run of another user (not root, whom exclusive
// mode does not stop) must get the port afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/Emulation.h"
#include "tests/e2e/E2eHarness.h"
#include "tests/e2e/TmuxScreen.h"
#include "tests/updater_e2e/UpdaterSession.h"

namespace
{
const char kToolBanner[] = "VORA version 1.80.5535\n";
const char kUpdaterBanner[] = "VORAUpdater version 1.13.5535\n";
// Stand-ins in the expected texts.
const char kPort[] = "PORT";
const char kImage[] = "IMAGE";
const size_t kImageSize = 4000;
// Every scenario: the simulator leaves an exclusive mode in place.
const char kKeptExclusive[] = "link exclusive kept\n";
// Nobody's user and group.
const uid_t kOtherUser = 65534;
const int kRunLimitSeconds = 30;

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Requests the program sent whose payload begins with `payload` ("57 50 1F 01").
size_t Sent(const std::string& trace, const std::string& payload)
{
    size_t count = 0;
    size_t at = 0;
    while (at < trace.size())
    {
        const size_t end = std::min(trace.find('\n', at), trace.size());
        const std::string line = trace.substr(at, end - at);
        if (line.find(" H>D ") != std::string::npos &&
            line.find("| " + payload) != std::string::npos)
            ++count;
        at = end + 1;
    }
    return count;
}

double Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When the run has reached its phase: its standard output holds `output`,
// or the program has sent `request` (a payload as "57 50 1F 01") `requests`
// times.
struct Phase
{
    const char* name;
    std::string output;
    std::string request;
    size_t requests;
};

bool Reached(const Phase& phase, const std::string& out, const e2e::Sim& sim)
{
    if (!phase.output.empty())
        return out.find(phase.output) != std::string::npos;
    return Sent(sim.Trace(), phase.request) >= phase.requests;
}

// Runs the program, stdin closed and its output in pipes, and signals it
// once the phase is reached. SIGPIPE is not sent but met: the reader of
// standard output goes away, and the program's next line meets the closed
// pipe. `out` holds what was read until then.
e2e::RunResult RunAndSignal(const e2e::Sim& sim, const std::string& program,
                            const std::vector<std::string>& args, const Phase& phase,
                            int signalNumber, bool startIgnoringIt = false)
{
    e2e::RunResult result = {"", "", -1, false, 0, 0};
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return result;
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // A test run started in the background of a script has the
        // interrupt ignored, which the program would keep ignoring.
        for (int ending : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(ending, SIG_DFL);
        if (startIgnoringIt)
            signal(signalNumber, SIG_IGN);
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    int outFd = out[0];
    int errFd = err[0];
    bool signalled = false;
    const double limit = kRunLimitSeconds * EmulatedTimeFactor();
    while (errFd >= 0 || outFd >= 0)
    {
        if (!signalled && Reached(phase, result.out, sim))
        {
            signalled = true;
            if (signalNumber == SIGPIPE)
            {
                close(outFd);
                outFd = -1;
            }
            else
            {
                kill(pid, signalNumber);
            }
        }
        if (Now() - start > limit)
        {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd waits[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        poll(waits, 2, 10);
        for (pollfd& wait : waits)
        {
            if (wait.fd < 0 || wait.revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(wait.fd, buffer, sizeof buffer);
            std::string& text = wait.fd == outFd ? result.out : result.err;
            if (got > 0)
            {
                text.append(buffer, static_cast<size_t>(got));
                continue;
            }
            close(wait.fd);
            (wait.fd == outFd ? outFd : errFd) = -1;
        }
    }
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0)
        close(errFd);
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.seconds = Now() - start;
    return result;
}

// A read by another user: refused with "is in use by another program"
// while the port is still in exclusive mode.
e2e::RunResult ReadAsOtherUser(const std::string& port)
{
    e2e::RunResult result = {"", "", -1, false, 0, 0};
    chmod(port.c_str(), 0666);
    int out[2];
    if (pipe(out) != 0)
        return result;
    const std::string program = e2e::ProgramPath("VORA");
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        if (geteuid() == 0 && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
            _exit(126);
        execl(program.c_str(), program.c_str(), "-p", port.c_str(), "-r", "0x1000,0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return result;
}

// The device type as the application and the bootloader (b,o,o,t) give it.
const char kApplicationType[] = "0x00000000";
const char kBootloaderType[] = "0x746F6F62";

// The next run, of another user, gets the port and the device type, which
// shows where the interrupted run has left the device.
void ExpectThePortIsFree(const std::string& port, const std::string& deviceType)
{
    e2e::RunResult next = ReadAsOtherUser(port);
    next.out = e2e::DropNoticeLine(next.out);
    EXPECT_TRUE(e2e::Matches(next,
                             {std::string(kToolBanner) + "Connected to " + port +
                                  " at 921600 bps\nRead from local object dictionary "
                                  "[0x1000,0x00]: " +
                                  deviceType + "\nDisconnected from " + port + "\n",
                              "", 0},
                             port));
}

struct SignalCase
{
    const char* name;
    const char* program;
    std::string scenario;
    std::vector<std::string> args; // after -p PORT; IMAGE stands for the image
    Phase phase;
    int signal;
    std::string out; // after the banner and the notice
    std::string err;
    const char* deviceType = kApplicationType; // read by the next run
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string Session(const std::string& body)
{
    return "Connected to PORT at 921600 bps\n" + body + "Disconnected from PORT\n";
}

std::string FlashUntil(const std::string& programming)
{
    return Session("Firmware file to write: IMAGE\n" + updater_e2e::Entry() +
                   "Erasing flash...done.\nProgramming" + programming);
}

// The piece at offset 0x1F0 is the 17th: the 18th write to [0x1F50,1], the
// unlock being the first.
const char kSilentFromPiece17[] = "fault local 0x1F50 1 write silence from 18\n";

const SignalCase kCases[] = {
    // ---- the network tool ------------------------------------------------
    {"InterruptDuringARead",
     "VORA",
     "fault local 0x2000 1 read silence\n",
     {"-r", "0x2000,1", "-r", "0x1000,0"},
     {"read", "", "52 00 20 01", 1},
     SIGINT,
     Session(""),
     ""},
    {"TerminationDuringARead",
     "VORA",
     "fault local 0x2000 1 read silence\n",
     {"-r", "0x2000,1"},
     {"read", "", "52 00 20 01", 1},
     SIGTERM,
     Session(""),
     ""},
    {"InterruptDuringADelay",
     "VORA",
     "",
     {"-d", "20000", "-r", "0x1000,0"},
     {"delay", "Delaying for 20000 ms...\n", "", 0},
     SIGINT,
     Session("Delaying for 20000 ms...\n"),
     ""},
    {"HangUpDuringADelay",
     "VORA",
     "",
     {"-d", "20000", "-r", "0x1000,0"},
     {"delay", "Delaying for 20000 ms...\n", "", 0},
     SIGHUP,
     Session("Delaying for 20000 ms...\n"),
     ""},
    {"InterruptDuringALimitedMonitor",
     "VORA",
     "",
     {"--limited-monitor", "20000", "-r", "0x1000,0"},
     {"limited monitor", "Monitoring process data for 20000 ms...\n", "", 0},
     SIGINT,
     Session("Monitoring process data for 20000 ms...\nStopped monitoring process data\n"),
     ""},
    {"TerminationDuringAMonitor",
     "VORA",
     "",
     {"-m", "-r", "0x1000,0"},
     {"monitor", "Monitoring process data, press Ctrl-C to cancel...\n", "", 0},
     SIGTERM,
     Session("Monitoring process data, press Ctrl-C to cancel...\n"
             "Stopped monitoring process data\n"),
     ""},
    // The reader goes before the first change: the program's next line
    // meets the closed pipe.
    {"ClosedPipeDuringAMonitor",
     "VORA",
     "at 400 notify 2 0x6000 1 01\nevery 100 notify 2 0x6000 1 02\n",
     {"-m"},
     {"monitor", "Monitoring process data, press Ctrl-C to cancel...\n", "", 0},
     SIGPIPE,
     "Connected to PORT at 921600 bps\nMonitoring process data, press Ctrl-C to cancel...\n",
     ""},
    {"InterruptWhileARescanWaits",
     "VORA",
     "node 5 status 0x05\nnode 5 rescan no-end\n",
     {"--rescan", "5"},
     {"rescan", "Requested rescan of node 0x05...\n", "", 0},
     SIGINT,
     Session("Requested rescan of node 0x05...\n"),
     ""},

    // ---- the updater -----------------------------------------------------
    {"InterruptMidFlash",
     "VORAUpdater",
     kSilentFromPiece17,
     {"-f", kImage},
     {"flash", "", "57 50 1F 01", 18},
     SIGINT,
     FlashUntil(".\n"),
     "ERROR: Interrupted at offset 0x000001F0; the device waits in its bootloader with an "
     "incomplete image: run the update again\n",
     kBootloaderType},
    {"TerminationWhileTheBootloaderStarts",
     "VORAUpdater",
     "bootloader.fault.never-start = yes\n",
     {"-f", kImage},
     {"bootloader wait", "Waiting for bootloader to start...\n", "", 0},
     SIGTERM,
     Session("Firmware file to write: IMAGE\nWaiting for bootloader to start...\n"),
     "ERROR: Interrupted while the bootloader started; the image is unchanged: VORAUpdater -i "
     "shows whether the device runs its application or waits in its bootloader\n"},
    {"InterruptInTheBootloaderReport",
     "VORAUpdater",
     "fault local 0x5F00 5 read silence times 1\n",
     {"-i"},
     {"report", "", "52 00 5F 05", 1},
     SIGINT,
     Session("Show device info...\nWaiting for bootloader to start...\nBootloader is running.\n"
             "Bootloader version:     1.4\n"),
     "ERROR: Interrupted; the device waits in its bootloader with its image unchanged: "
     "VORAUpdater -i starts the application again\n",
     kBootloaderType},
    // The second write to [0x1F51,1] is the erase.
    {"HangUpWhileErasing",
     "VORAUpdater",
     "fault local 0x1F51 1 write silence from 2\n",
     {"-f", kImage},
     {"erase", "", "57 51 1F 01 03", 1},
     SIGHUP,
     Session("Firmware file to write: IMAGE\n" + updater_e2e::Entry() + "Erasing flash...\n"),
     "ERROR: Interrupted while erasing the flash; the device waits in its bootloader without an "
     "image: run the update again\n",
     kBootloaderType},
    {"InterruptBeforeTheBootloader",
     "VORAUpdater",
     "fault local 0x1000 0 read silence times 1\n",
     {"-i"},
     {"device type", "", "52 00 10 00", 1},
     SIGINT,
     Session("Show device info...\n"),
     "ERROR: Interrupted; the device runs its application\n"},
    {"TerminationWhileTheApplicationStarts",
     "VORAUpdater",
     "fault local 0x1F51 1 write silence from 2\n",
     {"-i"},
     {"start", "", "57 51 1F 01 01", 1},
     SIGTERM,
     Session("Show device info...\n" + updater_e2e::Entry()),
     "ERROR: Interrupted while the device started its application: VORAUpdater -i shows what it "
     "holds\n",
     kBootloaderType},
    // The second dot meets the closed pipe; the piece behind the first dot
    // answers late, so the reader is gone before it.
    {"ClosedPipeMidFlash",
     "VORAUpdater",
     "fault local 0x1F50 1 write delay 500 from 3 times 1\n",
     {"-f", kImage},
     {"flash", "Programming.", "", 0},
     SIGPIPE,
     "Connected to PORT at 921600 bps\nFirmware file to write: IMAGE\n" + updater_e2e::Entry() +
         "Erasing flash...done.\nProgramming.",
     "ERROR: Interrupted at offset 0x000003E0; the device waits in its bootloader with an "
     "incomplete image: run the update again\n",
     kBootloaderType},
};

class SignalExit : public testing::TestWithParam<SignalCase>
{
};

TEST_P(SignalExit, EndsWithItsLinesAndStatusAndGivesThePortBack)
{
    const SignalCase& c = GetParam();
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(c.scenario + kKeptExclusive));
    const std::string image = sim.TempDir() + "/image.bin";
    ASSERT_TRUE(updater_e2e::WriteFile(image, updater_e2e::ImageBytes(kImageSize)));
    std::vector<std::string> args = {"-p", sim.Port()};
    for (const std::string& arg : c.args)
        args.push_back(arg == kImage ? image : arg);

    e2e::RunResult run = RunAndSignal(sim, e2e::ProgramPath(c.program), args, c.phase, c.signal);
    run.out = e2e::DropNoticeLine(run.out);
    const std::string banner = c.program == std::string("VORA") ? kToolBanner : kUpdaterBanner;
    EXPECT_TRUE(e2e::Matches(run,
                             {banner + Replace(Replace(c.out, kPort, sim.Port()), kImage, image),
                              Replace(c.err, kImage, image), 128 + c.signal},
                             sim.Port()));
    ExpectThePortIsFree(sim.Port(), c.deviceType);
}

INSTANTIATE_TEST_SUITE_P(ProgramsAndPhases, SignalExit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SignalCase>& param)
                         { return std::string(param.param.name); });

// On a terminal: the signal reaches the program while its screen is up (the
// live view) or its progress line is drawn (the updater); the final screen
// is the program's own, and the next user gets the port.
struct ScreenCase
{
    const char* name;
    const char* program;
    std::string scenario;
    std::vector<std::string> args;
    std::string shownFirst; // on the screen before the signal
    int signal;
    std::string lastRow; // the last row of the final screen
    const char* deviceType;
};

void PrintTo(const ScreenCase& c, std::ostream* out)
{
    *out << c.name;
}

const ScreenCase kScreenCases[] = {
    {"LiveViewTerminated", "VORAtop", "", {}, "Ready", SIGTERM, "", kApplicationType},
    {"LiveViewHungUp", "VORAtop", "", {}, "Ready", SIGHUP, "", kApplicationType},
    {"LiveViewInterrupted", "VORAtop", "", {}, "Ready", SIGINT, "", kApplicationType},
    {"FlashInterrupted",
     "VORAUpdater",
     kSilentFromPiece17,
     {"-f", kImage},
     "Programming",
     SIGINT,
     "Disconnected from PORT",
     kBootloaderType},
};

class SignalExitOnTerminal : public testing::TestWithParam<ScreenCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TmuxScreen::Available()) << "tmux is needed (scripts/ensure-deps)";
    }
};

TEST_P(SignalExitOnTerminal, TheScreenEndsCleanAndThePortIsGivenBack)
{
    const ScreenCase& c = GetParam();
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(c.scenario + kKeptExclusive));
    const std::string image = sim.TempDir() + "/image.bin";
    ASSERT_TRUE(updater_e2e::WriteFile(image, updater_e2e::ImageBytes(kImageSize)));
    std::vector<std::string> command = {e2e::ProgramPath(c.program), "-p", sim.Port()};
    for (const std::string& arg : c.args)
        command.push_back(arg == kImage ? image : arg);

    TmuxScreen pane;
    // Wide enough for the longest line.
    ASSERT_TRUE(pane.Start(command, 160, 40));
    ASSERT_TRUE(pane.WaitForText(c.shownFirst, 20000 * EmulatedTimeFactor()));
    if (c.program == std::string("VORAUpdater"))
    {
        // The silent piece holds the progress line where it is.
        for (int i = 0; i < 2000 && Sent(sim.Trace(), "57 50 1F 01") < 18; ++i)
            usleep(5000);
    }
    ASSERT_TRUE(pane.Signal(c.signal));
    EXPECT_EQ(128 + c.signal, pane.WaitForExit(10000 * EmulatedTimeFactor()));
    std::vector<std::string> screen = pane.Capture();
    while (!screen.empty() && screen.back().empty())
        screen.pop_back();
    if (c.program == std::string("VORAUpdater"))
    {
        // The progress line gave way to the dots, then the line that says
        // what happened; the port was closed last.
        ASSERT_GE(screen.size(), 3u);
        EXPECT_EQ("Programming.", screen[screen.size() - 3]);
        EXPECT_EQ("ERROR: Interrupted at offset 0x000001F0; the device waits in its bootloader "
                  "with an incomplete image: run the update again",
                  screen[screen.size() - 2]);
        EXPECT_EQ(Replace(c.lastRow, kPort, sim.Port()), screen.back());
    }
    else
    {
        // The view gave the terminal back: nothing of it is left.
        EXPECT_EQ(std::vector<std::string>(), screen);
    }
    ExpectThePortIsFree(sim.Port(), c.deviceType);
}

INSTANTIATE_TEST_SUITE_P(Programs, SignalExitOnTerminal, testing::ValuesIn(kScreenCases),
                         [](const testing::TestParamInfo<ScreenCase>& param)
                         { return std::string(param.param.name); });
// A program started with the interrupt or the hang-up ignored (nohup, a
// background job of a script) keeps ignoring it, and runs to its end.
TEST(SignalExitIgnored, ASignalIgnoredAtTheStartStaysIgnored)
{
    for (int ignored : {SIGINT, SIGHUP})
    {
        SCOPED_TRACE(ignored);
        e2e::Sim sim;
        ASSERT_TRUE(sim.Start(""));
        e2e::RunResult run = RunAndSignal(
            sim, e2e::ProgramPath("VORA"), {"-p", sim.Port(), "-d", "1000", "-r", "0x1000,0"},
            {"delay", "Delaying for 1000 ms...\n", "", 0}, ignored, true);
        run.out = e2e::DropNoticeLine(run.out);
        EXPECT_TRUE(e2e::Matches(run,
                                 {std::string(kToolBanner) +
                                      "Connected to <port> at 921600 bps\nDelaying for 1000 "
                                      "ms...\nRead from local object dictionary [0x1000,0x00]: "
                                      "0x00000000\nDisconnected from <port>\n",
                                  "", 0},
                                 sim.Port()));
        EXPECT_GE(run.seconds, 1.0);
    }
}
} // namespace
