// SPDX-License-Identifier: Apache-2.0
// What the remote nodes serve a gateway: entries of every integer size and
// the reals, a domain of a mebibyte, and aborts given by the scenario; seen
// through the device's remote access ('U'/'S') and through the host's own
// SDO client, whose frames travel as 'C' and 'V' packets.
#include "tests/sim/SimTestSupport.h"

#include "common/MonotonicClock.h"
#include "common/Timer_Linux.h"
#include "common/sdoclnt.h"
#include "sim/SimNodeErrors.h"
#include "sim/SimPackets.h"

#include <deque>

namespace
{

const uint8_t kNode = 5;
const uint32_t kNoCompletion = 0xFFFFFFFFu;
const uint32_t kSuccess = 1;
const uint32_t kServerAbort = 128;
const size_t kMebibyte = 1048576;
const uint8_t kAbortCommand = 0x80;

// Byte k of a domain the scenario makes.
std::vector<uint8_t> DomainPattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t k = 0; k < size; ++k)
        bytes[k] = static_cast<uint8_t>(k % 251);
    return bytes;
}

uint64_t NowMs()
{
    uint64_t now = 0;
    EXPECT_TRUE(MonotonicMilliseconds(&now));
    return now;
}

// The device of a scenario with the host's SDO client on its 'C'/'V' road.
class RemoteNode : public ::testing::Test
{
protected:
    void Start(const std::string& scenario)
    {
        current = this;
        std::string error;
        size_t start = 0;
        while (start < scenario.size())
        {
            size_t end = scenario.find('\n', start);
            end = end == std::string::npos ? scenario.size() : end;
            const std::string line = scenario.substr(start, end - start);
            EXPECT_TRUE(SimScenario_ApplyText(line, &device, &error)) << line << ": " << error;
            start = end + 1;
        }
        device.SetSend(&RemoteNode::DeviceSent, this);
        device.Start(NowMs());
        device.Connected(NowMs());
        client.SetCompletionCallback(&RemoteNode::Completed);
    }
    ~RemoteNode() override { current = nullptr; }

    static void DeviceSent(void* ctx, const uint8_t* data, size_t length, bool)
    {
        static_cast<RemoteNode*>(ctx)->fromDevice.emplace_back(data, data + length);
    }

    static void ClientSend(uint8_t channel, const uint8_t* frame, void* user)
    {
        std::vector<uint8_t> packet = {SIM_PACKET_SDO_REQUEST, channel};
        packet.insert(packet.end(), frame, frame + 8);
        static_cast<RemoteNode*>(user)->toDevice.push_back(packet);
    }

    static void Completed(uint8_t, uint32_t status) { current->completion = status; }

    // Carries packets both ways until the client's transfer has ended.
    uint32_t Run()
    {
        const uint64_t giveUp = NowMs() + 20000;
        while (completion == kNoCompletion && NowMs() < giveUp)
        {
            Pass();
            client.MGR_SDOHandleClient();
        }
        return completion;
    }

    void Pass()
    {
        while (!toDevice.empty())
        {
            const std::vector<uint8_t> packet = toDevice.front();
            toDevice.pop_front();
            device.HandlePacket(packet.data(), packet.size(), NowMs());
        }
        device.Poll(NowMs());
        while (!fromDevice.empty())
        {
            const std::vector<uint8_t> packet = fromDevice.front();
            fromDevice.pop_front();
            if (packet.size() == 10 && packet[0] == SIM_PACKET_SDO_ANSWER)
            {
                if (packet[2] == kAbortCommand)
                    serverAbort = uint32_t(packet[6]) | uint32_t(packet[7]) << 8 |
                                  uint32_t(packet[8]) << 16 | uint32_t(packet[9]) << 24;
                client.MGR_HandleSDOClientResponse(packet[1], &packet[2]);
            }
            else
                others.push_back(SimTrace_Hex(packet.data(), packet.size()));
        }
    }

