// SPDX-License-Identifier: Apache-2.0
// The packet receiver fed from a pseudo-terminal: every case writes its bytes
// at once and calls GetPacket exactly once per byte.
#include "PtyLink.h"
#include "common/SerialProtocol.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>

namespace
{
struct Delivery
{
    size_t call; // 1-based number of the GetPacket call that returned true
    Bytes payload;
    bool operator==(const Delivery& o) const { return call == o.call && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& os, const Delivery& d)
{
    os << "call " << d.call << ":";
    for (uint8_t b : d.payload)
        os << ' ' << std::hex << int(b);
    return os;
}

class Receiver : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(link.Connect(pty.path.c_str(), 921600)); }

    std::vector<Delivery> Feed(const Bytes& bytes)
    {
        std::vector<Delivery> delivered;
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            // In chunks the terminal's input queue can hold.
            if (i % kChunk == 0)
            {
                size_t n = std::min(kChunk, bytes.size() - i);
                EXPECT_EQ(write(pty.master, bytes.data() + i, n), ssize_t(n));
            }
            _Packet packet;
            memset(&packet, 0xCC, sizeof packet);
            if (link.GetPacket(&packet))
            {
                EXPECT_LE(packet.payloadLength, 35u);
                delivered.push_back(
                    {i + 1, Bytes(packet.payload, packet.payload + packet.payloadLength)});
            }
        }
        output = testing::internal::GetCapturedStdout();
        return delivered;
    }

    static constexpr size_t kChunk = 1024;
    PtyPair pty;
    SerialProtocol link;
    std::string output;
};

const Bytes kReadRequest = {0x11, 0x04, 0x52, 0x00, 0x10, 0x00, 0x26, 0x12};

struct FeedCase
{
    const char* name;
    Bytes bytes;
    std::vector<Delivery> delivered;
    const char* output;
};

// Test listings show the case by its name, not as raw bytes.
void PrintTo(const FeedCase& c, std::ostream* os)
{
    *os << c.name;
}

const FeedCase kFeeds[] = {
    {"frame completes on its last byte", kReadRequest, {{8, {0x52, 0x00, 0x10, 0x00}}}, ""},
    {"noise before the frame is skipped",
     Concat({{0x00, 0x12, 0xFF, 0x52}, kReadRequest}),
     {{12, {0x52, 0x00, 0x10, 0x00}}},
     ""},
    // The stray 0x11 takes the next byte (0x11 again) as its length; the
    // frame's own length byte is then hunted through and lost.
    {"stray start byte before a frame swallows it", Concat({{0x11}, kReadRequest}), {}, ""},
    {"over-long length is dropped and hunting resumes after it",
     Concat({{0x11, 36}, kReadRequest, {0x11, 0xFF}, kReadRequest}),
     {{10, {0x52, 0x00, 0x10, 0x00}}, {20, {0x52, 0x00, 0x10, 0x00}}},
     ""},
    {"longest accepted payload",
     Frame(Concat({{'D'}, Bytes(34, 0x11)})),
     {{39, Concat({{'D'}, Bytes(34, 0x11)})}},
     ""},
    {"unknown type is dropped, also at length 1",
     Concat({Frame({'X'}), Frame({'X', 1, 2}), kReadRequest}),
     {{20, {0x52, 0x00, 0x10, 0x00}}},
     ""},
    {"every type the device sends is taken",
     Concat({Frame({'D'}), Frame({'R'}), Frame({'W'}), Frame({'U'}), Frame({'S'}), Frame({'F'}),
             Frame({'V'}), Frame({'G'}), Frame({'C'}), Frame({'r'})}),
     {{5, {'D'}}, {10, {'R'}}, {15, {'W'}}, {20, {'U'}}, {25, {'S'}}, {30, {'F'}}, {35, {'V'}}},
     ""},
    {"start byte inside a payload needs no escape",
     Frame({'R', 0x11, 0x11, 0x04}),
     {{8, {'R', 0x11, 0x11, 0x04}}},
     ""},
    {"zero-length frame", {0x11, 0x00, 0x00, 0x00}, {{4, {}}}, ""},
    {"CRC failure prints the start of the payload space-padded",
     {0x11, 0x04, 0x52, 0x00, 0x10, 0x01, 0x26, 0x12},
     {},
     "\nERROR GetPacket: CRC fail \nMSG: 0x52 0x 0 0x10 0x 1\n"},
    // The dump shows the payload area as it stands: a short packet leaves
    // the earlier packet's bytes behind its own.
    {"CRC failure of a short packet dumps older bytes",
     Concat({Frame({'D', 0xAB, 0xCD, 0xEF}), {0x11, 0x01, 'R', 0x00, 0x00}, kReadRequest}),
     {{8, {'D', 0xAB, 0xCD, 0xEF}}, {21, {0x52, 0x00, 0x10, 0x00}}},
     "\nERROR GetPacket: CRC fail \nMSG: 0x52 0xAB 0xCD 0xEF\n"},
};

