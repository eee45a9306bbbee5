// SPDX-License-Identifier: Apache-2.0
#include "common/sdoclnt.h"

#include "ManualClock.h"
#include "SdoTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace
{
// The object every transfer here addresses: [0x2345, 0x06].
const uint16_t kIndex = 0x2345;
// The frames below spell the address out as 0x45, 0x23, kSub, index low byte first. Only this byte
// is taken from its constant, so a change of kIndex must be made in those literals as well.
const uint8_t kSub = 0x06;
// The channel a record is prepared on unless a test names another; Reply uses the same default.
const uint8_t kNode = 5;

// An 8-byte frame: command byte, the object address, then bytes 4..7.
Bytes Frame(uint8_t command, const Bytes& tail = {0, 0, 0, 0})
{
    return Join({{command, 0x45, 0x23, kSub}, tail});
}

// A frame whose bytes 1..7 are given whole (segments).
Bytes Segment(uint8_t command, const Bytes& seven)
{
    // The seven bytes are not counted here. Reply hands the client a bare pointer, so a shorter
    // list would leave it reading past the vector.
    return Join({{command}, seven});
}

// The address is a parameter because the client leaves bytes 1..3 of its previous frame in an
// abort: after an initiate they are the object's address, after an upload segment request they are
// zeros.
Bytes Abort(uint32_t code, const Bytes& address = {0x45, 0x23, kSub})
{
    return Join({{0x80}, address, Le32(code)});
}

// Must stay above the tables of turns: they copy it while namespace-scope objects are initialised,
// which within one source file happens in order of definition.
const Bytes kZeros7 = {0, 0, 0, 0, 0, 0, 0};

// One call of the completion callback. Tests compare the whole list of these, so a missing,
// doubled or misdirected completion fails like a wrong status does.
struct Completion
{
    uint8_t channel;
    uint32_t status;
    bool operator==(const Completion& o) const
    {
        return channel == o.channel && status == o.status;
    }
};

std::ostream& operator<<(std::ostream& os, const Completion& c)
{
    // Without the cast the channel, a uint8_t, would be printed as a character.
    return os << "{channel " << int(c.channel) << ", status " << c.status << "}";
}

// One turn of a conversation: the frame the client must send, and what the
// server sends back after it (nothing, one response, or a run of block
// segments).
struct Turn
{
    Bytes client;
    // Delivered back to back, with no clock step between them. An empty list leaves the client
    // unanswered, as within a sub-block or before a provoked time-out.
    std::vector<Bytes> server;
};

// Puts a real client between two recorders: frames it sends queue up in `sent`, completions in
// `done`, and the test plays the server through Reply. Nothing runs in the background; the client
// acts only inside a call from the test, and time moves only when ManualClock is advanced.
class SdoClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The completion callback has no user pointer, so this static is its only way to the
        // running test. It has to be set before a transfer can finish.
        current = this;
        client.SetCompletionCallback(&Complete);
    }
    void TearDown() override { current = nullptr; }

    // The client's send function; `user` is the `this` given to the client's constructor. The
    // eight bytes are copied because the client builds later frames over earlier ones, as the
    // leftover bytes in the expected frames show.
    static void Send(uint8_t channel, const uint8_t* frame, void* user)
    {
        SdoClientTest* self = static_cast<SdoClientTest*>(user);
        // A frame on the wrong channel fails the test but is still queued, so the checks that
        // follow see it too.
        EXPECT_EQ(channel, self->expectedChannel);
        self->sent.push_back(Bytes(frame, frame + 8));
    }
    static void Complete(uint8_t channel, uint32_t status)
    {
        current->done.push_back({channel, status});
    }

    // Every record served once.
    void PollRound()
    {
        // One call serves one record and moves on to the next, so this many calls reach each
        // record once, wherever the turn stood before.
        for (int i = 0; i < SDOCLNT_CHANNELS; ++i)
            client.MGR_SDOHandleClient();
    }

    void Reply(const Bytes& frame, uint8_t channel = kNode)
    {
        // The client handles the response within this call: a completion, and in some cases the
        // next frame, is there as soon as it returns.
        client.MGR_HandleSDOClientResponse(channel, frame.data());
    }

    // Gives the oldest unread frame, or an empty one when nothing was sent. Comparing
    // Hex(TakeSent()) with "" is therefore the check for silence, and a missing frame shows up as
    // a failed comparison.
    Bytes TakeSent()
    {
        if (sent.empty())
            return {};
        Bytes frame = sent.front();
        sent.pop_front();
        return frame;
    }

    // Plays the server's side: each frame the client sends must be the next
    // turn's, and is answered with that turn's frames. Between turns time
    // moves on by the pacing interval and the poll runs a round.
    void Converse(const std::vector<Turn>& turns)
    {
        size_t turn = 0;
        // The limit on rounds ends the loop when the client stops sending; the check after it then
        // reports the missing turns instead of hanging.
        for (int round = 0; turn < turns.size() && round < 5000; ++round)
        {
            // An answer can make the client send at once. This inner loop takes such frames in the
            // same round, before the clock moves again.
            while (!sent.empty() && turn < turns.size())
            {
                // A failed ASSERT leaves Converse only, not the test that called it, so the
                // caller's own checks still run and may fail as well.
                ASSERT_EQ(Hex(TakeSent()), Hex(turns[turn].client)) << "client frame " << turn;
                for (const Bytes& answer : turns[turn].server)
                    Reply(answer);
                ++turn;
            }
            // Segments are held back for the pacing interval after the last frame, so the clock
            // has to move before the poll can release the next one.
            ManualClock::Advance(SDOCLNT_PACE_MS);
            PollRound();
        }
        ASSERT_EQ(turn, turns.size()) << "the client fell silent";
        // One more interval and round give a surplus paced frame the chance to appear before
        // silence is checked.
        ManualClock::Advance(SDOCLNT_PACE_MS);
        PollRound();
        EXPECT_EQ(Hex(TakeSent()), "") << "a frame after the conversation";
    }

    // Also sets the channel Send expects from here on, so after preparing a second channel a late
    // frame from the first would fail. The result is null when the client refuses the channel.
    SDOCLIENT* Prepare(uint8_t* buffer, uint32_t size, uint8_t channel = kNode)
    {
        expectedChannel = channel;
        return client.SDOCLNT_Init(channel, 0, 0, buffer, size);
    }

    // Starts a write of `data` to the node.
    SDOCLIENT* StartWrite(Bytes& data)
    {
        // The length alone selects the protocol: 1 to 4 bytes go expedited, 0 and 5 to 28
        // segmented, 29 as a block. The parameter is a non-const reference, so a temporary that
        // would die before the transfer ends cannot be passed.
        SDOCLIENT* record = Prepare(data.data(), static_cast<uint32_t>(data.size()));
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return the record.
        EXPECT_TRUE(client.SDOCLNT_Write(record, kIndex, kSub));
        return record;
    }

    // The size of the buffer, not that of the object, decides which request goes out. The vector
    // must not be resized until the transfer has ended, because the client writes through its data
    // pointer.
    SDOCLIENT* StartRead(Bytes& buffer)
    {
        SDOCLIENT* record = Prepare(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_TRUE(client.SDOCLNT_Read(record, kIndex, kSub));
        return record;
    }

    // Demands exactly one completion since `done` was last cleared, on kNode. A test that runs a
    // second transfer has to clear `done` first.
    void ExpectDone(SDOCLIENT* record, uint32_t status)
    {
        EXPECT_EQ(done, (std::vector<Completion>{{kNode, status}}));
        EXPECT_FALSE(client.SDOCLNT_IsBusy(record));
    }

    static SdoClientTest* current;
    uint8_t expectedChannel = kNode;
    // Declared before client, which is given its address: members are constructed in order of
    // declaration.
    Timer timer;
    // `this` is what Send casts back. `sent` and `done` are declared later, so they exist only
    // once this constructor has returned.
    SDOCLNT client{&timer, &Send, this};
    std::deque<Bytes> sent;
    std::vector<Completion> done;
};

