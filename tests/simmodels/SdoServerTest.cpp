// SPDX-License-Identifier: Apache-2.0
// The remote nodes' SDO server, driven frame by frame as a client on the bus
// would drive it. Each conversation lists the request frames and the exact
// response frames expected after each.
#include "sim/SimNodeErrors.h"
#include "sim/SimSdoServer.h"

#include "SimTestFrames.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr uint8_t kNode = 5;

enum Access
{
    READ_WRITE,
    READ_ONLY,
    WRITE_ONLY
};

// One object of the fixture's dictionary, with the rules that the Read and Write callbacks apply
// to it.
struct Entry
{
    Bytes value;
    Access access;
    bool fixedSize; // writes must keep the length
};

typedef std::pair<uint16_t, uint8_t> Key;

// One exchange in a conversation. Frames may be given short, as they are filled with zero bytes to
// 8, and an empty response list means that the server must stay silent.
struct Step
{
    std::string request;
    std::vector<std::string> responses;
};

// Puts a small object dictionary behind a SimSdoServer and collects the frames it sends as hex
// text. The objects are picked to reach different paths: fixed and free lengths, read-only and
// write-only access, an empty value, and one of 900 bytes that needs more than one sub-block.
class SdoServerTest : public ::testing::Test
{
protected:
    SdoServerTest()
    {
        od[Key(0x1000, 0)] = {Hex("91 01 0F 00"), READ_ONLY, true};
        od[Key(0x1008, 0)] = {Bytes{'I', 'O', '-', 'M', 'o', 'd', ' ', '8', 'D', 'I'}, READ_ONLY,
                              false};
        od[Key(0x1018, 0)] = {Hex("04"), READ_ONLY, true};
        od[Key(0x2000, 1)] = {Hex("00"), READ_WRITE, true};
        od[Key(0x2000, 2)] = {Hex("00 00"), READ_WRITE, true};
        od[Key(0x2000, 3)] = {Hex("00 00 00"), READ_WRITE, true};
        od[Key(0x2001, 0)] = {Bytes(), READ_WRITE, false};
        od[Key(0x2002, 0)] = {Hex("00 00 00 00"), WRITE_ONLY, true};
        od[Key(0x2003, 0)] = {Counting(900), READ_WRITE, false};
        od[Key(0x2004, 0)] = {Counting(20), READ_WRITE, false};
    }

    static uint32_t Read(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex, Bytes* value)
    {
        SdoServerTest* self = static_cast<SdoServerTest*>(ctx);
        EXPECT_EQ(node, kNode);
        // Find comes first, because the operator[] below would add a missing object to the
        // dictionary and make it exist from then on.
        uint32_t code = self->Find(index, subIndex);
        if (code != 0)
            return code;
        const Entry& entry = self->od[Key(index, subIndex)];
        if (entry.access == WRITE_ONLY)
            return SIM_ABORT_WRITE_ONLY;
        *value = entry.value;
        return 0;
    }

    static uint32_t Write(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                          const uint8_t* data, size_t length)
    {
        SdoServerTest* self = static_cast<SdoServerTest*>(ctx);
        EXPECT_EQ(node, kNode);
        // Counted before the checks, so refused writes are included. A test can thus tell that the
        // server did not call at all.
        ++self->writes;
        uint32_t code = self->Find(index, subIndex);
        if (code != 0)
            return code;
        Entry& entry = self->od[Key(index, subIndex)];
        if (entry.access == READ_ONLY)
            return SIM_ABORT_READ_ONLY;
        if (entry.fixedSize && length != entry.value.size())
            return SIM_ABORT_LENGTH;
        entry.value.assign(data, data + length);
        return 0;
    }

    static void SendFrame(void* ctx, uint8_t node, const uint8_t frame[8])
    {
        SdoServerTest* self = static_cast<SdoServerTest*>(ctx);
        EXPECT_EQ(node, kNode);
        self->sent.push_back(ToHex(frame, 8));
    }

