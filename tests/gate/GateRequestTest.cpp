// SPDX-License-Identifier: Apache-2.0
// Request lines as clients send them: what each asks, what is refused with
// which error, and that the sequence comes back even with a refusal.
#include "gate/GateRequest.h"

#include "gate/GateTexts.h"
#include "gate/GateTypes.h"

#include "GateBytes.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <iterator>

namespace
{

// Feeds single request lines to the gateway's parser and checks the error it returns and the
// request it fills in. Two tables drive the plain cases, one of accepted lines and one of
// refusals; the later tests cover a very long value, lines cut short in memory and random lines
// whose answers are formatted as well. This helper passes a string with its explicit length. The
// tests that watch for reads past the end call the parser directly on a vector, because a
// std::string keeps a terminator behind its text.
GateError Parse(const std::string& line, GateRequest& request)
{
    return GateRequest_Parse(line.data(), line.size(), request);
}

// One line and the whole request expected from it. Fields that the command does not use are listed
// with their empty value and compared too, so a parser that leaves something behind in them fails.
struct Accepted
{
    const char* line;
    const char* sequence; // null: none
    int32_t net;
    int32_t node;
    GateCommand command;
    uint16_t index;
    uint8_t subIndex;
    const char* type; // null: none
    // Written as hex pairs in the order the bytes are stored, low byte first: 0x1234 as u16 is "34
    // 12". Empty for commands that carry no value and for an empty string.
    const char* data; // the encoded value of a write
    // The argument of a set command, such as 127 for "set node 127"; 0 for the other commands.
    uint32_t number;
};

// Kept apart from 0, which is a node number a client can give: "[5] 0 start" expects node 0, while
// "stop" expects None.
const int32_t None = GateNotGiven;

// One number before the command is the node, two are net and node: "[7] 1 4 read" means net 1,
// node 4. A # opens a comment only at the start of a word outside quotes, so a#b stays whole.
// Inside quotes a doubled quote stands for one. The hex type joins its words, so "01 02 0304"
// gives four bytes.
const Accepted AcceptedLines[] = {
    {"[1] 4 r 0x1000 0 u32", "1", None, 4, GATE_READ, 0x1000, 0, "u32", "", 0},
    {"[7] 1 4 read 0x1018 1", "7", 1, 4, GATE_READ, 0x1018, 1, nullptr, "", 0},
    {"r 4096 0x0A", nullptr, None, None, GATE_READ, 0x1000, 10, nullptr, "", 0},
    {"[2] 5 w 0x2000 1 u16 0x1234", "2", None, 5, GATE_WRITE, 0x2000, 1, "u16", "34 12", 0},
    {"[3] write 0x2000 0 vs \"a \"\"b\"\" #c\"", "3", None, None, GATE_WRITE, 0x2000, 0, "vs",
     "61 20 22 62 22 20 23 63", 0},
    {"w 0x2000 0 vs \"\"", nullptr, None, None, GATE_WRITE, 0x2000, 0, "vs", "", 0},
    {"w 0x2000 0 vs a#b # a comment", nullptr, None, None, GATE_WRITE, 0x2000, 0, "vs", "61 23 62",
     0},
    {"[4] 3 w 0x2000 0 hex 01 02 0304  # the rest", "4", None, 3, GATE_WRITE, 0x2000, 0, "hex",
     "01 02 03 04", 0},
    {"[5] 0 start", "5", None, 0, GATE_START, 0, 0, nullptr, "", 0},
    {"stop", nullptr, None, None, GATE_STOP, 0, 0, nullptr, "", 0},
    {"9 preop", nullptr, None, 9, GATE_PREOPERATIONAL, 0, 0, nullptr, "", 0},
    {"9 preoperational", nullptr, None, 9, GATE_PREOPERATIONAL, 0, 0, nullptr, "", 0},
    {"reset node", nullptr, None, None, GATE_RESET_NODE, 0, 0, nullptr, "", 0},
    {"reset comm", nullptr, None, None, GATE_RESET_COMMUNICATION, 0, 0, nullptr, "", 0},
    {"reset communication", nullptr, None, None, GATE_RESET_COMMUNICATION, 0, 0, nullptr, "", 0},
    {"[6] set network 1", "6", None, None, GATE_SET_NETWORK, 0, 0, nullptr, "", 1},
    {"set node 127", nullptr, None, None, GATE_SET_NODE, 0, 0, nullptr, "", 127},
    {"set sdo_timeout 32767", nullptr, None, None, GATE_SET_SDO_TIMEOUT, 0, 0, nullptr, "", 32767},
    {"set sdo_block 1", nullptr, None, None, GATE_SET_SDO_BLOCK, 0, 0, nullptr, "", 1},
    {"help", nullptr, None, None, GATE_HELP, 0, 0, nullptr, "", 0},
    {"[8] help datatype", "8", None, None, GATE_HELP_DATATYPE, 0, 0, nullptr, "", 0},
    {"[9] 2 r 0x1000 0\r", "9", None, 2, GATE_READ, 0x1000, 0, nullptr, "", 0},
    {"\t[10]\t2\tr\t0x1000\t0\t", "10", None, 2, GATE_READ, 0x1000, 0, nullptr, "", 0},
    {"[abc-7] r 0x1000 0", "abc-7", None, None, GATE_READ, 0x1000, 0, nullptr, "", 0},
    {"[1]r 0xffff 255", "1", None, None, GATE_READ, 0xFFFF, 255, nullptr, "", 0},
};

TEST(GateRequest, EachCommandIsTakenApart)
{
    for (const Accepted& expected : AcceptedLines)
    {
        SCOPED_TRACE(expected.line);
        GateRequest request;
        // A refused line ends the test here, because the fields below are only worth comparing
        // after a successful parse.
        ASSERT_EQ(Parse(expected.line, request), GATE_OK);
        EXPECT_EQ(request.hasSequence, expected.sequence != nullptr);
        EXPECT_EQ(request.sequence, expected.sequence != nullptr ? expected.sequence : "");
        EXPECT_EQ(request.net, expected.net);
        EXPECT_EQ(request.node, expected.node);
        EXPECT_EQ(request.command, expected.command);
        EXPECT_EQ(request.index, expected.index);
        EXPECT_EQ(request.subIndex, expected.subIndex);
        // EXPECT_STREQ accepts null on both sides and tells null from an empty string, so a read
        // without a type has to leave the type pointer null.
        EXPECT_STREQ(request.type != nullptr ? request.type->name : nullptr, expected.type);
        EXPECT_EQ(request.data, Bytes(expected.data));
        EXPECT_EQ(request.number, expected.number);
    }
}

// An empty request is a success with nothing to do, not an error. In the last line the # comes
// before the bracket, so the sequence belongs to the comment. A sequence with nothing after it is
// different: "[7]" is listed among the refusals.
TEST(GateRequest, BlankAndCommentLinesAskNothing)
{
    for (const char* line : {"", "   ", "\t", "\r", "# a comment", "  #[1] r 0x1000 0"})
    {
        GateRequest request;
        EXPECT_EQ(Parse(line, request), GATE_OK) << line;
        EXPECT_EQ(request.command, GATE_NOTHING) << line;
        EXPECT_FALSE(request.hasSequence) << line;
    }
}

struct Refusal
{
    const char* line;
    GateError error;
    const char* sequence; // what the answer begins with; null: none
};

// Many rows sit one step outside a limit: sub-index 256, index 0x10000, node 128, time-out 32768,
// net 65536 and a sequence of 33 characters. Node 0 is refused for reads and writes though start
// accepts it. A number of 4294967296, one more than 32 bits hold, is a syntax error rather than an
// unsupported net. An unknown command word wins over its arguments, and command words are
// case-sensitive.
const Refusal Refusals[] = {
    // Commands the gateway does not know.
    {"[1] 4 foo", GATE_ERROR_NOT_SUPPORTED, "1"},
    {"[1] reset", GATE_ERROR_NOT_SUPPORTED, "1"},
    {"reset nodes", GATE_ERROR_NOT_SUPPORTED, nullptr},
    {"set foo 1", GATE_ERROR_NOT_SUPPORTED, nullptr},
    {"info version", GATE_ERROR_NOT_SUPPORTED, nullptr},
    {"READ 0x1000 0", GATE_ERROR_NOT_SUPPORTED, nullptr},
    // Known commands, wrong arguments.
    {"[2] 4 r", GATE_ERROR_SYNTAX, "2"},
    {"r 0x1000", GATE_ERROR_SYNTAX, nullptr},
    {"r 0x10000 0", GATE_ERROR_SYNTAX, nullptr},
    {"r 0x1000 256", GATE_ERROR_SYNTAX, nullptr},
    {"r 0x1000 0 u33", GATE_ERROR_SYNTAX, nullptr},
    {"r 0x1000 0 u8 more", GATE_ERROR_SYNTAX, nullptr},
    {"r -1 0", GATE_ERROR_SYNTAX, nullptr},
    {"r 0x 0", GATE_ERROR_SYNTAX, nullptr},
    {"[3] w 0x2000 0 u8", GATE_ERROR_SYNTAX, "3"},
    {"w 0x2000 0", GATE_ERROR_SYNTAX, nullptr},
    {"[3] w 0x2000 0 u8 256", GATE_ERROR_SYNTAX, "3"},
    {"w 0x2000 0 u8 1 2", GATE_ERROR_SYNTAX, nullptr},
    {"w 0x2000 0 vs two words", GATE_ERROR_SYNTAX, nullptr},
    {"w 0x2000 0 vs \"unterminated", GATE_ERROR_SYNTAX, nullptr},
    {"w 0x2000 0 vs \"a\"b", GATE_ERROR_SYNTAX, nullptr},
    {"w 0x2000 0 vs \"a\" b", GATE_ERROR_SYNTAX, nullptr},
    {"w 0x2000 0 u8 \"\"", GATE_ERROR_SYNTAX, nullptr},
    {"w 0x2000 0 vs # only a comment", GATE_ERROR_SYNTAX, nullptr},
    {"start now", GATE_ERROR_SYNTAX, nullptr},
    {"help foo", GATE_ERROR_SYNTAX, nullptr},
    {"set sdo_timeout 0", GATE_ERROR_SYNTAX, nullptr},
    {"set sdo_timeout 32768", GATE_ERROR_SYNTAX, nullptr},
    {"set sdo_timeout", GATE_ERROR_SYNTAX, nullptr},
    {"set sdo_block 2", GATE_ERROR_SYNTAX, nullptr},
    // Net and node.
    {"1 2 3 r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
    {"1x r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
    {"4294967296 r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
    {"[4] 4", GATE_ERROR_SYNTAX, "4"},
    {"[5] 128 r 0x1000 0", GATE_ERROR_UNSUPPORTED_NODE, "5"},
    {"0 r 0x1000 0", GATE_ERROR_UNSUPPORTED_NODE, nullptr},
    {"0 w 0x2000 0 u8 1", GATE_ERROR_UNSUPPORTED_NODE, nullptr},
    {"set node 0", GATE_ERROR_UNSUPPORTED_NODE, nullptr},
    {"set node 128", GATE_ERROR_UNSUPPORTED_NODE, nullptr},
    {"[6] 0 5 r 0x1000 0", GATE_ERROR_UNSUPPORTED_NET, "6"},
    {"65536 5 r 0x1000 0", GATE_ERROR_UNSUPPORTED_NET, nullptr},
    {"set network 0", GATE_ERROR_UNSUPPORTED_NET, nullptr},
    // The sequence itself.
    {"[7]", GATE_ERROR_SYNTAX, "7"},
    {"[7] # nothing but a comment", GATE_ERROR_SYNTAX, "7"},
    {"[7 r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
    {"[] r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
    {"[a b] r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
    {"[[1]] r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
    {"[123456789012345678901234567890123] r 0x1000 0", GATE_ERROR_SYNTAX, nullptr},
};

TEST(GateRequest, RefusalsNameTheirErrorAndKeepTheSequence)
{
    for (const Refusal& refusal : Refusals)
    {
        SCOPED_TRACE(refusal.line);
        GateRequest request;
        EXPECT_EQ(Parse(refusal.line, request), refusal.error);
        // The parser has to store the sequence before it looks at the rest, or the error could not
        // be matched to its request. A malformed sequence counts as none.
        EXPECT_EQ(request.hasSequence, refusal.sequence != nullptr);
        EXPECT_EQ(request.sequence, refusal.sequence != nullptr ? refusal.sequence : "");
    }
}

TEST(GateRequest, AMebibyteDomainInOneLineArrivesWhole)
{
    const std::vector<uint8_t> domain = PatternBytes(1048576);
    std::string base64;
    // The text comes from the gateway's own formatter, so this is a round trip. Base64 makes four
    // characters of three bytes, which puts the value at about 1.4 million characters.
    ASSERT_EQ(GateType_Format(GateType_Find("d", 1), domain.data(), domain.size(), base64), 0u);
    GateRequest request;
    // The bare and the quoted form must give the same bytes. Both passes share one request, so the
    // second has to replace the data, not append to it.
    for (const std::string& value : {base64, "\"" + base64 + "\""})
    {
        ASSERT_EQ(Parse("[1] 5 w 0x2100 0 d " + value + "\r", request), GATE_OK);
        EXPECT_TRUE(request.data == domain);
    }
    // A request reused for the next line keeps nothing of the last.
    ASSERT_EQ(Parse("stop", request), GATE_OK);
    EXPECT_TRUE(request.data.empty());
    EXPECT_FALSE(request.hasSequence);
}

TEST(GateRequest, BytesBeyondTheLineAreNeverRead)
{
    // Each line sits in a heap block of exactly its size, so a look past
    // its end is an error under the address sanitizer; and the bytes after
    // it, were they read, would change the outcome.
    const std::string full = "[1] 2 w 0x2000 0 vs \"abc\"\" trailing";
    struct Cut
    {
        size_t length;
        GateError error;
    };
    // In the third cut the byte after the end is a second quote; reading it would turn the closing
    // quote into a doubled one and the expected success into an unterminated string. In the first,
    // the next byte is the missing bracket.
    const Cut cuts[] = {{strlen("[1"), GATE_ERROR_SYNTAX},
                        {strlen("[1] 2 w 0x2000 0 vs \"abc"), GATE_ERROR_SYNTAX},
                        {strlen("[1] 2 w 0x2000 0 vs \"abc\""), GATE_OK},
                        {strlen("[1] 2 w 0x2000 0 vs"), GATE_ERROR_SYNTAX},
                        {strlen("[1] 2 w 0x20"), GATE_ERROR_SYNTAX}};
    for (const Cut& cut : cuts)
    {
        const std::vector<char> line(full.begin(), full.begin() + long(cut.length));
        GateRequest request;
        EXPECT_EQ(GateRequest_Parse(line.data(), line.size(), request), cut.error) << cut.length;
    }
}

} // namespace

namespace
{

// Lines of random bytes and of random words of the protocol: every one is
// parsed without harm (the sanitizer build watches the reads), refused with
// one of the parser's errors or taken, and its answer stays one line.
TEST(GateRequest, AnyLineIsParsedSafelyAndAnsweredOnOneLine)
{
    // Joined without separators, so "0x" followed by "127" forms one number and blanks appear only
    // where a blank piece is drawn.
    const char* const pieces[] = {"[1]", "[",    "]",   "\"",  "\"\"", "#",     " ",      "\t",
                                  "0x",  "0",    "127", "128", "1",    "r",     "w",      "read",
                                  "set", "node", "vs",  "hex", "u64",  "r32",   "0x1000", "-",
                                  "d",   "AQ==", "=",   "\r",  "\xff", "reset", "comm",   "help"};
    const GateError allowed[] = {GATE_OK, GATE_ERROR_NOT_SUPPORTED, GATE_ERROR_SYNTAX,
                                 GATE_ERROR_UNSUPPORTED_NET, GATE_ERROR_UNSUPPORTED_NODE};
    // The fixed seed gives the same lines on every run, so a failing round can be repeated.
    uint32_t state = 2024;
    auto next = [&state]()
    {
        state = state * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after a few steps, so they are dropped
        // before the callers take remainders.
        return state >> 8;
    };
    // Shared by the rounds on purpose of the checks below: a sequence or type left from an earlier
    // line would reach the next answer.
    GateRequest request;
    // The remainder by 3 picks the kind of line: 0 joins protocol pieces, 1 takes random bytes, 2
    // builds a valid typed read.
    for (int round = 0; round < 20000; ++round)
    {
        std::string line;
        if (round % 3 == 2)
        {
            // A read in one of the types, so that its answer is formatted.
            size_t count = 0;
            const GateType* types = GateType_Table(&count);
            line = "[7] 3 r 0x2000 1 " + std::string(types[next() % count].name);
        }
        const unsigned parts = next() % 12;
        for (unsigned i = 0; i < parts && round % 3 != 2; ++i)
        {
            if (round % 3 == 0)
                line += pieces[next() % (sizeof pieces / sizeof pieces[0])];
            else
                line += char(next() & 0xFF);
        }
        // With no parts drawn this is empty and data() may be null, so the parser must accept a
        // length of 0 without touching the pointer.
        const std::vector<char> exact(line.begin(), line.end());
        const GateError error = GateRequest_Parse(exact.data(), exact.size(), request);
        EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), error), std::end(allowed))
            << line;
        EXPECT_LE(request.sequence.size(), GateMaxSequence);
        // The answer: the error, or for a read the value of random bytes
        // in the type asked for.
        std::string answer;
        if (error != GATE_OK)
        {
            GateResponse_Error(answer, request, error);
        }
        else if (request.command == GATE_READ)
        {
            // Between 0 and 9 bytes, whatever the type's size, so the formatter also meets values
            // too short or too long for it.
            std::vector<uint8_t> value(next() % 10);
            for (uint8_t& byte : value)
                byte = uint8_t(next());
            GateResponse_Read(answer, request, value.data(), value.size());
        }
        else
        {
            GateResponse_Ok(answer, request);
        }
        // Stops before the subtraction below, which would wrap around for an answer shorter than
        // two characters.
        ASSERT_GE(answer.size(), 2u) << line;
        // The first line break must be the second to last character: in an answer of 8 characters,
        // at position 6. One inside the text would be found earlier and split the answer.
        EXPECT_EQ(answer.find_first_of("\r\n"), answer.size() - 2) << line;
    }
}

} // namespace
