// SPDX-License-Identifier: Apache-2.0
// The value grammar of every command option: what each value becomes in its
// record, and what a refused value prints and leaves behind (nothing).
#include <gtest/gtest.h>

#include "tests/common/CommandLineRun.h"
#include "tool/CommandLine.h"

namespace
{

// The parser's own line, which follows the messages of the command grammar.
std::string Parser(const std::string& message)
{
    // The newline is part of the expected text, because error output is compared whole. Cases put
    // the grammar's own messages, which carry their own newlines, in front of this string.
    return "ERROR: parsing command line: " + message + "\n";
}

// Parses "-p /dev/x <option> [<value>]" on a fresh command line. A case
// with an empty expected error must succeed with exactly one record; any
// other must fail with that error and no record.
class OneCommand
{
public:
    // Returns the single record of a successful parse, or null for a refused one, so callers read
    // the fields inside an if. The pointer leads into the list that line holds, so the OneCommand
    // object has to stay alive while the record is read.
    const _command* Parse(const char* option, const char* value, const std::string& err)
    {
        std::vector<std::string> args = {"-p", "/dev/x", option};
        // A null value leaves the argument out altogether. An empty string is still passed as an
        // argument of its own, which is how the --limited-monitor row with "" reaches the "Value
        // required" message.
        if (value != nullptr)
        {
            args.push_back(value);
        }
        // Success is expected exactly when err is empty, and standard output has to stay empty
        // either way. EXPECT does not leave the function, so the record checks below still run
        // after a mismatch here.
        EXPECT_EQ(runner.Run(line, args), (ParseOutcome{err.empty(), "", err}));
        const _command* record = line.commandListHead;
        if (!err.empty())
        {
            // Null goes back even if a record was found, so the caller skips its field checks and
            // the failure is reported once, here.
            EXPECT_EQ(record, nullptr);
            return nullptr;
        }
        EXPECT_NE(record, nullptr);
        // ASSERT_NE needs a function that returns void, so this one uses EXPECT_NE and has to test
        // the pointer again before it reads next.
        if (record != nullptr)
        {
            EXPECT_EQ(record->next, nullptr);
        }
        return record;
    }

    CommandLine line;

private:
    ParseRunner<CommandLine> runner{"VORA"};
};

// With a count of 0 the loop does not run and the result is true, so a caller may pass the empty
// tail of a full buffer.
bool AllZero(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (bytes[i] != 0)
        {
            return false;
        }
    }
    return true;
}

// OneCommand does not fit here, since it demands a record on success. In this test "-s=0" and
// "--reset=0" parse successfully and still add nothing, so the parse result and the number of
// records are checked apart.
TEST(NoArgumentCommands, BareOrOneAddsTheCommandZeroAddsNothing)
{
    const struct
    {
        const char* option;
        COMMANDS command;
        // 0 stands both for a refused value and for an accepted "=0"; err tells the two apart.
        unsigned records;
        std::string err;
    } cases[] = {
        {"--reset", CMD_RESET, 1, ""},
        {"-m", CMD_MONITOR, 1, ""},
        {"--info=1", CMD_INFO, 1, ""},
        {"--net-info=0x1", CMD_NET_INFO, 1, ""},
        {"-s=0", CMD_NODE_STATUS, 0, ""},
        {"--reset=0", CMD_RESET, 0, ""},
        {"--info=2", CMD_INFO, 0, Parser("Invalid value for option --info: 2")},
        {"--monitor=", CMD_MONITOR, 0, Parser("Invalid value for option --monitor: ")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option);
        CommandLine line;
        ParseRunner<CommandLine> runner("VORA");
        // Option and value travel as one argument. The message splits them again: "--info=2" is
        // reported as option --info with value 2, and "--monitor=" with nothing after the colon
        // and space.
        EXPECT_EQ(runner.Run(line, {"-p", "/dev/x", c.option}),
                  (ParseOutcome{c.err.empty(), "", c.err}));
        unsigned records = 0;
        // Walks the whole list and counts, so a surplus record shows up as well as a missing one.
        // Rows that expect 0 records leave the command field out of the comparison.
        for (const _command* r = line.commandListHead; r != nullptr; r = r->next, ++records)
        {
            EXPECT_EQ(r->command, c.command);
        }
        EXPECT_EQ(records, c.records);
    }
}

