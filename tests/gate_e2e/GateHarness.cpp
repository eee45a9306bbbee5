// SPDX-License-Identifier: Apache-2.0
#include "tests/gate_e2e/GateHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace gate_e2e
{
namespace
{
using e2e::DecodeStatus;
using e2e::Now;
using e2e::ReadFile;

// Compares whole arguments, so "--socket" is found but "--socket=x" is not.
bool Named(const std::vector<std::string>& args, const char* option)
{
    for (const std::string& arg : args)
    {
        if (arg == option)
        {
            return true;
        }
    }
    return false;
}
} // namespace

std::string GatePath()
{
    return GATE_PROGRAM;
}

// A pid of -1 means there is no child to signal or to wait for.
Gateway::Gateway() : dir(), socketPath(), pid(-1), ended(false), endStatus(0) {}

Gateway::~Gateway()
{
    if (pid > 0)
    {
        // Wait, called from Stop, also reaps the child, so it is gone before its folder is
        // removed.
        Stop(SIGKILL);
    }
    if (!dir.empty())
    {
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0)
        {
            // A left-over temporary folder does no harm.
        }
    }
}

const std::string& Gateway::SocketPath() const
{
    return socketPath;
}

std::string Gateway::Folder() const
{
    return dir;
}

std::string Gateway::Output() const
{
    return ReadFile(dir + "/out.log");
}

