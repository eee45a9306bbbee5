// SPDX-License-Identifier: Apache-2.0
// Conversations with the gateway over its Unix socket (and one over TCP),
// line by line as a client has them: each data type there and back at its
// limits, transfers of every size segmented and as block transfers, the
// nodes' aborts with their texts, each of the gateway's own errors, NMT on
// the bus, and the defaults a client sets.
#include "tests/gate_e2e/GateHarness.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using gate_e2e::CanFrames;
using gate_e2e::PatternHex;

// The device is node 0x7F (its own dictionary through local requests);
// node 5 is reached through the host's SDO client, node 6 beside it, node
// 20 through the device's remote access. Node 9 is not on the bus.
const char kNetwork[] = "device node-id 0x7F\n"
                        "device type 0x00020191\n"
                        "node 5 status 0x05\n"
                        "node 5 entry 0x2001 0 u8 0\n"
                        "node 5 entry 0x2002 0 u16 0\n"
                        "node 5 entry 0x2004 0 u32 0\n"
                        "node 5 entry 0x2008 0 bytes 0000000000000000\n"
                        "node 5 entry 0x2010 0 bytes "
                        "0000000000000000000000000000000000000000000000000000000000000000\n"
                        "node 5 entry 0x1017 0 u16 1000\n"
                        "node 5 entry 0x1008 0 str \"VORA node\" ro\n"
                        "node 6 status 0x05\n"
                        "node 6 entry 0x1017 0 u16 600\n"
                        "node 20 status 0x05\n"
                        "node 20 entry 0x1017 0 u16 2000\n"
                        "node 20 entry 0x2010 0 bytes "
                        "0000000000000000000000000000000000000000000000000000000000000000\n";

class GateConversation : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(talk.Begin(kNetwork)); }
    // Whatever the conversation was, the gateway printed only its own lines
    // and ends as it should.
    void TearDown() override
    {
        if (!HasFatalFailure())
        {
            EXPECT_TRUE(gate_e2e::Stopped(talk));
        }
    }
    std::string Ask(const std::string& line) { return talk.client.Ask(line); }
    // SDO request frames of the host's client to node 5 so far.
    size_t Requests() { return CanFrames(talk.sim.CanLog(), "605").size(); }

    gate_e2e::Conversation talk;
};

// ---- data types -----------------------------------------------------------------

