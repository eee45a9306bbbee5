// SPDX-License-Identifier: Apache-2.0
// The commands that configure the device and access object dictionaries:
// what each sends, what it prints, and how each failure is reported.
#include <gtest/gtest.h>

#include "tests/tool_e2e/ToolSession.h"

namespace
{
using tool_e2e::ToolSession;
// Used for arguments and for payloads alike. Payload lists compare in order and in full, so an
// extra packet fails a test just as a wrong one does.
typedef std::vector<std::string> Lines;

// A manager whose settings read 0x1E 0x00 0x7F 0x00, with entries of every
// length in its own dictionary and on node 3.
const char kDevice[] = "hardware state 0x01\n"
                       "manager control 0x1E 0x00 0x7F 0x00\n"
                       "local 0x2000 1 u8 0x12\n"
                       "local 0x2000 2 u16 0x1234\n"
                       "local 0x2000 3 u24 0x123456\n"
                       "local 0x2000 4 u32 0x12345678\n"
                       "local 0x2000 5 bytes 010203040506\n"
                       "local 0x5FFB 0xB1 bytes 000000 rw\n"
                       "node 3 status 0x05\n"
                       "node 3 entry 0x6040 0 u16 0x000F\n"
                       "node 3 entry 0x6041 0 u16 0x0237 ro\n"
                       "node 3 entry 0x1008 0 str \"Servo S6-400\" ro\n"
                       "node 3 entry 0x6064 0 u24 0x0A0B0C\n"
                       "node 3 entry 0x6065 0 u32 0xCAFE0001\n"
                       "node 3 entry 0x6066 0 u8 0x7E\n";

// One run of the tool and what it should leave behind. Both write lists are compared even when
// empty, so a command that writes to the wrong dictionary fails twice: once for the packet missing
// from one list and once for the extra packet in the other.
struct CommandCase
{
    // The first argument also labels a failure, so the list must not be empty.
    Lines args;
    std::string out;    // between the connection lines
    Lines writes;       // 'W' payloads sent
    Lines remoteWrites; // 'S' payloads sent
};

// Payloads are hex bytes as sent: 57 ('W') starts a write to the device's own dictionary and is
// followed by the index low byte first, the sub-index and the data. 53 ('S') starts a write to
// another node and has the node number before the index. So 1500 ms = 0x05DC for [0x5F01,0x06]
// goes out as "57 01 5F 06 DC 05".
TEST(ConfigurationCommands, SendTheirBytesAndConfirm)
{
    // The switch cases start from byte 0 = 0x1E in kDevice. Keep-nodes sets bit 0 (0x1F),
    // monitoring off clears bit 1 (0x1C), receive PDO handling off clears bit 3 (0x16) and the
    // cache off clears bit 4 (0x0E). Transmit PDO handling is bit 2 and already on, yet 0x1E is
    // still written. The other three bytes go back as they were read, 0x7F among them.
    const CommandCase cases[] = {
        // A timing setting as many bytes as its entry holds, the largest
        // time that fits included.
        {{"--hb-producer-time", "65535"},
         "Set heartbeat producer time to 65535 ms\n",
         {"57 01 5F 05 FF FF"},
         {}},
        {{"--hb-consumer-time", "1500"},
         "Set heartbeat consumer time to 1500 ms\n",
         {"57 01 5F 06 DC 05"},
         {}},
        {{"--pdo-event-time", "0xFFFF"},
         "Set PDO transmission event time to 65535 ms\n",
         {"57 01 5F 08 FF FF"},
         {}},
        {{"--pdo-inhibit-time", "15"},
         "Set PDO transmission inhibit time to 1.5 ms\n",
         {"57 01 5F 09 0F 00"},
         {}},
        {{"--pdo-update-time", "255"}, "Set PDO update time to 255 ms\n", {"57 01 5F 07 FF"}, {}},
        // The switches change their own bit of byte 0 and keep the rest.
        {{"--keep-nodes-op", "yes"},
         "Set keep nodes operational setting to yes\n",
         {"57 01 5F 04 1F 00 7F 00"},
         {}},
        {{"--hb-monitoring", "no"},
         "Set heartbeat monitoring setting to no\n",
         {"57 01 5F 04 1C 00 7F 00"},
         {}},
        {{"--tpdo-handling", "on"},
         "Set transmit PDO handling setting to yes\n",
         {"57 01 5F 04 1E 00 7F 00"},
         {}},
        {{"--rpdo-handling", "0"},
         "Set receive PDO handling setting to no\n",
         {"57 01 5F 04 16 00 7F 00"},
         {}},
        {{"--use-cache", "off"}, "Set use cache setting to no\n", {"57 01 5F 04 0E 00 7F 00"}, {}},
        {{"--nmt", "all,0x81"}, "Sent network management message\n", {"57 0A 5F 01 81 00"}, {}},
        {{"--nmt", "5,stop"}, "Sent network management message\n", {"57 0A 5F 01 02 05"}, {}},
        {{"--reset"}, "Reset node\n", {"57 01 5F 01 81"}, {}},
        // A write sends value little-endian, cut or padded with zeros to its size.
        {{"-w", "0x2000,2,2,0x1234"},
         "Wrote 0x00001234 to local object dictionary [0x2000,0x02]\n",
         {"57 00 20 02 34 12"},
         {}},
        {{"-w", "0x2000,1,1,0x34"},
         "Wrote 0x00000034 to local object dictionary [0x2000,0x01]\n",
         {"57 00 20 01 34"},
         {}},
        {{"--node-write", "3,0x6040,0,2,0xFFFF"},
         "Wrote 0x0000FFFF to node 0x03 object dictionary [0x6040,0x00]\n",
         {},
         {"53 03 40 60 00 FF FF"}},
        {{"--nmt", "4,start"}, "Sent network management message\n", {"57 0A 5F 01 01 04"}, {}},
        {{"--tx-can", "0x123,1,0xFF"},
         "Requested transmission of CAN message 0x00000123\n",
         {"57 0B 5F 00 23 01 00 00 01 FF"},
         {}},
        {{"-w", "0x2000,5,6,0x1234"},
         "Wrote 0x00001234 to local object dictionary [0x2000,0x05]\n",
         {"57 00 20 05 34 12 00 00 00 00"},
         {}},
        {{"--node-write", "3,0x6040,0,2,0x1F"},
         "Wrote 0x0000001F to node 0x03 object dictionary [0x6040,0x00]\n",
         {},
         {"53 03 40 60 00 1F 00"}},
        {{"--set-configuration", "5,125,enable"},
         "New configuration set. Reset the VORA device to activate, e.g. using --reset\n",
         {"57 FB 5F B1 4C 05 04"},
         {}},
        {{"--set-configuration", "defaults"},
         "New configuration set. Reset the VORA device to activate, e.g. using --reset\n",
         {"57 FB 5F B1 FF A5 5A"},
         {}},
        {{"--tx-can", "0x123,2,0x11,0x22"},
         "Requested transmission of CAN message 0x00000123\n",
         {"57 0B 5F 00 23 01 00 00 02 11 22"},
         {}},
        {{"--tx-can", "0x7FF,0"},
         "Requested transmission of CAN message 0x000007FF\n",
         {"57 0B 5F 00 FF 07 00 00 00"},
         {}},
        // The link is not used while waiting.
        {{"-d", "100"}, "Delaying for 100 ms...\n", {}, {}},
    };
    for (const CommandCase& c : cases)
    {
        // A new session per case keeps the packets of one command apart from those of the next,
        // and lets each switch start from 0x1E, whatever an earlier case wrote.
        ToolSession session;
        ASSERT_TRUE(session.Start(kDevice));
        e2e::RunResult result = session.Run(c.args);
        SCOPED_TRACE(c.args[0]);
        // The exit status is the third value. Standard error has to be empty, so a command that
        // works but also complains fails here.
        EXPECT_TRUE(e2e::Matches(result, {session.Framed(c.out), "", 0}));
        EXPECT_EQ(c.writes, session.Sent('W'));
        EXPECT_EQ(c.remoteWrites, session.Sent('S'));
    }
}

// A number that does not fit its field is refused with its own line before
// anything is sent: the command line ends with status 1, and the device is
// never even opened.
TEST(ConfigurationCommands, ValuesBeyondTheirFieldAreRefusedAndNothingIsSent)
{
    // The parser's line ends with the option as it was typed and the first part of its value. That
    // is why "-n" appears there although the line before names nmt, and why "3,0x1017,0,2,70000"
    // is quoted as just 3.
    const std::string parser = "ERROR: parsing command line: Value too large for option ";
    // Each value lies above what its field can hold: 70000 for two bytes, 300 for a one-byte
    // sub-index, 0x10000 for an index, 0x1FF for a data byte. For node-write the limit comes from
    // the length argument, here 2 bytes and so 0xFFFF.
    const struct
    {
        Lines args;
        std::string err;
    } cases[] = {
        {{"--node-write", "3,0x1017,0,2,70000"},
         "ERROR: Value above 0xFFFF (length 2) for node-write\n" + parser + "--node-write: 3\n"},
        {{"--hb-producer-time", "70000"},
         "ERROR: Time above 65535 ms for hb-producer-time\n" + parser +
             "--hb-producer-time: 70000\n"},
        {{"--node-read", "3,0x1000,300"},
         "ERROR: Subindex above 0xFF for node-read\n" + parser + "--node-read: 3\n"},
        {{"--node-read", "3,0x10000,0"},
         "ERROR: Index above 0xFFFF for node-read\n" + parser + "--node-read: 3\n"},
        {{"--tx-can", "0x123,1,0x1FF"},
         "ERROR: Data byte 0 above 0xFF for tx-can\n" + parser + "--tx-can: 0x123\n"},
        {{"-n", "5,0x101"}, "ERROR: Command above 0xFF for nmt\n" + parser + "-n: 5\n"},
        // A refusal anywhere on the line refuses the commands before it too.
        {{"-r", "0x1000,0", "--pdo-update-time", "1000"},
         "ERROR: Time above 255 ms for pdo-update-time\n" + parser + "--pdo-update-time: 1000\n"},
    };
    ToolSession session;
    ASSERT_TRUE(session.Start(kDevice));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The banner stands alone, without Framed, because the connection lines are not printed
        // when the command line is refused.
        EXPECT_TRUE(e2e::Matches(session.Run(c.args), {tool_e2e::kBanner, c.err, 1}));
    }
    // Checked once after the loop for all the cases, since they share this session. The last case
    // matters most: its valid -r comes before the bad option and must not have been sent either.
    EXPECT_EQ("", session.sim.Trace());
}

