// SPDX-License-Identifier: Apache-2.0
#include "tests/e2e/E2eHarness.h"

#include "tests/Emulation.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/CRC.h"

#include <termios.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace e2e
{
// Runs programs as child processes and gathers what they leave behind for a test to compare. A Sim
// holds one background child between calls: Start writes the scenario and hands over to StartFile,
// which forks and waits for the port line, while Stop and the destructor go through Signal, which
// reaps the child. Run, RunInterrupted and RunOnTerminal end in RunCapturing, which blocks until
// its child is gone. Exchange builds on ExchangeRaw and Frame to talk to a port directly. Start or
// StartFile must have succeeded before Port gives a usable name.
double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int DecodeStatus(int raw)
{
    if (WIFEXITED(raw))
    {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw))
    {
        // Signal 11 gives 139. A program that itself exits with 139 gives the same number, so the
        // two cannot be told apart afterwards.
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

namespace
{
// The result points into the strings of program and args, so both must outlive it unchanged; the
// callers keep them in place until execv. The null pointer at the end is what execv stops at.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
    {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

void RemoveTree(const std::string& dir)
{
    // A Sim that was never started has no folder, and its destructor comes here all the same.
    if (dir.empty())
    {
        return;
    }
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0)
    {
        // A left-over temporary folder does no harm to the tests.
    }
}
} // namespace

std::string ProgramPath(const std::string& name)
{
    static const struct
    {
        const char* name;
        const char* dir;
    } kPrograms[] = {
        {"VORA", "tool"}, {"VORAUpdater", "updater"}, {"VORAsim", "sim"}, {"VORAtop", "top"}};
    for (const auto& program : kPrograms)
    {
        if (name == program.name)
        {
            return std::string(E2E_BINARY_DIR) + "/" + program.dir + "/" + name;
        }
    }
    // A name outside the table comes back unchanged, so a full path can be given too. execv does
    // not search PATH for it.
    return name;
}

std::string ScenarioPath(const std::string& name)
{
    return std::string(E2E_SOURCE_DIR) + "/sim/scenarios/" + name;
}

Sim::Sim() : pid(-1), status(-1) {}

Sim::~Sim()
{
    Stop();
    RemoveTree(dir);
}

bool Sim::Start(const std::string& scenarioText, const std::vector<std::string>& extraArgs)
{
    // A restarted Sim keeps its folder. It is made here already, before StartFile would do it,
    // because the scenario text needs a place first.
    if (dir.empty())
    {
        char pattern[] = "/tmp/vora-e2e-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
        {
            return false;
        }
        dir = pattern;
    }
    std::string path = dir + "/scenario.scn";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the child is started.
    std::ofstream(path) << scenarioText;
    return StartFile(path, extraArgs);
}

bool Sim::StartFile(const std::string& scenarioPath, const std::vector<std::string>& extraArgs)
{
    // One Sim runs at most one child: an earlier one is ended and reaped before its pid is
    // overwritten below.
    Stop();
    if (dir.empty())
    {
        char pattern[] = "/tmp/vora-e2e-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
        {
            return false;
        }
        dir = pattern;
    }
    // The result is not looked at, since on a restart the folder is already there.
    mkdir((dir + "/images").c_str(), 0755);
    std::vector<std::string> args{"--trace",        dir + "/trace.log", "--can-log",
                                  dir + "/can.log", "--images",         dir + "/images"};
    // The extra options follow the fixed ones and the scenario path comes last.
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!scenarioPath.empty())
    {
        args.push_back(scenarioPath);
    }
    std::string program = ProgramPath("VORAsim");
    std::vector<char*> argv = Argv(program, args);

    int out[2];
    if (pipe(out) != 0)
    {
        return false;
    }
    std::string errPath = dir + "/stderr.log";
    pid = fork();
    if (pid == 0)
    {
        int devnull = open("/dev/null", O_RDONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the test process, and 127 is what a shell reports
        // for a command not found.
        _exit(127);
    }
    // Without this the parent would hold a write end itself, and a child that dies early would not
    // show as end of file below but cost the full ten seconds.
    close(out[1]);
    if (pid < 0)
    {
        close(out[0]);
        return false;
    }
    // The first line is the port; the pipe then stays open until it exits.
    std::string line;
    double deadline = Now() + 10.0;
    // The line may come in pieces, so they are collected until a line end is seen. The poll of 100
    // ms keeps the deadline checked while nothing arrives.
    while (line.find('\n') == std::string::npos && Now() < deadline)
    {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) > 0)
        {
            char buffer[256];
            ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0)
            {
                break;
            }
            line.append(buffer, static_cast<size_t>(got));
        }
    }
    close(out[0]);
    size_t end = line.find('\n');
    // Covers a time-out, a child that ended early and a first line that is no pseudo-terminal.
    // Stop then reaps the child, so a failed start leaves no process behind.
    if (end == std::string::npos || line.compare(0, 9, "/dev/pts/") != 0)
    {
        Stop();
        return false;
    }
    port = line.substr(0, end);
    return true;
}

