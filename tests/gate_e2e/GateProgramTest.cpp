// SPDX-License-Identifier: Apache-2.0
// VORAgate as a program: what it prints from start to end, where it serves,
// how it treats the socket of another gateway and a stale one, its limits
// on clients, signals and a lost device. Each test runs the real gateway
// against the simulator and checks its output, errors and exit status with
// the one end-to-end check.
#include "tests/gate_e2e/GateHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace
{
const char kDevice[] = "device node-id 0x7F\n"
                       "node 2 status 0x05\n"
                       "node 2 entry 0x1017 0 u16 1000\n";

std::string Head(const std::string& port)
{
    return gate_e2e::StartLines(port);
}

std::string Served(const std::string& port, const std::string& socketPath)
{
    return gate_e2e::ServedLines(port, socketPath);
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

class GateProgram : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sim.Start(kDevice)); }

    e2e::Sim sim;
    gate_e2e::Gateway gate;
};

// ---- start and stop ---------------------------------------------------------

// Each stop signal (a hang-up too) ends the service the same way: the
// socket goes, the port is given back, status 0.
TEST_F(GateProgram, EachStopSignalRemovesTheSocketAndEndsWithZero)
{
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signalNumber);
        ASSERT_TRUE(gate.Start(sim.Port()));
        gate_e2e::Client client;
        ASSERT_TRUE(client.Connect(gate.SocketPath()));
        EXPECT_EQ(client.Ask("[1] 2 r 0x1017 0 u16"), "[1] 1000\r\n");
        const e2e::RunResult run = gate.Stop(signalNumber);
        EXPECT_TRUE(e2e::Matches(run, {Served(sim.Port(), gate.SocketPath()), "", 0}, sim.Port()));
        EXPECT_FALSE(Exists(gate.SocketPath()));
        EXPECT_TRUE(client.Closed());
    }
}

// The socket is for the port's users only: owner and group, the port's
// group.
TEST_F(GateProgram, TheSocketIsOpenToOwnerAndGroupOnly)
{
    ASSERT_TRUE(gate.Start(sim.Port()));
    struct stat socketInfo;
    struct stat portInfo;
    ASSERT_EQ(stat(gate.SocketPath().c_str(), &socketInfo), 0);
    ASSERT_EQ(stat(sim.Port().c_str(), &portInfo), 0);
    EXPECT_TRUE(S_ISSOCK(socketInfo.st_mode));
    EXPECT_EQ(socketInfo.st_mode & 0777, 0660u);
    EXPECT_EQ(socketInfo.st_gid, portInfo.st_gid);
}

// ---- the socket's place -------------------------------------------------------

TEST_F(GateProgram, ALiveGatewaysSocketIsNotTakenOver)
{
    ASSERT_TRUE(gate.Start(sim.Port()));
    e2e::Sim second;
    ASSERT_TRUE(second.Start(kDevice));
    gate_e2e::Gateway intruder;
    EXPECT_FALSE(intruder.Start(second.Port(), {"--socket", gate.SocketPath()}));
    const e2e::RunResult run = intruder.Wait(10);
    EXPECT_TRUE(e2e::Matches(
        run,
        {Head(second.Port()) + "Disconnected from " + second.Port() + "\n",
         "ERROR: Cannot serve on " + gate.SocketPath() + ": another gateway is serving there\n", 1},
        second.Port()));
    // The first one still serves.
    gate_e2e::Client client;
    ASSERT_TRUE(client.Connect(gate.SocketPath()));
    EXPECT_EQ(client.Ask("2 r 0x1017 0 u16"), "1000\r\n");
}