// Values of one to four bytes print as one number with two digits per byte, so the u16 0x0237
// keeps its leading zero and the u24 prints as 0x0A0B0C. Longer values print byte by byte in
// stored order, each followed by a space, which leaves a space before the line break. The string
// entry has no text form here: "Servo S6-400" comes out as its 12 character codes, starting with
// 0x53 for S.
TEST(DictionaryReads, PrintTheValueByItsLength)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(kDevice));
    e2e::RunResult result =
        session.Run({"-r",          "0x2000,1",    "-r",          "0x2000,2",    "-r",
                     "0x2000,3",    "-r",          "0x2000,4",    "-r",          "0x2000,5",
                     "--node-read", "3,0x6066,0",  "--node-read", "3,0x6041,0",  "--node-read",
                     "3,0x6064,0",  "--node-read", "3,0x6065,0",  "--node-read", "3,0x1008,0"});
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed("Read from local object dictionary [0x2000,0x01]: 0x12\n"
                                "Read from local object dictionary [0x2000,0x02]: 0x1234\n"
                                "Read from local object dictionary [0x2000,0x03]: 0x123456\n"
                                "Read from local object dictionary [0x2000,0x04]: 0x12345678\n"
                                "Read from local object dictionary [0x2000,0x05]: "
                                "0x01 02 03 04 05 06 \n"
                                "Read from node 0x03 object dictionary [0x6066,0x00]: 0x7E\n"
                                "Read from node 0x03 object dictionary [0x6041,0x00]: 0x0237\n"
                                "Read from node 0x03 object dictionary [0x6064,0x00]: 0x0A0B0C\n"
                                "Read from node 0x03 object dictionary [0x6065,0x00]: 0xCAFE0001\n"
                                "Read from node 0x03 object dictionary [0x1008,0x00]: "
                                "0x53 65 72 76 6F 20 53 36 2D 34 30 30 \n"),
                 "", 0}));
    // The index travels low byte first, so 0x2000 shows as "00 20". Reads of the own dictionary
    // and of node 3 are different packet types and are compared as two lists, each in command-line
    // order.
    EXPECT_EQ((Lines{"52 00 20 01", "52 00 20 02", "52 00 20 03", "52 00 20 04", "52 00 20 05"}),
              session.Sent('R'));
    EXPECT_EQ((Lines{"55 03 66 60 00", "55 03 41 60 00", "55 03 64 60 00", "55 03 65 60 00",
                     "55 03 08 10 00"}),
              session.Sent('U'));
}