SdoClientTest* SdoClientTest::current = nullptr;

// ---- Initiate: the protocol chosen by size ---------------------------------

TEST_F(SdoClientTest, InitiateExpeditedWriteCarriesOneToFourBytes)
{
    // The command is 0x23 plus the number of unused data bytes shifted left by two: for 3 bytes
    // 0x23 + (1 << 2) = 0x27, for 1 byte 0x23 + (3 << 2) = 0x2F.
    const struct
    {
        size_t length;
        uint8_t command;
    } cases[] = {{4, 0x23}, {3, 0x27}, {2, 0x2B}, {1, 0x2F}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        done.clear();
        Bytes data = Sequence(0xA1, c.length);
        Bytes tail = data;
        // Unused bytes are expected as zeros: a length of 2 gives A1 A2 00 00.
        tail.resize(4, 0);
        SDOCLIENT* record = StartWrite(data);
        EXPECT_EQ(Hex(TakeSent()), Hex(Frame(c.command, tail)));
        EXPECT_TRUE(client.SDOCLNT_IsBusy(record));
        Reply(Frame(0x60));
        ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
        EXPECT_EQ(client.SDOCLNT_GetLastAbort(record), 0u);
        // GetStatus has its own scale: 1 after success, 255 for a record prepared but not started,
        // 128 after the failures of FailureTest.
        EXPECT_EQ(client.SDOCLNT_GetStatus(record), 1);
        EXPECT_EQ(Hex(TakeSent()), "");
    }
}

// 28 bytes, four full segments, is the last size read with a normal upload; from 29 on the client
// asks for a block upload.
TEST_F(SdoClientTest, InitiateReadChoosesNormalOrBlockUploadByBufferSize)
{
    Bytes small(28), large(29);
    StartRead(small);
    EXPECT_EQ(Hex(TakeSent()), Hex(Frame(0x40)));
    // Runs on channel 6 because the read on kNode has not been answered and its record is still
    // busy.
    EXPECT_TRUE(client.SDOCLNT_Read(Prepare(large.data(), 29, 6), kIndex, kSub));
    EXPECT_EQ(Hex(TakeSent()), Hex(Frame(0xA0, {127, 1, 0, 0})));
}

TEST_F(SdoClientTest, InitiateIsRefusedWithoutARecordOrWhileBusy)
{
    uint8_t buffer[4] = {};
    // Channels run from 1 to 16, so 0 and 17 are the nearest values outside on either side.
    EXPECT_EQ(client.SDOCLNT_Init(0, 0, 0, buffer, 4), nullptr);
    EXPECT_EQ(client.SDOCLNT_Init(17, 0, 0, buffer, 4), nullptr);
    EXPECT_FALSE(client.SDOCLNT_Write(nullptr, kIndex, kSub));
    EXPECT_FALSE(client.SDOCLNT_Read(nullptr, kIndex, kSub));
    EXPECT_FALSE(client.SDOCLNT_ReadXtd(nullptr, kIndex, kSub, buffer, 4, 0));
    EXPECT_FALSE(client.SDOCLNT_IsBusy(nullptr));
    EXPECT_EQ(client.SDOCLNT_GetStatus(nullptr), 0);
    EXPECT_EQ(client.SDOCLNT_GetLastAbort(nullptr), 0xFFFFFFFFu);

    // Never prepared: counts as busy and cannot start.
    EXPECT_TRUE(client.SDOCLNT_IsBusy(&client.clients[0]));
    EXPECT_FALSE(client.SDOCLNT_Write(&client.clients[0], kIndex, kSub));

    SDOCLIENT* record = Prepare(buffer, 4);
    EXPECT_EQ(client.SDOCLNT_GetStatus(record), 255);
    ASSERT_TRUE(client.SDOCLNT_Read(record, kIndex, kSub));
    // The refused second start must not disturb the first: one request is in the queue below, and
    // no other.
    EXPECT_FALSE(client.SDOCLNT_Read(record, kIndex, kSub));
    EXPECT_EQ(Hex(TakeSent()), Hex(Frame(0x40)));
    EXPECT_EQ(Hex(TakeSent()), "");
}