TEST_F(GateProgram, AStaleSocketIsReplacedAndAFileIsLeftAlone)
{
    const std::string stale = sim.TempDir() + "/stale.sock";
    // A socket nobody listens on any more.
    const int left = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    ASSERT_EQ(bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(left);
    ASSERT_TRUE(gate.Start(sim.Port(), {"--socket", stale}));
    gate_e2e::Client client;
    ASSERT_TRUE(client.Connect(stale));
    EXPECT_EQ(client.Ask("2 r 0x1017 0 u16"), "1000\r\n");
    EXPECT_TRUE(e2e::Matches(gate.Stop(), {Served(sim.Port(), stale), "", 0}, sim.Port()));

    const std::string file = sim.TempDir() + "/file.sock";
    close(open(file.c_str(), O_WRONLY | O_CREAT, 0644));
    EXPECT_FALSE(gate.Start(sim.Port(), {"--socket", file}));
    EXPECT_TRUE(
        e2e::Matches(gate.Wait(10),
                     {Head(sim.Port()) + "Disconnected from " + sim.Port() + "\n",
                      "ERROR: Cannot serve on " + file + ": it exists and is no socket\n", 1},
                     sim.Port()));
    EXPECT_TRUE(Exists(file));
}

// ---- clients -------------------------------------------------------------------

TEST_F(GateProgram, ClientsBeyondTheLimitAreRefusedWithALine)
{
    ASSERT_TRUE(gate.Start(sim.Port(), {"--max-clients", "2"}));
    gate_e2e::Client first, second, third;
    ASSERT_TRUE(first.Connect(gate.SocketPath()));
    ASSERT_TRUE(second.Connect(gate.SocketPath()));
    EXPECT_EQ(first.Ask("2 r 0x1017 0 u16"), "1000\r\n");
    EXPECT_EQ(second.Ask("2 r 0x1017 0 u16"), "1000\r\n");
    ASSERT_TRUE(third.Connect(gate.SocketPath()));
    EXPECT_EQ(third.Receive(), "ERROR:102 #Too many clients: the gateway serves 2 at once\r\n");
    EXPECT_TRUE(third.Closed());
    // A place that comes free is taken again, once the gateway has seen
    // the client go (its next turn).
    first.Close();
    std::string answer;
    for (int attempt = 0; attempt < 100 && answer != "1000\r\n"; ++attempt)
    {
        gate_e2e::Client later;
        ASSERT_TRUE(later.Connect(gate.SocketPath()));
        answer = later.Ask("2 r 0x1017 0 u16");
        if (answer != "1000\r\n")
        {
            usleep(20000);
        }
    }
    EXPECT_EQ(answer, "1000\r\n");
}

TEST_F(GateProgram, TcpServesOnLoopbackBesideTheSocket)
{
    const int port = 20000 + getpid() % 20000;
    ASSERT_TRUE(gate.Start(sim.Port(), {"--tcp", std::to_string(port)}));
    gate_e2e::Client client;
    ASSERT_TRUE(client.ConnectTcp("127.0.0.1", port));
    EXPECT_EQ(client.Ask("[5] 2 r 0x1017 0 u16"), "[5] 1000\r\n");
    EXPECT_TRUE(e2e::Matches(gate.Stop(),
                             {Head(sim.Port()) + gate.SocketPath() + "\nTCP " +
                                  std::to_string(port) + "\nDisconnected from " + sim.Port() + "\n",
                              "", 0},
                             sim.Port()));
}

// With --stdio the answers own standard output; the program's lines go to
// standard error, and the end of the input ends the run.
TEST_F(GateProgram, StdioServesOneClientAndEndsWithItsInput)
{
    const e2e::RunResult run =
        e2e::Run("/bin/sh", {"-c", "printf '[1] 2 r 0x1017 0 u16\\n[2] 2 w 0x1017 0 u16 250\\n"
                                   "[3] 2 r 0x1017 0 u16' | '" +
                                       gate_e2e::GatePath() + "' -p " + sim.Port() + " --stdio"});
    EXPECT_TRUE(e2e::Matches(run,
                             {"[1] 1000\r\n[2] OK\r\n[3] 250\r\n",
                              Head(sim.Port()) + "Disconnected from " + sim.Port() + "\n", 0},
                             sim.Port()));
}

// ---- refused command lines --------------------------------------------------------

TEST_F(GateProgram, RefusedCommandLinesSayWhy)
{
    const std::string socketPath = sim.TempDir() + "/refused.sock";
    // A refused TCP endpoint is found once the port is open and the socket
    // serves: the run has its start and end lines.
    const std::string opened =
        Head(sim.Port()) + socketPath + "\nDisconnected from " + sim.Port() + "\n";
    const struct
    {
        std::vector<std::string> args;
        bool afterStart;
        std::string err;
    } kCases[] = {
        {{"--max-clients", "0"}, false, "ERROR: --max-clients must be 1 to 1000, not 0\n"},
        {{"--max-clients", "1001"}, false, "ERROR: --max-clients must be 1 to 1000, not 1001\n"},
        {{"--stdio", "--tcp", "5000"},
         false,
         "ERROR: --stdio serves one client alone: leave out --socket and --tcp\n"},
        {{"--tcp", "70000"}, true, "ERROR: --tcp: '70000' is no port number (1 to 65535)\n"},
        {{"--tcp", "localhost:5000"}, true, "ERROR: --tcp: 'localhost' is no IPv4 address\n"},
        {{"--tcp", ":5000"}, true, "ERROR: --tcp: ':5000' is no [<address>:]<port>\n"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args{"-p", sim.Port()};
        if (c.afterStart)
        {
            args.insert(args.end(), {"--socket", socketPath});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const e2e::RunResult run = e2e::Run(gate_e2e::GatePath(), args, 10);
        EXPECT_TRUE(e2e::Matches(run, {c.afterStart ? opened : "", c.err, 1}, sim.Port()));
        EXPECT_FALSE(Exists(socketPath));
    }
}

// ---- a lost device ----------------------------------------------------------------

// The port hangs up while a client's read waits for its answer: the read
// gets its error, the loss is said, and the gateway ends with status 1 so
// that a service manager starts it again.
TEST(GateLostDevice, TheWaitingRequestGetsAnErrorAndTheGatewayEndsWithOne)
{
    e2e::Sim sim;
    // Request 1 is the gateway's own read of the node ID.
    ASSERT_TRUE(sim.Start(std::string(kDevice) + "link hangup after 2\n"));
    gate_e2e::Gateway gate;
    ASSERT_TRUE(gate.Start(sim.Port()));
    gate_e2e::Client client;
    ASSERT_TRUE(client.Connect(gate.SocketPath()));
    EXPECT_EQ(client.Ask("[9] 0x7F r 0x1000 0 u32"),
              "[9] ERROR:102 #Request not processed due to internal state\r\n");
    EXPECT_TRUE(client.Closed());
    // A read that waits when the pseudo-terminal's master closes fails with
    // EIO; one that comes a moment later finds the line hung up. Which one
    // the gateway meets depends on where it is at that moment.
    e2e::RunResult run = gate.Wait(10);
    const std::string hungUp = " (hung up)\n";
    const size_t at = run.err.find(hungUp);
    if (at != std::string::npos)
        run.err.replace(at, hungUp.size(), " (Input/output error)\n");
    EXPECT_TRUE(
        e2e::Matches(run,
                     {Served(sim.Port(), gate.SocketPath()),
                      "ERROR: Lost the connection to " + sim.Port() + " (Input/output error)\n", 1},
                     sim.Port()));
    EXPECT_FALSE(Exists(gate.SocketPath()));
}
} // namespace