// Each value is written with its type and read back with it; the text that
// comes back is the type's own form of the value.
TEST_F(GateConversation, EveryTypeGoesThereAndBackAtItsLimits)
{
    const struct
    {
        const char* object; // index and sub-index of node 5
        const char* type;
        const char* written;
        const char* read;
    } kCases[] = {
        {"0x2001 0", "b", "0", "0"},
        {"0x2001 0", "b", "1", "1"},
        {"0x2001 0", "i8", "-128", "-128"},
        {"0x2001 0", "i8", "127", "127"},
        {"0x2001 0", "u8", "0", "0"},
        {"0x2001 0", "u8", "255", "255"},
        {"0x2001 0", "u8", "0xFF", "255"},
        {"0x2001 0", "x8", "0xff", "0xFF"},
        {"0x2002 0", "i16", "-32768", "-32768"},
        {"0x2002 0", "i16", "32767", "32767"},
        {"0x2002 0", "u16", "65535", "65535"},
        {"0x2002 0", "x16", "FFFF", "0xFFFF"},
        {"0x2004 0", "i32", "-2147483648", "-2147483648"},
        {"0x2004 0", "i32", "2147483647", "2147483647"},
        {"0x2004 0", "u32", "4294967295", "4294967295"},
        {"0x2004 0", "x32", "0x12345678", "0x12345678"},
        {"0x2004 0", "r32", "3.40282347e+38", "3.4028235e+38"},
        {"0x2004 0", "r32", "-1.5", "-1.5"},
        {"0x2008 0", "i64", "-9223372036854775808", "-9223372036854775808"},
        {"0x2008 0", "i64", "9223372036854775807", "9223372036854775807"},
        {"0x2008 0", "u64", "18446744073709551615", "18446744073709551615"},
        {"0x2008 0", "x64", "0xFFFFFFFFFFFFFFFF", "0xFFFFFFFFFFFFFFFF"},
        {"0x2008 0", "r64", "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {"0x2008 0", "r64", "0.1", "0.1"},
        {"0x2010 0", "vs", "\"hello world\"", "\"hello world\""},
        {"0x2010 0", "vs", "plain", "plain"},
        {"0x2010 0", "os", "AAEC/w==", "AAEC/w=="},
        {"0x2010 0", "us", "QQBCAA==", "QQBCAA=="},
        {"0x2010 0", "d", "3q2+7w==", "3q2+7w=="},
        {"0x2010 0", "hex", "00 01 FE FF", "00 01 FE FF"},
        {"0x2010 0", "hex", "0a0B", "0A 0B"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.written);
        EXPECT_EQ(Ask(std::string("[1] 5 w ") + c.object + " " + c.type + " " + c.written),
                  "[1] OK\r\n");
        EXPECT_EQ(Ask(std::string("[2] 5 r ") + c.object + " " + c.type),
                  std::string("[2] ") + c.read + "\r\n");
    }
    // Without a type a read shows the bytes.
    EXPECT_EQ(Ask("5 w 0x2002 0 u16 0x1234"), "OK\r\n");
    EXPECT_EQ(Ask("5 r 0x2002 0"), "34 12\r\n");
}

// A value beyond its type is refused before anything goes to the node.
TEST_F(GateConversation, AValueBeyondItsTypeIsRefusedAndNothingIsSent)
{
    const char* const kBeyond[] = {
        "0x2001 0 b 2",
        "0x2001 0 i8 128",
        "0x2001 0 i8 -129",
        "0x2001 0 u8 256",
        "0x2001 0 u8 -1",
        "0x2001 0 x8 0x100",
        "0x2002 0 i16 32768",
        "0x2002 0 u16 65536",
        "0x2004 0 i32 2147483648",
        "0x2004 0 u32 4294967296",
        "0x2004 0 r32 3.5e38",
        "0x2008 0 i64 9223372036854775808",
        "0x2008 0 u64 18446744073709551616",
        "0x2008 0 x64 0x10000000000000000",
        "0x2008 0 r64 1e309",
        "0x2010 0 os AAE",
        "0x2010 0 hex 0G",
        "0x2010 0 hex 012",
    };
    const size_t before = Requests();
    for (const char* value : kBeyond)
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(Ask(std::string("[3] 5 w ") + value), "[3] ERROR:101 #Syntax error\r\n");
    }
    EXPECT_EQ(Requests(), before);
}

// ---- transfers ----------------------------------------------------------------------

