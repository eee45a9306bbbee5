// SPDX-License-Identifier: Apache-2.0
// The logs a user or a test reads to see what went over the link and the
// bus: the packet descriptions, what each SDO frame is, and candump lines.
#include "sim/SimTrace.h"
#include "sim/SimScenario.h"
#include "sim/SimSdoTrace.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Compares the trace's text, character for character, with what a reader of the logs should see.
// Payloads are written in hex and turned into bytes with the scenario reader's own functions.
// Single packets and CAN lines are checked on their own, but SDO frames are run as conversations
// through one SimSdoTrace, because the meaning of a frame can depend on those before it. The
// packet log test joins these parts by writing a file and reading it back.
std::vector<uint8_t> Bytes(const std::string& hex)
{
    SimWords words;
    std::string error;
    SimScenario_Split(hex, &words, &error);
    std::vector<uint8_t> bytes;
    // No words must count as success here, since the table below has an empty payload.
    EXPECT_TRUE(SimScenario_Bytes(words, 0, words.size(), &bytes)) << hex;
    return bytes;
}

TEST(TracePackets, EveryLayoutNamesItsFields)
{
    struct Case
    {
        bool fromHost;
        const char* payload;
        const char* description;
    };
    // The first byte and the direction together pick the layout: 52 is a read from the host and an
    // answer from the device. Multi-byte fields come low byte first, so 00 10 is index 0x1000 and
    // 02 06 is error 0x0602. Node packets put the node ID before the index. A payload that ends
    // inside its fixed fields is called short, and an unlisted first byte unknown.
    const Case cases[] = {
        {true, "52 00 10 00", "read [0x1000,0x00]"},
        {false, "52 00 10 00 00 00 91 01 02 00",
         "answer [0x1000,0x00] error 0x0000 data 91 01 02 00"},
        {false, "52 00 30 00 02 06", "answer [0x3000,0x00] error 0x0602"},
        {true, "57 01 5F 04 1F 00 08 00", "write [0x5F01,0x04] data 1F 00 08 00"},
        {false, "57 01 5F 04 00 00", "answer [0x5F01,0x04] error 0x0000"},
        {true, "55 03 00 10 00", "node-read 0x03 [0x1000,0x00]"},
        {false, "55 03 00 10 00 04 05", "answer 0x03 [0x1000,0x00] error 0x0504"},
        {true, "53 03 40 60 00 0F 00", "node-write 0x03 [0x6040,0x00] data 0F 00"},
        {false, "53 03 40 60 00 00 00", "answer 0x03 [0x6040,0x00] error 0x0000"},
        {false, "44 02 00 60 01 03", "notify 0x02 [0x6000,0x01] data 03"},
        {false, "44 02 00 60", "notify short"},
        {false, "52 00 10", "answer short"},
        {false, "", "empty"},
        {true, "58 01", "unknown"},
        {true, "43 03 40 00 10 00 00 00 00 00",
         "sdo-request channel 0x03 frame 40 00 10 00 00 00 00 00"},
        {false, "47 05 01 80 00 20 01 00 00 02 06",
         "xsdo-answer channel 0x05 final 1 frame 80 00 20 01 00 00 02 06"},
        {false, "56 03 43", "sdo-answer short"},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> payload = Bytes(c.payload);
        // For the empty row data() may be null, so the size has to be checked before the first
        // byte is read.
        EXPECT_EQ(c.description, SimTrace_Describe(c.fromHost, payload.data(), payload.size()))
            << c.payload;
    }
}

// One side's frame and what the trace says it is.
struct Turn
{
    char type; // 'C' or 'F' from the client, 'V' or 'G' from the server
    uint8_t channel;
    const char* frame;
    const char* meaning;
};

// Runs the turns in order through a single trace object, so what an earlier frame set up is still
// known when a later one is described. Reordering or dropping a turn can change what the following
// ones mean.
void Follow(const std::vector<Turn>& turns)
{
    SimSdoTrace sdo;
    for (const Turn& turn : turns)
    {
        std::vector<uint8_t> frame = Bytes(turn.frame);
        // Describe gets a pointer without a length, so a frame of another size must stop the run
        // before the call.
        ASSERT_EQ(8u, frame.size()) << turn.frame;
        // Folds the four letters into a conversation and a side: C and V share 'C', F and G share
        // 'F'. A 'G' turn becomes ('F', false), the server's side of the second pair.
        const bool hostPair = turn.type == 'C' || turn.type == 'V';
        EXPECT_EQ(turn.meaning,
                  sdo.Describe(hostPair ? 'C' : 'F', turn.type == 'C' || turn.type == 'F',
                               turn.channel, frame.data()))
            << turn.type << " " << turn.frame;
    }
}