TEST_F(SdoClientTest, InitiateFailsWithoutASendFunction)
{
    SDOCLNT silent(&timer, nullptr, nullptr);
    uint8_t buffer[4] = {1, 2, 3, 4};
    SDOCLIENT* record = silent.SDOCLNT_Init(kNode, 0, 0, buffer, 4);
    EXPECT_FALSE(silent.SDOCLNT_Write(record, kIndex, kSub));
    // The record must fall back to idle after the failed start. Otherwise the read below would be
    // refused for being busy, not for the missing send function.
    EXPECT_EQ(record->state, SDOCLNT_IDLE);
    EXPECT_FALSE(silent.SDOCLNT_Read(record, kIndex, kSub));
    EXPECT_FALSE(silent.SDOCLNT_IsBusy(record));
}

// ---- Segment: segmented downloads and uploads ------------------------------

struct SegmentedWrite
{
    // Becomes the end of the test's name, so it may hold only letters and digits and has to be
    // unique within the table.
    const char* name;
    size_t length;
    std::vector<Turn> turns;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of the struct.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const SegmentedWrite& w, std::ostream* os)
{
    *os << w.name;
}

// A class of its own because TEST_P needs the parameter interface, and one fixture name cannot
// serve both TEST_F and TEST_P.
class SegmentedWriteTest : public SdoClientTest,
                           public ::testing::WithParamInterface<SegmentedWrite>
{
};

// Data bytes are 0x10, 0x11, ...; a short last segment keeps in its unused
// bytes what the frame before it held there.
const SegmentedWrite kSegmentedWrites[] = {
    {"Empty", 0, {{Frame(0x21, Le32(0)), {Frame(0x60)}}, {Frame(0x0F), {Segment(0x20, kZeros7)}}}},
    {"FiveBytes",
     5,
     {{Frame(0x21, Le32(5)), {Frame(0x60)}},
      {Segment(0x05, {0x10, 0x11, 0x12, 0x13, 0x14, 0x00, 0x00}), {Segment(0x20, kZeros7)}}}},
    {"FourteenBytes",
     14,
     {{Frame(0x21, Le32(14)), {Frame(0x60)}},
      {Segment(0x00, Sequence(0x10, 7)), {Segment(0x20, kZeros7)}},
      {Segment(0x11, Sequence(0x17, 7)), {Segment(0x30, kZeros7)}}}},
    {"TwentyEightBytes",
     28,
     {{Frame(0x21, Le32(28)), {Frame(0x60)}},
      {Segment(0x00, Sequence(0x10, 7)), {Segment(0x20, kZeros7)}},
      {Segment(0x10, Sequence(0x17, 7)), {Segment(0x30, kZeros7)}},
      {Segment(0x00, Sequence(0x1E, 7)), {Segment(0x20, kZeros7)}},
      {Segment(0x11, Sequence(0x25, 7)), {Segment(0x30, kZeros7)}}}},
};

// A segment's command is the toggle, 0x00 or 0x10 in turn, plus the unused bytes shifted left by
// one, plus 1 on the last segment. Five bytes leave two unused: (2 << 1) + 1 = 0x05. No data at
// all gives (7 << 1) + 1 = 0x0F. The second segment of 14 bytes is full and last: 0x10 + 1 = 0x11.
TEST_P(SegmentedWriteTest, SegmentsCarryTheDataWithAlternatingToggle)
{
    Bytes data = Sequence(0x10, GetParam().length);
    SDOCLIENT* record = StartWrite(data);
    Converse(GetParam().turns);
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    // A segmented write that succeeds rests in this state rather than in SDOCLNT_IDLE, and still
    // counts as not busy.
    EXPECT_EQ(record->state, SDOCLNT_SEGMENTED_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Segment, SegmentedWriteTest, ::testing::ValuesIn(kSegmentedWrites),
                         [](const ::testing::TestParamInfo<SegmentedWrite>& param)
                         { return std::string(param.param.name); });

TEST_F(SdoClientTest, SegmentedUploadFillsTheBufferFromTheSegments)
{
    Bytes buffer(28, 0xEE);
    SDOCLIENT* record = StartRead(buffer);
    // The last answer, 0x19, is toggle 0x10, four unused bytes (4 << 1) and the last mark 1. Three
    // of its bytes are data, which makes 7 + 3 = 10 as announced.
    Converse({
        {Frame(0x40), {Frame(0x41, Le32(10))}},
        {Segment(0x60, kZeros7), {Segment(0x00, Sequence(0x50, 7))}},
        {Segment(0x70, kZeros7), {Segment(0x19, {0x57, 0x58, 0x59, 0xAA, 0xAA, 0xAA, 0xAA})}},
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(record->offset, 10u);
    // The eleventh byte is included to show that the 0xAA filler was not stored.
    EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 11)),
              Hex(Join({Sequence(0x50, 10), {0xEE}})));
}

