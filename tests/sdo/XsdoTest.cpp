// SPDX-License-Identifier: Apache-2.0
#include "common/xsdo.h"

#include "SdoTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
// Drives the SDO server directly, without a link: each test hands it eight-byte requests and
// compares the answers as hex text. The server calls back into Application, which supplies the
// chunks of an upload or collects the pieces of a download, so both ends of a transfer can be
// checked. The callbacks find the running test's data through one static pointer, which the
// fixture sets before a test and clears after it. Transfer state lives in the server per channel,
// so the order of requests within a test matters, and callbacks must be registered before a
// request that should reach the application.
const uint8_t kChannel = 3;

// A request or response for [0x2345, 0x06]: command byte, the address, then
// bytes 4..7.
Bytes Frame(uint8_t command, const Bytes& tail = {0, 0, 0, 0})
{
    return Join({{command, 0x45, 0x23, 0x06}, tail});
}

// A segment carries no address: all seven bytes after the command are data, or zeros when the
// device only asks for the next upload segment.
Bytes Segment(uint8_t command, const Bytes& seven)
{
    return Join({{command}, seven});
}

// An abort repeats bytes 1..3 of the request it answers: the address for an
// initiate request, the first data bytes for a segment.
Bytes Abort(uint32_t code, const Bytes& requestBytes = {0x45, 0x23, 0x06})
{
    return Join({{0x80}, requestBytes, Le32(code)});
}

const Bytes kZeros7 = {0, 0, 0, 0, 0, 0, 0};

// The application behind the server: it serves uploads from a list of
// chunks through one buffer, and takes downloads into a small buffer.
struct Application
{
    // Value returned by the start callback. 1 accepts the transfer, 0 leaves the request
    // unanswered, and the other values used in kRefusals make the server abort.
    uint8_t readResult = 1;
    uint8_t writeResult = 1;
    // Size reported for an upload. With 0 the server announces the length of the first chunk
    // instead.
    uint32_t totalSize = 0;
    std::vector<Bytes> chunks;
    size_t nextChunk = 0;
    uint8_t chunkBuffer[64] = {};
    // Largest download the application reports. At 0, an announced size must fit into capacity; at
    // 100, a 20-byte download passes through the 8-byte buffer in pieces.
    uint32_t maximumSize = 0;
    uint32_t capacity = 8;
    uint8_t sink[64] = {};

    std::vector<int> startChannels;  // channel argument of both start callbacks
    std::vector<int> refillChannels; // of the refill callback
    // One call of the data callback. The bytes are copied because the server fills the same sink
    // again for the next piece.
    struct Piece
    {
        int channel;
        uint32_t remaining;
        Bytes bytes;
    };
    std::vector<Piece> received;
    Bytes Received() const
    {
        Bytes all;
        for (const Piece& p : received)
            all.insert(all.end(), p.bytes.begin(), p.bytes.end());
        return all;
    }

    // The callbacks are static and get no context argument, so this pointer is their only way to
    // the test's Application.
    static Application* current;

    // Starts an upload by rewinding to the first chunk and loading it at once, so the server has
    // data and a length before the first segment request. The chunk is loaded even when readResult
    // then refuses the transfer.
    static uint8_t ReadInit(uint8_t channel, uint16_t index, uint8_t subIndex, uint32_t* size,
                            uint32_t* chunkLength, uint8_t** chunk)
    {
        Application* app = current;
        EXPECT_EQ(index, 0x2345);
        EXPECT_EQ(subIndex, 0x06);
        // The server has to pass the size in as zero; the same is expected of the download
        // callback and of the refill length.
        EXPECT_EQ(*size, 0u);
        app->startChannels.push_back(channel);
        *size = app->totalSize;
        *chunkLength = 0;
        *chunk = app->chunkBuffer;
        app->nextChunk = 0;
        app->Refill(chunkLength);
        return app->readResult;
    }

    // Loads the next chunk into the buffer already handed out by ReadInit. Leaving the length at 0
    // tells the server that the object is complete.
    static void ReadNext(uint8_t channel, uint16_t, uint8_t, uint32_t* chunkLength)
    {
        EXPECT_EQ(*chunkLength, 0u);
        current->refillChannels.push_back(channel);
        current->Refill(chunkLength);
    }

