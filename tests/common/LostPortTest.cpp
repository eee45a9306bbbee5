// SPDX-License-Identifier: Apache-2.0
// A port that goes away under the link, and the receiver's buffer: what was
// read before the loss still counts, the loss is said once when asked, and
// from then on nothing waits, spins or prints.
#include "PtyLink.h"
#include "common/SerialProtocol.h"
#include "tests/Emulation.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <string>

namespace
{
typedef ScriptedDevice Dev;

const Bytes kReadAnswer = Frame({'R', 0, 0, 0, 0, 0, 0x91, 0x01, 0x02, 0x00});

// A pseudo-terminal whose master closes fails a read that is already waiting
// with EIO; it is hung up then, and later reads return 0 with POLLHUP. Which
// of the two the link meets depends on where it is at that moment.
std::string OneReason(std::string reason)
{
    return reason == "hung up" ? "Input/output error" : reason;
}

double CpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

class LostPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(link.Connect(pty.path.c_str(), 921600));
    }

    // The link itself prints nothing when it notices the loss; the report
    // says it once.
    void ExpectLossReported(const std::string& printed, const char* reason = "Input/output error")
    {
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(link.ConnectionLost());
        EXPECT_EQ(OneReason(link.ConnectionLossReason()), reason);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(link.ReportConnectionLoss());
        EXPECT_TRUE(link.ReportConnectionLoss());
        std::string line = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line, "ERROR: Lost the connection to " + pty.path + " (" +
                            link.ConnectionLossReason() + ")\n");
    }

    unsigned long Read()
    {
        uint8_t data[4];
        unsigned long length = sizeof data;
        return link.ReadLocalOD(0x1000, 0, &length, data);
    }

    // After the loss: requests fail unsent, the receiver stays quiet, and
    // nothing more reaches standard error.
    void ExpectDeadLink()
    {
        EXPECT_TRUE(link.ConnectionLost());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Read(), 0x20000000u);
        _Packet packet;
        for (int i = 0; i < 5; ++i)
        {
            link.Process();
            EXPECT_FALSE(link.GetPacket(&packet));
            EXPECT_FALSE(link.ProcessWaiting());
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

    PtyPair pty;
    SerialProtocol link;
    Dev device{pty};
};

TEST_F(LostPort, HangUpDuringTheWaitEndsTheRequestAtOnce)
{
    device.Run({Dev::Expect(8), Dev::Send({0x11, 0x06, 'R'}), Dev::HangUp()});
    testing::internal::CaptureStderr();
    double start = Now();
    double cpu = CpuSeconds();
    EXPECT_EQ(Read(), 0x20000000u);
    // Far below the 6 s a silent device costs; and no spinning meanwhile.
    EXPECT_LT(Now() - start, 3.0);
    EXPECT_LT(CpuSeconds() - cpu, 0.5);
    ExpectLossReported(testing::internal::GetCapturedStderr());
    ExpectDeadLink();
}

TEST_F(LostPort, WriteToAHungUpLineLosesTheConnection)
{
    pty.CloseMaster();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(), 0x20000000u);
    ExpectLossReported(testing::internal::GetCapturedStderr());
    ExpectDeadLink();
}

// A terminal that the kernel hung up (an unplugged USB adapter) reads 0 bytes
// at once, as a quiet line does; only poll tells. The hang-up goes through
// the pseudo-terminal's own descriptor, opened before the link took the
// port for itself, so nothing is opened and the ioctl alone decides: it
// needs CAP_SYS_ADMIN, and qemu's user emulation refuses it.
TEST_F(LostPort, HangUpSeenByPollLosesTheConnection)
{
    const int hungUp = ioctl(pty.slave, TIOCVHANGUP);
    const int error = errno;
    if (hungUp != 0)
        SKIP_WHEN_EMULATED(std::string("qemu refuses TIOCVHANGUP: ") + strerror(error));
    ASSERT_EQ(hungUp, 0) << "TIOCVHANGUP needs CAP_SYS_ADMIN: " << strerror(error);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    _Packet packet;
    for (int i = 0; i < 3 && !link.ConnectionLost(); ++i)
        EXPECT_FALSE(link.GetPacket(&packet));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(link.ConnectionLossReason(), "hung up");
    ExpectLossReported(printed);
    ExpectDeadLink();
}