class ReceiverFeed : public Receiver, public ::testing::WithParamInterface<FeedCase>
{
};

TEST_P(ReceiverFeed, DeliversWhatIsWhole)
{
    const FeedCase& c = GetParam();
    EXPECT_EQ(Feed(c.bytes), c.delivered);
    EXPECT_EQ(output, c.output);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ReceiverFeed, ::testing::ValuesIn(kFeeds),
                         [](const ::testing::TestParamInfo<FeedCase>& param)
                         { return Identifier(param.param.name); });

// The counters a live view shows: each fault counts once, good frames not at all.
TEST_F(Receiver, CountsEachFaultOnce)
{
    const Bytes badCrc = {0x11, 0x04, 0x52, 0x00, 0x10, 0x01, 0x26, 0x12};
    Feed(Concat({badCrc, {0x11, 36}, Frame({'X', 1}), kReadRequest, badCrc}));
    const LinkErrorCounts& counts = link.GetErrorCounts();
    EXPECT_EQ(2u, counts.crcFailures);
    EXPECT_EQ(2u, counts.droppedPackets);
    EXPECT_EQ(0u, counts.timeouts);
}

// No byte sequence may push the receiver off its buffer or into a state it
// cannot leave: random streams, then one good frame that must come through.
TEST_F(Receiver, SurvivesRandomBytesAndRecovers)
{
    unsigned seed = 12345;
    Bytes noise;
    for (int i = 0; i < 20000; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(seed >> 16);
        // Many start bytes and small lengths, so that frames get started.
        noise.push_back((seed & 0x300) == 0 ? 0x11 : b);
    }
    // Enough bytes that any packet the noise started has ended: a frame is at
    // most 39 bytes, and an unknown type or long length drops at once.
    Bytes tail(40, 0x00);
    Feed(Concat({noise, tail}));
    EXPECT_EQ(Feed(kReadRequest), (std::vector<Delivery>{{8, {0x52, 0x00, 0x10, 0x00}}}));
}

// The descriptor the link opened on the slave, found among our own.
int LinkDescriptor(const PtyPair& pty)
{
    DIR* dir = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* e = dir ? readdir(dir) : nullptr)
    {
        int fd = atoi(e->d_name);
        char link[PATH_MAX] = {0};
        std::string entry = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(entry.c_str(), link, sizeof link - 1);
        if (n > 0 && pty.path == link && fd != pty.slave)
            found = fd;
    }
    if (dir)
        closedir(dir);
    return found;
}

// A read that fails while a packet is half received drops that packet once
// its next byte is overdue (2 s), with a diagnostic; it never blocks.
TEST_F(Receiver, FailedReadAbandonsAStartedPacketWhenOverdue)
{
    Feed({0x11, 0x05, 'R', 0x01});
    ASSERT_EQ(output, "");
    int fd = LinkDescriptor(pty);
    ASSERT_GE(fd, 0);
    // Swap the port for a descriptor that cannot be read.
    int unreadable = open("/dev/null", O_WRONLY);
    ASSERT_GE(dup2(unreadable, fd), 0);
    close(unreadable);

    _Packet packet;
    testing::internal::CaptureStdout();
    time_t start = time(nullptr);
    std::string seen;
    while (seen.empty() && time(nullptr) < start + 4)
    {
        EXPECT_FALSE(link.GetPacket(&packet));
        fflush(stdout);
        seen = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    EXPECT_EQ(seen, "\nERROR GetPacket: Read in state 2\nMSG: 0x52 0x 1 0x 0 0x 0\n");
    EXPECT_GE(time(nullptr), start + 1);
    // Back to hunting: further failed reads stay silent.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(link.GetPacket(&packet));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
} // namespace