    void Refill(uint32_t* chunkLength)
    {
        // Past the last chunk the length stays untouched. Both callers enter with it at 0, which
        // is what signals the end.
        if (nextChunk >= chunks.size())
            return;
        const Bytes& c = chunks[nextChunk++];
        // A chunk has to fit into the 64 bytes of chunkBuffer; the longest one used here has 14.
        memcpy(chunkBuffer, c.data(), c.size());
        *chunkLength = static_cast<uint32_t>(c.size());
    }

    static uint8_t WriteInit(uint8_t channel, uint16_t, uint8_t, uint32_t* size,
                             uint32_t* bufferCapacity, uint8_t** buffer)
    {
        EXPECT_EQ(*size, 0u);
        current->startChannels.push_back(channel);
        *size = current->maximumSize;
        *bufferCapacity = current->capacity;
        *buffer = current->sink;
        return current->writeResult;
    }

    // Gets count valid bytes in sink and the number still to come. A 20-byte download through an
    // 8-byte buffer arrives as 8 with 12 remaining, 8 with 4, then 4 with 0.
    static void WriteData(uint8_t channel, uint16_t index, uint8_t subIndex, uint32_t count,
                          uint32_t remaining)
    {
        EXPECT_EQ(index, 0x2345);
        EXPECT_EQ(subIndex, 0x06);
        EXPECT_LE(count, current->capacity);
        current->received.push_back(
            {channel, remaining, Bytes(current->sink, current->sink + count)});
    }
};

Application* Application::current = nullptr;

// The device's side of a conversation: a request and the answer expected
// (empty: none).
struct Exchange
{
    Bytes request;
    Bytes answer;
};

class XsdoTest : public ::testing::Test
{
protected:
    void SetUp() override { Application::current = &app; }
    void TearDown() override { Application::current = nullptr; }

    // Kept out of SetUp so that a test can also run a server without callbacks.
    void RegisterAll()
    {
        server.RegisterReadCallbacks(&Application::ReadInit, &Application::ReadNext);
        server.RegisterWriteCallbacks(&Application::WriteInit, &Application::WriteData);
    }

    // The answer to one request, as the link would send it: only when the
    // server set len to 8.
    Bytes Handle(const Bytes& request, uint8_t channel = kChannel, uint8_t* result = nullptr)
    {
        CAN_MSG response;
        // Clears len, so that a length of 8 after the call can only have been set by the server.
        memset(&response, 0, sizeof response);
        // Only a pointer goes in, without a length, so the request must hold a full eight-byte
        // frame.
        uint8_t r = server.XSDO_HandleExtended(request.data(), &response, channel);
        if (result)
            *result = r;
        // The return value and the response must agree: an answer of any kind has length 8, no
        // answer leaves it unset, and an abort result goes with command byte 0x80.
        EXPECT_EQ(r != XSDO_ANSWER_NONE, response.len == 8);
        if (response.len != 8)
            return {};
        EXPECT_EQ(r == XSDO_ANSWER_ABORT, response.data[0] == 0x80);
        return Bytes(response.data, response.data + 8);
    }

    // Plays the exchanges in order on one channel, so each request meets the state left by the one
    // before. For a last segment, bits 1 to 3 of the command count the unused bytes: 0x19 gives 4,
    // so the answer is cut to the command and three data bytes.
    void Converse(const std::vector<Exchange>& exchanges, uint8_t channel = kChannel)
    {
        for (size_t i = 0; i < exchanges.size(); ++i)
        {
            Bytes answer = Handle(exchanges[i].request, channel);
            // Bytes of a short last upload segment beyond its data are not
            // part of the answer.
            if (!answer.empty() && answer[0] < 0x20 && (answer[0] & 1))
                answer.resize(8 - ((answer[0] >> 1) & 7));
            EXPECT_EQ(Hex(answer), Hex(exchanges[i].answer)) << "request " << i;
        }
    }

    Application app;
    XSDO server;
};

// ---- Initiate: what an idle server answers ----------------------------------