    // The host client's read into a buffer of capacity bytes (29 or more:
    // a block upload); the bytes read land in *value.
    uint32_t Upload(uint16_t index, uint8_t subIndex, size_t capacity, std::vector<uint8_t>* value)
    {
        value->assign(capacity, 0);
        completion = kNoCompletion;
        SDOCLIENT* record = client.SDOCLNT_Init(kNode, 0, 0, value->data(), uint32_t(capacity));
        EXPECT_TRUE(client.SDOCLNT_Read(record, index, subIndex));
        const uint32_t status = Run();
        value->resize(status == kSuccess ? record->offset : 0);
        return status;
    }

    // The host client's write: expedited, segmented up to 28 bytes, block
    // from 29.
    uint32_t Download(uint16_t index, uint8_t subIndex, std::vector<uint8_t> data)
    {
        completion = kNoCompletion;
        SDOCLIENT* record = client.SDOCLNT_Init(kNode, 0, 0, data.data(), uint32_t(data.size()));
        EXPECT_TRUE(client.SDOCLNT_Write(record, index, subIndex));
        return Run();
    }

    // One frame straight to the node's server; its answer frame in hex.
    std::string Frame(const std::vector<uint8_t>& frame)
    {
        std::vector<uint8_t> packet = {SIM_PACKET_SDO_REQUEST, kNode};
        packet.insert(packet.end(), frame.begin(), frame.end());
        device.HandlePacket(packet.data(), packet.size(), NowMs());
        std::string answer;
        while (!fromDevice.empty())
        {
            answer += SimTrace_Hex(fromDevice.front().data() + 2, 8);
            fromDevice.pop_front();
        }
        return answer;
    }

    static RemoteNode* current;
    SimDevice device;
    std::deque<std::vector<uint8_t>> toDevice;
    std::deque<std::vector<uint8_t>> fromDevice;
    std::vector<std::string> others;
    uint32_t completion = kNoCompletion;
    uint32_t serverAbort = 0; // of the server's last abort frame
    Timer timer;
    SDOCLNT client{&timer, &RemoteNode::ClientSend, this};
};

RemoteNode* RemoteNode::current = nullptr;

TEST_F(RemoteNode, EntriesOfEveryIntegerSizeAndTheRealsHoldTheirBytes)
{
    const struct
    {
        const char* entry; // TYPE VALUE
        const char* bytes;
    } entries[] = {
        {"u8 255", "FF"},
        {"i8 -128", "80"},
        {"i16 -2", "FE FF"},
        {"i24 8388607", "FF FF 7F"},
        {"u24 0xABCDEF", "EF CD AB"},
        {"i32 -2147483648", "00 00 00 80"},
        {"u40 0xFFFFFFFFFF", "FF FF FF FF FF"},
        {"i40 -1", "FF FF FF FF FF"},
        {"u48 0x123456789ABC", "BC 9A 78 56 34 12"},
        {"i48 -140737488355328", "00 00 00 00 00 80"},
        {"u56 72057594037927935", "FF FF FF FF FF FF FF"},
        {"i56 36028797018963967", "FF FF FF FF FF FF 7F"},
        {"u64 18446744073709551615", "FF FF FF FF FF FF FF FF"},
        {"i64 -9223372036854775808", "00 00 00 00 00 00 00 80"},
        {"r32 1.5", "00 00 C0 3F"},
        {"r64 -2", "00 00 00 00 00 00 00 C0"},
    };
    std::string scenario = "node 5 status 0x05\n";
    uint8_t sub = 1;
    for (const auto& entry : entries)
        scenario += "node 5 entry 0x2000 " + std::to_string(sub++) + " " + entry.entry + "\n";
    Start(scenario);
    CapturedDevice remote(scenario);
    sub = 1;
    for (const auto& entry : entries)
    {
        SCOPED_TRACE(entry.entry);
        // Through the device's remote access ...
        char request[32];
        snprintf(request, sizeof request, "55 05 00 20 %02X", sub);
        EXPECT_EQ((Packets{std::string(request) + " 00 00 " + entry.bytes}),
                  remote.Request(request));
        // ... and through the host's SDO client, expedited or segmented.
        std::vector<uint8_t> value;
        EXPECT_EQ(Upload(0x2000, sub, 28, &value), kSuccess);
        EXPECT_EQ(SimTrace_Hex(value.data(), value.size()), entry.bytes);
        // A write must have the entry's size.
        std::vector<uint8_t> longer(value.size() + 1, 0);
        EXPECT_EQ(Download(0x2000, sub, longer), kServerAbort);
        sub++;
    }
}