const std::string& Sim::Port() const
{
    return port;
}

std::string Sim::Trace() const
{
    return ReadFile(dir + "/trace.log");
}

std::string Sim::CanLog() const
{
    return ReadFile(dir + "/can.log");
}

std::string Sim::XsdoReport() const
{
    return ReadFile(dir + "/xsdo.txt");
}

std::string Sim::Errors() const
{
    return ReadFile(dir + "/stderr.log");
}

std::string Sim::ImageFile(int program) const
{
    return dir + "/images/program" + std::to_string(program) + ".bin";
}

std::string Sim::TempDir() const
{
    return dir;
}

int Sim::Stop()
{
    return Signal(SIGTERM);
}

// Also works for a child that has already ended by itself: it stays unreaped until here, so
// waitpid still gives its real status. Before the first start the result is -1.
int Sim::Signal(int signalNumber)
{
    if (pid > 0)
    {
        kill(pid, signalNumber);
        int raw = 0;
        double deadline = Now() + 5.0;
        pid_t done = 0;
        // Looks every 2 ms for up to 5 s, so a child that ends promptly costs little time and one
        // that ignores the signal cannot block the test.
        while ((done = waitpid(pid, &raw, WNOHANG)) == 0 && Now() < deadline)
        {
            usleep(2000);
        }
        if (done == 0)
        {
            // SIGKILL cannot be caught or ignored, so the wait may block now. The status then
            // becomes 128 + 9 = 137.
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
        }
        status = DecodeStatus(raw);
        // Makes a further call return the remembered status instead of signalling a pid the system
        // may have given to another process.
        pid = -1;
    }
    return status;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
              int interruptAfterMs)
{
    std::vector<int> interrupts;
    // A negative time leaves the list empty, so no SIGINT is sent.
    if (interruptAfterMs >= 0)
    {
        interrupts.push_back(interruptAfterMs);
    }
    return RunInterrupted(program, args, timeoutSeconds, interrupts);
}