// Every command of the run fails: each reports its result code (and the
// device's node error), the run goes on, and the exit status stays 0. The
// reports are in the run too, so that every command id shows it reaches
// its own work.
TEST(CommandFailures, EveryCommandReportsItsNodeErrorAndTheRunGoesOn)
{
    ToolSession session;
    // The two faults carry different codes, so the node error in each message tells which
    // dictionary the command went to: 0x0602 for the device's own, 0x0609 for node 3.
    ASSERT_TRUE(session.Start(std::string(kDevice) + "fault local any error 0x0602\n"
                                                     "fault node 3 any error 0x0609\n"));
    // clang-format off
    const Lines args = {
        "--reset", "--nmt", "all,op", "--hb-producer-time", "1", "--hb-consumer-time", "2",
        "--pdo-update-time", "3", "--pdo-event-time", "4", "--pdo-inhibit-time", "5",
        "--keep-nodes-op", "yes", "--use-cache", "no", "-w", "0x2000,1,1,5", "-r", "0x2000,1",
        "--node-write", "3,0x6040,0,2,1", "--node-read", "3,0x6040,0",
        "--set-configuration", "defaults", "--tx-can", "0x123,0",
        "-i", "--net-info", "--node-info", "3", "-s", "--rescan", "3", "--rpdos", "3",
        "--tpdos", "3"};
    // clang-format on
    e2e::RunResult result = session.Run(args);
    // Some commands fail before their main step, and the message names the step that failed. The
    // switches stop at reading the settings, --tx-can at the hardware state, -i at the number of
    // information fields, and --node-info and the PDO lists at the device's node ID. Framed("")
    // requires that no confirmation is printed for a command that failed.
    EXPECT_TRUE(e2e::Matches(
        result,
        {session.Framed(""),
         "ERROR: Failed to reset node: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to send network management message 0x00, 0x01: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to set heartbeat producer time: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to set heartbeat consumer time: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to set PDO update time: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to set PDO transmission event time: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to set PDO transmission inhibit time: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to read manager control settings: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to read manager control settings: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to write to local object dictionary [0x2000,0x01]: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to read from local object dictionary [0x2000,0x01]: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to write to node 0x03 object dictionary [0x6040,0x00]: 0x00001000\n"
         "ERROR: Node error: 0x0609\n"
         "ERROR: Failed to read from node 0x03 object dictionary [0x6040,0x00]: 0x00001000\n"
         "ERROR: Node error: 0x0609\n"
         "ERROR: Failed to set new configuration: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Unable to get node hardware state: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Unable to get number of information fields: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to read manager control settings: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Unable to get VORA node ID: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to read manager control settings: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Failed to request rescan of node 0x03: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Unable to get VORA node ID: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Unable to get VORA node ID: 0x00001000\n"
         "ERROR: Node error: 0x0602\n",
         0}));
    // A switch whose settings could not be read writes nothing back.
    for (const std::string& write : session.Sent('W'))
    {
        // The list of writes is not empty, because the failed timing and dictionary writes were
        // sent before the device refused them. So each payload is tested for its start: find
        // returns 0 for a write to the settings entry [0x5F01,0x04] and another value, or npos,
        // for anything else.
        EXPECT_NE(0u, write.find("57 01 5F 04")) << write;
    }
}

