// SPDX-License-Identifier: Apache-2.0
// The answers, byte for byte: the sequence in front, CR LF at the end, the
// standard's texts for aborts and the gateway's errors.
#include "gate/GateTexts.h"

#include "gate/GateTypes.h"

#include "GateBytes.h"

#include <gtest/gtest.h>
#include <string.h>

namespace
{

// Checks the exact text that the response functions put into an output string. Request parses a
// request line, and that result is handed to the GateResponse_ functions, which take the sequence
// and, for a read, the data type from it. The results are compared whole, so a changed blank,
// letter case or line end fails a test. HelpLines splits a help answer into its lines for the last
// test, which looks up the commands and every entry of the type table in them.
GateRequest Request(const char* line)
{
    GateRequest request;
    GateRequest_Parse(line, strlen(line), request);
    return request;
}

TEST(GateTexts, EveryResponseBeginsWithTheSequenceAndEndsWithCrLf)
{
    const GateRequest numbered = Request("[12] 4 r 0x1000 0 u32");
    const GateRequest plain = Request("4 r 0x1000 0 u32");
    std::string out;
    GateResponse_Ok(out, numbered);
    EXPECT_EQ(out, "[12] OK\r\n");
    out.clear();
    // Without a sequence nothing stands in front, not even a blank. The string is cleared before
    // each new answer because the functions append to it.
    GateResponse_Ok(out, plain);
    EXPECT_EQ(out, "OK\r\n");

    // The low byte comes first: 91 01 0f 00 is 0x000F0191, which is 983441 as a u32. The second
    // read names no type, so the same four bytes come out as hex pairs in upper case.
    const std::vector<uint8_t> value = Bytes("91 01 0f 00");
    out.clear();
    GateResponse_Read(out, numbered, value.data(), value.size());
    EXPECT_EQ(out, "[12] 983441\r\n");
    out.clear();
    GateResponse_Read(out, Request("[13] 4 r 0x1000 0"), value.data(), value.size());
    EXPECT_EQ(out, "[13] 91 01 0F 00\r\n");

    // Answers are appended: several can wait in one output buffer.
    out = "[1] OK\r\n";
    GateResponse_Abort(out, numbered, 0x06020000u);
    EXPECT_EQ(out, "[1] OK\r\n[12] ERROR:0x06020000 #Object does not exist in the object "
                   "dictionary\r\n");
}

// Two bytes cannot be a u32, so the read turns into an abort answer. The answer already waiting in
// the string must stay whole, and no part of a value may stand between it and the error.
TEST(GateTexts, AReadOfTheWrongSizeAnswersTheTypeMismatchAbort)
{
    const std::vector<uint8_t> value = Bytes("01 02");
    std::string out = "[1] OK\r\n";
    GateResponse_Read(out, Request("[2] 4 r 0x1000 0 u32"), value.data(), value.size());
    EXPECT_EQ(out, "[1] OK\r\n[2] ERROR:0x06070010 #Data type does not match, length of service "
                   "parameter does not match\r\n");
}

TEST(GateTexts, GatewayErrorsCarryTheirNumberAndText)
{
    const struct
    {
        unsigned error;
        const char* answer;
    } errors[] = {
        {100, "[5] ERROR:100 #Request not supported\r\n"},
        {101, "[5] ERROR:101 #Syntax error\r\n"},
        {102, "[5] ERROR:102 #Request not processed due to internal state\r\n"},
        {103, "[5] ERROR:103 #Time-out\r\n"},
        {104, "[5] ERROR:104 #No default net set\r\n"},
        {105, "[5] ERROR:105 #No default node set\r\n"},
        {106, "[5] ERROR:106 #Unsupported net\r\n"},
        {107, "[5] ERROR:107 #Unsupported node\r\n"},
        {999, "[5] ERROR:999 #Unknown error\r\n"},
    };
    // The line is no valid command, yet its sequence must still be known, or the client could not
    // tell which request failed.
    const GateRequest request = Request("[5] foo");
    for (const auto& expected : errors)
    {
        // A fresh string for each row, as an answer would otherwise follow the one before it.
        std::string out;
        GateResponse_Error(out, request, expected.error);
        EXPECT_EQ(out, expected.answer);
    }
}

TEST(GateTexts, AbortCodesCarryTheStandardsTexts)
{
    const struct
    {
        uint32_t code;
        const char* text;
    } aborts[] = {
        {0x05030000u, "Toggle bit not alternated"},
        {0x05040000u, "SDO protocol timed out"},
        {0x05040001u, "Client/server command specifier not valid or unknown"},
        {0x05040005u, "Out of memory"},
        {0x06010001u, "Attempt to read a write only object"},
        {0x06010002u, "Attempt to write a read only object"},
        {0x06040043u, "General parameter incompatibility reason"},
        {0x06070012u, "Data type does not match, length of service parameter too high"},
        {0x06090011u, "Sub-index does not exist"},
        {0x06090031u, "Value of parameter written too high (download only)"},
        {0x08000000u, "General error"},
        {0x08000021u, "Data cannot be transferred or stored to the application because of "
                      "local control"},
        {0x08000024u, "No data available"},
        {0x08040020u, "Unexpected command specifier in the SDO server's response"},
        {0x12345678u, "Unknown abort code"},
    };
    // The code is printed in hex on a failure, so that it can be found in the table above.
    for (const auto& expected : aborts)
        EXPECT_STREQ(GateText_Abort(expected.code), expected.text) << std::hex << expected.code;
    // Even a small code is written with all eight hex digits: 1 becomes 0x00000001. The request
    // has no sequence, so the answer starts with ERROR.
    std::string out;
    GateResponse_Abort(out, Request("r 0x1000 0"), 0x00000001u);
    EXPECT_EQ(out, "ERROR:0x00000001 #Unknown abort code\r\n");
}

// The lines of a help answer after the sequence; checks the line ends.
std::vector<std::string> HelpLines(bool datatypes)
{
    std::string out;
    GateResponse_Help(out, Request("[3] help"), datatypes);
    EXPECT_EQ(out.compare(0, 4, "[3] "), 0);
    // The lines inside the answer are parted by LF alone. A CR marks the end of the whole answer,
    // so a client can read up to it and take the help as one answer.
    EXPECT_EQ(out.find('\r'), out.size() - 2) << "CR only at the end";
    EXPECT_EQ(out.compare(out.size() - 2, 2, "\r\n"), 0);
    std::vector<std::string> lines;
    // Skips the four characters of "[3] ".
    size_t start = 4;
    for (;;)
    {
        // Stops at whichever comes first, an LF between two lines or the final CR. The line is
        // stored before the check, so the last one is kept too.
        const size_t end = out.find_first_of("\r\n", start);
        lines.push_back(out.substr(start, end - start));
        if (out[end] == '\r')
            break;
        start = end + 1;
    }
    return lines;
}

TEST(GateTexts, TheHelpIsOneAnswerOfLinesAndNamesEveryCommandAndType)
{
    const std::vector<std::string> commands = HelpLines(false);
    ASSERT_GT(commands.size(), 1u);
    std::string all;
    // The line feed put back between lines keeps a word from matching across the end of one line
    // and the start of the next.
    for (const std::string& line : commands)
        all += line + "\n";
    for (const char* word : {"r[ead]", "w[rite]", "start", "stop", "preop[erational]", "reset node",
                             "reset comm[unication]", "set network", "set node", "set sdo_timeout",
                             "set sdo_block", "help [datatype]"})
        EXPECT_NE(all.find(word), std::string::npos) << word;

    const std::vector<std::string> types = HelpLines(true);
    size_t count = 0;
    const GateType* table = GateType_Table(&count);
    for (size_t i = 0; i < count; i++)
    {
        unsigned found = 0;
        // The names stand before the first double blank of a line, and a line without one is taken
        // whole. Blanks on both sides make the match exact: "u8" is found in " u8 " but not in "
        // u80 ", and a short name such as "d" not inside another word. Each line that matches adds
        // one, so a type that is missing or listed on two lines fails.
        for (const std::string& line : types)
            found += (" " + line.substr(0, line.find("  ")) + " ")
                         .find(" " + std::string(table[i].name) + " ") != std::string::npos;
        EXPECT_EQ(found, 1u) << table[i].name;
    }
}

} // namespace