TEST(TraceSdoFrames, ExpeditedAndSegmentedTransfersAndAborts)
{
    // The side matters as much as the first byte: 60 is a download answer from the server but an
    // upload segment request from the client. Byte counts come from the unused-byte bits: 2F has 3
    // unused of 4, leaving 1, and 19 has 4 unused of 7, leaving 3. The segments add up to the
    // announced sizes, 7 + 3 = 10 and 7 + 5 = 12.
    Follow({
        {'C', 3, "40 00 10 00 00 00 00 00", "initiate-upload [0x1000,0x00]"},
        {'V', 3, "43 00 10 00 91 01 02 00",
         "initiate-upload-answer [0x1000,0x00] expedited 4 bytes"},
        {'C', 3, "2F 60 60 00 03 00 00 00", "initiate-download [0x6060,0x00] expedited 1 bytes"},
        {'V', 3, "60 60 60 00 00 00 00 00", "initiate-download-answer [0x6060,0x00]"},
        {'C', 3, "21 00 20 01 0A 00 00 00", "initiate-download [0x2000,0x01] size 10"},
        {'V', 3, "60 00 20 01 00 00 00 00", "initiate-download-answer [0x2000,0x01]"},
        {'C', 3, "00 41 42 43 44 45 46 47", "download-segment toggle 0 bytes 7"},
        {'V', 3, "20 00 00 00 00 00 00 00", "download-segment-ack toggle 0"},
        {'C', 3, "19 48 49 4A 00 00 00 00", "download-segment toggle 1 bytes 3 last"},
        {'V', 3, "30 00 00 00 00 00 00 00", "download-segment-ack toggle 1"},
        {'C', 3, "40 08 10 00 00 00 00 00", "initiate-upload [0x1008,0x00]"},
        {'V', 3, "41 08 10 00 0C 00 00 00", "initiate-upload-answer [0x1008,0x00] size 12"},
        {'C', 3, "60 00 00 00 00 00 00 00", "upload-segment-request toggle 0"},
        {'V', 3, "00 53 65 72 76 6F 20 53", "upload-segment toggle 0 bytes 7"},
        {'C', 3, "70 00 00 00 00 00 00 00", "upload-segment-request toggle 1"},
        {'V', 3, "15 36 2D 34 30 00 00 00", "upload-segment toggle 1 bytes 5 last"},
        {'C', 3, "40 00 30 00 00 00 00 00", "initiate-upload [0x3000,0x00]"},
        {'V', 3, "80 00 30 00 00 00 02 06", "abort [0x3000,0x00] 0x06020000"},
    });
}

// Covers a sub-block that is only partly acknowledged. The ack names segment 1 of 2, so the second
// is sent again, numbered from 1 in the next sub-block. 82 is sequence 2 with the top bit marking
// the last segment. After that C5 must be read as a command again, and once the transfer has
// ended, 21 is an initiate.
TEST(TraceSdoFrames, BlockDownloadSegmentsAreToldFromCommands)
{
    // The segments' first bytes (sequence numbers) would read as commands
    // on their own: 0x01 as a download segment, 0x21 as an initiate.
    Follow({
        {'C', 3, "C6 00 20 01 17 00 00 00", "initiate-block-download [0x2000,0x01] size 23"},
        {'V', 3, "A0 00 20 01 02 00 00 00",
         "initiate-block-download-answer [0x2000,0x01] blksize 2"},
        {'C', 3, "01 41 42 43 44 45 46 47", "block-segment 1"},
        {'C', 3, "02 48 49 4A 4B 4C 4D 4E", "block-segment 2"},
        {'V', 3, "A2 01 02 00 00 00 00 00", "block-download-ack seq 1 blksize 2"},
        // Segment 2 again, as the first of the next sub-block, then the last.
        {'C', 3, "01 48 49 4A 4B 4C 4D 4E", "block-segment 1"},
        {'C', 3, "82 4F 50 51 52 53 54 55", "block-segment 2 last"},
        {'V', 3, "A2 02 02 00 00 00 00 00", "block-download-ack seq 2 blksize 2"},
        {'C', 3, "C5 00 00 00 00 00 00 00", "block-download-end unused 1"},
        {'V', 3, "A1 00 00 00 00 00 00 00", "block-download-end-answer"},
        {'C', 3, "21 00 20 01 0A 00 00 00", "initiate-download [0x2000,0x01] size 10"},
    });
}