TEST(CommandFailures, WrongAnswersEmptyValuesAndOversizedWrites)
{
    ToolSession session;
    // The second hardware state line takes the place of the one in kDevice. With 0x21 the device
    // supports CAN-FD, which the 32-byte frame below needs: with 0x01 it would be refused for its
    // length as in CanTransmission, and the size check of the write would not be reached. The
    // faults marked write leave reads of the same entry working, so --keep-nodes-op gets its
    // settings and fails at writing them back.
    ASSERT_TRUE(session.Start(std::string(kDevice) + "hardware state 0x21\n"
                                                     "fault local 0x2000 3 type W\n"
                                                     "fault local 0x2000 4 short 6\n"
                                                     "fault node 3 0x6041 0 short 7\n"
                                                     "fault local 0x2000 2 write type R\n"
                                                     "fault local 0x5F01 4 write error 0x0609\n"
                                                     "fault local 0x5F0B 0 write error 0x0504\n"));
    e2e::RunResult result = session.Run(
        {"-r", "0x2000,3", "-r", "0x2000,4", "--node-read", "3,0x6041,0", "-w", "0x2000,2,2,1",
         "--keep-nodes-op", "no", "--tx-can", "0x10,1,0xAA", "-w", "0x2000,5,40,1", "--node-write",
         "3,0x6040,0,32,1", "--tx-can",
         "0x10,32,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,"
         "30,31,32"});
    // Three kinds of failure can be told apart by the result. An answer of the wrong type gives
    // 0x80000000 without a node error, a refusal by the device gives 0x00001000 with one, and a
    // write too large to send gives 0x00000010, again without one because the device was not
    // asked. An answer cut before its data has a line of its own and no result: 6 payload bytes
    // for a local read, 7 for node 3, whose answer also holds the node number.
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed(""),
                 "ERROR: Failed to read from local object dictionary [0x2000,0x03]: 0x80000000\n"
                 "ERROR: No data read from local object dictionary [0x2000,0x04]\n"
                 "ERROR: No data read from node 0x03 object dictionary [0x6041,0x00]\n"
                 "ERROR: Failed to write to local object dictionary [0x2000,0x02]: 0x80000000\n"
                 "ERROR: Failed to write manager control settings: 0x00001000\n"
                 "ERROR: Node error: 0x0609\n"
                 "ERROR: Failed to request transmission of CAN message 0x00000010: 0x00001000\n"
                 "ERROR: Node error: 0x0504\n"
                 "ERROR: Failed to write to local object dictionary [0x2000,0x05]: 0x00000010\n"
                 "ERROR: Failed to write to node 0x03 object dictionary [0x6040,0x00]: 0x00000010\n"
                 "ERROR: Failed to request transmission of CAN message 0x00000010: 0x00000010\n",
                 0}));
    // The oversized writes never reach the link.
    EXPECT_EQ(
        (Lines{"57 00 20 02 01 00", "57 01 5F 04 1E 00 7F 00", "57 0B 5F 00 10 00 00 00 01 AA"}),
        session.Sent('W'));
    // The one command that would send an 'S' packet is the 32-byte --node-write, which is refused
    // for its size.
    EXPECT_EQ(Lines{}, session.Sent('S'));
}