TEST_F(RemoteNode, ADomainTakesAndGivesEveryLengthUpToAMebibyte)
{
    Start("node 5 status 0x05\n"
          "node 5 entry 0x2100 0 domain 1048576\n");
    // The scenario's domain, read in block transfer.
    std::vector<uint8_t> value;
    ASSERT_EQ(Upload(0x2100, 0, kMebibyte, &value), kSuccess);
    EXPECT_TRUE(value == DomainPattern(kMebibyte));

    // The lengths at the edges of each transfer type, written by the host's
    // client and read back.
    for (size_t size : {0, 1, 4, 5, 7, 8, 28, 29, 889, 890})
    {
        SCOPED_TRACE(size);
        std::vector<uint8_t> data(size);
        for (size_t k = 0; k < size; ++k)
            data[k] = uint8_t(0xA5 ^ k);
        EXPECT_EQ(Download(0x2100, 0, data), kSuccess);
        EXPECT_EQ(Upload(0x2100, 0, size < 29 ? 28 : size, &value), kSuccess);
        EXPECT_EQ(value, data);
    }
}

TEST_F(RemoteNode, AMebibyteBlockDownloadIsKeptWholeAndOneByteMoreIsRefused)
{
    Start("node 5 status 0x05\n"
          "node 5 entry 0x2100 0 domain 0\n");
    const std::vector<uint8_t> data = DomainPattern(kMebibyte + 7);
    // Initiate with the size; the server asks for 127 segments a sub-block.
    EXPECT_EQ(Frame({0xC2, 0x00, 0x21, 0x00, 0x00, 0x00, 0x10, 0x00}), "A0 00 21 00 7F 00 00 00");
    size_t offset = 0;
    uint8_t sequence = 0;
    std::string lastAck;
    while (offset < kMebibyte)
    {
        std::vector<uint8_t> segment(8, 0);
        segment[0] = ++sequence;
        const size_t take = kMebibyte - offset < 7 ? kMebibyte - offset : 7;
        std::copy(data.begin() + long(offset), data.begin() + long(offset + take),
                  segment.begin() + 1);
        offset += take;
        if (offset == kMebibyte)
            segment[0] |= 0x80;
        const std::string answer = Frame(segment);
        if (sequence == 127 || offset == kMebibyte)
        {
            char ack[32];
            snprintf(ack, sizeof ack, "A2 %02X 7F 00 00 00 00 00", sequence);
            ASSERT_EQ(answer, ack) << "at " << offset;
            sequence = 0;
        }
        else
        {
            ASSERT_EQ(answer, "") << "at " << offset;
        }
    }
    // 1048576 = 149796 * 7 + 4: three bytes of the last segment are empty.
    EXPECT_EQ(Frame({0xC1 | 3 << 2, 0, 0, 0, 0, 0, 0, 0}), "A1 00 00 00 00 00 00 00");
    const SimEntry* entry = device.Node(kNode)->od.Find(0x2100, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->value == std::vector<uint8_t>(data.begin(), data.begin() + kMebibyte));

    // One byte more than the server buffers is refused at the start.
    EXPECT_EQ(Frame({0xC2, 0x00, 0x21, 0x00, 0x01, 0x00, 0x10, 0x00}), "80 00 21 00 05 00 04 05");
}