namespace
{
// Runs the program with its standard error on a pipe and its standard
// output on a pipe, or on the pseudo-terminal whose other side is given
// (terminalFd >= 0, the side the child gets).
RunResult RunCapturing(const std::string& program, const std::vector<std::string>& args,
                       int timeoutSeconds, const std::vector<int>& interruptsAtMs, int masterFd,
                       int terminalFd)
{
    // The result for a run that could not be started; -1 is no exit status a program can give.
    RunResult result{"", "", -1, false, 0.0, 0.0};
    // This function owns the two descriptors it is given: they are closed on each path, also when
    // it fails. With -1 for both, pipe fills the array instead.
    int out[2] = {masterFd, terminalFd};
    int err[2];
    if (terminalFd < 0 && pipe(out) != 0)
    {
        return result;
    }
    if (pipe(err) != 0)
    {
        close(out[0]);
        close(out[1]);
        return result;
    }
    std::vector<char*> argv = Argv(program, args);
    double start = Now();
    pid_t child = fork();
    if (child == 0)
    {
        // stdin closed, as the programs see it from a script.
        close(0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The child must be the one holder of the write sides. If the parent kept them open, the reads
    // would never report an end and the loop would run into the time-out.
    close(out[1]);
    close(err[1]);
    if (child < 0)
    {
        close(out[0]);
        close(err[0]);
        return result;
    }
    size_t interrupts = 0;
    bool outOpen = true;
    bool errOpen = true;
    // Goes on until both streams have ended, not until the child exits, so output written just
    // before the exit is still collected.
    while (outOpen || errOpen)
    {
        double elapsed = Now() - start;
        // With {500, 1500} the first pass at or after 500 ms sends one SIGINT and moves on to
        // 1500. The 10 ms poll below bounds how late a signal goes out on a quiet run.
        if (interrupts < interruptsAtMs.size() && elapsed * 1000.0 >= interruptsAtMs[interrupts])
        {
            kill(child, SIGINT);
            ++interrupts;
        }
        // The limit is stretched by the emulation factor, the interrupt times are not.
        if (elapsed >= timeoutSeconds * EmulatedTimeFactor())
        {
            kill(child, SIGKILL);
            result.timedOut = true;
            break;
        }
        // poll skips an entry whose descriptor is -1, so a stream that has ended no longer wakes
        // the loop.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, 10) <= 0)
        {
            continue;
        }
        for (int i = 0; i < 2; ++i)
        {
            // A hang-up can be reported while data is still buffered, so it leads to a read as
            // well; the stream counts as ended only when read gives nothing more.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            {
                char buffer[4096];
                ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0)
                {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
                }
                else
                {
                    // A pseudo-terminal ends with EIO once the child's side
                    // is closed, a pipe with 0.
                    (i == 0 ? outOpen : errOpen) = false;
                }
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int raw = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    // wait4 reports the usage of this one child, where getrusage would add up all children reaped
    // so far.
    wait4(child, &raw, 0, &usage);
    result.status = DecodeStatus(raw);
    result.seconds = Now() - start;
    // Seconds and microseconds are summed apart: 0.7 s user and 0.6 s system time give 0 + 1300000
    // / 1e6 = 1.3.
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}
} // namespace

RunResult RunInterrupted(const std::string& program, const std::vector<std::string>& args,
                         int timeoutSeconds, const std::vector<int>& interruptsAtMs)
{
    return RunCapturing(program, args, timeoutSeconds, interruptsAtMs, -1, -1);
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        int timeoutSeconds, unsigned short columns, unsigned short rows)
{
    RunResult failed{"", "", -1, false, 0.0, 0.0};
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
    {
        return failed;
    }
    // The other side can be opened only after grantpt and unlockpt, in this order. O_NOCTTY keeps
    // it from becoming the controlling terminal of the test process.
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    int terminal = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (terminal < 0)
    {
        close(master);
        return failed;
    }
    // The terminal's settings stay those of a new one (line ends out as
    // CR LF); only its size is set.
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    // Set before the program starts, so it finds this size when it first asks.
    ioctl(terminal, TIOCSWINSZ, &size);
    // Both descriptors pass to RunCapturing, which closes them.
    return RunCapturing(program, args, timeoutSeconds, {}, master, terminal);
}

std::string TerminalText(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    const std::string eraseToEnd = "\x1b[K";
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        std::string& line = lines.back();
        const char c = bytes[i];
        if (c == '\r')
        {
            column = 0;
        }
        else if (c == '\n')
        {
            // The column stays, as on a real terminal: a bare line feed after "ab" puts the next
            // character in column 2 with two spaces before it. After CR LF the column is already
            // 0.
            lines.emplace_back();
        }
        else if (bytes.compare(i, eraseToEnd.size(), eraseToEnd) == 0)
        {
            // Cuts the line at the cursor: "abc\r", the erase sequence and "x" leave "x", while
            // "abc\rx" without it leaves "xbc". The loop's own step takes the last byte of the
            // sequence.
            line.resize(std::min(line.size(), column));
            i += eraseToEnd.size() - 1;
        }
        else
        {
            if (line.size() <= column)
            {
                line.resize(column + 1, ' ');
            }
            line[column++] = c;
        }
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        text += lines[i];
        if (i + 1 < lines.size())
        {
            text += '\n';
        }
    }
    return text;
}

std::string DropNoticeLine(const std::string& out)
{
    // Each program's banner with the notice line that must follow it.
    static const struct
    {
        const char* banner;
        const char* notice;
    } kNotices[] = {
        {"VORA version ", "Network tool for the VORA CANopen adapter on a serial port\n"},
        {"VORAUpdater version ",
         "Firmware and configuration updater for the VORA CANopen adapter\n"},
    };
    const size_t first = out.find('\n');
    if (first == std::string::npos)
    {
        return out;
    }
    for (const auto& program : kNotices)
    {
        const std::string notice = program.notice;
        // The notice includes its line end, so a longer second line that merely begins with it
        // does not match.
        if (out.compare(0, strlen(program.banner), program.banner) == 0 &&
            out.compare(first + 1, notice.size(), notice) == 0)
        {
            return out.substr(0, first + 1) + out.substr(first + 1 + notice.size());
        }
    }
    // Left in place, the line that is not the notice makes the comparison fail.
    return out;
}

std::vector<unsigned char> Frame(const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> frame;
    frame.reserve(payload.size() + 4);
    frame.push_back(0x11);
    // The length is a single byte, so a payload may have at most 255 bytes.
    frame.push_back(static_cast<unsigned char>(payload.size()));
    for (unsigned char byte : payload)
    {
        frame.push_back(byte);
    }
    // The CRC covers length and payload but not the leading 0x11, and goes out low byte first.
    // Exchange checks it the same way.
    uint16_t crc = CRC::Compute(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    return frame;
}

bool ExchangeRaw(const std::string& port, const std::vector<std::vector<unsigned char>>& requests,
                 std::vector<unsigned char>* bytes, int waitMs)
{
    bytes->clear();
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
    {
        return false;
    }
    termios tio;
    if (tcgetattr(fd, &tio) == 0)
    {
        // In the default mode the terminal would hold input back until a line end, translate bytes
        // and take 0x11 for flow control.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    for (const std::vector<unsigned char>& payload : requests)
    {
        std::vector<unsigned char> frame = Frame(payload);
        if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        {
            close(fd);
            return false;
        }
    }
    // The time starts after the last request was written and is waited out in full unless the
    // other side hangs up, so a late or surplus answer is seen too.
    double deadline = Now() + waitMs / 1000.0;
    while (Now() < deadline)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0)
        {
            unsigned char buffer[512];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0)
            {
                bytes->insert(bytes->end(), buffer, buffer + got);
            }
            else if (got == 0 || (got < 0 && errno != EAGAIN))
            {
                break; // the other side hung up
            }
        }
    }
    close(fd);
    return true;
}

bool Exchange(const std::string& port, const std::vector<std::vector<unsigned char>>& requests,
              std::vector<std::vector<unsigned char>>* packets, int waitMs)
{
    packets->clear();
    std::vector<unsigned char> bytes;
    if (!ExchangeRaw(port, requests, &bytes, waitMs))
    {
        return false;
    }
    // Unframe what came; frames with a bad CRC are left out.
    for (size_t i = 0; i + 4 <= bytes.size();)
    {
        size_t length = bytes[i + 1];
        if (bytes[i] != 0x11 || i + 4 + length > bytes.size())
        {
            // Moves on by one byte, not by the claimed length, so a stray 0x11 in noise cannot
            // swallow a real frame behind it.
            ++i;
            continue;
        }
        uint16_t crc = CRC::Compute(&bytes[i + 1], length + 1);
        if ((crc & 0xFF) == bytes[i + 2 + length] && (crc >> 8) == bytes[i + 3 + length])
        {
            packets->emplace_back(bytes.begin() + static_cast<long>(i + 2),
                                  bytes.begin() + static_cast<long>(i + 2 + length));
            i += 4 + length;
        }
        else
        {
            ++i;
        }
    }
    return true;
}

std::vector<std::string> TracePayloads(const std::string& trace, const std::string& direction,
                                       char type)
{
    std::vector<std::string> payloads;
    std::istringstream lines(trace);
    std::string line;
    const std::string key = " " + direction + " " + std::string(1, type) + " ";
    while (std::getline(lines, line))
    {
        // A packet without payload ends in " |" with no space after the bar, so it is not found
        // here and adds no entry.
        size_t bar = line.find(" | ");
        if (line.find(key) != std::string::npos && bar != std::string::npos)
        {
            payloads.push_back(line.substr(bar + 3));
        }
    }
    return payloads;
}
} // namespace e2e