// 0x0F marks all seven bytes of the only segment as unused, so nothing is written and a null
// buffer of size 0 is enough.
TEST_F(SdoClientTest, SegmentedUploadOfAnEmptyObjectNeedsNoBuffer)
{
    SDOCLIENT* record = Prepare(nullptr, 0);
    ASSERT_TRUE(client.SDOCLNT_Read(record, kIndex, kSub));
    Converse({
        {Frame(0x40), {Frame(0x41, Le32(0))}},
        {Segment(0x60, kZeros7), {Segment(0x0F, kZeros7)}},
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(record->offset, 0u);
}

TEST_F(SdoClientTest, ExpeditedUploadDeliversTheIndicatedBytes)
{
    Bytes buffer(4, 0xEE);
    SDOCLIENT* record = StartRead(buffer);
    // 0x4B is 0x43 with two unused bytes marked (2 << 2), so only 01 and 02 reach the buffer.
    Converse({{Frame(0x40), {Frame(0x4B, {0x01, 0x02, 0x03, 0x04})}}});
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(record->offset, 2u);
    EXPECT_EQ(Hex(buffer), "01 02 EE EE");
}

// ---- Without block transfers: segmented at any size ------------------------

// A record whose block transfers are off moves 29 bytes and more segmented,
// both ways: the download as initiate 0x21 and segments, the read of a
// large buffer as a normal upload.
TEST_F(SdoClientTest, WithoutBlockTransfersLargeValuesGoSegmented)
{
    Bytes data(29);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    SDOCLIENT* record = Prepare(data.data(), 29);
    // Has to be set after the record is prepared and before the transfer starts, since the start
    // picks the protocol.
    record->blockAllowed = 0;
    ASSERT_TRUE(client.SDOCLNT_Write(record, kIndex, kSub));
    // 29 bytes are four full segments and one byte. The fifth segment has toggle 0 again and six
    // unused bytes: (6 << 1) + 1 = 0x0D, written below as 0x01 | 0x0C.
    Converse({
        {Frame(0x21, Le32(29)), {Frame(0x60)}},
        {Segment(0x00, {1, 2, 3, 4, 5, 6, 7}), {Segment(0x20, kZeros7)}},
        {Segment(0x10, {8, 9, 10, 11, 12, 13, 14}), {Segment(0x30, kZeros7)}},
        {Segment(0x00, {15, 16, 17, 18, 19, 20, 21}), {Segment(0x20, kZeros7)}},
        {Segment(0x10, {22, 23, 24, 25, 26, 27, 28}), {Segment(0x30, kZeros7)}},
        // Bytes beyond the data keep the segment before's.
        {Segment(0x01 | 0x0C, {29, 23, 24, 25, 26, 27, 28}), {Segment(0x20, kZeros7)}},
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);

    done.clear();
    Bytes buffer(1000);
    record = Prepare(buffer.data(), 1000);
    record->blockAllowed = 0;
    ASSERT_TRUE(client.SDOCLNT_Read(record, kIndex, kSub));
    Converse({
        {Frame(0x40), {Frame(0x41, Le32(9))}},
        {Segment(0x60, kZeros7), {Segment(0x00, {1, 2, 3, 4, 5, 6, 7})}},
        {Segment(0x70, kZeros7), {Segment(0x10 | 0x0A | 0x01, {8, 9, 0, 0, 0, 0, 0})}},
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(record->offset, 9u);
}

// The completion says only that the server aborted (128); the record keeps
// the server's code for a caller that reports it, until the next start.
TEST_F(SdoClientTest, TheServersAbortCodeIsKeptUntilTheNextStart)
{
    Bytes data = {1, 2, 3, 4};
    SDOCLIENT* record = StartWrite(data);
    Converse({{Frame(0x23, {1, 2, 3, 4}), {Abort(0x06010002)}}});
    ExpectDone(record, SDOCLNT_STATUS_SERVER_ABORT);
    EXPECT_EQ(record->serverAbort, 0x06010002u);
    // The record starts again without being prepared anew, and the kept code is gone before the
    // server has answered.
    ASSERT_TRUE(client.SDOCLNT_Write(record, kIndex, kSub));
    EXPECT_EQ(record->serverAbort, 0u);
}

// ---- Block: downloads in sub-blocks, uploads with the 127th-segment rule ---

// A 29-byte block download (data 0x10, 0x11, ...) sent in one sub-block,
// whose last segment the server answers with `ack`.
std::vector<Turn> OneSubBlockOf29(const Bytes& ack)
{
    // The server stays silent until the segment marked last: 0x85 is number 5 with the top bit
    // set. That segment holds one data byte, 0x2C; the six after it are left over from segment 4.
    return {
        {Frame(0xC2, Le32(29)), {Frame(0xA0, {127, 0, 0, 0})}},
        {Segment(0x01, Sequence(0x10, 7)), {}},
        {Segment(0x02, Sequence(0x17, 7)), {}},
        {Segment(0x03, Sequence(0x1E, 7)), {}},
        {Segment(0x04, Sequence(0x25, 7)), {}},
        {Segment(0x85, {0x2C, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B}), {ack}},
    };
}

// Ends the 29-byte download: 0xD9 is 0xC1 plus the six unused bytes of the last segment shifted
// left by two (0x18). The bytes after it stay zero, as no CRC is sent.
const Turn kBlockDownloadEnd = {Segment(0xD9, kZeros7), {Segment(0xA1, kZeros7)}};

TEST_F(SdoClientTest, BlockDownloadSendsOneSubBlockAndEndsWithoutCrc)
{
    Bytes data = Sequence(0x10, 29);
    SDOCLIENT* record = StartWrite(data);
    // The answer names the last segment received, 5, and then the size of the next sub-block.
    std::vector<Turn> turns = OneSubBlockOf29(Segment(0xA2, {5, 127, 0, 0, 0, 0, 0}));
    turns.push_back(kBlockDownloadEnd);
    Converse(turns);
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
}

TEST_F(SdoClientTest, BlockDownloadAcceptsAServerOfferingCrcAndUsesNone)
{
    Bytes data = Sequence(0x10, 29);
    SDOCLIENT* record = StartWrite(data);
    // The server allows two segments per sub-block, so five segments go as 2, 2 and 1, and the
    // numbers start at 1 each time; the last one is therefore 0x81. The end frame is the same as
    // without the offer.
    Converse({
        {Frame(0xC2, Le32(29)), {Frame(0xA4, {2, 0, 0, 0})}},
        {Segment(0x01, Sequence(0x10, 7)), {}},
        {Segment(0x02, Sequence(0x17, 7)), {Segment(0xA2, {2, 2, 0, 0, 0, 0, 0})}},
        {Segment(0x01, Sequence(0x1E, 7)), {}},
        {Segment(0x02, Sequence(0x25, 7)), {Segment(0xA2, {2, 2, 0, 0, 0, 0, 0})}},
        {Segment(0x81, {0x2C, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B}),
         {Segment(0xA2, {1, 2, 0, 0, 0, 0, 0})}},
        kBlockDownloadEnd,
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
}

TEST_F(SdoClientTest, BlockDownloadResumesAfterTheLastAcknowledgedSegment)
{
    // The server took segments 1 and 2 only: 3 to 5 are sent again, as the
    // first three of the next sub-block.
    Bytes data = Sequence(0x10, 29);
    SDOCLIENT* record = StartWrite(data);
    // Two segments acknowledged means 14 bytes taken, so the data resumes at 0x10 + 14 = 0x1E,
    // numbered from 1 again.
    std::vector<Turn> turns = OneSubBlockOf29(Segment(0xA2, {2, 127, 0, 0, 0, 0, 0}));
    turns.insert(turns.end(), {
                                  {Segment(0x01, Sequence(0x1E, 7)), {}},
                                  {Segment(0x02, Sequence(0x25, 7)), {}},
                                  {Segment(0x83, {0x2C, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B}),
                                   {Segment(0xA2, {3, 127, 0, 0, 0, 0, 0})}},
                                  kBlockDownloadEnd,
                              });
    Converse(turns);
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
}

TEST_F(SdoClientTest, BlockUploadAcknowledgesEverySubBlockAndTheEnd)
{
    Bytes buffer(40, 0xEE);
    SDOCLIENT* record = StartRead(buffer);
    // The end request 0xD1 is 0xC1 plus four unused bytes (4 << 2): two segments of seven less
    // four make the ten bytes announced. The client's closing 0xA1 gets no answer; the transfer is
    // complete once it is sent.
    Converse({
        {Frame(0xA0, {127, 1, 0, 0}), {Frame(0xC2, Le32(10))}},
        {Segment(0xA3, kZeros7),
         {Segment(0x01, Sequence(0x30, 7)), Segment(0x82, {0x37, 0x38, 0x39, 0, 0, 0, 0})}},
        {Segment(0xA2, {2, 127, 0, 0, 0, 0, 0}), {Segment(0xD1, kZeros7)}},
        {Segment(0xA1, kZeros7), {}},
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 11)),
              Hex(Join({Sequence(0x30, 10), {0xEE}})));
}

TEST_F(SdoClientTest, BlockUploadEndsASubBlockAtTheHundredTwentySeventhSegment)
{
    // 892 bytes: one full sub-block of 127 segments, then a single segment with three bytes of
    // data.
    const size_t size = 127 * 7 + 3;
    Bytes object(size);
    for (size_t i = 0; i < size; ++i)
        object[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<Bytes> subBlock;
    // Number 127 goes out without the last mark, so the client has to acknowledge because the
    // sub-block is full, not because the data has ended.
    for (uint8_t seq = 1; seq <= 127; ++seq)
        subBlock.push_back(
            Join({{seq}, Bytes(object.begin() + (seq - 1) * 7, object.begin() + seq * 7)}));
    Bytes tail = Join({{0x81}, Bytes(object.end() - 3, object.end()), {0, 0, 0, 0}});

    // With the size announced, and without it: then only the last segment
    // ends the data.
    for (const Bytes& initiate : {Frame(0xC6, Le32(size)), Frame(0xC4)})
    {
        SCOPED_TRACE(Hex(initiate));
        done.clear();
        // The last segment covers bytes 889 to 895, four of them filler. Five spare bytes leave
        // index 896, that is size + 4, just behind it as a guard.
        Bytes buffer(size + 5, 0xEE);
        SDOCLIENT* record = StartRead(buffer);
        Converse({
            {Frame(0xA0, {127, 1, 0, 0}), {initiate}},
            {Segment(0xA3, kZeros7), subBlock},
            {Segment(0xA2, {127, 127, 0, 0, 0, 0, 0}), {tail}},
            {Segment(0xA2, {1, 127, 0, 0, 0, 0, 0}), {Segment(0xD1, kZeros7)}},
            {Segment(0xA1, kZeros7), {}},
        });
        ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
        // The offset counts real data only; the four filler bytes have been taken off again by the
        // end request.
        EXPECT_EQ(record->offset, size);
        EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + size)), Hex(object));
        // Filler of the last segment is known as such only from the end
        // request; until then it may take spare room of the buffer.
        EXPECT_EQ(buffer[size + 4], 0xEE);
    }
}

TEST_F(SdoClientTest, BlockUploadDropsASegmentOutOfSequence)
{
    Bytes buffer(40, 0xEE);
    SDOCLIENT* record = StartRead(buffer);
    // While number 2 is due, 0x83 arrives, marked as last. It must neither store its 0x60 data nor
    // end the sub-block; the acknowledgement names segment 2, once the right one has come.
    Converse({
        {Frame(0xA0, {127, 1, 0, 0}), {Frame(0xC2, Le32(14))}},
        {Segment(0xA3, kZeros7),
         {Segment(0x01, Sequence(0x30, 7)), Segment(0x83, Sequence(0x60, 7)),
          Segment(0x82, Sequence(0x37, 7))}},
        {Segment(0xA2, {2, 127, 0, 0, 0, 0, 0}), {Segment(0xC1, kZeros7)}},
        {Segment(0xA1, kZeros7), {}},
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 15)),
              Hex(Join({Sequence(0x30, 14), {0xEE}})));
}

// A server may leave the size out (a domain of unknown length): the buffer
// bounds the data, and the end request tells how much of the last segment
// was data.
TEST_F(SdoClientTest, BlockUploadWithoutSizeTakesTheDataTheEndRequestCounts)
{
    Bytes buffer(30, 0xEE);
    SDOCLIENT* record = StartRead(buffer);
    Converse({
        {Frame(0xA0, {127, 1, 0, 0}), {Frame(0xC0)}},
        {Segment(0xA3, kZeros7),
         {Segment(0x01, Sequence(0x30, 7)), Segment(0x82, {0x37, 0x38, 0x39, 0, 0, 0, 0})}},
        {Segment(0xA2, {2, 127, 0, 0, 0, 0, 0}), {Segment(0xD1, kZeros7)}},
        {Segment(0xA1, kZeros7), {}},
    });
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    // Two segments bring 14 bytes, and the four unused ones counted in 0xD1 reduce them to 10. The
    // comparison below stops there, since filler may lie behind.
    EXPECT_EQ(record->offset, 10u);
    EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 10)), Hex(Sequence(0x30, 10)));
}