    // Gives 0 for an existing entry. Otherwise it looks for any entry with the same index, to tell
    // a missing sub-index of a known object from a missing object, as the abort codes do.
    uint32_t Find(uint16_t index, uint8_t subIndex) const
    {
        if (od.count(Key(index, subIndex)))
            return 0;
        for (const auto& item : od)
        {
            if (item.first.first == index)
                return SIM_ABORT_NO_SUBINDEX;
        }
        return SIM_ABORT_NO_OBJECT;
    }

    // One request frame (hex, padded with zero bytes to 8); the frames answered.
    std::vector<std::string> Request(const std::string& hex)
    {
        Bytes frame = Hex(hex);
        frame.resize(8, 0);
        // Starts a new collection, so the result holds the answers to this request alone. Frames
        // sent earlier, for example by Poll, are dropped.
        sent.clear();
        server.HandleRequest(frame.data());
        return sent;
    }

    void Converse(const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
        {
            std::vector<std::string> expected;
            for (const std::string& response : step.responses)
            {
                Bytes frame = Hex(response);
                frame.resize(8, 0);
                // Converted to bytes and back, so the expected text has the same length and format
                // as the recorded frames.
                expected.push_back(ToHex(frame));
            }
            EXPECT_EQ(Request(step.request), expected) << "request " << step.request;
        }
    }

    // A segment of a block or segmented download: command byte, then 7 bytes from data.
    static std::string Segment(uint8_t command, const Bytes& data, size_t from)
    {
        Bytes frame{command};
        // Bytes past the end of data are sent as zero. The command byte does not follow from that:
        // the caller has to encode the number of unused bytes, or the last flag, itself.
        for (size_t i = from; i < from + 7; ++i)
            frame.push_back(i < data.size() ? data[i] : 0);
        return ToHex(frame);
    }

    // Returns a reference into the dictionary, for setting up a value or looking at it. An unknown
    // key would be created here, so use it with existing objects.
    Bytes& Value(uint16_t index, uint8_t subIndex) { return od[Key(index, subIndex)].value; }

    std::map<Key, Entry> od;
    std::vector<std::string> sent;
    int writes = 0;
    SimSdoServer server{kNode, &Read, &Write, &SendFrame, this};
};

// ---- expedited -----------------------------------------------------------

TEST_F(SdoServerTest, ExpeditedDownloadWritesTheIndicatedBytes)
{
    // Bits 2 and 3 of the command byte count the unused bytes. 2F holds 3 there, so 4 - 3 = 1 byte
    // is written, and the EE filler must not reach the object.
    struct Case
    {
        const char* request;
        uint16_t index;
        uint8_t subIndex;
        const char* value;
    } cases[] = {
        {"2F 00 20 01 AB EE EE EE", 0x2000, 1, "AB"},
        {"2B 00 20 02 34 12 EE EE", 0x2000, 2, "34 12"},
        {"27 00 20 03 01 02 03 EE", 0x2000, 3, "01 02 03"},
        {"23 02 20 00 01 02 03 04", 0x2002, 0, "01 02 03 04"},
        // Without a size indicated the object's own length decides.
        {"22 00 20 02 78 56 EE EE", 0x2000, 2, "78 56"},
    };
    for (const Case& c : cases)
    {
        // The expected answer is built from the request: 60, then the same index and sub-index,
        // then zeros.
        Bytes response = Hex(c.request);
        response.resize(4);
        response[0] = 0x60;
        response.resize(8, 0);
        EXPECT_EQ(Request(c.request), std::vector<std::string>{ToHex(response)}) << c.request;
        EXPECT_EQ(ToHex(Value(c.index, c.subIndex)), c.value) << c.request;
        EXPECT_FALSE(server.Busy());
    }
}