TEST_F(XsdoTest, InitiateWithoutCallbacksAnswersOnlyUnsupportedServices)
{
    const Exchange exchanges[] = {
        {Frame(0x40), {}},
        {Frame(0x23, {1, 2, 3, 4}), {}},
        {Frame(0x21, Le32(10)), {}},
        {Frame(0xA0, {127, 1, 0, 0}), Abort(0x05040001)},
        {Frame(0xE0), Abort(0x05040001)},
        {Frame(0xFF), Abort(0x05040001)},
        {Frame(0xC2, Le32(40)), {}}, // block download
        {Segment(0x00, Sequence(1, 7)), {}},
        {Frame(0x60), {}},
        {Frame(0x80, Le32(0x08000000)), {}},
    };
    // One server takes all the requests in turn, so a request that wrongly left the channel busy
    // could also upset the answers after it.
    for (const Exchange& e : exchanges)
    {
        SCOPED_TRACE(Hex(e.request));
        EXPECT_EQ(Hex(Handle(e.request)), Hex(e.answer));
    }
}

TEST_F(XsdoTest, InitiateThatTheApplicationDoesNotServeGetsNoAnswer)
{
    RegisterAll();
    app.readResult = 0;
    app.writeResult = 0;
    EXPECT_EQ(Hex(Handle(Frame(0x40))), "");
    EXPECT_EQ(Hex(Handle(Frame(0x21, Le32(3)))), "");
    EXPECT_EQ(Hex(Handle(Frame(0xC2, Le32(40)))), "");
    // Three requests but only two calls: the block download never reaches a start callback.
    // Channel 3 is reported as 4.
    EXPECT_EQ(app.startChannels, (std::vector<int>{4, 4}));
}

TEST_F(XsdoTest, InitiateChannelNumbersReachTheCallbacksPlusOneExceptTheData)
{
    RegisterAll();
    app.chunks = {Sequence(1, 3)};
    Converse({{Frame(0x40), Frame(0x40, Le32(3))}}, 16);
    Converse({{Frame(0x2B, {7, 8, 0, 0}), Frame(0x60)}}, 3);
    EXPECT_EQ(app.startChannels, (std::vector<int>{17, 4}));
    ASSERT_EQ(app.received.size(), 1u);
    EXPECT_EQ(app.received[0].channel, 3);

    // No channel 17.
    EXPECT_EQ(Hex(Handle(Frame(0x40), 17)), "");
    // On a served channel 0xE0 is answered with an abort; here even that stays silent, and no
    // callback runs.
    EXPECT_EQ(Hex(Handle(Frame(0xE0), 17)), "");
    EXPECT_EQ(app.startChannels.size(), 2u);
}

// ---- Segment: uploads served in chunks -------------------------------------

TEST_F(XsdoTest, SegmentUploadOfOneChunkAnnouncesItsSize)
{
    RegisterAll();
    app.totalSize = 10;
    app.chunks = {Sequence(0x30, 10)};
    Converse({
        {Frame(0x40), Frame(0x40, Le32(10))},
        {Segment(0x60, kZeros7), Segment(0x00, Sequence(0x30, 7))},
        {Segment(0x70, kZeros7), {0x19, 0x37, 0x38, 0x39}},
    });
    EXPECT_EQ(server.channels[kChannel].state, XSDO_CHANNEL_IDLE);
    // The server asks for more once the ten bytes are used up, even though the announced total is
    // reached, and the empty refill marks the end.
    EXPECT_EQ(app.refillChannels, (std::vector<int>{4}));
    // The channel is idle again: a further request gets no answer.
    EXPECT_EQ(Hex(Handle(Segment(0x60, kZeros7))), "");
}

TEST_F(XsdoTest, SegmentUploadWithoutTotalAnnouncesTheFirstChunk)
{
    RegisterAll();
    app.totalSize = 0;
    // The announced size is 5 although ten bytes follow. The first segment takes all five bytes of
    // the first chunk and two of the second, which leaves three for the last.
    app.chunks = {Sequence(0x30, 5), Sequence(0x40, 5)};
    Converse({
        {Frame(0x40), Frame(0x40, Le32(5))},
        {Segment(0x60, kZeros7), Segment(0x00, Join({Sequence(0x30, 5), Sequence(0x40, 2)}))},
        {Segment(0x70, kZeros7), {0x19, 0x42, 0x43, 0x44}},
    });
}