TEST_F(LostPort, AQuietLineIsNoLoss)
{
    _Packet packet;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.GetPacket(&packet)); // the 0.5 s read time-out
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(link.ConnectionLost());
    EXPECT_FALSE(link.ReportConnectionLoss());
    EXPECT_STREQ(link.ConnectionLossReason(), "");
}

// The frames read in one go before the line went are still delivered.
TEST_F(LostPort, BufferedFramesOutliveTheLine)
{
    const Bytes notification = Frame({'D', 3, 0x00, 0x60, 1, 0xAB});
    const Bytes both = Concat({kReadAnswer, notification});
    ASSERT_EQ(write(pty.master, both.data(), both.size()), ssize_t(both.size()));
    _Packet packet;
    EXPECT_FALSE(link.GetPacket(&packet)); // takes everything, feeds one byte
    pty.CloseMaster();
    std::vector<Bytes> delivered;
    testing::internal::CaptureStderr();
    for (size_t i = 1; i < both.size() + 2; ++i)
    {
        if (link.GetPacket(&packet))
            delivered.push_back(Bytes(packet.payload, packet.payload + packet.payloadLength));
    }
    ExpectLossReported(testing::internal::GetCapturedStderr());
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1], Bytes({'D', 3, 0x00, 0x60, 1, 0xAB}));
}

TEST_F(LostPort, ReconnectStartsAfresh)
{
    pty.CloseMaster();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(), 0x20000000u);
    testing::internal::GetCapturedStderr();
    PtyPair second;
    ASSERT_TRUE(link.Connect(second.path.c_str(), 921600));
    EXPECT_FALSE(link.ConnectionLost());
    EXPECT_STREQ(link.ConnectionLossReason(), "");
    Dev answering(second);
    answering.Run({Dev::Expect(8), Dev::Send(kReadAnswer)});
    EXPECT_EQ(Read(), 0u);
}

// ---- Draining what is waiting -------------------------------------------------

TEST_F(LostPort, ProcessWaitingTakesOnlyWhatIsThere)
{
    double start = Now();
    EXPECT_FALSE(link.ProcessWaiting());
    EXPECT_LT(Now() - start, 0.25) << "waited for the read time-out";

    int notified = 0;
    link.RegisterDataCallback([](uint8_t, int, uint8_t, unsigned long, uint8_t*, void* context)
                              { ++*static_cast<int*>(context); },
                              &notified);
    const Bytes frames =
        Concat({Frame({'D', 3, 0x00, 0x60, 1, 0xAB}), Frame({'D', 4, 0x00, 0x60, 2, 0xCD})});
    ASSERT_EQ(write(pty.master, frames.data(), frames.size()), ssize_t(frames.size()));
    // The pseudo-terminal hands the bytes on from a work item of its own:
    // until then nothing is waiting yet.
    size_t steps = 0;
    for (double until = Now() + 2; notified < 2 && Now() < until;)
    {
        if (link.ProcessWaiting())
            ++steps;
    }
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(steps, frames.size());
    EXPECT_FALSE(link.ProcessWaiting());
}

// While an SDO client transfer runs, its next frame may be due within
// milliseconds: Process() takes only bytes that are there and never waits
// out the port's read time-out, also with bytes left in the buffer.
TEST_F(LostPort, ProcessDoesNotWaitWhileAnSdoTransferRuns)
{
    const uint8_t value[4] = {1, 2, 3, 4};
    ASSERT_EQ(link.WriteRemoteODExtended(5, 0x2000, 1, sizeof value, value), 0u);
    double start = Now();
    for (int i = 0; i < 5; ++i)
        link.Process();
    EXPECT_LT(Now() - start, 0.25) << "waited for the read time-out";

    int notified = 0;
    link.RegisterDataCallback([](uint8_t, int, uint8_t, unsigned long, uint8_t*, void* context)
                              { ++*static_cast<int*>(context); },
                              &notified);
    const Bytes frame = Frame({'D', 3, 0x00, 0x60, 1, 0xAB});
    ASSERT_EQ(write(pty.master, frame.data(), frame.size()), ssize_t(frame.size()));
    start = Now();
    while (notified == 0 && Now() - start < 2)
        link.Process();
    EXPECT_EQ(notified, 1);
    EXPECT_LT(Now() - start, 0.25);
}

TEST(ClosedPortWaiting, NothingIsWaitingOnAClosedPort)
{
    SerialProtocol link;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(link.ProcessWaiting());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
} // namespace