TEST_F(SdoClientTest, BlockUploadRequestMayBeAnsweredWithANormalUpload)
{
    Bytes buffer(32, 0xEE);
    SDOCLIENT* record = StartRead(buffer);
    // 0x43 is an expedited answer with all four bytes used. The client has to drop the block
    // protocol and finish at once, without an end exchange.
    Converse({{Frame(0xA0, {127, 1, 0, 0}), {Frame(0x43, {9, 8, 7, 6})}}});
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 5)), "09 08 07 06 EE");
}

// ---- Abort: every failure ends with one frame (or none) and one status -----

struct Failure
{
    const char* name;
    size_t bufferSize; // read into a buffer of this size...
    size_t writeSize;  // ...or, when not 0, write this many bytes
    // The conversation up to the failure, without the abort; the test adds that as a turn of its
    // own.
    std::vector<Turn> turns;
    Bytes abortFrame; // what the client sends at the end; empty: nothing
    uint32_t status;
};

void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

class FailureTest : public SdoClientTest, public ::testing::WithParamInterface<Failure>
{
};

// The overflow cases differ in when the excess can be known. With no size announced and a 30-byte
// buffer, a fifth segment not marked last would reach 35 bytes and fails on arrival. Marked last,
// it may still be partly filler, so it is acknowledged first; the end request 0xC9 then counts two
// unused bytes, and 35 - 2 = 33 is too many.
const Failure kFailures[] = {
    {"ServerAbortsAWrite",
     0,
     4,
     {{Frame(0x23, {0x10, 0x11, 0x12, 0x13}), {Abort(0x06010002)}}},
     {},
     128},
    {"ResponseNamesAnotherObject",
     4,
     0,
     {{Frame(0x40), {Segment(0x43, {0x46, 0x23, kSub, 1, 2, 3, 4})}}},
     Abort(0x06040043),
     133},
    {"ExpeditedUploadWithoutSize",
     4,
     0,
     {{Frame(0x40), {Frame(0x42, {1, 2, 3, 4})}}},
     Abort(0x08040020),
     136},
    {"DownloadSegmentResponseWithWrongToggle",
     0,
     14,
     {{Frame(0x21, Le32(14)), {Frame(0x60)}},
      {Segment(0x00, Sequence(0x10, 7)), {Segment(0x30, kZeros7)}}},
     // An abort keeps bytes 1..3 of the frame before it.
     Abort(0x05030000, {0x10, 0x11, 0x12}),
     130},
    {"UploadSegmentWithWrongToggle",
     28,
     0,
     {{Frame(0x40), {Frame(0x41, Le32(10))}},
      {Segment(0x60, kZeros7), {Segment(0x10, Sequence(0x50, 7))}}},
     Abort(0x05030000, {0, 0, 0}),
     130},
    {"UploadSegmentsBeyondTheBuffer",
     8,
     0,
     {{Frame(0x40), {Frame(0x41, Le32(14))}},
      {Segment(0x60, kZeros7), {Segment(0x00, Sequence(0x50, 7))}},
      {Segment(0x70, kZeros7), {Segment(0x11, Sequence(0x57, 7))}}},
     Abort(0x05040005, {0, 0, 0}),
     132},
    {"ExpeditedUploadBeyondTheBuffer",
     2,
     0,
     {{Frame(0x40), {Frame(0x43, {1, 2, 3, 4})}}},
     Abort(0x05040005),
     132},
    {"BlockUploadAnnouncesMoreThanTheBuffer",
     30,
     0,
     {{Frame(0xA0, {127, 1, 0, 0}), {Frame(0xC2, Le32(31))}}},
     Abort(0x05040005),
     132},
    // Without a size the overflow shows only with the data itself: in a
    // segment that is not the last, or by the end request's count.
    {"BlockUploadWithoutSizeBeyondTheBuffer",
     30,
     0,
     {{Frame(0xA0, {127, 1, 0, 0}), {Frame(0xC4)}},
      {Segment(0xA3, kZeros7),
       {Segment(0x01, Sequence(0x30, 7)), Segment(0x02, Sequence(0x37, 7)),
        Segment(0x03, Sequence(0x3E, 7)), Segment(0x04, Sequence(0x45, 7)),
        Segment(0x05, Sequence(0x4C, 7))}}},
     Abort(0x05040005, {0, 0, 0}),
     132},
    {"BlockUploadWithoutSizeEndsBeyondTheBuffer",
     30,
     0,
     {{Frame(0xA0, {127, 1, 0, 0}), {Frame(0xC0)}},
      {Segment(0xA3, kZeros7),
       {Segment(0x01, Sequence(0x30, 7)), Segment(0x02, Sequence(0x37, 7)),
        Segment(0x03, Sequence(0x3E, 7)), Segment(0x04, Sequence(0x45, 7)),
        Segment(0x85, Sequence(0x4C, 7))}},
      {Segment(0xA2, {5, 127, 0, 0, 0, 0, 0}), {Segment(0xC9, kZeros7)}}},
     Abort(0x05040005, {5, 127, 0}),
     132},
    {"BlockDownloadWithBlockSizeZero",
     0,
     29,
     {{Frame(0xC2, Le32(29)), {Frame(0xA0, {0, 0, 0, 0})}}},
     Abort(0x05040002),
     136},
    // Responses that belong to another kind of transfer are not followed.
    {"UploadResponseToAWrite",
     0,
     4,
     {{Frame(0x23, {0x10, 0x11, 0x12, 0x13}), {Frame(0x43, {1, 2, 3, 4})}}},
     Abort(0x08040020),
     136},
    {"DownloadResponseToABlockDownload",
     0,
     29,
     {{Frame(0xC2, Le32(29)), {Frame(0x60)}}},
     Abort(0x08040020),
     136},
    {"DownloadResponseToARead", 4, 0, {{Frame(0x40), {Frame(0x60)}}}, Abort(0x08040020), 136},
};