struct ChunkedUpload
{
    const char* name;
    std::vector<Bytes> chunks;
    Bytes segmentCommands; // byte 0 of each segment
};

// GoogleTest finds this overload by argument type, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const ChunkedUpload& u, std::ostream* os)
{
    *os << u.name;
}

class ChunkedUploadTest : public XsdoTest, public ::testing::WithParamInterface<ChunkedUpload>
{
};

// The commands combine the toggle 0x10, the unused byte count shifted left by one, and the
// last-segment bit. Twelve bytes split into 7 and 5, so the second command is 0x10 + 2 * 2 + 1 =
// 0x15. Seven bytes give a single 0x01, because the server looks for a further chunk before it
// answers and needs no empty closing segment. An empty object still takes one segment with all
// seven bytes unused, 0x0F.
const ChunkedUpload kChunkedUploads[] = {
    {"ShortChunksFillEverySegment",
     {Sequence(1, 3), Sequence(4, 3), Sequence(7, 3), Sequence(10, 3)},
     {0x00, 0x15}},
    {"ChunkEndingWithTheSegment", {Sequence(1, 7), Sequence(8, 2)}, {0x00, 0x1B}},
    {"LastChunkEndingWithTheSegment", {Sequence(1, 7)}, {0x01}},
    {"OneLongChunk", {Sequence(1, 14)}, {0x00, 0x11}},
    {"OneByteChunks", {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}, {0x00, 0x1D}},
    {"Empty", {}, {0x0F}},
};

TEST_P(ChunkedUploadTest, SegmentsCarryEveryChunkUntilTheApplicationHasNoMore)
{
    RegisterAll();
    Bytes object;
    for (const Bytes& c : GetParam().chunks)
        object.insert(object.end(), c.begin(), c.end());
    app.totalSize = static_cast<uint32_t>(object.size());
    app.chunks = GetParam().chunks;
    ASSERT_EQ(Hex(Handle(Frame(0x40))), Hex(Frame(0x40, Le32(app.totalSize))));

    Bytes got;
    Bytes commands;
    uint8_t toggle = 0;
    // The limit ends the loop if the server never marks a segment as last; the cases listed need
    // at most two.
    for (int segment = 0; segment < 10; ++segment)
    {
        Bytes answer = Handle(Segment(uint8_t(0x60 | toggle), kZeros7));
        ASSERT_EQ(answer.size(), 8u);
        commands.push_back(answer[0]);
        // Takes only the used bytes: for 0x15 two are unused, so bytes 1 to 5 are copied.
        got.insert(got.end(), answer.begin() + 1, answer.begin() + 8 - ((answer[0] >> 1) & 7));
        // The device alternates the toggle bit from one request to the next; a repeated value
        // would be answered with an abort.
        toggle ^= 0x10;
        if (answer[0] & 1)
            break;
    }
    EXPECT_EQ(Hex(commands), Hex(GetParam().segmentCommands));
    EXPECT_EQ(Hex(got), Hex(object));
    EXPECT_EQ(server.channels[kChannel].state, XSDO_CHANNEL_IDLE);
}

// GoogleTest builds the test names from this, so each name must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Segment, ChunkedUploadTest, ::testing::ValuesIn(kChunkedUploads),
                         [](const ::testing::TestParamInfo<ChunkedUpload>& param)
                         { return std::string(param.param.name); });

// ---- Segment: downloads taken in buffer-sized pieces -----------------------

