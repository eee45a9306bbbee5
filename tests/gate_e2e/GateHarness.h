// SPDX-License-Identifier: Apache-2.0
// The gateway under test: VORAgate started on a simulator's port and kept
// running while clients talk to it over its Unix socket or TCP, then
// stopped (or left to end) with its output, errors and exit status as a
// RunResult for e2e::Matches.
#ifndef VORA_TESTS_GATE_E2E_GATEHARNESS_H
#define VORA_TESTS_GATE_E2E_GATEHARNESS_H

#include "tests/e2e/E2eHarness.h"

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace gate_e2e
{
std::string GatePath();

class Gateway
{
public:
    Gateway();
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Starts VORAgate on the port with --socket in a folder of its own (when
    // args name no --socket or --stdio) and the extra arguments; true once
    // the socket takes connections.
    bool Start(const std::string& port, const std::vector<std::string>& args = {});
    const std::string& SocketPath() const;
    std::string Folder() const;
    // Sends the signal and waits for the end (killed after 10 s).
    e2e::RunResult Stop(int signalNumber = SIGTERM);
    // Waits for the gateway to end on its own.
    e2e::RunResult Wait(int timeoutSeconds);
    // The output so far.
    std::string Output() const;

private:
    e2e::RunResult Collect(int raw, bool timedOut);

    std::string dir;
    std::string socketPath;
    pid_t pid;
    // The gateway ended during Start, with this wait status.
    bool ended;
    int endStatus;
};

// One client connection. Answers end with CR LF; Receive counts them.
class Client
{
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connect(const std::string& socketPath);
    bool ConnectTcp(const std::string& address, int port);
    bool Send(const std::string& bytes);
    // What comes until count answers are in, the connection ends or the
    // time is over.
    std::string Receive(int count = 1, int timeoutMs = 10000);
    // Sends the line with LF and returns its answer.
    std::string Ask(const std::string& line, int timeoutMs = 10000);
    // Closes the sending half only: the answers still come.
    void ShutdownSending();
    void Close();
    // True when the gateway has closed the connection (within the time).
    bool Closed(int timeoutMs = 2000);
    int Descriptor() const;

private:
    int fd;
    std::string pending;
};
// A simulator with the scenario, the gateway on its port and one client
// connected: the start of every conversation.
struct Conversation
{
    bool Begin(const std::string& scenario, const std::vector<std::string>& args = {});
    e2e::Sim sim;
    Gateway gate;
    Client client;
};

// Stops the conversation's gateway: it printed only its own lines
// (ServedLines) and ended with status 0. A gateway stopped before gives that
// run again.
::testing::AssertionResult Stopped(Conversation& talk);

// The CAN log lines of the identifier ("605"), without their time stamps:
// "605#4000200000000000".
std::vector<std::string> CanFrames(const std::string& canLog, const std::string& identifier);

// The host's SDO client requests of the packet trace in words, those that
// begin with the prefix ("initiate", "abort"): "initiate-upload
// [0x1000,0x00]".
std::vector<std::string> SdoRequests(const std::string& trace, const std::string& prefix);

// What the gateway prints first on the port: the banner and the connection.
std::string StartLines(const std::string& port);
// All it prints in a run that served the socket and ended as it should.
std::string ServedLines(const std::string& port, const std::string& socketPath);

// Hex digits as a read of type hex shows them: pairs separated by a space.
std::string SpacedHex(const std::string& hex);

// Waits until the packet trace holds at least count such requests (the
// simulator writes it as the packets come); false when the time is over.
bool AwaitSdoRequests(const e2e::Sim& sim, const std::string& prefix, size_t count,
                      int timeoutMs = 5000);

// A byte pattern of the length, different for each seed.
std::string PatternHex(size_t length, unsigned seed);
} // namespace gate_e2e

#endif