// The segmented transfer of CiA 301 for a whole mebibyte, frame by frame
// (the host's client reads so large an object only in block transfer).
TEST_F(RemoteNode, AMebibyteDomainTravelsSegmentedBothWays)
{
    Start("node 5 status 0x05\n"
          "node 5 entry 0x2100 0 domain 1048576\n");
    // Upload: the size in the initiate answer, then 7 bytes a segment, the
    // toggle bit alternating, the last segment flagged.
    EXPECT_EQ(Frame({0x40, 0x00, 0x21, 0x00, 0, 0, 0, 0}), "41 00 21 00 00 00 10 00");
    std::vector<uint8_t> uploaded;
    uint8_t toggle = 0;
    for (bool last = false; !last;)
    {
        const std::string answer = Frame({uint8_t(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
        std::vector<uint8_t> segment;
        SimWords words;
        std::string error;
        SimScenario_Split(answer, &words, &error);
        ASSERT_TRUE(SimScenario_Bytes(words, 0, words.size(), &segment)) << answer;
        ASSERT_EQ(segment.size(), 8u) << "after " << uploaded.size() << " bytes";
        ASSERT_EQ(segment[0] & 0xF0, toggle) << "after " << uploaded.size() << " bytes";
        const size_t count = 7 - ((segment[0] >> 1) & 7);
        uploaded.insert(uploaded.end(), segment.begin() + 1, segment.begin() + 1 + long(count));
        last = (segment[0] & 1) != 0;
        toggle ^= 0x10;
    }
    EXPECT_TRUE(uploaded == DomainPattern(kMebibyte));

    // Download of the same size, its bytes reversed, acknowledged segment by
    // segment and kept when the last has come.
    const std::vector<uint8_t> data(uploaded.rbegin(), uploaded.rend());
    EXPECT_EQ(Frame({0x21, 0x00, 0x21, 0x00, 0x00, 0x00, 0x10, 0x00}), "60 00 21 00 00 00 00 00");
    toggle = 0;
    for (size_t offset = 0; offset < kMebibyte; offset += 7)
    {
        const size_t count = kMebibyte - offset < 7 ? kMebibyte - offset : 7;
        const bool last = offset + count == kMebibyte;
        std::vector<uint8_t> segment(8, 0);
        segment[0] = uint8_t(toggle | (7 - count) << 1 | (last ? 1 : 0));
        std::copy(data.begin() + long(offset), data.begin() + long(offset + count),
                  segment.begin() + 1);
        char ack[32];
        snprintf(ack, sizeof ack, "%02X 00 00 00 00 00 00 00", 0x20 | toggle);
        ASSERT_EQ(Frame(segment), ack) << "at " << offset;
        toggle ^= 0x10;
    }
    const SimEntry* entry = device.Node(kNode)->od.Find(0x2100, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->value == data);
}

// A string or byte string given room takes writes up to it, of any length,
// and no longer ones.
TEST_F(RemoteNode, AStringWithRoomTakesWritesUpToIt)
{
    Start("node 5 status 0x05\n"
          "node 5 entry 0x2000 1 str \"\" max 40\n"
          "node 5 entry 0x2000 2 bytes 01 02 max 3 ro\n");
    std::vector<uint8_t> value;
    EXPECT_EQ(Upload(0x2000, 1, 28, &value), kSuccess);
    EXPECT_TRUE(value.empty());
    for (size_t size : {1, 5, 29, 40})
    {
        const std::vector<uint8_t> text(size, 'v');
        EXPECT_EQ(Download(0x2000, 1, text), kSuccess) << size;
        EXPECT_EQ(Upload(0x2000, 1, 64, &value), kSuccess) << size;
        EXPECT_EQ(value, text);
    }
    EXPECT_EQ(Download(0x2000, 1, std::vector<uint8_t>(41, 'v')), kServerAbort);
    EXPECT_EQ(serverAbort, 0x06070010u);
    // The access word still comes last.
    EXPECT_EQ(Download(0x2000, 2, {1}), kServerAbort);
    EXPECT_EQ(serverAbort, 0x06010002u);
}

TEST_F(RemoteNode, AnEntryAnswersTheAbortTheScenarioGivesIt)
{
    const std::string scenario = "node 5 status 0x05\n"
                                 "node 5 entry 0x2000 1 u16 0x1234\n"
                                 "node 5 abort 0x2000 1 write 0x06090031\n"
                                 "node 5 abort 0x2000 2 0x08000022\n"
                                 "node 5 entry 0x2000 3 domain 100\n"
                                 "node 5 abort 0x2000 3 read 0x06060000\n"
                                 "node 5 entry 0x2000 4 domain 0\n"
                                 "node 5 abort 0x2000 4 write 0x08000020\n";
    Start(scenario);
    // Reads of sub 1 still work; its writes abort with the code.
    EXPECT_EQ(Frame({0x40, 0x00, 0x20, 0x01, 0, 0, 0, 0}), "4B 00 20 01 34 12 00 00");
    EXPECT_EQ(Frame({0x2B, 0x00, 0x20, 0x01, 0x78, 0x56, 0, 0}), "80 00 20 01 31 00 09 06");
    // Sub 2 exists only by its abort, for reads and writes.
    EXPECT_EQ(Frame({0x40, 0x00, 0x20, 0x02, 0, 0, 0, 0}), "80 00 20 02 22 00 00 08");
    EXPECT_EQ(Frame({0x2F, 0x00, 0x20, 0x02, 0x01, 0, 0, 0}), "80 00 20 02 22 00 00 08");
    // A read abort leaves the writes alone, and the other way round; a
    // block download is refused once its data are in, and not kept.
    std::vector<uint8_t> value;
    EXPECT_EQ(Upload(0x2000, 3, 100, &value), kServerAbort);
    EXPECT_EQ(serverAbort, 0x06060000u);
    EXPECT_EQ(Download(0x2000, 3, std::vector<uint8_t>(40, 1)), kSuccess);
    EXPECT_EQ(Download(0x2000, 4, std::vector<uint8_t>(40, 1)), kServerAbort);
    EXPECT_EQ(serverAbort, 0x08000020u);
    EXPECT_EQ(Upload(0x2000, 4, 100, &value), kSuccess);
    EXPECT_TRUE(value.empty());

    // The remote access answers the abort's node error.
    CapturedDevice remote(scenario);
    EXPECT_EQ((Packets{"53 05 00 20 01 09 06"}), remote.Request("53 05 00 20 01 78 56"));
    EXPECT_EQ((Packets{"55 05 00 20 01 00 00 34 12"}), remote.Request("55 05 00 20 01"));
    EXPECT_EQ((Packets{"55 05 00 20 02 00 08"}), remote.Request("55 05 00 20 02"));
}

TEST(RemoteNodeLines, BadEntriesAndAbortsAreRefusedWithAReason)
{
    const struct
    {
        const char* line;
        const char* reason;
    } cases[] = {
        {"node 3 entry 0x6000 1 u40 0x10000000000", "expected one number of u40"},
        {"node 3 entry 0x6000 1 u64 18446744073709551616", "expected one number of u64"},
        {"node 3 entry 0x6000 1 i8 128", "expected one number of i8"},
        {"node 3 entry 0x6000 1 i8 -129", "expected one number of i8"},
        {"node 3 entry 0x6000 1 i64 -9223372036854775809", "expected one number of i64"},
        {"node 3 entry 0x6000 1 r32 1.5x", "expected one number of r32"},
        {"node 3 entry 0x6000 1 r64 x", "expected one number of r64"},
        {"node 3 entry 0x6000 1 domain 16777217",
         "expected the size of the domain (up to 16777216 bytes)"},
        {"node 3 entry 0x6000 1 domain", "expected the size of the domain (up to 16777216 bytes)"},
        {"node 3 entry 0x6000 1 str abc max 2", "the longest write is shorter than the value"},
        {"node 3 entry 0x6000 1 bytes 01 max x",
         "expected the longest write after 'max' (up to 16777216)"},
        {"node 3 abort 0x6000 1", "expected 'node N abort INDEX SUB [read|write] CODE'"},
        {"node 3 abort 0x6000 1 both 0x08000000",
         "expected 'node N abort INDEX SUB [read|write] CODE'"},
        {"node 3 abort 0x6000 1 read 0x100000000",
         "expected 'node N abort INDEX SUB [read|write] CODE'"},
    };
    for (const auto& c : cases)
    {
        SimDevice device;
        std::string error;
        EXPECT_FALSE(SimScenario_ApplyText(c.line, &device, &error)) << c.line;
        EXPECT_EQ(c.reason, error) << c.line;
    }
}

} // namespace