// Every size the protocols tell apart, down and up again, first segmented
// (the default), then with block transfers on. The initiate requests on the
// bus show which protocol each transfer took.
TEST(GateTransfers, EverySizeGoesDownAndUpSegmentedAndAsBlocks)
{
    const struct
    {
        size_t size;
        const char* segmented; // the download's initiate request, sdo_block 0
        const char* block;     // and with sdo_block 1
    } kSizes[] = {
        {0, "initiate-download [0x3000,0x00] size 0", "initiate-download [0x3000,0x00] size 0"},
        {1, "initiate-download [0x3000,0x00] expedited 1 bytes",
         "initiate-download [0x3000,0x00] expedited 1 bytes"},
        {4, "initiate-download [0x3000,0x00] expedited 4 bytes",
         "initiate-download [0x3000,0x00] expedited 4 bytes"},
        {5, "initiate-download [0x3000,0x00] size 5", "initiate-download [0x3000,0x00] size 5"},
        {7, "initiate-download [0x3000,0x00] size 7", "initiate-download [0x3000,0x00] size 7"},
        {8, "initiate-download [0x3000,0x00] size 8", "initiate-download [0x3000,0x00] size 8"},
        {28, "initiate-download [0x3000,0x00] size 28", "initiate-download [0x3000,0x00] size 28"},
        {29, "initiate-download [0x3000,0x00] size 29",
         "initiate-block-download [0x3000,0x00] size 29"},
        {889, "initiate-download [0x3000,0x00] size 889",
         "initiate-block-download [0x3000,0x00] size 889"},
    };
    gate_e2e::Conversation talk;
    ASSERT_TRUE(talk.Begin("device node-id 0x7F\nnode 5 status 0x05\n"
                           "node 5 entry 0x3000 0 bytes " +
                           PatternHex(889, 0) + "\n"));
    std::vector<std::string> expected;
    for (int block = 0; block <= 1; ++block)
    {
        ASSERT_EQ(talk.client.Ask("set sdo_block " + std::to_string(block)), "OK\r\n");
        for (const auto& c : kSizes)
        {
            SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(c.size));
            const std::string hex = PatternHex(c.size, static_cast<unsigned>(c.size + block));
            EXPECT_EQ(talk.client.Ask("5 w 0x3000 0 hex " + (c.size ? hex : "\"\"")), "OK\r\n");
            EXPECT_EQ(talk.client.Ask("5 r 0x3000 0 hex"),
                      (c.size ? gate_e2e::SpacedHex(hex) : "\"\"") + "\r\n");
            expected.push_back(block ? c.block : c.segmented);
            expected.push_back(block ? "initiate-block-upload [0x3000,0x00] blksize 127 pst 1"
                                     : "initiate-upload [0x3000,0x00]");
        }
    }
    EXPECT_EQ(gate_e2e::SdoRequests(talk.sim.Trace(), "initiate"), expected);
}

std::string Base64(const std::string& bytes)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
        {
            group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k)
        {
            text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

// A mebibyte comes up whole as a block upload, in one line of base64.
TEST(GateTransfers, AMebibyteDomainComesUpAsBlocks)
{
    const size_t kMebibyte = 1024 * 1024;
    std::string bytes(kMebibyte, '\0');
    for (size_t i = 0; i < kMebibyte; ++i)
    {
        bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    }
    std::string hex;
    hex.reserve(2 * kMebibyte);
    char pair[3];
    for (char b : bytes)
    {
        snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(b));
        hex += pair;
    }
    gate_e2e::Conversation talk;
    ASSERT_TRUE(talk.Begin("device node-id 0x7F\nnode 5 status 0x05\nnode 5 entry 0x3000 0 bytes " +
                           hex + "\n"));
    ASSERT_EQ(talk.client.Ask("set sdo_block 1"), "OK\r\n");
    EXPECT_EQ(talk.client.Ask("[1] 5 r 0x3000 0 d", 60000), "[1] " + Base64(bytes) + "\r\n");
}

// ---- aborts and errors ------------------------------------------------------------