// A switch writes back all four bytes of the settings: an answer that
// carries fewer is a failed read with a line that says how many came, and
// nothing is written that would clear the other switches or the number of
// nodes.
TEST(ManagerSwitches, ShortSettingsAnswerWritesNothingBack)
{
    // A local answer has 6 bytes in front of its data, so lengths 6, 8 and 9 leave 0, 2 and 3
    // bytes of the settings. A length of 10 would be the complete answer and is no case here.
    const struct
    {
        const char* answerLength; // payload bytes of the device's answer
        const char* held;         // data bytes among them
    } cases[] = {{"6", "0"}, {"8", "2"}, {"9", "3"}};
    for (const auto& c : cases)
    {
        ToolSession session;
        // The word read limits the fault to the answers to reads. A write sent by mistake would be
        // answered normally and so show up in the list of writes checked below.
        ASSERT_TRUE(session.Start(std::string(kDevice) + "fault local 0x5F01 4 read short " +
                                  c.answerLength + "\n"));
        e2e::RunResult result = session.Run({"--keep-nodes-op", "yes", "--use-cache", "no"});
        SCOPED_TRACE(c.answerLength);
        // The std::string around the first literal is needed for the + with c.held, since two
        // character pointers cannot be added.
        const std::string line = std::string("ERROR: Failed to read manager control settings: "
                                             "the answer holds ") +
                                 c.held + " of 4 bytes\n";
        // The line is expected twice because the run has two switches: each reads the settings for
        // itself, and the failure of the first does not hold back the second.
        EXPECT_TRUE(e2e::Matches(result, {session.Framed(""), line + line, 0}));
        EXPECT_EQ(Lines{}, session.Sent('W'));
    }
}