bool Gateway::Start(const std::string& port, const std::vector<std::string>& args)
{
    // The folder is made once and kept, so a second Start reuses the same default socket path and
    // log files.
    if (dir.empty())
    {
        // mkdtemp fills in the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/vora-gate-e2e-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
        {
            return false;
        }
        dir = pattern;
    }
    std::vector<std::string> all{"-p", port};
    if (!Named(args, "--socket") && !Named(args, "--stdio"))
    {
        socketPath = dir + "/gate.sock";
        all.push_back("--socket");
        all.push_back(socketPath);
    }
    for (size_t i = 0; i < args.size(); ++i)
    {
        // Remembers the caller's path for SocketPath and the ready check below. The option and its
        // value are both still passed on, the value in the next round.
        if (args[i] == "--socket" && i + 1 < args.size())
        {
            socketPath = args[i + 1];
        }
        all.push_back(args[i]);
    }
    const std::string program = GatePath();
    // The pointers lead into program and all, so neither may change until execv has run. Building
    // the list before fork leaves the child nothing to allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : all)
    {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const std::string outPath = dir + "/out.log";
    const std::string errPath = dir + "/err.log";
    // A run before in the same folder must not look like this one's start.
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    pid = fork();
    if (pid == 0)
    {
        // Standard input is at its end at once, so the gateway cannot read from the test's
        // terminal.
        const int devnull = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(127);
    }
    if (pid < 0)
    {
        return false;
    }
    // Ready once the path line is out (the socket listens before it).
    const double deadline = Now() + 10.0;
    while (Now() < deadline)
    {
        // The line feed makes sure the path was written to its end. An empty path is ruled out
        // first, as the search would then be for a bare line feed, which the first line printed
        // would satisfy.
        if (!socketPath.empty() && Output().find(socketPath + "\n") != std::string::npos)
        {
            return true;
        }
        int raw = 0;
        // This call reaps the child, and a wait status can be fetched only once, so it is kept for
        // Wait to report.
        if (waitpid(pid, &raw, WNOHANG) == pid)
        {
            pid = -1;
            ended = true;
            endStatus = raw;
            return false;
        }
        usleep(5000);
    }
    // The child is still running here and pid is kept, so Stop or the destructor can end it.
    return false;
}

// Reads the logs from the files, so they are complete only once the child has ended. Nothing is
// timed here, hence the two 0.0 values.
e2e::RunResult Gateway::Collect(int raw, bool timedOut)
{
    e2e::RunResult result{ReadFile(dir + "/out.log"),
                          ReadFile(dir + "/err.log"),
                          DecodeStatus(raw),
                          timedOut,
                          0.0,
                          0.0};
    return result;
}

e2e::RunResult Gateway::Wait(int timeoutSeconds)
{
    // The child was already reaped in Start, so its stored status is used, and handed out once.
    if (ended)
    {
        ended = false;
        return Collect(endStatus, false);
    }
    int raw = 0;
    bool timedOut = false;
    const double deadline = Now() + timeoutSeconds;
    pid_t done = 0;
    // waitpid gives 0 while the child runs. It is asked before the clock is read, so an end right
    // at the deadline still counts as an end.
    while (pid > 0 && (done = waitpid(pid, &raw, WNOHANG)) == 0 && Now() < deadline)
    {
        usleep(2000);
    }
    if (pid > 0 && done == 0)
    {
        timedOut = true;
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait without a time limit comes back, and it fetches
        // the status of the kill.
        waitpid(pid, &raw, 0);
    }
    // The number may be given to another process once the child is reaped, so it must not be
    // signalled again.
    pid = -1;
    return Collect(raw, timedOut);
}

// Without a running child no signal is sent, and Wait still delivers the result, such as that of a
// failed Start.
e2e::RunResult Gateway::Stop(int signalNumber)
{
    if (pid > 0)
    {
        kill(pid, signalNumber);
    }
    return Wait(10);
}

Client::Client() : fd(-1), pending() {}

Client::~Client()
{
    Close();
}

int Client::Descriptor() const
{
    return fd;
}

bool Client::Connect(const std::string& socketPath)
{
    // Drops an earlier connection and its unread bytes, so one Client can connect again and again.
    Close();
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool Client::ConnectTcp(const std::string& host, int port)
{
    Close();
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Takes dotted IPv4 text only; host names are not looked up.
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool Client::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size())
    {
        // send may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns
        // a closed peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return fd >= 0;
}

// Bytes beyond the wanted answers stay in pending for the next call. With "1000\r\n[2] O" pending
// and a count of 1, it returns "1000\r\n" and keeps "[2] O".
std::string Client::Receive(int count, int timeoutMs)
{
    const double deadline = Now() + timeoutMs / 1000.0;
    std::string got;
    int answers = 0;
    for (;;)
    {
        // Whole answers only, in the order they came.
        size_t end = 0;
        while (answers < count && (end = pending.find("\r\n")) != std::string::npos)
        {
            got += pending.substr(0, end + 2);
            pending.erase(0, end + 2);
            ++answers;
        }
        const double left = deadline - Now();
        if (answers >= count || left <= 0 || fd < 0)
        {
            return got;
        }
        pollfd wait{fd, POLLIN, 0};
        // Adding 1 rounds up: with 0.4 ms left the cast gives 0, and poll would return at once and
        // make the loop spin.
        if (poll(&wait, 1, static_cast<int>(left * 1000) + 1) <= 0)
        {
            continue;
        }
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
        {
            // The connection ended, so an unfinished answer is returned too and the test can see
            // it.
            return got + pending;
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Returns the oldest unread answer, so earlier answers must be received first. A failed send gives
// a text of its own, while a timeout gives an empty string.
std::string Client::Ask(const std::string& line, int timeoutMs)
{
    if (!Send(line + "\n"))
    {
        return "(not sent)";
    }
    return Receive(1, timeoutMs);
}

void Client::ShutdownSending()
{
    if (fd >= 0)
    {
        shutdown(fd, SHUT_WR);
    }
}

void Client::Close()
{
    if (fd >= 0)
    {
        close(fd);
        fd = -1;
    }
    // Bytes of the old connection must not be taken for answers on the next one.
    pending.clear();
}

bool Client::Closed(int timeoutMs)
{
    const double deadline = Now() + timeoutMs / 1000.0;
    while (fd >= 0 && Now() < deadline)
    {
        pollfd wait{fd, POLLIN, 0};
        // Short waits of 10 ms let the loop check the deadline often.
        if (poll(&wait, 1, 10) > 0)
        {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // Zero is the end of the stream, and a read error such as a reset counts as closed
            // too.
            if (n <= 0)
            {
                return true;
            }
            // Answers that arrive before the end are kept, so Receive can still return them.
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    return false;
}
bool Conversation::Begin(const std::string& scenario, const std::vector<std::string>& args)
{
    // The order matters: the gateway needs the simulator's port, and the client needs the socket
    // path that Start sets. The first failure skips the rest.
    return sim.Start(scenario) && gate.Start(sim.Port(), args) && client.Connect(gate.SocketPath());
}

::testing::AssertionResult Stopped(Conversation& talk)
{
    return e2e::Matches(talk.gate.Stop(),
                        {ServedLines(talk.sim.Port(), talk.gate.SocketPath()), "", 0},
                        talk.sim.Port());
}

std::vector<std::string> CanFrames(const std::string& canLog, const std::string& identifier)
{
    std::vector<std::string> frames;
    std::istringstream lines(canLog);
    std::string line;
    // The space and the "#" pin down the whole identifier: " 605#" does not match "1605#" or a 605
    // within the data.
    const std::string key = " " + identifier + "#";
    while (std::getline(lines, line))
    {
        const size_t at = line.find(key);
        if (at != std::string::npos)
        {
            frames.push_back(line.substr(at + 1));
        }
    }
    return frames;
}

std::vector<std::string> SdoRequests(const std::string& trace, const std::string& prefix)
{
    std::vector<std::string> requests;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t words = line.find(": " + prefix);
        const size_t bar = line.rfind(" |");
        if (line.find(" H>D C ") != std::string::npos && words != std::string::npos &&
            bar != std::string::npos && bar > words)
        {
            // Cuts out the words between ": " and the last " |". In ": abort z | 00" words is 0
            // and bar is 9, so 7 characters from position 2 give "abort z". The check that bar
            // lies after words keeps the unsigned length from wrapping.
            requests.push_back(line.substr(words + 2, bar - words - 2));
        }
    }
    return requests;
}

// Counts matching requests in the whole trace, not just new ones, so count has to include those
// already there.
bool AwaitSdoRequests(const e2e::Sim& sim, const std::string& prefix, size_t count, int timeoutMs)
{
    const double deadline = Now() + timeoutMs / 1000.0;
    while (SdoRequests(sim.Trace(), prefix).size() < count)
    {
        if (Now() > deadline)
        {
            return false;
        }
        usleep(2000);
    }
    return true;
}

std::string StartLines(const std::string& port)
{
    // Spelled out in full, so it has to change together with the gateway's banner, version or bit
    // rate.
    return "VORAgate version 1.00.0\n"
           "CANopen ASCII gateway for the VORA CANopen adapter on a serial port\n"
           "Connected to " +
           port + " at 921600 bps\n";
}

std::string ServedLines(const std::string& port, const std::string& socketPath)
{
    return StartLines(port) + socketPath + "\nDisconnected from " + port + "\n";
}

std::string SpacedHex(const std::string& hex)
{
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        // "0A0B0C" becomes "0A 0B 0C". With an odd number of digits the last one stands alone, as
        // substr stops at the end.
        text += (i ? " " : "") + hex.substr(i, 2);
    }
    return text;
}

// The length counts bytes, so the text has twice as many characters. Seed 1 gives 01, 20, 3F (1,
// 32, 63). As 31 is odd, the bytes repeat only after 256, and only the seed's low eight bits
// matter.
std::string PatternHex(size_t length, unsigned seed)
{
    std::string text;
    char part[3];
    for (size_t i = 0; i < length; ++i)
    {
        snprintf(part, sizeof part, "%02X", static_cast<unsigned>((i * 31 + seed) & 0xFF));
        text += part;
    }
    return text;
}
} // namespace gate_e2e