// Here the server sends the segments, from the client's A3 onwards. Ten bytes fill one segment and
// 3 bytes of the second, so D1 reports 4 unused. The F and G turns use the same channel number and
// must leave the upload's state alone. After the abort, 43 has to read as an ordinary answer; a
// trace still inside the sub-block would take it for a sequence number.
TEST(TraceSdoFrames, BlockUploadSegmentsAreToldFromCommands)
{
    Follow({
        {'C', 4, "A4 00 20 01 7F 00 00 00",
         "initiate-block-upload [0x2000,0x01] blksize 127 pst 0"},
        {'V', 4, "C6 00 20 01 0A 00 00 00", "initiate-block-upload-answer [0x2000,0x01] size 10"},
        {'C', 4, "A3 00 00 00 00 00 00 00", "block-upload-start"},
        {'V', 4, "01 41 42 43 44 45 46 47", "block-segment 1"},
        {'V', 4, "82 48 49 4A 00 00 00 00", "block-segment 2 last"},
        // The device's own client on the same channel is another conversation.
        {'F', 4, "40 00 10 00 00 00 00 00", "initiate-upload [0x1000,0x00]"},
        {'G', 4, "43 00 10 00 91 01 02 00",
         "initiate-upload-answer [0x1000,0x00] expedited 4 bytes"},
        {'C', 4, "A2 02 7F 00 00 00 00 00", "block-upload-ack seq 2 blksize 127"},
        {'V', 4, "D1 00 00 00 00 00 00 00", "block-upload-end unused 4"},
        {'C', 4, "A1 00 00 00 00 00 00 00", "block-upload-end-answer"},
        // An abort in the middle of a sub-block ends the transfer.
        {'C', 4, "A4 00 20 01 7F 00 00 00",
         "initiate-block-upload [0x2000,0x01] blksize 127 pst 0"},
        {'V', 4, "C6 00 20 01 0A 00 00 00", "initiate-block-upload-answer [0x2000,0x01] size 10"},
        {'C', 4, "A3 00 00 00 00 00 00 00", "block-upload-start"},
        {'V', 4, "01 41 42 43 44 45 46 47", "block-segment 1"},
        {'C', 4, "80 00 20 01 00 00 04 05", "abort [0x2000,0x01] 0x05040000"},
        {'V', 4, "43 00 10 00 91 01 02 00",
         "initiate-upload-answer [0x1000,0x00] expedited 4 bytes"},
    });
}

TEST(TraceLines, PacketLinesJoinDescriptionFrameMeaningAndBytes)
{
    // A writable array, because mkstemp puts the chosen name over the X's.
    char path[] = "/tmp/simtraceXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Just the name is needed from here on; the trace opens the path itself.
    close(fd);
    {
        // The inner block destroys the trace before the file is read, so the check does not rely
        // on lines being flushed one by one.
        SimTrace trace;
        ASSERT_TRUE(trace.OpenPackets(path));
        std::vector<uint8_t> request = Bytes("43 03 40 00 10 00 00 00 00 00");
        std::vector<uint8_t> read = Bytes("52 00 10 00");
        trace.Packet(1.5, true, request.data(), request.size());
        trace.Packet(2.25, true, read.data(), read.size());
        // An event has no payload: its line carries '!' and the event's name, and ends right at
        // the bar with no trailing blank.
        trace.Event(3.0, true, "connect", nullptr, 0);
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    unlink(path);
    // The letter after the direction is the payload's first byte as ASCII, 43 as C and 52 as R.
    // The packet that carries an SDO frame gets the frame's meaning after a colon; the plain read
    // does not.
    EXPECT_EQ("1.500000 H>D C sdo-request channel 0x03 frame 40 00 10 00 00 00 00 00: "
              "initiate-upload [0x1000,0x00] | 43 03 40 00 10 00 00 00 00 00\n"
              "2.250000 H>D R read [0x1000,0x00] | 52 00 10 00\n"
              "3.000000 H>D ! connect |\n",
              text.str());
}

TEST(TraceCan, CandumpLinesForBaseExtendedAndFdFrames)
{
    const uint8_t two[] = {0x11, 0x22};
    uint8_t twelve[12];
    for (uint8_t i = 0; i < sizeof twelve; ++i)
    {
        twelve[i] = static_cast<uint8_t>(i + 1);
    }
    // At this size a double still resolves steps of about a quarter of a microsecond, so all six
    // decimals survive; a float would lose them.
    EXPECT_EQ("(1797604439.131114) vcan0 123#1122",
              SimTrace_CanLine(1797604439.131114, 0x123, two, sizeof two));
    // A frame without data ends at the '#', and the null pointer goes with length 0.
    EXPECT_EQ("(12.000000) vcan0 000#", SimTrace_CanLine(12.0, 0x000, nullptr, 0));
    // 0x12345 does not fit in 11 bits, so the ID is printed with eight digits instead of three.
    EXPECT_EQ("(0.000001) vcan0 00012345#1122", SimTrace_CanLine(0.000001, 0x12345, two, 2));
    // Twelve bytes exceed the 8 of a classic frame, which selects the FD form: "##", one flags
    // digit, here 0, and then the data from 01 to 0C.
    EXPECT_EQ("(5.500000) vcan0 7FF##00102030405060708090A0B0C",
              SimTrace_CanLine(5.5, 0x7FF, twelve, sizeof twelve));
}
} // namespace