// A node's abort comes back with its code and the CiA 301 text; so does
// the client's own, when the node does not answer at all.
TEST_F(GateConversation, AbortsComeBackWithTheirCodeAndText)
{
    const struct
    {
        const char* request;
        const char* answer;
    } kCases[] = {
        {"[1] 5 r 0x2222 0",
         "[1] ERROR:0x06020000 #Object does not exist in the object dictionary"},
        {"[2] 5 r 0x2001 7", "[2] ERROR:0x06090011 #Sub-index does not exist"},
        {"[3] 5 w 0x1008 0 vs x", "[3] ERROR:0x06010002 #Attempt to write a read only object"},
        {"[4] 5 w 0x2002 0 u8 1",
         "[4] ERROR:0x06070010 #Data type does not match, length of service parameter does not "
         "match"},
        // The object holds two bytes, not the four of a u32.
        {"[5] 5 r 0x2002 0 u32",
         "[5] ERROR:0x06070010 #Data type does not match, length of service parameter does not "
         "match"},
        // Through the device's own requests, the node error is the abort
        // code's high half.
        {"[6] 0x7F r 0x2222 0",
         "[6] ERROR:0x06020000 #Object does not exist in the object dictionary"},
        {"[7] 20 r 0x2222 0",
         "[7] ERROR:0x06020000 #Object does not exist in the object dictionary"},
    };
    for (const auto& c : kCases)
    {
        EXPECT_EQ(Ask(c.request), std::string(c.answer) + "\r\n");
    }
    // Node 9 is not there: the client gives up after the SDO time-out.
    EXPECT_EQ(Ask("set sdo_timeout 50"), "OK\r\n");
    EXPECT_EQ(Ask("[8] 9 r 0x1000 0"), "[8] ERROR:0x05040000 #SDO protocol timed out\r\n");
    EXPECT_TRUE(gate_e2e::AwaitSdoRequests(talk.sim, "abort", 1));
    EXPECT_EQ(gate_e2e::SdoRequests(talk.sim.Trace(), "abort"),
              std::vector<std::string>{"abort [0x1000,0x00] 0x05040000"});
}

// Each of the gateway's own errors, with its sequence.
TEST_F(GateConversation, EachGatewayErrorHasItsNumberAndText)
{
    const struct
    {
        const char* request;
        const char* answer;
    } kCases[] = {
        {"[1] 5 fly", "[1] ERROR:100 #Request not supported"},
        // More than the device's remote access carries in one request.
        {"[2] 20 w 0x2010 0 hex "
         "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
         "[2] ERROR:100 #Request not supported"},
        {"[3] 5 r 0x2001", "[3] ERROR:101 #Syntax error"},
        {"[4] 5 w 0x2001 0 u8", "[4] ERROR:101 #Syntax error"},
        {"[5] set sdo_block 2", "[5] ERROR:101 #Syntax error"},
        {"[6] set sdo_timeout 0", "[6] ERROR:101 #Syntax error"},
        {"[7] r 0x1000 0", "[7] ERROR:105 #No default node set"},
        {"[8] 2 5 r 0x1000 0", "[8] ERROR:106 #Unsupported net"},
        {"[9] set network 2", "[9] ERROR:106 #Unsupported net"},
        {"[10] 128 r 0x1000 0", "[10] ERROR:107 #Unsupported node"},
        {"[11] 0 r 0x1000 0", "[11] ERROR:107 #Unsupported node"},
        {"[12] set node 128", "[12] ERROR:107 #Unsupported node"},
        {"[13] set node 0", "[13] ERROR:107 #Unsupported node"},
    };
    for (const auto& c : kCases)
    {
        EXPECT_EQ(Ask(c.request), std::string(c.answer) + "\r\n");
    }
}

// The device does not answer a local request within the link's time-out.
TEST(GateTimeOut, ASilentDeviceGivesTheTimeOutError)
{
    gate_e2e::Conversation talk;
    ASSERT_TRUE(talk.Begin("device node-id 0x7F\nfault local 0x1000 0 read silence\n"));
    EXPECT_EQ(talk.client.Ask("[1] 0x7F r 0x1000 0 u32", 20000), "[1] ERROR:103 #Time-out\r\n");
}

// ---- roads, NMT and defaults ---------------------------------------------------------