// The answer carries the data itself and the command byte tells the length: 4F for one byte, 4B
// for two, 47 for three and 43 for four. The transfer is over with this frame, so the server is
// not busy afterwards.
TEST_F(SdoServerTest, UploadOfUpToFourBytesIsExpedited)
{
    Value(0x2000, 1) = Hex("AB");
    Value(0x2000, 2) = Hex("34 12");
    Value(0x2000, 3) = Hex("01 02 03");
    Converse({
        {"40 00 20 01", {"4F 00 20 01 AB"}},
        {"40 00 20 02", {"4B 00 20 02 34 12"}},
        {"40 00 20 03", {"47 00 20 03 01 02 03"}},
        {"40 00 10 00", {"43 00 10 00 91 01 0F 00"}},
    });
    EXPECT_FALSE(server.Busy());
}

// ---- refusals --------------------------------------------------------------

TEST_F(SdoServerTest, RefusalsAbortWithTheRequestsMultiplexer)
{
    // The abort repeats the index and sub-index of the request and ends with the code, lowest byte
    // first: 00 00 02 06 is 0x06020000. One conversation holds all the rows, so each refusal must
    // also leave the server ready for the next request.
    Converse({
        {"40 00 30 00", {"80 00 30 00 00 00 02 06"}},             // no such object
        {"40 18 10 07", {"80 18 10 07 11 00 09 06"}},             // no such sub-index
        {"2F 00 10 00 01", {"80 00 10 00 02 00 01 06"}},          // read-only
        {"40 02 20 00", {"80 02 20 00 01 00 01 06"}},             // write-only
        {"2F 00 20 02 01", {"80 00 20 02 10 00 07 06"}},          // length does not match
        {"E0 00 20 01", {"80 00 20 01 01 00 04 05"}},             // command specifier 7
        {"21 00 30 00 0A 00 00 00", {"80 00 30 00 00 00 02 06"}}, // segmented, refused at once
        {"C2 00 20 09 1D 00 00 00", {"80 00 20 09 11 00 09 06"}}, // block download
        {"A0 00 30 00 7F 01", {"80 00 30 00 00 00 02 06"}},       // block upload
        {"A0 00 10 00 00 01", {"80 00 10 00 02 00 04 05"}},       // block size 0
        {"A0 00 10 00 80 01", {"80 00 10 00 02 00 04 05"}},       // block size 128
    });
    EXPECT_FALSE(server.Busy());
}

TEST_F(SdoServerTest, FramesThatFitNoTransferAreInvalidCommands)
{
    // Continuation frames sent to a server that has had no transfer yet. There is no object to
    // name, so the abort carries zeros for the index and sub-index.
    for (const char* request :
         {"00 01 02 03 04 05 06 07", "60", "70", "A3", "A2 01 7F", "A1", "C1"})
    {
        EXPECT_EQ(Request(request), std::vector<std::string>{"80 00 00 00 01 00 04 05"}) << request;
    }
}

// ---- segmented -------------------------------------------------------------

TEST_F(SdoServerTest, SegmentedDownloadAlternatesTheToggle)
{
    // 14 bytes fill two segments. The second command byte is 11: 10 for the toggle and 01 for the
    // last segment. The answers 20 and 30 repeat the toggle.
    const Bytes data = Counting(14, 0x30);
    Converse({
        {"21 01 20 00 0E 00 00 00", {"60 01 20 00"}},
        {Segment(0x00, data, 0), {"20"}},
        {Segment(0x11, data, 7), {"30"}},
    });
    EXPECT_EQ(Value(0x2001, 0), data);
    EXPECT_FALSE(server.Busy());

    // A short last segment: two bytes without data.
    const Bytes five = Counting(5, 0x50);
    // The command byte 05 is the last flag 01 plus 2 unused bytes in the bits above it, 2 × 2 = 4,
    // so 7 - 2 = 5 bytes are taken.
    Converse({
        {"21 01 20 00 05 00 00 00", {"60 01 20 00"}},
        {Segment(0x05, five, 0), {"20"}},
    });
    EXPECT_EQ(Value(0x2001, 0), five);
}

