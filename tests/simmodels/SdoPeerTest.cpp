// SPDX-License-Identifier: Apache-2.0
// The host's SDO client and the simulator's SDO server talking to each other
// in process, frame by frame, for every transfer type in both directions.
// Neither program starts client transfers, so this is where the two peers
// meet; a fault on either side shows as a wrong completion or wrong data.
#include "common/Timer_Linux.h"
#include "common/sdoclnt.h"
#include "sim/SimNodeErrors.h"
#include "sim/SimSdoServer.h"

#include "SimTestFrames.h"

#include <gtest/gtest.h>

#include <time.h>

#include <array>
#include <deque>
#include <map>
#include <utility>

namespace
{
constexpr uint8_t kNode = 9;
// Marks a transfer as still running. It differs from the three status values that the tests
// expect.
constexpr uint32_t kNoCompletion = 0xFFFFFFFFu;
constexpr uint32_t kStatusSuccess = 1;
constexpr uint32_t kStatusServerAbort = 128;
constexpr uint32_t kStatusTooLong = 132;

// A frame as a value, so the queues can copy it; a plain array could not be stored in a deque.
typedef std::array<uint8_t, 8> Frame;

// Uses the monotonic clock, so a change of the system time during a run cannot trip a timeout.
uint64_t NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Joins the two peers with a queue in each direction. Their send callbacks just append a frame,
// and Run delivers it later, so neither peer is called from within its own send. A small map
// stands in for the server's object dictionary.
class SdoPeerTest : public ::testing::Test
{
protected:
    SdoPeerTest()
    {
        // The completion callback gets no user pointer, so it finds the fixture through this
        // static. That allows one fixture at a time.
        current = this;
        client.SetCompletionCallback(&Completed);
        od[std::make_pair(0x1000, 0)] = Hex("91 01 0F 00");
    }
    ~SdoPeerTest() override { current = nullptr; }

    static void ClientSend(uint8_t channel, const uint8_t* frame, void* user)
    {
        EXPECT_EQ(channel, kNode);
        // The frame is copied because the pointer is the client's; the queue must not depend on it
        // after the call.
        Frame f;
        std::copy(frame, frame + 8, f.begin());
        static_cast<SdoPeerTest*>(user)->toServer.push_back(f);
    }

    static void ServerSend(void* ctx, uint8_t node, const uint8_t frame[8])
    {
        EXPECT_EQ(node, kNode);
        Frame f;
        std::copy(frame, frame + 8, f.begin());
        static_cast<SdoPeerTest*>(ctx)->toClient.push_back(f);
    }

    static void Completed(uint8_t channel, uint32_t status)
    {
        EXPECT_EQ(channel, kNode);
        // Run and the tests look at one status per transfer. A second completion would overwrite
        // it unseen, so it fails the test here.
        EXPECT_EQ(current->completion, kNoCompletion) << "one completion per transfer";
        current->completion = status;
    }

    static uint32_t Read(void* ctx, uint8_t, uint16_t index, uint8_t subIndex, Bytes* value)
    {
        SdoPeerTest* self = static_cast<SdoPeerTest*>(ctx);
        auto entry = self->od.find(std::make_pair(index, subIndex));
        // Unknown sub-indexes get the same code as unknown objects; the finer distinction is
        // tested in SdoServerTest.
        if (entry == self->od.end())
            return SIM_ABORT_NO_OBJECT;
        *value = entry->second;
        return 0;
    }

    static uint32_t Write(void* ctx, uint8_t, uint16_t index, uint8_t subIndex, const uint8_t* data,
                          size_t length)
    {
        SdoPeerTest* self = static_cast<SdoPeerTest*>(ctx);
        // 0x1000 is the one read-only object. A write to any other index creates the entry or
        // replaces its value, which is why the downloads need no preparation.
        if (index == 0x1000)
            return SIM_ABORT_READ_ONLY;
        self->od[std::make_pair(index, subIndex)].assign(data, data + length);
        return 0;
    }

    // Moves frames both ways and polls both peers until the transfer completes.
    uint32_t Run()
    {
        // A limit of 5 seconds in real time. If it runs out, Run returns kNoCompletion, which
        // fails the caller's comparison.
        const uint64_t giveUp = NowMs() + 5000;
        while (completion == kNoCompletion && NowMs() < giveUp)
        {
            while (!toServer.empty())
            {
                // The frame is copied and removed from the queue before it is handled, so the loop
                // does not rely on the queue staying as it was during the call.
                Frame f = toServer.front();
                toServer.pop_front();
                server.HandleRequest(f.data());
            }
            while (!toClient.empty())
            {
                Frame f = toClient.front();
                toClient.pop_front();
                client.MGR_HandleSDOClientResponse(kNode, f.data());
            }
            client.MGR_SDOHandleClient();
            server.Poll(NowMs());
        }
        // Let the last frames of the exchange arrive (the block upload's end response).
        for (int i = 0; i < 64; ++i)
        {
            while (!toServer.empty())
            {
                server.HandleRequest(toServer.front().data());
                toServer.pop_front();
            }
            client.MGR_SDOHandleClient();
        }
        return completion;
    }

