// SPDX-License-Identifier: Apache-2.0
// End-to-end harness: starts VORAsim on its own pseudo-terminal and runs the
// real programs against it, capturing their output separately. Each Sim has
// its own temporary folder, so tests can run in parallel.
#ifndef VORA_TESTS_E2E_E2EHARNESS_H
#define VORA_TESTS_E2E_E2EHARNESS_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e
{
// Seconds on the monotonic clock, for deadlines.
double Now();
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// A wait status as a shell shows it: the exit status, 128 + the signal
// number for a killed program, -1 for anything else.
int DecodeStatus(int raw);

// "VORA", "VORAUpdater", "VORAsim" in this build tree.
std::string ProgramPath(const std::string& name);
// A file of sim/scenarios/ by name ("default.scn").
std::string ScenarioPath(const std::string& name);

struct RunResult
{
    std::string out;
    std::string err;
    int status;    // exit status, or 128 + signal number
    bool timedOut; // killed after the time-out
    double seconds;
    double cpuSeconds; // user + system time of the program (wait4)
};

// What a run must give: its standard output, standard error and exit status.
struct Expected
{
    std::string out;
    std::string err;
    int status;
};

// The text the port name is masked with by Matches.
extern const char* const kPortMask;

// The one end-to-end check: the run's standard output, standard error and
// exit status equal the expected ones exactly. With a port given, every
// occurrence of it is replaced by kPortMask on both sides first, so the
// expected texts may name the Sim's port or "<port>" alike; nothing else is
// masked. A run that timed out fails; an empty output where text was expected
// fails and says so. The failure message shows both sides of each stream that
// differs and its first differing line.
::testing::AssertionResult Matches(const RunResult& run, const Expected& expected,
                                   const std::string& port = std::string());

class Sim
{
public:
    Sim();
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Starts VORAsim with the scenario text (written to a temporary file) and
    // extra options; waits for the port line. The packet trace, the CAN log
    // and the image folder are set up in the temporary folder. StartFile with
    // an empty path gives VORAsim no scenario file: it serves its built-in
    // default scenario, or with "--empty" the bare device.
    bool Start(const std::string& scenarioText, const std::vector<std::string>& extraArgs = {});
    bool StartFile(const std::string& scenarioPath, const std::vector<std::string>& extraArgs = {});
    const std::string& Port() const;
    // The packet trace so far (one line per packet, see sim/SimTrace.h).
    std::string Trace() const;
    // The CAN bus log so far (candump -L lines).
    std::string CanLog() const;
    // The outcome of the device's own SDO requests (xsdo.* lines): one line
    // per transfer and answer; complete once a program has disconnected, or
    // after Stop().
    std::string XsdoReport() const;
    // Path of the programmed image of program 1 or 2.
    std::string ImageFile(int program) const;
    std::string TempDir() const;
    // What VORAsim wrote to standard error so far.
    std::string Errors() const;
    // SIGTERM and wait; the destructor stops too. Returns the exit status
    // (128 + the signal number when it was killed).
    int Stop();
    // Sends the signal and waits for the end, as Stop does.
    int Signal(int signalNumber);

private:
    std::string dir;
    std::string port;
    pid_t pid;
    int status;
};

// Runs a program with arguments, stdin closed, capturing stdout and stderr
// separately; kills it after timeoutSeconds. With interruptAfterMs >= 0,
// sends SIGINT after that many milliseconds (for the unlimited monitor).
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              int timeoutSeconds = 60, int interruptAfterMs = -1);
// The same with one SIGINT at each of the given times (milliseconds after the
// start, in increasing order).
RunResult RunInterrupted(const std::string& program, const std::vector<std::string>& args,
                         int timeoutSeconds, const std::vector<int>& interruptsAtMs);

// Runs a program as Run does, but with a new pseudo-terminal of the given
// size as its standard output (standard error stays a pipe). `out` holds
// the bytes the terminal passed on, its own line-end translation included
// (CR LF for every line end), as a terminal emulator would get them.
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        int timeoutSeconds = 60, unsigned short columns = 80,
                        unsigned short rows = 24);
// The text a terminal of unlimited width shows for those bytes: a carriage
// return goes back to the start of the line, "ESC [ K" erases to its end;
// lines end with '\n' as in the output of a run without a terminal.
std::string TerminalText(const std::string& bytes);

// Removes the notice line after the banner, when the second line is the
// notice of the program the banner names; otherwise the output is returned
// as it is, so that the comparison shows the line that is not the notice.
std::string DropNoticeLine(const std::string& out);

// Lines of the packet trace whose direction and type match, e.g. ("H>D",
// 'W'); each as the payload bytes in hex after the bar ("57 0A 5F ...").
std::vector<std::string> TracePayloads(const std::string& trace, const std::string& direction,
                                       char type);

// A bare link client for tests of the simulator itself: opens the port,
// sends each payload framed with its CRC and collects the payloads of the
// device's packets that arrive within waitMs after the last one was sent.
bool Exchange(const std::string& port, const std::vector<std::vector<unsigned char>>& requests,
              std::vector<std::vector<unsigned char>>* packets, int waitMs = 200);
// The same with the bytes as they came off the port, unframed.
bool ExchangeRaw(const std::string& port, const std::vector<std::vector<unsigned char>>& requests,
                 std::vector<unsigned char>* bytes, int waitMs = 200);
// A payload framed as the host sends it (0x11, length, payload, CRC).
std::vector<unsigned char> Frame(const std::vector<unsigned char>& payload);
} // namespace e2e

#endif