// With no size announced, the last flag alone ends the transfer. The byte 1B is made of toggle 10,
// 5 unused bytes as 0A, and last 01, which leaves 7 + 2 = 9 bytes.
TEST_F(SdoServerTest, SegmentedDownloadWithoutSizeTakesWhatComes)
{
    const Bytes data = Counting(9);
    Converse({
        {"20 01 20 00", {"60 01 20 00"}},
        {Segment(0x00, data, 0), {"20"}},
        {Segment(0x1B, data, 7), {"30"}}, // 2 bytes, 5 without data, last
    });
    EXPECT_EQ(Value(0x2001, 0), data);
}

// Each fault must end the transfer with an abort that names the object and must leave the value as
// it was. The read-only row gets through the initiate and fails later, since the object's write
// takes place when the data is complete.
TEST_F(SdoServerTest, SegmentedDownloadFaultsAbortAndWriteNothing)
{
    const Bytes data = Counting(14);
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"toggle not alternated",
         {{"21 01 20 00 0E 00 00 00", {"60 01 20 00"}},
          {Segment(0x10, data, 0), {"80 01 20 00 00 00 03 05"}}}},
        {"last segment before the announced size",
         {{"21 01 20 00 0E 00 00 00", {"60 01 20 00"}},
          {Segment(0x01, data, 0), {"80 01 20 00 10 00 07 06"}}}},
        {"more data than announced",
         {{"21 01 20 00 05 00 00 00", {"60 01 20 00"}},
          {Segment(0x01, data, 0), {"80 01 20 00 10 00 07 06"}}}},
        {"upload request in a download",
         {{"21 01 20 00 0E 00 00 00", {"60 01 20 00"}}, {"60", {"80 01 20 00 01 00 04 05"}}}},
        {"read-only object, refused by the final write",
         {{"21 08 10 00 07 00 00 00", {"60 08 10 00"}},
          {Segment(0x01, data, 0), {"80 08 10 00 02 00 01 06"}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Empties the object first, so that the check after the conversation shows whether this
        // row wrote something.
        Value(0x2001, 0).clear();
        Converse(c.steps);
        EXPECT_FALSE(server.Busy());
        EXPECT_TRUE(Value(0x2001, 0).empty());
    }
}

// 10 bytes go out as 7 and 3. The second command byte 19 is toggle 10, 4 unused bytes as 08, and
// last 01. For the empty object one segment is still needed: 0F says 7 unused bytes and last.
TEST_F(SdoServerTest, SegmentedUploadEndsWithTheShortSegment)
{
    Converse({
        {"40 08 10 00", {"41 08 10 00 0A 00 00 00"}},
        {"60", {"00 49 4F 2D 4D 6F 64 20"}},
        {"70", {"19 38 44 49"}}, // toggle, 4 bytes without data, last
    });
    EXPECT_FALSE(server.Busy());

    // An empty object: size 0, then one segment without data.
    Converse({
        {"40 01 20 00", {"41 01 20 00 00 00 00 00"}},
        {"60", {"0F"}},
    });
}

// The first segment request must come with the toggle clear, so 70 is refused at once. The abort
// also ends the transfer, and a correct 60 after it finds nothing to continue.
TEST_F(SdoServerTest, SegmentedUploadToggleFaultAborts)
{
    Converse({
        {"40 08 10 00", {"41 08 10 00 0A 00 00 00"}},
        {"70", {"80 08 10 00 00 00 03 05"}},
        {"60", {"80 08 10 00 01 00 04 05"}}, // the transfer has ended
    });
}

// ---- block download --------------------------------------------------------

TEST_F(SdoServerTest, BlockDownloadInOneSubBlock)
{
    // 29 bytes need five segments, the last with a single byte. 85 is the last flag 80 with
    // sequence number 5. The segments before it get no answer; A2 05 7F then confirms all five. In
    // the end frame, D9 is C1 plus 6 unused bytes shifted by two (18).
    const Bytes data = Counting(29, 0x80);
    Converse({
        {"C2 01 20 00 1D 00 00 00", {"A0 01 20 00 7F"}},
        {Segment(0x01, data, 0), {}},
        {Segment(0x02, data, 7), {}},
        {Segment(0x03, data, 14), {}},
        {Segment(0x04, data, 21), {}},
        {Segment(0x85, data, 28), {"A2 05 7F"}},
        {"D9", {"A1"}}, // 6 bytes without data in the last segment
    });
    EXPECT_EQ(Value(0x2001, 0), data);
    // The object is written once, with the complete data, and not segment by segment.
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(server.Busy());
}

// With a sub-block of two segments, five segments arrive as 2, 2 and 1. Sequence numbers start
// again at 1 in each sub-block, and each one is confirmed before the next.
TEST_F(SdoServerTest, BlockDownloadInSubBlocksOfTheServersSize)
{
    server.SetBlockSize(2);
    const Bytes data = Counting(29);
    Converse({
        // The client asks for a CRC; the server answers without offering one.
        {"C6 01 20 00 1D 00 00 00", {"A0 01 20 00 02"}},
        {Segment(0x01, data, 0), {}},
        {Segment(0x02, data, 7), {"A2 02 02"}},
        {Segment(0x01, data, 14), {}},
        {Segment(0x02, data, 21), {"A2 02 02"}},
        {Segment(0x81, data, 28), {"A2 01 02"}},
        {"D9 34 12", {"A1"}}, // the CRC field is not examined
    });
    EXPECT_EQ(Value(0x2001, 0), data);
}

// In the padding row, 14 bytes fill two segments completely, but C5 claims one unused byte. That
// would make 13, so the length no longer fits the announced size. The last row announces
// 0x00100001 bytes, 1048577, and is refused before any data is sent.
TEST_F(SdoServerTest, BlockDownloadFaultsAbort)
{
    const Bytes data = Counting(29);
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"sequence number skipped",
         {{"C2 01 20 00 1D 00 00 00", {"A0 01 20 00 7F"}},
          {Segment(0x02, data, 0), {"80 01 20 00 03 00 04 05"}}}},
        {"sequence number repeated",
         {{"C2 01 20 00 1D 00 00 00", {"A0 01 20 00 7F"}},
          {Segment(0x01, data, 0), {}},
          {Segment(0x01, data, 0), {"80 01 20 00 03 00 04 05"}}}},
        {"end frame counts the wrong padding",
         {{"C2 01 20 00 0E 00 00 00", {"A0 01 20 00 7F"}},
          {Segment(0x01, data, 0), {}},
          {Segment(0x82, data, 7), {"A2 02 7F"}},
          {"C5", {"80 01 20 00 10 00 07 06"}}}},
        {"more segments than the size needs",
         {{"C2 01 20 00 07 00 00 00", {"A0 01 20 00 7F"}},
          {Segment(0x01, data, 0), {}},
          {Segment(0x02, data, 7), {"80 01 20 00 10 00 07 06"}}}},
        {"write refused at the end",
         {{"C2 00 10 00 07 00 00 00", {"A0 00 10 00 7F"}},
          {Segment(0x81, data, 0), {"A2 01 7F"}},
          {"C1", {"80 00 10 00 02 00 01 06"}}}},
        {"download larger than the server holds",
         {{"C2 01 20 00 01 00 10 00", {"80 01 20 00 05 00 04 05"}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Converse(c.steps);
        EXPECT_FALSE(server.Busy());
        // Checked after each row, including the one that writes to 0x1000, so data of an aborted
        // transfer must not turn up here.
        EXPECT_TRUE(Value(0x2001, 0).empty());
    }
}

// ---- block upload ----------------------------------------------------------

// Collects the segments of one sub-block: checks their sequence numbers and
// the last-segment flag, appends their data to *data.
void TakeSubBlock(const std::vector<std::string>& frames, size_t expectedCount, bool endsData,
                  Bytes* data)
{
    // Ends this helper on a wrong count. The calling test goes on and fails again when it compares
    // the data.
    ASSERT_EQ(frames.size(), expectedCount);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        Bytes frame = Hex(frames[i]);
        const bool last = i + 1 == frames.size() && endsData;
        // The numbers run from 1, so frame i carries i + 1. The flag 80 is expected on the last
        // frame only when this sub-block also ends the data.
        EXPECT_EQ(frame[0], (last ? 0x80 : 0x00) | (i + 1)) << frames[i];
        // Takes all 7 data bytes, padding included, because a segment does not say how many are
        // valid. The caller cuts the result to size.
        data->insert(data->end(), frame.begin() + 1, frame.end());
    }
}

TEST_F(SdoServerTest, BlockUploadOverTwoSubBlocks)
{
    // The size 900 is 0x384 and appears as 84 03 in the answer. The first sub-block carries 127 ×
    // 7 = 889 bytes, which leaves 11.
    const Bytes& value = Value(0x2003, 0); // 900 bytes: 127 segments + 11 bytes
    Converse({{"A0 03 20 00 7F 01", {"C2 03 20 00 84 03 00 00"}}});
    Bytes received;
    TakeSubBlock(Request("A3"), 127, false, &received);
    TakeSubBlock(Request("A2 7F 7F"), 2, true, &received);
    // 11 bytes in two segments: the last holds 4, so 3 are without data.
    Converse({
        {"A2 02 7F", {"CD"}},
        {"A1", {}},
    });
    // 129 segments bring 903 bytes; the 3 bytes of padding at the end are cut off before
    // comparing.
    received.resize(value.size());
    EXPECT_EQ(received, value);
    EXPECT_FALSE(server.Busy());
}

// The client confirms one of three segments. The server goes on from byte 7 and numbers the
// remaining two from 1 again, so a position is not tied to a fixed sequence number. At the end C5
// reports 3 × 7 - 20 = 1 unused byte.
TEST_F(SdoServerTest, BlockUploadSendsAgainWhatTheClientDidNotAcknowledge)
{
    const Bytes& value = Value(0x2004, 0); // 20 bytes
    Converse({
        {"A4 04 20 00 7F 00", {"C2 04 20 00 14 00 00 00"}}, // CRC asked for, not offered
        {"A3", {Segment(0x01, value, 0), Segment(0x02, value, 7), Segment(0x83, value, 14)}},
        {"A2 01 7F", {Segment(0x01, value, 7), Segment(0x82, value, 14)}},
        {"A2 02 7F", {"C5"}},
        {"A1", {}},
    });
    EXPECT_FALSE(server.Busy());
}

// The client names a size in its request and a new one with each acknowledgement. 20 bytes thus
// leave as two segments and then, with size 1, as one.
TEST_F(SdoServerTest, BlockUploadHonoursTheClientsBlockSizes)
{
    const Bytes& value = Value(0x2004, 0);
    Converse({
        {"A0 04 20 00 02 00", {"C2 04 20 00 14 00 00 00"}},
        {"A3", {Segment(0x01, value, 0), Segment(0x02, value, 7)}},
        {"A2 02 01", {Segment(0x81, value, 14)}},
        {"A2 01 7F", {"C5"}},
    });
}

// The sixth byte is the threshold. An object no larger than it is sent as a normal upload,
// expedited or segmented according to its size, and the client must go on from the answer it gets.
// A threshold of 0 turns the switch off.
TEST_F(SdoServerTest, BlockUploadSwitchesToNormalUploadBelowThreshold)
{
    Value(0x2000, 1) = Hex("AB");
    Converse({
        {"A0 00 20 01 7F 01", {"4F 00 20 01 AB"}},          // 1 byte, threshold 1
        {"A0 00 20 02 7F 01", {"C2 00 20 02 02 00 00 00"}}, // 2 bytes stay block
        {"A0 08 10 00 7F 0A", {"41 08 10 00 0A 00 00 00"}}, // 10 bytes, threshold 10
        {"60", {"00 49 4F 2D 4D 6F 64 20"}},
        {"70", {"19 38 44 49"}},
        {"A0 00 20 01 7F 00", {"C2 00 20 01 01 00 00 00"}}, // threshold 0: no switch
    });
}

// The first fault confirms 4 segments where 3 were sent; the second confirms before A3 has started
// the data. The codes differ: a wrong sequence number in one case, a command out of place in the
// other.
TEST_F(SdoServerTest, BlockUploadAcknowledgementFaultsAbort)
{
    Converse({
        {"A0 04 20 00 7F 00", {"C2 04 20 00 14 00 00 00"}},
        {"A3",
         {Segment(0x01, Value(0x2004, 0), 0), Segment(0x02, Value(0x2004, 0), 7),
          Segment(0x83, Value(0x2004, 0), 14)}},
        {"A2 04 7F", {"80 04 20 00 03 00 04 05"}}, // more acknowledged than sent
        {"A0 04 20 00 7F 00", {"C2 04 20 00 14 00 00 00"}},
        {"A2 00 7F", {"80 04 20 00 01 00 04 05"}}, // acknowledgement before the start
    });
}

// ---- aborts and stalls -----------------------------------------------------

TEST_F(SdoServerTest, ClientAbortEndsTheTransferSilently)
{
    // An abort from the client gets no answer, since it ends the transfer on both sides.
    Converse({
        {"21 01 20 00 0E 00 00 00", {"60 01 20 00"}},
        {"80 01 20 00 00 00 04 05", {}},
    });
    // The server keeps the code the client sent, not just its own: 00 00 04 05 is 0x05040000, the
    // timeout code.
    EXPECT_EQ(server.LastAbort(), SIM_ABORT_TIMEOUT);
    // The transfer is gone, so a further segment is an invalid command. The abort still names the
    // object of the ended transfer and not zeros.
    Converse({{"00", {"80 01 20 00 01 00 04 05"}}});
    // Also in the middle of a sub-block, where byte 0 is otherwise a sequence number.
    Converse({
        {"C2 01 20 00 1D 00 00 00", {"A0 01 20 00 7F"}},
        {"01", {}},
        {"80 01 20 00 00 00 00 08", {}},
    });
    EXPECT_FALSE(server.Busy());
    // Neither download was complete, so the object's write must not have been called, not even
    // with the first part.
    EXPECT_EQ(writes, 0);
}

// A client may start over without an abort. The new request is answered and the old upload is
// dropped, so the segment request 70, correct for the old transfer, is refused with the new
// object's index.
TEST_F(SdoServerTest, NewInitiateReplacesARunningTransfer)
{
    Converse({
        {"40 08 10 00", {"41 08 10 00 0A 00 00 00"}},
        {"60", {"00 49 4F 2D 4D 6F 64 20"}},
        {"40 00 10 00", {"43 00 10 00 91 01 0F 00"}},
        {"70", {"80 00 10 00 01 00 04 05"}},
    });
}

// Takes the server into different waiting states and leaves it there. The abort must come exactly
// when the timeout is reached, name the object, and free the server.
TEST_F(SdoServerTest, StalledTransfersTimeOut)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> requests;
        const char* abort;
    } cases[] = {
        {"segmented download", {"21 01 20 00 0E 00 00 00"}, "80 01 20 00 00 00 04 05"},
        {"segmented upload", {"40 08 10 00"}, "80 08 10 00 00 00 04 05"},
        {"block download in a sub-block",
         {"C2 01 20 00 1D 00 00 00", "01"},
         "80 01 20 00 00 00 04 05"},
        {"block upload awaiting the acknowledgement",
         {"A0 04 20 00 7F 00", "A3"},
         "80 04 20 00 00 00 04 05"},
        {"block upload awaiting the end response",
         {"A0 04 20 00 7F 00", "A3", "A2 03 7F"},
         "80 04 20 00 00 00 04 05"},
    };
    server.SetTimeoutMs(250);
    uint64_t now = 10000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Tells the server the current time before the first request of the row.
        server.Poll(now);
        for (const std::string& request : c.requests)
        {
            // With gaps of 200 ms, three requests span more than the timeout of 250 ms, so the
            // rows with several requests pass only if each request restarts the time.
            now += 200; // activity keeps the transfer alive
            // HandleRequest takes no time argument, so the poll has to come first for the request
            // to count from now.
            server.Poll(now);
            Request(request);
        }
        // Drops the answers to the requests, so that what is collected from here on comes from the
        // polls.
        sent.clear();
        // One millisecond before the limit there must be silence, and at 250 ms the abort.
        server.Poll(now + 249);
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(server.Busy());
        server.Poll(now + 250);
        EXPECT_EQ(sent, std::vector<std::string>{c.abort});
        EXPECT_FALSE(server.Busy());
        EXPECT_EQ(server.LastAbort(), SIM_ABORT_TIMEOUT);
        now += 1000;
    }
}