    // The size of the buffer goes to the client as its limit and also decides the kind of
    // transfer: below 29 bytes normal, from 29 on block.
    uint32_t Upload(uint16_t index, uint8_t subIndex, Bytes* buffer)
    {
        completion = kNoCompletion;
        SDOCLIENT* record =
            client.SDOCLNT_Init(kNode, 0, 0, buffer->data(), static_cast<uint32_t>(buffer->size()));
        EXPECT_TRUE(client.SDOCLNT_Read(record, index, subIndex));
        uint32_t status = Run();
        // Cuts the buffer to the bytes received, so a comparison with the object checks length and
        // content together. After a failure the buffer keeps its size.
        if (status == kStatusSuccess)
            buffer->resize(record->offset);
        return status;
    }

    // data is taken by value and lives until Run has returned, because the client is handed a
    // pointer into it and sends from there.
    uint32_t Download(uint16_t index, uint8_t subIndex, Bytes data)
    {
        completion = kNoCompletion;
        SDOCLIENT* record =
            client.SDOCLNT_Init(kNode, 0, 0, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_TRUE(client.SDOCLNT_Write(record, index, subIndex));
        return Run();
    }

    static SdoPeerTest* current;
    std::map<std::pair<uint16_t, uint8_t>, Bytes> od;
    std::deque<Frame> toServer;
    std::deque<Frame> toClient;
    uint32_t completion = kNoCompletion;
    Timer timer;
    // timer is declared before the client, so it is constructed first and destroyed last; the
    // client holds its address.
    SDOCLNT client{&timer, &ClientSend, this};
    SimSdoServer server{kNode, &Read, &Write, &ServerSend, this};
};

SdoPeerTest* SdoPeerTest::current = nullptr;

// Sizes at the switches between the transfer types: expedited up to 4,
// segmented up to 28, block from 29; one sub-block holds 127 segments (889 bytes).
TEST_F(SdoPeerTest, DownloadsOfEverySize)
{
    // 889 is 127 × 7 and fills one sub-block exactly, while 890 needs a second one for a single
    // byte. 28 and 29 lie on the two sides of the switch to block transfer.
    for (size_t size : {1, 4, 5, 14, 28, 29, 100, 889, 890})
    {
        const Bytes data = Counting(size, static_cast<uint8_t>(size));
        EXPECT_EQ(Download(0x2000, 1, data), kStatusSuccess) << size << " bytes";
        EXPECT_EQ(od[std::make_pair(0x2000, 1)], data) << size << " bytes";
        EXPECT_FALSE(server.Busy()) << size << " bytes";
    }
}

TEST_F(SdoPeerTest, UploadsOfEverySize)
{
    struct Case
    {
        size_t objectSize;
        size_t bufferSize; // below 29 a normal upload, from 29 a block upload
    } cases[] = {{1, 28},  {4, 28},    {10, 28},   {28, 28},    {1, 29}, {2, 29},
                 {29, 29}, {100, 200}, {889, 889}, {900, 1000}, {0, 28}, {0, 29}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.objectSize << " bytes into " << c.bufferSize);
        const Bytes value = Counting(c.objectSize, 0x40);
        od[std::make_pair(0x2001, 2)] = value;
        // Filled with EE, so bytes that the client counts but does not write would show in the
        // comparison.
        Bytes buffer(c.bufferSize, 0xEE);
        EXPECT_EQ(Upload(0x2001, 2, &buffer), kStatusSuccess);
        EXPECT_EQ(buffer, value);
        EXPECT_FALSE(server.Busy());
    }
}

TEST_F(SdoPeerTest, RefusalsAndOverlongObjects)
{
    // 28 bytes of room ask for a normal upload. The refusal must reach the client as a server
    // abort, while the server remembers the exact code.
    Bytes small(28);
    EXPECT_EQ(Upload(0x3000, 0, &small), kStatusServerAbort);
    EXPECT_EQ(server.LastAbort(), SIM_ABORT_NO_OBJECT);
    EXPECT_EQ(Download(0x1000, 0, Hex("01 02 03 04")), kStatusServerAbort);
    EXPECT_EQ(server.LastAbort(), SIM_ABORT_READ_ONLY);

    // An object of 40 bytes is too long for both buffers: 20 takes the segmented path and 30 the
    // block path. In both the client has to give up, and its abort must free the server.
    od[std::make_pair(0x2002, 0)] = Counting(40);
    Bytes segmentedBuffer(20);
    EXPECT_EQ(Upload(0x2002, 0, &segmentedBuffer), kStatusTooLong);
    EXPECT_FALSE(server.Busy()) << "the client's abort ends the server's transfer";
    Bytes blockBuffer(30);
    EXPECT_EQ(Upload(0x2002, 0, &blockBuffer), kStatusTooLong);
    EXPECT_FALSE(server.Busy());
}

} // namespace