TEST_F(XsdoTest, SegmentDownloadHandsOverEveryFilledBuffer)
{
    RegisterAll();
    app.maximumSize = 100;
    app.capacity = 8;
    // Segments of 7 bytes do not line up with the 8-byte buffer. The first byte of the second
    // segment fills it, and the other six start the next piece. Command 0x03 marks the last
    // segment with one unused byte, so the filler 0xAA must not show up in the received data.
    Bytes data = Sequence(0x50, 20);
    Converse({
        {Frame(0x21, Le32(20)), Frame(0x60)},
        {Segment(0x00, Sequence(0x50, 7)), Segment(0x20, kZeros7)},
        {Segment(0x10, Sequence(0x57, 7)), Segment(0x30, kZeros7)},
        {Segment(0x03, Join({Sequence(0x5E, 6), {0xAA}})), Segment(0x20, kZeros7)},
    });
    ASSERT_EQ(app.received.size(), 3u);
    EXPECT_EQ(app.received[0].bytes.size(), 8u);
    EXPECT_EQ(app.received[0].remaining, 12u);
    EXPECT_EQ(app.received[1].bytes.size(), 8u);
    EXPECT_EQ(app.received[1].remaining, 4u);
    EXPECT_EQ(app.received[2].bytes.size(), 4u);
    EXPECT_EQ(app.received[2].remaining, 0u);
    EXPECT_EQ(Hex(app.Received()), Hex(data));
    EXPECT_EQ(server.channels[kChannel].state, XSDO_CHANNEL_IDLE);
}

TEST_F(XsdoTest, SegmentDownloadLargerThanTheBufferNeedsAMaximumSize)
{
    RegisterAll();
    app.maximumSize = 0;
    app.capacity = 8;
    // The refusal leaves no transfer behind, so the following segment gets no answer. An announced
    // size of exactly 8 is accepted, since it fills the buffer without exceeding it.
    Converse({{Frame(0x21, Le32(20)), Abort(0x08000000)}, {Segment(0x00, Sequence(1, 7)), {}}});
    Converse({{Frame(0x21, Le32(8)), Frame(0x60)}});
}

struct ExpeditedDownload
{
    uint8_t command;
    size_t count;
};

TEST_F(XsdoTest, SegmentExpeditedDownloadIsHandedOverInOnePiece)
{
    RegisterAll();
    // Bits 2 and 3 of the command count the unused bytes: 0x27 has one, so three bytes count. 0x22
    // lacks the size bit 0 and is taken as all four bytes.
    const ExpeditedDownload cases[] = {{0x23, 4}, {0x27, 3}, {0x2B, 2}, {0x2F, 1}, {0x22, 4}};
    const Bytes payload = {0x11, 0x22, 0x33, 0x44};
    for (const ExpeditedDownload& c : cases)
    {
        SCOPED_TRACE(int(c.command));
        app.received.clear();
        // The segment sent afterwards must get no answer, which shows that the transfer ended with
        // its single response.
        Converse({{Frame(c.command, payload), Frame(0x60)}, {Segment(0x00, Sequence(1, 7)), {}}});
        ASSERT_EQ(app.received.size(), 1u);
        EXPECT_EQ(Hex(app.received[0].bytes),
                  Hex(Bytes(payload.begin(), payload.begin() + c.count)));
        EXPECT_EQ(app.received[0].remaining, 0u);
        EXPECT_EQ(server.channels[kChannel].state, XSDO_CHANNEL_IDLE);
    }

    // Refused like an announced size when the application takes less.
    app.capacity = 2;
    app.received.clear();
    Converse(
        {{Frame(0x27, {1, 2, 3, 0}), Abort(0x08000000)}, {Frame(0x2B, {1, 2, 0, 0}), Frame(0x60)}});
    EXPECT_EQ(Hex(app.Received()), "01 02");
}

// ---- Abort: every refusal and every request out of step --------------------

