// SPDX-License-Identifier: Apache-2.0
// The rescan's two waits when the awaited status arrives just as the wait
// runs out: the device holds back the last byte of the notification, the
// clock reaches the deadline, then the byte goes out while the tool polls.
// The deadline is asked first, so the status came too late.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/SerialProtocol.h"
#include "tests/common/PtyLink.h"
#include "tests/sdo/ManualClock.h"
#include "tool/Executer.h"

namespace
{

const uint8_t kNode = 2;
const unsigned kWaitMs = 20000;
// Long enough for the tool to sit in its read of the held-back byte.
const unsigned kSettleMs = 200;

// Status notification of the rescanned node: [0x5F04, node], one byte.
Bytes Status(uint8_t code)
{
    return Frame({'D', kNode, 0x04, 0x5F, kNode, code});
}

// One status as the device sends it: whole, or with its last byte only
// after the clock has reached the deadline of the wait.
struct Notification
{
    uint8_t code;
    bool late;
};

struct DeadlineCase
{
    const char* name;
    Notification start;
    Notification end;
    std::string out;
    std::string err;
};

void PrintTo(const DeadlineCase& c, std::ostream* out)
{
    *out << c.name;
}

void PlayDevice(PtyPair& pty, const DeadlineCase& c)
{
    pty.Receive(Frame({'W', 0x01, 0x5F, 0x0A, kNode}).size());
    pty.SendBytewise(Frame({'W', 0x01, 0x5F, 0x0A, 0x00, 0x00}));
    for (const Notification& n : {c.start, c.end})
    {
        Bytes frame = Status(n.code);
        const uint8_t last = frame.back();
        frame.pop_back();
        pty.SendBytewise(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        // Each wait starts its deadline afresh from the clock, which only
        // moves here.
        if (n.late)
            ManualClock::Advance(kWaitMs);
        pty.SendBytewise({last});
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    }
}

class RescanDeadline : public testing::TestWithParam<DeadlineCase>
{
};

TEST_P(RescanDeadline, StatusAfterTheDeadlineIsTooLate)
{
    const DeadlineCase& c = GetParam();
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    Executer executer;
    executer.protocol = new SerialProtocol();
    ASSERT_TRUE(executer.protocol->Connect(pty.path.c_str(), 921600));
    std::thread device(PlayDevice, std::ref(pty), std::cref(c));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    executer.RescanNode(kNode);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    device.join();
    executer.protocol->Disconnect();

    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.err, err);
}

const std::string kRequested = "Requested rescan of node 0x02...\n";

const DeadlineCase kCases[] = {
    {"StartedTooLate",
     {0x9F, true},
     {0xA0, true},
     kRequested,
     "ERROR: Rescan of node 0x02 took too long to start, giving up\n"},
    {"CompletedTooLate",
     {0x9F, false},
     {0xA0, true},
     kRequested,
     "ERROR: Rescan of node 0x02 took too long to complete, giving up\n"},
    {"CompletedInTime", {0x9F, false}, {0xA0, false}, kRequested + "Node 0x02 rescanned\n", ""},
};

std::string CaseName(const testing::TestParamInfo<DeadlineCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Waits, RescanDeadline, testing::ValuesIn(kCases), CaseName);

} // namespace