// Two limits apply, with different messages. 4294967295 can be read as a 32-bit number, so
// --pdo-event-time refuses it with its own range message followed by the parser's line. 4294967296
// cannot, so --pdo-inhibit-time gives the parser's line alone.
TEST(DurationCommands, TheWholeValueIsOneNumber)
{
    const struct
    {
        const char* option;
        const char* value;
        COMMANDS command;
        // The number is stored as typed, without conversion. For --pdo-inhibit-time it counts
        // units of 100 us despite the field's name, so 0xFFFF is expected back as 0xFFFF. Rows
        // with an error do not compare this field.
        uint32_t milliseconds;
        std::string err;
    } cases[] = {
        {"-d", "100", CMD_DELAY, 100, ""},
        {"--delay", "0x10", CMD_DELAY, 16, ""},
        {"--hb-producer-time", "65535", CMD_HB_PRODUCER_TIME, 65535, ""},
        {"--hb-consumer-time", "0", CMD_HB_CONSUMER_TIME, 0, ""},
        {"--pdo-update-time", "255", CMD_PDO_UPDATE_TIME, 255, ""},
        {"--pdo-event-time", "250", CMD_PDO_EVENT_TIME, 250, ""},
        {"--pdo-inhibit-time", "0xFFFF", CMD_PDO_INHIBIT_TIME, 0xFFFF, ""},
        {"--limited-monitor", "2000", CMD_LIMITED_MONITOR, 2000, ""},
        // Delay and monitor times have no device entry to fit.
        {"--delay", "70000", CMD_DELAY, 70000, ""},
        {"--limited-monitor", "4294967295", CMD_LIMITED_MONITOR, 4294967295u, ""},
        // A manager time must fit the bytes its device entry holds.
        {"--hb-producer-time", "70000", CMD_HB_PRODUCER_TIME, 0,
         "ERROR: Time above 65535 ms for hb-producer-time\n" +
             Parser("Value too large for option --hb-producer-time: 70000")},
        {"--hb-consumer-time", "0x10000", CMD_HB_CONSUMER_TIME, 0,
         "ERROR: Time above 65535 ms for hb-consumer-time\n" +
             Parser("Value too large for option --hb-consumer-time: 0x10000")},
        {"--pdo-update-time", "256", CMD_PDO_UPDATE_TIME, 0,
         "ERROR: Time above 255 ms for pdo-update-time\n" +
             Parser("Value too large for option --pdo-update-time: 256")},
        {"--pdo-event-time", "4294967295", CMD_PDO_EVENT_TIME, 0,
         "ERROR: Time above 65535 ms for pdo-event-time\n" +
             Parser("Value too large for option --pdo-event-time: 4294967295")},
        {"--pdo-inhibit-time", "65536", CMD_PDO_INHIBIT_TIME, 0,
         "ERROR: Time above 65535 (units of 100 us) for pdo-inhibit-time\n" +
             Parser("Value too large for option --pdo-inhibit-time: 65536")},
        // Not split at commas: the parser's message shows the whole value.
        {"--delay", "1,2", CMD_DELAY, 0, Parser("Invalid value for option --delay: 1,2")},
        {"--limited-monitor", "", CMD_LIMITED_MONITOR, 0,
         Parser("Value required after option --limited-monitor")},
        {"--pdo-inhibit-time", "4294967296", CMD_PDO_INHIBIT_TIME, 0,
         Parser("Value too large for option --pdo-inhibit-time: 4294967296")},
        {"-d", "-1", CMD_DELAY, 0, Parser("Invalid value for option -d: -1")},
    };
    for (const auto& c : cases)
    {
        // Names the row in a failure message. Without it the expectations inside Parse would
        // report the same source line whichever row had failed.
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        OneCommand one;
        // Parse makes the checks on the outcome itself; the body runs just for an accepted value,
        // when there is a record to read.
        if (const _command* record = one.Parse(c.option, c.value, c.err))
        {
            EXPECT_EQ(record->command, c.command);
            EXPECT_EQ(record->duration.milliseconds, c.milliseconds);
        }
    }
}