struct Refusal
{
    const char* name;
    uint8_t readResult;
    uint8_t writeResult;
    std::vector<Exchange> exchanges;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class RefusalTest : public XsdoTest, public ::testing::WithParamInterface<Refusal>
{
};

// The first five cases are refused by the start callback; results 7 and 9 end in the same abort
// code. The others break a transfer already under way. There, a second initiate or a segment of
// the wrong direction gives 0x08000000, while a block upload gets the code for unsupported
// services. In MoreDataThanAnnounced, command 0x00 means seven data bytes where only five were
// announced. An abort from the device is not answered.
const Refusal kRefusals[] = {
    {"ReadOnly", 1, 4, {{Frame(0x21, Le32(4)), Abort(0x06010002)}}},
    {"WriteOnly", 5, 1, {{Frame(0x40), Abort(0x06010001)}}},
    {"NoObject", 6, 1, {{Frame(0x40), Abort(0x06020000)}}},
    {"TooLarge", 7, 1, {{Frame(0x40), Abort(0x08000000)}}},
    {"UnknownResult", 9, 1, {{Frame(0x40), Abort(0x08000000)}}},
    {"DownloadToggle",
     1,
     1,
     {{Frame(0x21, Le32(14)), Frame(0x60)},
      {Segment(0x10, Sequence(1, 7)), Abort(0x05030000, {1, 2, 3})}}},
    {"UploadToggle",
     1,
     1,
     {{Frame(0x40), Frame(0x40, Le32(3))}, {Segment(0x70, kZeros7), Abort(0x05030000, {0, 0, 0})}}},
    {"MoreDataThanAnnounced",
     1,
     1,
     {{Frame(0x21, Le32(5)), Frame(0x60)},
      {Segment(0x00, Sequence(1, 7)), Abort(0x08000020, {1, 2, 3})}}},
    {"UploadRequestDuringADownload",
     1,
     1,
     {{Frame(0x21, Le32(5)), Frame(0x60)}, {Frame(0x60), Abort(0x08000000)}}},
    {"DownloadSegmentDuringAnUpload",
     1,
     1,
     {{Frame(0x40), Frame(0x40, Le32(3))},
      {Segment(0x00, Sequence(1, 7)), Abort(0x08000000, {1, 2, 3})}}},
    {"NewInitiateDuringAnUpload",
     1,
     1,
     {{Frame(0x40), Frame(0x40, Le32(3))}, {Frame(0x40), Abort(0x08000000)}}},
    {"NewInitiateDuringADownload",
     1,
     1,
     {{Frame(0x21, Le32(5)), Frame(0x60)}, {Frame(0x23, {1, 2, 3, 4}), Abort(0x08000000)}}},
    {"BlockUploadDuringAnUpload",
     1,
     1,
     {{Frame(0x40), Frame(0x40, Le32(3))}, {Frame(0xA0), Abort(0x05040001)}}},
    {"DeviceAbortsAnUpload", 1, 1, {{Frame(0x40), Frame(0x40, Le32(3))}, {Abort(0x05040000), {}}}},
};

TEST_P(RefusalTest, EndsTheTransferAndLeavesTheChannelIdle)
{
    RegisterAll();
    app.readResult = GetParam().readResult;
    app.writeResult = GetParam().writeResult;
    // Lets DownloadToggle announce 14 bytes with a capacity of 8; at 0 the initiate itself would
    // be refused and the toggle never checked.
    app.maximumSize = 100;
    // No total is set, so the uploads in the table announce the length of this chunk, 3.
    app.chunks = {Sequence(1, 3)};
    Converse(GetParam().exchanges);
    EXPECT_EQ(server.channels[kChannel].state, XSDO_CHANNEL_IDLE);
    // Idle: a segment gets no answer, and other channels were never touched.
    EXPECT_EQ(Hex(Handle(Segment(0x60, kZeros7))), "");
    for (int ch = 0; ch < XSDO_CHANNELS; ++ch)
    {
        if (ch != kChannel)
        {
            EXPECT_EQ(server.channels[ch].state, XSDO_CHANNEL_IDLE);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Abort, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param)
                         { return std::string(param.param.name); });

TEST_F(XsdoTest, AbortOnOneChannelLeavesAnotherTransferRunning)
{
    // Both channels share one Application, but the download on channel 2 uses sink and is aborted
    // before any data is handed over, so the chunk waiting for channel 1 stays intact.
    RegisterAll();
    app.chunks = {Sequence(1, 10)};
    Converse({{Frame(0x40), Frame(0x40, Le32(10))}}, 1);
    Converse({{Frame(0x21, Le32(4)), Frame(0x60)},
              {Segment(0x10, Sequence(1, 7)), Abort(0x05030000, {1, 2, 3})}},
             2);
    // The upload continues with its first segment and a clear toggle, as if nothing had happened
    // on channel 2.
    Converse({{Segment(0x60, kZeros7), Segment(0x00, Sequence(1, 7))}}, 1);
}
} // namespace