// Each node is reached on its road: the device's own dictionary, the SDO
// client, the device's remote access.
TEST_F(GateConversation, EachNodeIsReachedOnItsRoad)
{
    EXPECT_EQ(Ask("0x7F r 0x1000 0 x32"), "0x00020191\r\n");
    EXPECT_EQ(Ask("5 r 0x1008 0 vs"), "\"VORA node\"\r\n");
    EXPECT_EQ(Ask("20 w 0x1017 0 u16 2500"), "OK\r\n");
    EXPECT_EQ(Ask("20 r 0x1017 0 u16"), "2500\r\n");
    const std::string trace = talk.sim.Trace();
    EXPECT_NE(trace.find("H>D R read [0x1000,0x00]"), std::string::npos) << trace;
    EXPECT_EQ(gate_e2e::SdoRequests(trace, "initiate"),
              std::vector<std::string>{"initiate-upload [0x1008,0x00]"});
    EXPECT_NE(trace.find("H>D S "), std::string::npos) << trace;
    EXPECT_NE(trace.find("H>D U "), std::string::npos) << trace;
}

// NMT commands reach the bus, to one node or (node 0) to all.
TEST_F(GateConversation, NmtCommandsReachTheBus)
{
    const struct
    {
        const char* request;
        const char* frame;
    } kCases[] = {
        {"[1] 5 start", "000#0105"},
        {"[2] 5 stop", "000#0205"},
        {"[3] 5 preop", "000#8005"},
        {"[4] 5 preoperational", "000#8005"},
        {"[5] 5 reset node", "000#8105"},
        {"[6] 5 reset comm", "000#8205"},
        {"[7] 5 reset communication", "000#8205"},
        {"[8] 0 start", "000#0100"},
    };
    std::vector<std::string> expected;
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.request);
        const std::string sequence = std::string(c.request).substr(0, 4);
        EXPECT_EQ(Ask(c.request), sequence + "OK\r\n");
        expected.push_back(c.frame);
    }
    EXPECT_EQ(CanFrames(talk.sim.CanLog(), "000"), expected);
}

// Defaults hold for the client that set them, and for no other.
TEST_F(GateConversation, DefaultsBelongToTheirClient)
{
    EXPECT_EQ(Ask("set node 5"), "OK\r\n");
    EXPECT_EQ(Ask("r 0x1017 0 u16"), "1000\r\n");
    EXPECT_EQ(Ask("6 r 0x1017 0 u16"), "600\r\n");
    EXPECT_EQ(Ask("set network 1"), "OK\r\n");
    EXPECT_EQ(Ask("1 6 r 0x1017 0 u16"), "600\r\n");
    gate_e2e::Client other;
    ASSERT_TRUE(other.Connect(talk.gate.SocketPath()));
    EXPECT_EQ(other.Ask("r 0x1017 0 u16"), "ERROR:105 #No default node set\r\n");
}

// Comments and blank lines get no answer; CR LF line ends are taken too.
TEST_F(GateConversation, CommentsAndBlankLinesAreNotAnswered)
{
    ASSERT_TRUE(talk.client.Send("# a comment\n\n   \n[1] 5 r 0x1017 0 u16 # why\r\n"));
    EXPECT_EQ(talk.client.Receive(), "[1] 1000\r\n");
}

// The same conversation over TCP.
TEST(GateTcp, ConversationOverTcp)
{
    const int port = 20000 + (getpid() * 7) % 20000;
    gate_e2e::Conversation talk;
    ASSERT_TRUE(talk.Begin(kNetwork, {"--tcp", "127.0.0.1:" + std::to_string(port)}));
    gate_e2e::Client tcp;
    ASSERT_TRUE(tcp.ConnectTcp("127.0.0.1", port));
    EXPECT_EQ(tcp.Ask("[1] 5 w 0x2004 0 i32 -7"), "[1] OK\r\n");
    EXPECT_EQ(tcp.Ask("[2] 5 r 0x2004 0 i32"), "[2] -7\r\n");
    EXPECT_EQ(tcp.Ask("[3] 5 r 0x2222 0"),
              "[3] ERROR:0x06020000 #Object does not exist in the object dictionary\r\n");
    EXPECT_EQ(tcp.Ask("[4] 5 start"), "[4] OK\r\n");
}
} // namespace