TEST(CanTransmission, LongFramesNeedCanFdSupport)
{
    // Identifier, length 12 and twelve data bytes. Classic CAN carries at most 8 bytes, and 12 is
    // the next length CAN-FD allows.
    const std::string twelve = "0x123,12,1,2,3,4,5,6,7,8,9,10,11,12";
    {
        ToolSession classic;
        ASSERT_TRUE(classic.Start("hardware state 0x01\n"));
        e2e::RunResult result = classic.Run({"--tx-can", twelve});
        // The refusal is a failed command, not a bad command line: the connection was made, so the
        // output is framed, and the exit status stays 0.
        EXPECT_TRUE(e2e::Matches(
            result,
            {classic.Framed(""),
             "ERROR: Invalid CAN message 0x00000123 length 12. CAN-FD not supported\n", 0}));
        EXPECT_EQ(Lines{}, classic.Sent('W'));
        // The single read is the hardware state at [0x5F00,0x03]. It shows that the length is
        // judged by what this device reports, before any write is sent.
        EXPECT_EQ(Lines{"52 00 5F 03"}, classic.Sent('R'));
    }
    {
        ToolSession fd;
        // The state differs from the classic case by 0x20, the bit the tool takes as CAN-FD
        // support, so the same arguments now have to succeed.
        ASSERT_TRUE(fd.Start("hardware state 0x21\n"));
        e2e::RunResult result = fd.Run({"--tx-can", twelve});
        EXPECT_TRUE(e2e::Matches(
            result, {fd.Framed("Requested transmission of CAN message 0x00000123\n"), "", 0}));
        // The data holds the identifier in four bytes, low byte first (23 01 00 00), then the
        // length 0C for 12 and the bytes 01 to 0C in the order they were given.
        EXPECT_EQ(Lines{"57 0B 5F 00 23 01 00 00 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C"},
                  fd.Sent('W'));
    }
}
} // namespace