TEST_P(FailureTest, EndsWithItsAbortFrameAndStatus)
{
    const Failure& f = GetParam();
    // For a read the vector is one byte longer than the client is told, and that byte is the guard
    // checked at the end.
    Bytes buffer(f.writeSize ? f.writeSize : f.bufferSize + 1, 0xEE);
    SDOCLIENT* record;
    if (f.writeSize)
    {
        // Has to come before the start: the assignment may move the vector's storage, and the
        // client is given its address.
        buffer = Sequence(0x10, f.writeSize);
        record = StartWrite(buffer);
    }
    else
    {
        // StartRead would pass the full length, guard included, so the record is prepared by hand
        // with the smaller size.
        record = Prepare(buffer.data(), static_cast<uint32_t>(f.bufferSize));
        ASSERT_TRUE(client.SDOCLNT_Read(record, kIndex, kSub));
    }
    std::vector<Turn> turns = f.turns;
    // An abort frame is expected as a last turn without an answer. When none is listed, as after
    // the server's own abort, Converse's closing check for silence proves that none was sent.
    if (!f.abortFrame.empty())
        turns.push_back({f.abortFrame, {}});
    Converse(turns);
    ExpectDone(record, f.status);
    EXPECT_EQ(record->state, SDOCLNT_IDLE);
    EXPECT_EQ(client.SDOCLNT_GetLastAbort(record), f.status);
    // GetStatus is 128 for all these failures, whatever the cause; only GetLastAbort and the
    // completion tell them apart.
    EXPECT_EQ(client.SDOCLNT_GetStatus(record), SDOCLNT_STATUS_SERVER_ABORT);
    if (!f.writeSize)
    {
        EXPECT_EQ(buffer[f.bufferSize], 0xEE) << "written beyond the buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(Abort, FailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& param)
                         { return std::string(param.param.name); });

TEST_F(SdoClientTest, AbortTransferByTheCallerEndsARunningTransferOnly)
{
    Bytes buffer(28);
    SDOCLIENT* record = StartRead(buffer);
    // The second turn has no answer, which leaves the transfer running and waiting for its first
    // segment.
    Converse({{Frame(0x40), {Frame(0x41, Le32(10))}}, {Segment(0x60, kZeros7), {}}});
    client.SDOCLNT_AbortTransfer(record, 0x05040000);
    EXPECT_EQ(Hex(TakeSent()), Hex(Abort(0x05040000, {0, 0, 0})));
    // A caller's abort completes with the code that was passed in, not with one of the small
    // status numbers. A time-out sends the same code in its frame but completes with
    // SDOCLNT_STATUS_TIMEOUT.
    ExpectDone(record, 0x05040000);
    EXPECT_EQ(client.SDOCLNT_GetLastAbort(record), 0x05040000u);
    EXPECT_EQ(client.SDOCLNT_GetStatus(record), 129);

    // Nothing is running any more; a finished segmented transfer keeps its
    // success as well.
    client.SDOCLNT_AbortTransfer(record, 0x08000000);
    Bytes data = Sequence(0x10, 5);
    done.clear();
    SDOCLIENT* written = StartWrite(data);
    Converse({{Frame(0x21, Le32(5)), {Frame(0x60)}},
              {Segment(0x05, {0x10, 0x11, 0x12, 0x13, 0x14, 0, 0}), {Segment(0x20, kZeros7)}}});
    // This record rests in SDOCLNT_SEGMENTED_IDLE, not SDOCLNT_IDLE, and the abort must take that
    // for finished too. The empty queue below covers both late aborts.
    client.SDOCLNT_AbortTransfer(written, 0x08000000);
    EXPECT_EQ(Hex(TakeSent()), "");
    ExpectDone(written, SDOCLNT_STATUS_SUCCESS);
    EXPECT_EQ(client.SDOCLNT_GetLastAbort(written), 0u);
}

TEST_F(SdoClientTest, AbortResponsesForNoRunningTransferAreDropped)
{
    // A late answer after a time-out must not reach the released buffer.
    Bytes buffer(4, 0xEE);
    SDOCLIENT* record = StartRead(buffer);
    TakeSent();
    ManualClock::Advance(SDOCLNT_DEFAULT_TIMEOUT_MS);
    PollRound();
    EXPECT_EQ(Hex(TakeSent()), Hex(Abort(0x05040000)));
    ExpectDone(record, SDOCLNT_STATUS_TIMEOUT);

    Reply(Frame(0x43, {1, 2, 3, 4}));
    Reply(Frame(0x60));
    // 0 and 17 lie outside the channels 1 to 16 and have no record to look up.
    Reply(Frame(0x43, {1, 2, 3, 4}), 0);
    Reply(Frame(0x43, {1, 2, 3, 4}), 17);
    Reply(Frame(0x43, {1, 2, 3, 4}), 9); // never prepared
    EXPECT_EQ(Hex(buffer), "EE EE EE EE");
    EXPECT_EQ(done.size(), 1u);
    EXPECT_EQ(Hex(TakeSent()), "");
}

// ---- Time-out, pacing and the round-robin poll -----------------------------

TEST_F(SdoClientTest, TimeOutAfterTheResponseTimeWithoutAnAnswer)
{
    Bytes data = {1, 2, 3, 4};
    SDOCLIENT* record = StartWrite(data);
    TakeSent();
    // One millisecond short of the limit nothing may happen; the next millisecond has to bring the
    // abort.
    ManualClock::Advance(SDOCLNT_DEFAULT_TIMEOUT_MS - 1);
    PollRound();
    EXPECT_TRUE(done.empty());
    ManualClock::Advance(1);
    PollRound();
    EXPECT_EQ(Hex(TakeSent()), Hex(Abort(0x05040000, {0x45, 0x23, kSub})));
    ExpectDone(record, SDOCLNT_STATUS_TIMEOUT);
    // After a time-out the two getters differ: the last abort is the status 129, while GetStatus
    // gives 128. After the caller's abort above, GetStatus gives 129.
    EXPECT_EQ(client.SDOCLNT_GetLastAbort(record), 129u);
    EXPECT_EQ(client.SDOCLNT_GetStatus(record), 128);
}

TEST_F(SdoClientTest, TimeOutGivenByTheCallerAndReArmedByEveryResponse)
{
    Bytes buffer(28);
    SDOCLIENT* record = Prepare(buffer.data(), 28);
    ASSERT_TRUE(client.SDOCLNT_ReadXtd(record, kIndex, kSub, buffer.data(), 28, 20));
    TakeSent();
    // Each answer comes after 19 ms: the transfer outlives 20 ms.
    const Bytes answers[] = {Frame(0x41, Le32(14)), Segment(0x00, Sequence(1, 7)),
                             Segment(0x11, Sequence(8, 7))};
    // The three waits add up to 57 ms, so the read can succeed only if the 20 ms start afresh
    // along the way. The pacing step after each answer lets the next segment request go out.
    for (const Bytes& answer : answers)
    {
        ManualClock::Advance(19);
        PollRound();
        ASSERT_TRUE(done.empty());
        Reply(answer);
        ManualClock::Advance(SDOCLNT_PACE_MS);
        PollRound();
    }
    ExpectDone(record, SDOCLNT_STATUS_SUCCESS);

    // Timeout 0 means the default.
    done.clear();
    ASSERT_TRUE(client.SDOCLNT_ReadXtd(record, kIndex, kSub, buffer.data(), 28, 0));
    EXPECT_EQ(record->timeout, SDOCLNT_DEFAULT_TIMEOUT_MS);
}

TEST_F(SdoClientTest, TimeOutWhileWaitingForTheNextUploadSegment)
{
    Bytes buffer(28);
    SDOCLIENT* record = StartRead(buffer);
    Converse({{Frame(0x40), {Frame(0x41, Le32(10))}}, {Segment(0x60, kZeros7), {}}});
    ManualClock::Advance(SDOCLNT_DEFAULT_TIMEOUT_MS);
    PollRound();
    // The address bytes are zeros because the frame before the abort was a segment request, not
    // the initiate.
    EXPECT_EQ(Hex(TakeSent()), Hex(Abort(0x05040000, {0, 0, 0})));
    ExpectDone(record, SDOCLNT_STATUS_TIMEOUT);
}

TEST_F(SdoClientTest, TimeOutPacingHoldsEachSegmentThreeMillisecondsAfterTheLastFrame)
{
    // 36 bytes make six segments, the last with one byte. The server allows 127 in a sub-block, so
    // all six go out with no acknowledgement between them and pacing alone holds them back.
    Bytes data = Sequence(0x10, 36);
    StartWrite(data);
    TakeSent();
    Reply(Frame(0xA0, {127, 0, 0, 0}));
    for (int segment = 1; segment <= 6; ++segment)
    {
        PollRound();
        ManualClock::Advance(SDOCLNT_PACE_MS - 1);
        PollRound();
        EXPECT_EQ(Hex(TakeSent()), "") << "segment " << segment << " came early";
        ManualClock::Advance(1);
        PollRound();
        // A second round with the clock standing still: the segment just sent must have started a
        // new interval.
        PollRound();
        Bytes frame = TakeSent();
        ASSERT_EQ(frame.size(), 8u);
        // The mask removes the last mark, which turns the sixth segment's number into 0x86.
        EXPECT_EQ(frame[0] & 0x7F, segment);
        EXPECT_EQ(Hex(TakeSent()), "") << "two segments in one interval";
    }
}

TEST_F(SdoClientTest, TimeOutsReachTheRecordsOneRecordPerPollInTurn)
{
    uint8_t buffers[3][4];
    // The first two channels and the last one, so that the idle stretch between them and the wrap
    // after 16 are both covered.
    const uint8_t channels[] = {1, 2, 16};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(client.SDOCLNT_Read(Prepare(buffers[i], 4, channels[i]), kIndex, kSub));
    }
    // Drops the three read requests; from here on only the aborts are sent.
    sent.clear();
    ManualClock::Advance(SDOCLNT_DEFAULT_TIMEOUT_MS);
    // Send checks the channel of the abort frame, so the expectation is moved along before each
    // poll that times a record out.
    expectedChannel = 1;
    EXPECT_TRUE(client.MGR_SDOHandleClient()); // the first poll serves channel 1
    EXPECT_EQ(done, (std::vector<Completion>{{1, SDOCLNT_STATUS_TIMEOUT}}));
    expectedChannel = 2;
    EXPECT_TRUE(client.MGR_SDOHandleClient());
    // Polls 3 to 15 land on channels without a transfer and report that nothing was done. All
    // three records are overdue by now, yet channel 16 has to wait for its turn.
    for (int poll = 3; poll <= 15; ++poll)
        EXPECT_FALSE(client.MGR_SDOHandleClient()) << "poll " << poll;
    expectedChannel = 16;
    EXPECT_TRUE(client.MGR_SDOHandleClient());
    EXPECT_EQ(done, (std::vector<Completion>{{1, SDOCLNT_STATUS_TIMEOUT},
                                             {2, SDOCLNT_STATUS_TIMEOUT},
                                             {16, SDOCLNT_STATUS_TIMEOUT}}));

    // The seventeenth poll is channel 1's again.
    expectedChannel = 1;
    ASSERT_TRUE(client.SDOCLNT_Read(Prepare(buffers[0], 4, 1), kIndex, kSub));
    ManualClock::Advance(SDOCLNT_DEFAULT_TIMEOUT_MS);
    // A single poll is enough only if the turn has wrapped from channel 16 back to channel 1.
    EXPECT_TRUE(client.MGR_SDOHandleClient());
    EXPECT_EQ(done.back(), (Completion{1, SDOCLNT_STATUS_TIMEOUT}));
}
} // namespace