// An expedited upload is complete with its answer. Nothing is left waiting, so even a very long
// silence must not produce an abort.
TEST_F(SdoServerTest, IdleServerNeverTimesOut)
{
    server.Poll(0);
    Request("40 00 10 00");
    sent.clear();
    server.Poll(1000000);
    EXPECT_TRUE(sent.empty());
}

} // namespace

namespace
{
// Random frames, biased towards the command bytes of real transfers, in any
// order: the server must keep answering with whole frames and never read or
// write out of bounds (the sanitizer build watches).
TEST_F(SdoServerTest, RandomFramesKeepTheServerSound)
{
    static const uint8_t kCommands[] = {0x00, 0x10, 0x01, 0x11, 0x0B, 0x20, 0x21, 0x23, 0x2F,
                                        0x40, 0x60, 0x70, 0x80, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4,
                                        0xC0, 0xC1, 0xC2, 0xC6, 0xD9, 0x81, 0x85, 0xE0};
    static const uint16_t kIndexes[] = {0x1008, 0x2001, 0x2003, 0x2004, 0x3000};
    uint32_t seed = 12345;
    auto next = [&seed]()
    {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    // Short sub-blocks let random frames complete one now and then, which full ones of 127
    // segments would make very unlikely.
    server.SetBlockSize(3);
    uint64_t now = 0;
    for (int i = 0; i < 20000; ++i)
    {
        Bytes frame(8);
        for (uint8_t& byte : frame)
            byte = static_cast<uint8_t>(next());
        // Three frames in four get a command byte from the list, the rest keep a random one.
        if (next() % 4 != 0)
            frame[0] = kCommands[next() % sizeof kCommands];
        // Half of the frames name an index from the list, of which 0x3000 does not exist, so that
        // transfers really start. Byte 4 reaches 129 and so covers block sizes outside the valid 1
        // to 127. Read as a size by a download, bytes 4 and 5 give at most 39 × 256 + 129 = 10113.
        if (next() % 2 == 0)
        {
            const uint16_t index = kIndexes[next() % 5];
            frame[1] = static_cast<uint8_t>(index);
            frame[2] = static_cast<uint8_t>(index >> 8);
            frame[3] = 0;
            frame[4] = static_cast<uint8_t>(next() % 130);
            frame[5] = static_cast<uint8_t>(next() % 40);
            frame[6] = frame[7] = 0;
        }
        // Uneven steps from 0 to 399 ms, so that time passes between the frames of a transfer.
        now += next() % 400;
        server.Poll(now);
        // Looks at the length of the answers and not at their content, since the right answer to a
        // random frame depends on all the frames before it.
        for (const std::string& response : Request(ToHex(frame)))
            ASSERT_EQ(Hex(response).size(), 8u);
    }
}
} // namespace