// A word that is no number, such as "five", gets the parser's line alone. 0 and 257 can be read as
// numbers and fail the range check afterwards, so the grammar's "Invalid node ID" comes first.
TEST(NodeCommands, NodeIdFromOneTo127)
{
    const struct
    {
        const char* option;
        const char* value;
        COMMANDS command;
        // The field is 8 bits wide, which is why 257 is worth a row: cut to 8 bits it would become
        // 1, a valid node, and the command would go to the wrong device.
        uint8_t nodeId;
        std::string err;
    } cases[] = {
        {"--node-info", "5", CMD_NODE_INFO, 5, ""},
        {"--rescan", "127", CMD_RESCAN, 127, ""},
        {"--rpdos", "1", CMD_RPDOS, 1, ""},
        {"--tpdos", "0x7F", CMD_TPDOS, 127, ""},
        {"--node-info", "0", CMD_NODE_INFO, 0,
         "ERROR: Invalid node ID for node-info\n" +
             Parser("Invalid value for option --node-info: 0")},
        // Refused as a whole number, not cut to 8 bits first.
        {"--tpdos", "257", CMD_TPDOS, 0,
         "ERROR: Invalid node ID for tpdos\n" + Parser("Invalid value for option --tpdos: 257")},
        {"--rescan", "five", CMD_RESCAN, 0, Parser("Invalid value for option --rescan: five")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        OneCommand one;
        if (const _command* record = one.Parse(c.option, c.value, c.err))
        {
            EXPECT_EQ(record->command, c.command);
            // Reads the node member, the part of the record that these four commands fill; the
            // duration commands above are read through duration instead.
            EXPECT_EQ(record->node.nodeId, c.nodeId);
        }
    }
}

// The rows mix upper and lower case and use shortened words such as "EN", "dis" and "n", so the
// match must ignore case and accept abbreviations. An unknown word has no grammar message, just
// the parser's line.
TEST(SwitchCommands, VerboseYesAndNoWords)
{
    const struct
    {
        const char* option;
        const char* value;
        COMMANDS command;
        // Words and digits end up as the same two numbers: "Yes", "1" and "EN" give 1, while
        // "OFF", "dis" and "n" give 0.
        uint8_t enable;
        std::string err;
    } cases[] = {
        {"--keep-nodes-op", "Yes", CMD_KEEP_NODES_OP, 1, ""},
        {"--hb-monitoring", "OFF", CMD_HB_MONITORING, 0, ""},
        {"--tpdo-handling", "1", CMD_TPDO_HANDLING, 1, ""},
        {"--rpdo-handling", "dis", CMD_RPDO_HANDLING, 0, ""},
        {"--use-cache", "EN", CMD_USE_CACHE, 1, ""},
        {"--use-cache", "n", CMD_USE_CACHE, 0, ""},
        {"--use-cache", "maybe", CMD_USE_CACHE, 0,
         Parser("Invalid value for option --use-cache: maybe")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        OneCommand one;
        if (const _command* record = one.Parse(c.option, c.value, c.err))
        {
            EXPECT_EQ(record->command, c.command);
            EXPECT_EQ(record->switchSetting.enable, c.enable);
        }
    }
}

// The value is split at commas and empty fields are dropped, so ",,5,,,op," has the two fields 5
// and op and is accepted, while "," has none and fails the count. Node 0 is valid here, unlike in
// NodeCommands: in CANopen it addresses all nodes, and "all" gives the same record.
TEST(NmtCommand, NodeOrAllThenSpecifierOrWord)
{
    // Too few and too many fields share this text. The parser's line says "Value required" even
    // for "5,op,1", and quotes no value.
    const std::string countError = "ERROR: Not enough or too many parameters for nmt\n" +
                                   Parser("Value required after option --nmt");
    const struct
    {
        const char* value;
        uint8_t nodeId;
        // Several words lead to one byte: "op", "Operational" and "start" all give 0x01. A number
        // is passed on as it is, so 7 is accepted although no word in the table stands for it.
        uint8_t nmtCommand;
        // The parser's line quotes the first field, whichever field was at fault: "5,0x181" is
        // reported as 5 although the 5 is valid. The grammar's line in front of it, where there is
        // one, tells which part was refused.
        std::string err;
    } cases[] = {
        {"0,op", 0, 0x01, ""},
        {"all,op", 0, 0x01, ""},
        {"ALL,Operational", 0, 0x01, ""},
        {"5,OP", 5, 0x01, ""},
        {"127,stop", 127, 0x02, ""},
        {"5,preop", 5, 0x80, ""},
        {"5,pre-op", 5, 0x80, ""},
        {"5,PreOperational", 5, 0x80, ""},
        {"5,pre-operational", 5, 0x80, ""},
        {"5,reset", 5, 0x81, ""},
        {"5,resetcom", 5, 0x82, ""},
        {"5,start", 5, 0x01, ""},
        {"5,7", 5, 0x07, ""},
        {"5,0xFF", 5, 0xFF, ""},
        // A specifier is one byte on the bus.
        {"5,0x181", 0, 0,
         "ERROR: Command above 0xFF for nmt\n" + Parser("Value too large for option --nmt: 5")},
        {"all,256", 0, 0,
         "ERROR: Command above 0xFF for nmt\n" + Parser("Value too large for option --nmt: all")},
        {",,5,,,op,", 5, 0x01, ""},
        {"5", 0, 0, countError},
        {"5,op,1", 0, 0, countError},
        {",", 0, 0, countError},
        {"128,op", 0, 0,
         "ERROR: Invalid node ID for nmt\n" + Parser("Invalid value for option --nmt: 128")},
        {"300,op", 0, 0,
         "ERROR: Invalid node ID for nmt\n" + Parser("Invalid value for option --nmt: 300")},
        {"everyone,op", 0, 0, Parser("Invalid value for option --nmt: everyone")},
        {"4294967296,op", 0, 0,
         "ERROR: Unable to understand node ID for nmt\n" +
             Parser("Value too large for option --nmt: 4294967296")},
        // The first field that fails ends the examination, before the count.
        {"5,begin,1", 0, 0,
         "ERROR: Invalid command for nmt\n" + Parser("Invalid value for option --nmt: 5")},
        {"5,4294967296", 0, 0, Parser("Value too large for option --nmt: 5")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        OneCommand one;
        // Parse also covers the rows with a wrong field count, since they too must leave the list
        // empty.
        if (const _command* record = one.Parse("--nmt", c.value, c.err))
        {
            EXPECT_EQ(record->command, CMD_NMT);
            EXPECT_EQ(record->nmt.nodeId, c.nodeId);
            EXPECT_EQ(record->nmt.nmtCommand, c.nmtCommand);
        }
    }
}

TEST(NmtCommand, TheShortFormIsNamedByItsLongNameInTheGrammarMessages)
{
    // The grammar's line says "nmt" while the parser's line repeats "-n" as it was typed, so the
    // two lines name the same option differently. The return value is dropped because a refused
    // value gives null and Parse has already checked the rest.
    OneCommand one;
    one.Parse("-n", "5",
              "ERROR: Not enough or too many parameters for nmt\n" +
                  Parser("Value required after option -n"));
}

// One row for the four options that read or write an object. In a row with an error the numbers
// are fillers that are not compared, since Parse returns null for it.
struct ObjectAccessCase
{
    const char* option;
    const char* value;
    COMMANDS command;
    // Stays 0 for -w and -r, whose values have no node field.
    uint8_t nodeId;
    uint16_t index;
    uint8_t subIndex;
    // Byte count of a write. A read has no such field, and its record is expected to hold 0 here
    // and in the value.
    uint32_t size;
    uint32_t value32;
    std::string err;
};

// The fields are the node (for the --node- options), index and subindex, and for a write also
// length and value. So "5,0x2000,1,2,0x1234" after --node-write means node 5, index 0x2000,
// subindex 1, 2 bytes, value 0x1234. The length sets the limit of the value: 2 bytes allow up to
// 0xFFFF, so 70000 is refused, and a length of 0 allows just the value 0.
TEST(ObjectAccessCommands, FieldsAndTheirMessages)
{
    // The refusals come in two kinds. A field that cannot be read as a 32-bit number gives "Unable
    // to understand", and the parser's line then separates "y" (invalid) from 0x100000000 (too
    // large). A field that can be read but exceeds its own range gives "above", with the limit in
    // the message.
    const ObjectAccessCase cases[] = {
        {"-w", "0x2000,1,2,0x1234", CMD_WRITE, 0, 0x2000, 1, 2, 0x1234, ""},
        {"--write", "0x2000,,1,2,0x1234", CMD_WRITE, 0, 0x2000, 1, 2, 0x1234, ""},
        // Size is not limited here; beyond 4 bytes the value is not either.
        {"-w", "0xFFFF,0xFF,40,4294967295", CMD_WRITE, 0, 0xFFFF, 0xFF, 40, 0xFFFFFFFF, ""},
        // The largest value of each byte count.
        {"-w", "0x2000,1,1,0xFF", CMD_WRITE, 0, 0x2000, 1, 1, 0xFF, ""},
        {"--node-write", "3,0x1017,0,2,65535", CMD_NODE_WRITE, 3, 0x1017, 0, 2, 0xFFFF, ""},
        {"-w", "0x2000,1,3,0xFFFFFF", CMD_WRITE, 0, 0x2000, 1, 3, 0xFFFFFF, ""},
        {"-w", "0x2000,1,4,0xFFFFFFFF", CMD_WRITE, 0, 0x2000, 1, 4, 0xFFFFFFFF, ""},
        {"-w", "0x2000,1,0,0", CMD_WRITE, 0, 0x2000, 1, 0, 0, ""},
        // Numbers that do not fit their field are refused, never cut.
        {"-r", "0x10000,0", CMD_READ, 0, 0, 0, 0, 0,
         "ERROR: Index above 0xFFFF for read\n" + Parser("Value too large for option -r: 0x10000")},
        {"--node-read", "3,0x1000,300", CMD_NODE_READ, 0, 0, 0, 0, 0,
         "ERROR: Subindex above 0xFF for node-read\n" +
             Parser("Value too large for option --node-read: 3")},
        {"--node-write", "3,0x1017,0,2,70000", CMD_NODE_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Value above 0xFFFF (length 2) for node-write\n" +
             Parser("Value too large for option --node-write: 3")},
        {"-w", "0x2000,1,1,0x100", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Value above 0xFF (length 1) for write\n" +
             Parser("Value too large for option -w: 0x2000")},
        {"-w", "0x2000,1,3,0x1000000", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Value above 0xFFFFFF (length 3) for write\n" +
             Parser("Value too large for option -w: 0x2000")},
        {"-w", "0x2000,1,0,1", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Value above 0x0 (length 0) for write\n" +
             Parser("Value too large for option -w: 0x2000")},
        // The first field that does not fit ends the examination.
        {"--node-write", "3,0x10000,0x100,1,0x100", CMD_NODE_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Index above 0xFFFF for node-write\n" +
             Parser("Value too large for option --node-write: 3")},
        {"-r", "0x1018,1", CMD_READ, 0, 0x1018, 1, 0, 0, ""},
        {"--node-write", "5,0x2000,1,2,0x1234", CMD_NODE_WRITE, 5, 0x2000, 1, 2, 0x1234, ""},
        {"--node-read", "127,0x1018,4", CMD_NODE_READ, 127, 0x1018, 4, 0, 0, ""},
        {"-w", "0x2000,1,2", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Not enough or too many parameters for write\n" +
             Parser("Value required after option -w")},
        {"-r", "0x1018,1,4", CMD_READ, 0, 0, 0, 0, 0,
         "ERROR: Not enough or too many parameters for read\n" +
             Parser("Value required after option -r")},
        {"-w", "zz,1,2,3", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Unable to understand index for write\n" +
             Parser("Invalid value for option -w: zz")},
        {"-w", "0x2000,x,2,3", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Unable to understand subindex for write\n" +
             Parser("Invalid value for option -w: 0x2000")},
        {"--write", "0x2000,1,y,3", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Unable to understand length for write\n" +
             Parser("Invalid value for option --write: 0x2000")},
        {"-w", "0x2000,1,2,0x100000000", CMD_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Unable to understand value for write\n" +
             Parser("Value too large for option -w: 0x2000")},
        {"-r", "0x1018,-1", CMD_READ, 0, 0, 0, 0, 0,
         "ERROR: Unable to understand subindex for read\n" +
             Parser("Invalid value for option -r: 0x1018")},
        {"--node-write", "0,0x2000,1,2,3", CMD_NODE_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Invalid node ID for node-write\n" +
             Parser("Invalid value for option --node-write: 0")},
        {"--node-write", "all,0x2000,1,2,3", CMD_NODE_WRITE, 0, 0, 0, 0, 0,
         "ERROR: Unable to understand node ID for node-write\n" +
             Parser("Invalid value for option --node-write: all")},
        {"--node-read", "128,0x1018,1", CMD_NODE_READ, 0, 0, 0, 0, 0,
         "ERROR: Invalid node ID for node-read\n" +
             Parser("Invalid value for option --node-read: 128")},
        {"--node-read", "5,0x1018", CMD_NODE_READ, 0, 0, 0, 0, 0,
         "ERROR: Not enough or too many parameters for node-read\n" +
             Parser("Value required after option --node-read")},
    };
    for (const ObjectAccessCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        OneCommand one;
        // The word "all", which --nmt takes for a node, is refused by --node-write, so a case for
        // one option does not carry over to the other.
        if (const _command* record = one.Parse(c.option, c.value, c.err))
        {
            const ObjectAccessParameters& access = record->objectAccess;
            EXPECT_EQ(record->command, c.command);
            EXPECT_EQ(access.nodeId, c.nodeId);
            EXPECT_EQ(access.index, c.index);
            EXPECT_EQ(access.subIndex, c.subIndex);
            EXPECT_EQ(access.size, c.size);
            // The value is compared as a number, so this holds whatever the byte order of the
            // machine.
            EXPECT_EQ(access.value, c.value32);
            // A long write sends the bytes behind value: they must be zero.
            EXPECT_TRUE(AllZero(access.spare, sizeof access.spare));
            // AllZero above follows sizeof and would still pass if the array shrank. This line is
            // what fails when spare gets shorter than 27 bytes.
            EXPECT_GE(sizeof access.spare, 27u);
        }
    }
}

// Either the word "defaults" stands alone, or there are exactly three fields: node, bitrate,
// storage. A lone "5" is a valid start with fields missing and gets the count message, while a
// lone "factory" is neither form and gets the parser's line alone. "defaults" with further fields
// fails the count, even when there are three in total.
TEST(SetConfigurationCommand, DefaultsOrNodeBitrateAndStorage)
{
    const std::string countError =
        "ERROR: Not enough or too many parameters for set-configuration\n" +
        Parser("Value required after option --set-configuration");
    const struct
    {
        const char* value;
        // "defaults" fills the three fields with 0xA5, 0x5A and 0xFF. The first is 165, above the
        // highest node ID of 127, so it cannot be mistaken for a node given by number.
        uint8_t nodeId;
        // A code and not the rate itself: 1000 becomes 0, 800 becomes 1, 500 becomes 2, 250
        // becomes 3, 125 becomes 4, 50 becomes 6, 20 becomes 7 and 10 becomes 8. No row yields 5,
        // and a rate of 100 is refused as unsupported.
        uint8_t bitrateCode;
        // "enable" gives 0x4C and "disable" 0x5A, in upper or lower case. The field is not a 0 or
        // 1 flag like switchSetting.enable.
        uint8_t storage;
        std::string err;
    } cases[] = {
        {"defaults", 0xA5, 0x5A, 0xFF, ""},
        {"DeFaults", 0xA5, 0x5A, 0xFF, ""},
        {"5,125,enable", 5, 4, 0x4C, ""},
        {"127,1000,Disable", 127, 0, 0x5A, ""},
        {"1,800,ENABLE", 1, 1, 0x4C, ""},
        {"2,500,enable", 2, 2, 0x4C, ""},
        {"3,250,enable", 3, 3, 0x4C, ""},
        {"4,50,enable", 4, 6, 0x4C, ""},
        {"6,20,disable", 6, 7, 0x5A, ""},
        {"7,10,disable", 7, 8, 0x5A, ""},
        {"defaults,125,enable", 0, 0, 0, countError},
        {"defaults,100", 0, 0, 0, countError},
        {"5", 0, 0, 0, countError},
        {"5,125", 0, 0, 0, countError},
        {"5,125,enable,1", 0, 0, 0, countError},
        {"5,100,enable", 0, 0, 0,
         "ERROR: Unsupported or invalid bitrate for set-configuration\n" +
             Parser("Invalid value for option --set-configuration: 5")},
        {"5,fast,enable", 0, 0, 0,
         "ERROR: Unable to understand bitrate for set-configuration\n" +
             Parser("Invalid value for option --set-configuration: 5")},
        {"5,125,maybe", 0, 0, 0,
         "ERROR: Unable to understand storage parameter for set-configuration\n" +
             Parser("Invalid value for option --set-configuration: 5")},
        {"0,125,enable", 0, 0, 0,
         "ERROR: Invalid node ID for set-configuration\n" +
             Parser("Invalid value for option --set-configuration: 0")},
        {"factory", 0, 0, 0, Parser("Invalid value for option --set-configuration: factory")},
        {"99999999999,125,enable", 0, 0, 0,
         "ERROR: Unable to understand node ID for set-configuration\n" +
             Parser("Value too large for option --set-configuration: 99999999999")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        OneCommand one;
        if (const _command* record = one.Parse("--set-configuration", c.value, c.err))
        {
            EXPECT_EQ(record->command, CMD_SET_CONFIGURATION);
            EXPECT_EQ(record->configuration.nodeId, c.nodeId);
            EXPECT_EQ(record->configuration.bitrateCode, c.bitrateCode);
            EXPECT_EQ(record->configuration.storage, c.storage);
        }
    }
}

// Fields are examined from left to right. "0x123,9" is refused for its length although no data
// follows, so the length is checked before the data fields are counted. Data bytes are numbered
// from 0 in the messages: in "0x123,3,1,2,256" the third one is "Data byte 2".
TEST(TxCanCommand, IdentifierLengthAndExactlyThatManyBytes)
{
    const std::string countError = "ERROR: Not enough or too many parameters for tx-can\n" +
                                   Parser("Value required after option --tx-can");
    const struct
    {
        const char* value;
        // 0x7FF is the largest 11-bit CAN identifier, and 0x800 is the first one refused.
        uint16_t messageId;
        std::vector<uint8_t> data; // also gives the length
        std::string err;
    } cases[] = {
        {"0x123,2,0x11,0x22", 0x123, {0x11, 0x22}, ""},
        {"0x7FF,8,1,2,3,4,5,6,7,0xFF", 0x7FF, {1, 2, 3, 4, 5, 6, 7, 0xFF}, ""},
        // A data byte is one byte on the bus.
        {"0x123,1,0x1FF",
         0,
         {},
         "ERROR: Data byte 0 above 0xFF for tx-can\n" +
             Parser("Value too large for option --tx-can: 0x123")},
        {"0x123,3,1,2,256",
         0,
         {},
         "ERROR: Data byte 2 above 0xFF for tx-can\n" +
             Parser("Value too large for option --tx-can: 0x123")},
        // A length of 0 ends the examination: what follows is not counted.
        {"0x123,0,0x55", 0x123, {}, ""},
        {"0x123,0,junk,,x", 0x123, {}, ""},
        {"0x123,2,0x11", 0, {}, countError},
        {"0x123,2,0x11,0x22,0x33", 0, {}, countError},
        {"0x123", 0, {}, countError},
        {"0x800,0",
         0,
         {},
         "ERROR: Invalid message ID for tx-can\n" +
             Parser("Invalid value for option --tx-can: 0x800")},
        {"0x123,9",
         0,
         {},
         "ERROR: Invalid length for tx-can\n" + Parser("Invalid value for option --tx-can: 0x123")},
        {"id,1,2",
         0,
         {},
         "ERROR: Unable to understand message ID for tx-can\n" +
             Parser("Invalid value for option --tx-can: id")},
        {"0x123,two,1,2",
         0,
         {},
         "ERROR: Unable to understand length for tx-can\n" +
             Parser("Invalid value for option --tx-can: 0x123")},
        {"0x123,2,0x11,x",
         0,
         {},
         "ERROR: Unable to understand data byte 1 for tx-can\n" +
             Parser("Invalid value for option --tx-can: 0x123")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        OneCommand one;
        if (const _command* record = one.Parse("--tx-can", c.value, c.err))
        {
            const CanMessageParameters& message = record->canMessage;
            EXPECT_EQ(record->command, CMD_TX_CAN);
            EXPECT_EQ(message.messageId, c.messageId);
            // ASSERT ends the test here, because the next lines use message.length to form
            // pointers and a byte count. With a wrong length they could read outside the data
            // array.
            ASSERT_EQ(message.length, c.data.size());
            EXPECT_EQ(std::vector<uint8_t>(message.data, message.data + message.length), c.data);
            // Checks the unused rest of the buffer: after a length of 2, the remaining CanMaxData
            // - 2 bytes have to be zero.
            EXPECT_TRUE(AllZero(message.data + message.length, CanMaxData - message.length));
        }
    }
}

TEST(TxCanCommand, EveryFrameLengthUpToSixtyFourBytes)
{
    // CAN FD frames carry 0 to 8, 12, 16, 20, 24, 32, 48 or 64 bytes. The list takes samples from
    // the range up to 8 and then each step above it.
    const unsigned lengths[] = {0, 1, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (unsigned length : lengths)
    {
        SCOPED_TRACE(length);
        std::string value = "0x1," + std::to_string(length);
        for (unsigned i = 0; i < length; ++i)
        {
            // Byte i gets the value i + 1, so a byte left at zero or stored one place off is
            // noticed. A length of 7 gives "0x1,7,1,2,3,4,5,6,7".
            value += "," + std::to_string(i + 1);
        }
        OneCommand one;
        if (const _command* record = one.Parse("--tx-can", value.c_str(), ""))
        {
            // Has to hold before data is indexed up to length below, hence ASSERT.
            ASSERT_EQ(record->canMessage.length, length);
            for (unsigned i = 0; i < length; ++i)
            {
                EXPECT_EQ(record->canMessage.data[i], i + 1);
            }
        }
    }
    // These lie in the gaps between valid lengths or past the end. 256 is there because cut to 8
    // bits it would be 0, a valid length.
    const unsigned refused[] = {9, 10, 11, 13, 33, 63, 65, 256};
    for (unsigned length : refused)
    {
        SCOPED_TRACE(length);
        OneCommand one;
        // No data fields are given, so the expected message also shows that the length is judged
        // before the count. The temporary string lives until the call returns, and Parse copies
        // the text into its argument list.
        one.Parse("--tx-can", ("0x1," + std::to_string(length)).c_str(),
                  "ERROR: Invalid length for tx-can\n" +
                      Parser("Invalid value for option --tx-can: 0x1"));
    }
    // Far more fields than any frame holds are counted, not stored.
    std::string value = "0x1,64";
    // The length of 64 is valid, so the examination gets as far as the count. That makes 202
    // fields where 66 are needed: identifier, length and 64 bytes.
    for (unsigned i = 0; i < 200; ++i)
    {
        value += ",1";
    }
    OneCommand one;
    one.Parse("--tx-can", value.c_str(),
              "ERROR: Not enough or too many parameters for tx-can\n" +
                  Parser("Value required after option --tx-can"));
}

} // namespace
