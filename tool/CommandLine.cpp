// SPDX-License-Identifier: Apache-2.0
#include "tool/CommandLine.h"

#include <stdio.h>
#include <string.h>

#include "common/CanBitrates.h"
#include "tool/ManagerTimings.h"

// Turns the options of the command line and of a command file into a list of command records. The
// constructor builds the option table, and Parse hands the object to CommandLineCore; a command
// option then comes back through ParseCommandHandler, which finds the object by the context's tag.
// ParseCommand looks up the command in Grammars and calls the parser for its kind of value. A
// parser checks the value before it appends a record, so a refused option adds nothing. The object
// owns the records and the command-file slots until its destructor releases them.
static_assert(sizeof(ObjectAccessParameters) <= sizeof(CanMessageParameters),
              "the CAN message is the largest parameter layout");
// The value takes 4 bytes and a 31-byte write reads 27 more behind it, so that many must follow
// within the record.
static_assert(sizeof(ObjectAccessParameters) - offsetof(ObjectAccessParameters, value) >= 4 + 27,
              "a write of up to 31 bytes reads only the record");

namespace
{

const char ProgramName[] = "VORA";

// The highest node ID in CANopen; 0 is left to the callers, since only some commands accept it.
const uint32_t MaxNodeId = 127;
// The largest 11-bit CAN identifier; extended identifiers are not accepted.
const uint32_t MaxMessageId = 0x7FF;
// Widths of the fields on the link: a larger number is refused, never cut.
const uint32_t MaxIndex = 0xFFFF;
const uint32_t MaxSubIndex = 0xFF;
const uint32_t MaxByte = 0xFF;
// A write value must fit its byte count for counts up to this; longer
// writes send the 32-bit value followed by zeros.
const uint32_t MaxValueBytes = 4;
const unsigned BitsPerByte = 8;

// The fields of a command value, cut in place at commas. Runs of commas
// separate like one and commas at the ends are ignored, so no field is
// empty. Every field is counted; only the first Capacity are kept, which is
// the most any command examines (tx-can: identifier, length, 64 bytes).
struct Fields
{
    static const unsigned Capacity = 2 + CanMaxData;

    // Pointers into the text that was split, not copies: they last only as long as that text, and
    // entries from count onwards are not set.
    char* field[Capacity];
    // May be larger than Capacity, so a loop over field needs a bound of its own besides this
    // count.
    unsigned count;
};

// Example: ",4096,,0," gives the two fields "4096" and "0". A null text, from an option without a
// value, gives a count of 0, which the count check of the parsers then refuses.
void SplitFields(char* text, Fields& fields)
{
    fields.count = 0;
    if (text == nullptr)
    {
        return;
    }
    for (;;)
    {
        while (*text == ',')
        {
            ++text;
        }
        if (*text == '\0')
        {
            return;
        }
        // Fields past the capacity are counted but not stored, so an overlong value still fails
        // the count check instead of looking complete.
        if (fields.count < Fields::Capacity)
        {
            fields.field[fields.count] = text;
        }
        ++fields.count;
        while (*text != '\0' && *text != ',')
        {
            ++text;
        }
        // The last field already ends with the text's own zero. Stepping on from here would run
        // past the end of the string.
        if (*text == '\0')
        {
            return;
        }
        *text++ = '\0';
    }
}

void ReportUnreadable(const char* what, const dropt_option* option)
{
    fprintf(stderr, "ERROR: Unable to understand %s for %s\n", what, option->longName);
}

void ReportInvalid(const char* what, const dropt_option* option)
{
    fprintf(stderr, "ERROR: Invalid %s for %s\n", what, option->longName);
}

// A number that does not fit its field on the link.
dropt_error ReportAbove(const char* field, const char* limit, const dropt_option* option)
{
    fprintf(stderr, "ERROR: %s above %s for %s\n", field, limit, option->longName);
    // Returned from here so that a caller can report and refuse in one statement.
    return dropt_error_value_too_large;
}

// The largest value that a write of the given byte count holds.
uint32_t ValueLimit(uint32_t bytes)
{
    // The shift is done in 64 bits because four bytes need 1 << 32, which a 32-bit type cannot
    // hold. One byte gives 0xFF, four give 0xFFFFFFFF and none gives 0. Callers must keep the
    // count at 4 or below; 8 would shift by the full width.
    return static_cast<uint32_t>((uint64_t(1) << (BitsPerByte * bytes)) - 1);
}

// The count rule, applied once the examined fields were all accepted.
dropt_error CheckFieldCount(const Fields& fields, unsigned expected, const dropt_option* option)
{
    // Running this last lets a bad field be named before the count is considered: a wrong index is
    // reported as such even when the sub-index is missing as well.
    if (fields.count != expected)
    {
        fprintf(stderr, "ERROR: Not enough or too many parameters for %s\n", option->longName);
        return dropt_error_value_required;
    }
    return dropt_error_none;
}

// One numeric field; a reader failure is reported with the field's name.
dropt_error ReadNumber(dropt_context* context, const dropt_option* option, const char* field,
                       const char* what, uint32_t* number)
{
    // The reader's own code is passed on unchanged, so the caller returns the precise reason while
    // the message names the field.
    const dropt_error code = dropt_handle_uint(context, option, field, number);
    if (code != dropt_error_none)
    {
        ReportUnreadable(what, option);
    }
    return code;
}

// A node-ID field from minimum to 127. Where a word may stand instead of the
// number, a field the reader finds invalid is that word (wordGiven) or
// refused without a message.
dropt_error ReadNodeId(dropt_context* context, const dropt_option* option, const char* field,
                       uint32_t minimum, const char* word, uint32_t* nodeId, bool* wordGiven)
{
    const dropt_error code = dropt_handle_uint(context, option, field, nodeId);
    // Only text that is not a number is compared with the word. A number that fails for another
    // reason, such as its size, goes on to the message below.
    if (code == dropt_error_invalid_value && word != nullptr)
    {
        if (dropt_stricmp(field, word) != 0)
        {
            return dropt_error_invalid_value;
        }
        *wordGiven = true;
        // The number is not meaningful on this path, so callers look at wordGiven first: ParseNmt
        // sets node 0 and ParseSetConfiguration keeps its defaults.
        return dropt_error_none;
    }
    if (code != dropt_error_none)
    {
        ReportUnreadable("node ID", option);
        return code;
    }
    // The minimum is 0 for network management, where 0 addresses all nodes, and 1 where a single
    // node must be meant.
    if (*nodeId < minimum || *nodeId > MaxNodeId)
    {
        ReportInvalid("node ID", option);
        return dropt_error_invalid_value;
    }
    return dropt_error_none;
}

// Works for a table whose entries have a member called word. The comparison ignores case, the
// first match wins, and the result points into the table itself; null means that no entry fits.
template <class Entry, size_t Count>
const Entry* FindWord(const Entry (&table)[Count], const char* word)
{
    for (const Entry& entry : table)
    {
        if (dropt_stricmp(entry.word, word) == 0)
        {
            return &entry;
        }
    }
    return nullptr;
}

struct NmtWord
{
    const char* word;
    uint8_t nmtCommand;
};

// Several spellings lead to the same command. ParseNmt also takes the command as a number, so a
// command without a word here can still be sent.
const NmtWord NmtWords[] = {
    {"operational", NMT_START},
    {"op", NMT_START},
    // The word of the live view's key.
    {"start", NMT_START},
    {"stop", NMT_STOP},
    {"preoperational", NMT_ENTER_PREOPERATIONAL},
    {"pre-operational", NMT_ENTER_PREOPERATIONAL},
    {"preop", NMT_ENTER_PREOPERATIONAL},
    {"pre-op", NMT_ENTER_PREOPERATIONAL},
    {"reset", NMT_RESET_NODE},
    {"resetcom", NMT_RESET_COMMUNICATION},
};

struct StorageWord
{
    const char* word;
    uint8_t storage;
};

const StorageWord StorageWords[] = {
    {"enable", StorageEnabled},
    {"disable", StorageDisabled},
};

// Data lengths of CAN and CAN-FD frames.
const uint32_t CanLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// Above 8 only the steps of CAN-FD count, so 12 is accepted while 9, 10 and 11 are refused.
bool IsCanLength(uint32_t length)
{
    for (uint32_t allowed : CanLengths)
    {
        if (allowed == length)
        {
            return true;
        }
    }
    return false;
}

// One grammar per kind of command. Each checks the whole value first and
// appends the record only when everything was accepted.
typedef dropt_error (*GrammarParser)(CommandLine& line, dropt_context* context,
                                     const dropt_option* option, char* argument);

// A null record can only come from the append itself, since the parsers check the value
// beforehand, and is therefore reported as lack of memory.
dropt_error Appended(const _command* record)
{
    return record != nullptr ? dropt_error_none : dropt_error_out_of_memory;
}

// The option table carries the command as a plain number; this turns it back, so that one handler
// can serve all command options.
COMMANDS CommandOf(const dropt_option* option)
{
    return static_cast<COMMANDS>(option->command);
}

// reset, monitor, info, net-info, node-status: "=1" or nothing adds the
// command, "=0" adds nothing.
dropt_error ParseNoArgument(CommandLine& line, dropt_context* context, const dropt_option* option,
                            char* argument)
{
    bool wanted = false;
    const dropt_error code = dropt_handle_bool(context, option, argument, &wanted);
    // For "=0" the code is still dropt_error_none, so the option counts as accepted although no
    // record is added.
    if (code != dropt_error_none || !wanted)
    {
        return code;
    }
    return Appended(line.AddCommandToList(CommandOf(option)));
}

dropt_error ParseDuration(CommandLine& line, dropt_context* context, const dropt_option* option,
                          char* argument)
{
    uint32_t milliseconds = 0;
    const dropt_error code = dropt_handle_uint(context, option, argument, &milliseconds);
    if (code != dropt_error_none)
    {
        return code;
    }
    // A manager setting's entry holds only so many bytes; delay and monitor
    // times have no entry.
    const ManagerTiming* timing = FindManagerTiming(CommandOf(option));
    // The limit depends on the setting's own entry and is checked before the append, so a time
    // that is too large leaves the list as it was.
    if (timing != nullptr && milliseconds > ManagerTimingLimit(*timing))
    {
        // Sized by the longest text possible, the largest 32-bit number with the longer unit;
        // sizeof includes the closing zero.
        char limit[sizeof "4294967295 (units of 100 us)"];
        // Some settings count in units of 100 us instead of milliseconds, and the message has to
        // name the unit the user typed.
        snprintf(limit, sizeof limit, timing->tenths ? "%u (units of 100 us)" : "%u ms",
                 ManagerTimingLimit(*timing));
        return ReportAbove("Time", limit, option);
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record != nullptr)
    {
        record->duration.milliseconds = milliseconds;
    }
    return Appended(record);
}

dropt_error ParseNode(CommandLine& line, dropt_context* context, const dropt_option* option,
                      char* argument)
{
    uint32_t nodeId = 0;
    const dropt_error code = dropt_handle_uint(context, option, argument, &nodeId);
    if (code != dropt_error_none)
    {
        return code;
    }
    // Node 0 would address the whole network rather than one node, so it is refused here. Checking
    // before the cast below also keeps 257 from turning into node 1.
    if (nodeId == 0 || nodeId > MaxNodeId)
    {
        ReportInvalid("node ID", option);
        return dropt_error_invalid_value;
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record != nullptr)
    {
        record->node.nodeId = static_cast<uint8_t>(nodeId);
    }
    return Appended(record);
}

dropt_error ParseSwitch(CommandLine& line, dropt_context* context, const dropt_option* option,
                        char* argument)
{
    bool enable = false;
    const dropt_error code = dropt_handle_verbose_bool(context, option, argument, &enable);
    if (code != dropt_error_none)
    {
        return code;
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record != nullptr)
    {
        // Stored as exactly 1 or 0, whichever spelling the user chose.
        record->switchSetting.enable = enable ? 1 : 0;
    }
    return Appended(record);
}

// <nodeid>|all,<command>|op|preop|stop|reset|resetcom
dropt_error ParseNmt(CommandLine& line, dropt_context* context, const dropt_option* option,
                     char* argument)
{
    const unsigned FieldCount = 2;
    Fields fields;
    SplitFields(argument, fields);

    uint32_t nodeId = 0;
    uint32_t nmtCommand = 0;
    // Each field is examined only if it is there. With an empty value both blocks are skipped and
    // the count check reports the error.
    if (fields.count > 0)
    {
        bool all = false;
        const dropt_error code =
            ReadNodeId(context, option, fields.field[0], 0, "all", &nodeId, &all);
        if (code != dropt_error_none)
        {
            return code;
        }
        if (all)
        {
            // Network management uses node 0 to address all nodes, so "all,stop" and "0,stop" give
            // the same record.
            nodeId = 0;
        }
    }
    if (fields.count > 1)
    {
        const dropt_error code = dropt_handle_uint(context, option, fields.field[1], &nmtCommand);
        // The record keeps the command in one byte; without this check 257 would be cut to 1 and
        // sent as a different command.
        if (code == dropt_error_none && nmtCommand > MaxByte)
        {
            return ReportAbove("Command", "0xFF", option);
        }
        // Text such as "preop" is not a number, so it is looked up as a word. Other failures of
        // the reader are returned as they are by the branch below.
        if (code == dropt_error_invalid_value)
        {
            const NmtWord* word = FindWord(NmtWords, fields.field[1]);
            if (word == nullptr)
            {
                ReportInvalid("command", option);
                return dropt_error_invalid_value;
            }
            nmtCommand = word->nmtCommand;
        }
        else if (code != dropt_error_none)
        {
            return code;
        }
    }
    const dropt_error code = CheckFieldCount(fields, FieldCount, option);
    if (code != dropt_error_none)
    {
        return code;
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record != nullptr)
    {
        record->nmt.nodeId = static_cast<uint8_t>(nodeId);
        record->nmt.nmtCommand = static_cast<uint8_t>(nmtCommand);
    }
    return Appended(record);
}

// The fields of an object access, in the order of the full remote write.
enum ObjectAccessField
{
    // The values index both the array of numbers and FieldNames in ParseObjectAccess, so the order
    // here and there has to stay the same.
    NodeField,
    IndexField,
    SubIndexField,
    SizeField,
    ValueField,
    // Not a field but the count of them; it sizes the arrays and marks the end of the range for
    // the writes.
    AllFields
};

// An object-access field read so far against its width: the index and the
// sub-index as the link carries them, the value against its byte count
// (read before it).
dropt_error CheckObjectAccessRange(unsigned kind, const uint32_t* values,
                                   const dropt_option* option)
{
    if (kind == IndexField && values[kind] > MaxIndex)
    {
        return ReportAbove("Index", "0xFFFF", option);
    }
    if (kind == SubIndexField && values[kind] > MaxSubIndex)
    {
        return ReportAbove("Subindex", "0xFF", option);
    }
    const uint32_t size = values[SizeField];
    // For length 1 the limit is 255, so a value of 256 is refused, and for length 0 only the value
    // 0 passes. Above four bytes a 32-bit number fits without a check.
    if (kind == ValueField && size <= MaxValueBytes && values[kind] > ValueLimit(size))
    {
        // The longest text has eight hexadecimal digits and a one-digit length, because this
        // branch is reached only for lengths up to 4.
        char limit[sizeof "0xFFFFFFFF (length 4)"];
        snprintf(limit, sizeof limit, "0x%X (length %u)", ValueLimit(size), size);
        return ReportAbove("Value", limit, option);
    }
    return dropt_error_none;
}

// [<nodeid>,]<index>,<subindex>[,<bytesize>,<value>]: the node only in the
// remote commands, size and value only in the writes.
dropt_error ParseObjectAccess(CommandLine& line, dropt_context* context, const dropt_option* option,
                              char* argument)
{
    static const char* const FieldNames[AllFields] = {"node ID", "index", "subindex", "length",
                                                      "value"};
    const COMMANDS command = CommandOf(option);
    const bool remote = command == CMD_NODE_WRITE || command == CMD_NODE_READ;
    const bool write = command == CMD_WRITE || command == CMD_NODE_WRITE;
    // The command selects a window of the field list: a local read takes index and sub-index, a
    // remote read adds the node in front, and a remote write takes all five. The width of this
    // window, end - first, is also the number of fields required.
    const unsigned first = remote ? NodeField : IndexField;
    const unsigned end = write ? AllFields : SizeField;

    Fields fields;
    SplitFields(argument, fields);

    // Fields the command does not have stay 0, so a local access gets node 0 and a read gets size
    // and value 0.
    uint32_t values[AllFields] = {};
    // kind names the field and at is its position in the text. They differ for local commands,
    // where position 0 is the index.
    for (unsigned kind = first, at = 0; kind < end && at < fields.count; ++kind, ++at)
    {
        // The node must be 1 to 127 here and no word may replace it. That is why a null wordGiven
        // is allowed: it is written only when a word was passed.
        const dropt_error code =
            kind == NodeField
                ? ReadNodeId(context, option, fields.field[at], 1, nullptr, &values[kind], nullptr)
                : ReadNumber(context, option, fields.field[at], FieldNames[kind], &values[kind]);
        if (code != dropt_error_none)
        {
            return code;
        }
        // Checked field by field because the value's limit needs the length, which the previous
        // round has just stored.
        const dropt_error range = CheckObjectAccessRange(kind, values, option);
        if (range != dropt_error_none)
        {
            return range;
        }
    }
    const dropt_error code = CheckFieldCount(fields, end - first, option);
    if (code != dropt_error_none)
    {
        return code;
    }
    _command* record = line.AddCommandToList(command);
    if (record != nullptr)
    {
        ObjectAccessParameters& access = record->objectAccess;
        // The casts lose nothing, as node, index and sub-index were checked against their widths
        // in the loop.
        access.nodeId = static_cast<uint8_t>(values[NodeField]);
        access.index = static_cast<uint16_t>(values[IndexField]);
        access.subIndex = static_cast<uint8_t>(values[SubIndexField]);
        access.size = values[SizeField];
        access.value = values[ValueField];
    }
    return Appended(record);
}

// <nodeid|defaults>[,<bitrate_kbps>,enable|disable]
dropt_error ParseSetConfiguration(CommandLine& line, dropt_context* context,
                                  const dropt_option* option, char* argument)
{
    const unsigned DefaultsFieldCount = 1;
    const unsigned FieldCount = 3;
    Fields fields;
    SplitFields(argument, fields);

    // Starts out as the record for "defaults". A full setting replaces all three members, since
    // the count check accepts it only with all three fields.
    ConfigurationParameters configuration = {DefaultsNodeId, DefaultsBitrateCode, DefaultsStorage};
    bool defaults = false;
    unsigned expected = FieldCount;
    if (fields.count > 0)
    {
        uint32_t nodeId = 0;
        const dropt_error code =
            ReadNodeId(context, option, fields.field[0], 1, "defaults", &nodeId, &defaults);
        if (code != dropt_error_none)
        {
            return code;
        }
        if (defaults)
        {
            // "defaults" stands alone: the blocks below are skipped, and "defaults,250,enable" is
            // then refused for having three fields instead of one.
            expected = DefaultsFieldCount;
        }
        else
        {
            configuration.nodeId = static_cast<uint8_t>(nodeId);
        }
    }
    if (!defaults && fields.count > 1)
    {
        uint32_t kbps = 0;
        const dropt_error code = ReadNumber(context, option, fields.field[1], "bitrate", &kbps);
        if (code != dropt_error_none)
        {
            return code;
        }
        // The device takes a code instead of the rate, so the lookup both checks the number and
        // fills in the code. A rate without a code is refused.
        if (!CanBitrates::CodeOfKbps(kbps, &configuration.bitrateCode))
        {
            fprintf(stderr, "ERROR: Unsupported or invalid bitrate for %s\n", option->longName);
            return dropt_error_invalid_value;
        }
    }
    if (!defaults && fields.count > 2)
    {
        // Only the words are accepted here; a number such as 1 is refused, unlike the command
        // field of ParseNmt.
        const StorageWord* word = FindWord(StorageWords, fields.field[2]);
        if (word == nullptr)
        {
            ReportUnreadable("storage parameter", option);
            return dropt_error_invalid_value;
        }
        configuration.storage = word->storage;
    }
    const dropt_error code = CheckFieldCount(fields, expected, option);
    if (code != dropt_error_none)
    {
        return code;
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record != nullptr)
    {
        record->configuration = configuration;
    }
    return Appended(record);
}

// <msgid>,<length>[,<byte>[,<byte>]]: exactly length bytes; a length of 0
// ends the examination, whatever follows.
dropt_error ParseTxCan(CommandLine& line, dropt_context* context, const dropt_option* option,
                       char* argument)
{
    const unsigned HeaderFields = 2;
    Fields fields;
    SplitFields(argument, fields);

    CanMessageParameters message;
    // Clears the data bytes behind the message length as well, so the copied record holds no
    // leftover stack content.
    memset(&message, 0, sizeof message);
    uint32_t number = 0;
    if (fields.count > 0)
    {
        const dropt_error code =
            ReadNumber(context, option, fields.field[0], "message ID", &number);
        if (code != dropt_error_none)
        {
            return code;
        }
        // Compared at full width, before the cast to 16 bits could turn a larger number into a
        // valid identifier.
        if (number > MaxMessageId)
        {
            ReportInvalid("message ID", option);
            return dropt_error_invalid_value;
        }
        message.messageId = static_cast<uint16_t>(number);
    }
    // Set only by a length that was really given as 0. With the message ID alone it stays false,
    // and the count check then asks for two fields and refuses the value.
    bool noData = false;
    if (fields.count > 1)
    {
        const dropt_error code = ReadNumber(context, option, fields.field[1], "length", &number);
        if (code != dropt_error_none)
        {
            return code;
        }
        if (!IsCanLength(number))
        {
            ReportInvalid("length", option);
            return dropt_error_invalid_value;
        }
        message.length = static_cast<uint8_t>(number);
        noData = number == 0;
    }
    if (!noData)
    {
        // Stops at the shorter of the stated length and the fields given. The length is at most
        // 64, so the highest index is 2 + 63 = 65, still within the stored fields.
        for (unsigned byte = 0; byte < message.length && HeaderFields + byte < fields.count; ++byte)
        {
            const dropt_error code =
                dropt_handle_uint(context, option, fields.field[HeaderFields + byte], &number);
            if (code != dropt_error_none)
            {
                fprintf(stderr, "ERROR: Unable to understand data byte %u for %s\n", byte,
                        option->longName);
                return code;
            }
            if (number > MaxByte)
            {
                // 63 is the highest byte number a 64-byte message can have, so this text is the
                // longest.
                char field[sizeof "Data byte 63"];
                snprintf(field, sizeof field, "Data byte %u", byte);
                return ReportAbove(field, "0xFF", option);
            }
            message.data[byte] = static_cast<uint8_t>(number);
        }
        // "385,2,1,2" has four fields, 2 + 2, and passes; "385,2,1" has three and is refused, as
        // is a value with a byte too many.
        const dropt_error code = CheckFieldCount(fields, HeaderFields + message.length, option);
        if (code != dropt_error_none)
        {
            return code;
        }
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record != nullptr)
    {
        // The message was built aside and is copied whole, so a refused byte in the middle leaves
        // no half-filled record in the list.
        record->canMessage = message;
    }
    return Appended(record);
}

struct Grammar
{
    COMMANDS command;
    GrammarParser parse;
};

// Each command offered in the constructor's option table needs a row here; without one
// ParseCommand answers dropt_error_unknown. The order does not matter, as the rows are searched by
// command.
const Grammar Grammars[] = {
    {CMD_RESET, ParseNoArgument},
    {CMD_DELAY, ParseDuration},
    {CMD_MONITOR, ParseNoArgument},
    {CMD_INFO, ParseNoArgument},
    {CMD_NMT, ParseNmt},
    {CMD_NET_INFO, ParseNoArgument},
    {CMD_NODE_INFO, ParseNode},
    {CMD_NODE_STATUS, ParseNoArgument},
    {CMD_RESCAN, ParseNode},
    {CMD_HB_PRODUCER_TIME, ParseDuration},
    {CMD_HB_CONSUMER_TIME, ParseDuration},
    {CMD_PDO_UPDATE_TIME, ParseDuration},
    {CMD_PDO_EVENT_TIME, ParseDuration},
    {CMD_PDO_INHIBIT_TIME, ParseDuration},
    {CMD_KEEP_NODES_OP, ParseSwitch},
    {CMD_HB_MONITORING, ParseSwitch},
    {CMD_TPDO_HANDLING, ParseSwitch},
    {CMD_RPDO_HANDLING, ParseSwitch},
    {CMD_USE_CACHE, ParseSwitch},
    {CMD_RPDOS, ParseNode},
    {CMD_TPDOS, ParseNode},
    {CMD_WRITE, ParseObjectAccess},
    {CMD_READ, ParseObjectAccess},
    {CMD_NODE_WRITE, ParseObjectAccess},
    {CMD_NODE_READ, ParseObjectAccess},
    {CMD_LIMITED_MONITOR, ParseDuration},
    {CMD_SET_CONFIGURATION, ParseSetConfiguration},
    {CMD_TX_CAN, ParseTxCan},
};

} // namespace

// The option table holds the addresses of this object's own members, so parsing writes straight
// into the object. The table therefore belongs to this one instance and must not be used for
// another.
CommandLine::CommandLine()
    : portName(nullptr), baudRate(CommandLineCore::DefaultBaudRate), useSafeBaudRate(false),
      commandListHead(nullptr), commandListTail(nullptr), showHelp(false), showHelpAll(false),
      commandFileName(nullptr), commandFileArgs()
{
    typedef CommandLineCore Core;
    const dropt_option_handler command = ParseCommandHandler;
    const unsigned hidden = dropt_attr_hidden;
    // The extra element is for the terminator. One option too many fails to compile, so
    // OptionCount has to grow with the table; one too few would leave a zeroed entry at the end.
    const dropt_option table[OptionCount + 1] = {
        Core::Heading("Basic Parameters:", 0),
        Core::HelpOption(&showHelp),
        Core::QuestionMarkHelpOption(&showHelp),
        Core::HelpAllOption(&showHelpAll),
        Core::PortOption(&portName),
        Core::SafeBaudRateOption(&useSafeBaudRate),
        Core::CommandOption('\0', "reset", nullptr, command, 0, CMD_RESET, "Resets VORA device"),
        Core::CommandOption('i', "info", nullptr, command, 0, CMD_INFO,
                            "Displays information about VORA device"),
        Core::CommandOption('m', "monitor", nullptr, command, 0, CMD_MONITOR,
                            "Monitors changes to process data. Continues until Ctrl-C is pressed"),
        Core::CommandOption('\0', "limited-monitor", "<milliseconds>", command, 0,
                            CMD_LIMITED_MONITOR,
                            "Monitors changes to process data for a limited time"),
        Core::CommandOption('s', "node-status", nullptr, command, 0, CMD_NODE_STATUS,
                            "Displays status of seen nodes"),
        Core::CommandOption('\0', "set-configuration",
                            "<nodeid|defaults>[,<bitrate_kbps>,enable|disable]", command, 0,
                            CMD_SET_CONFIGURATION, "Sets the basic VORA configuration"),
        Core::Heading("Local Object Dictionary Access Parameters:", 0),
        Core::CommandOption('w', "write", "<index>,<subindex>,<bytesize>,<value>", command, 0,
                            CMD_WRITE, "Write to object dictionary of VORA device"),
        Core::CommandOption('r', "read", "<index>,<subindex>", command, 0, CMD_READ,
                            "Read from object dictionary of VORA device"),
        Core::Heading("Remote Access Parameters (Manager Only):", 0),
        Core::CommandOption('n', "nmt", "<nodeid>|all,<command>|op|preop|stop|reset|resetcom",
                            command, 0, CMD_NMT, "Sends a network management message"),
        Core::CommandOption('\0', "node-write", "<nodeid>,<index>,<subindex>,<bytesize>,<value>",
                            command, 0, CMD_NODE_WRITE, "Write to object dictionary of node"),
        Core::CommandOption('\0', "node-read", "<nodeid>,<index>,<subindex>", command, 0,
                            CMD_NODE_READ, "Read from object dictionary of node"),
        Core::CommandOption('\0', "net-info", nullptr, command, 0, CMD_NET_INFO,
                            "Displays information about the network"),
        Core::CommandOption('\0', "node-info", "<nodeid>", command, 0, CMD_NODE_INFO,
                            "Displays information about a node"),
        Core::CommandOption('\0', "rpdos", "<nodeid>", command, 0, CMD_RPDOS,
                            "Displays receive PDOs of a node"),
        Core::CommandOption('\0', "tpdos", "<nodeid>", command, 0, CMD_TPDOS,
                            "Displays transmit PDOs of a node"),
        Core::CommandOption('\0', "rescan", "<nodeid>", command, 0, CMD_RESCAN, "Rescans a node"),
        Core::Heading("Manager Configuration Parameters:", 0),
        Core::CommandOption('\0', "keep-nodes-op", "yes|no", command, 0, CMD_KEEP_NODES_OP,
                            "Enables/disables keep nodes operational"),
        Core::CommandOption('\0', "hb-producer-time", "<milliseconds>", command, 0,
                            CMD_HB_PRODUCER_TIME, "Sets the default heartbeat producer time"),
        Core::CommandOption('\0', "hb-consumer-time", "<milliseconds>", command, 0,
                            CMD_HB_CONSUMER_TIME, "Sets the default heartbeat consumer time"),
        Core::CommandOption('\0', "hb-monitoring", "yes|no", command, 0, CMD_HB_MONITORING,
                            "Enables/disables heartbeat monitoring"),
        Core::CommandOption('\0', "pdo-update-time", "<milliseconds>", command, 0,
                            CMD_PDO_UPDATE_TIME, "Sets the PDO update time"),
        Core::CommandOption('\0', "pdo-event-time", "<milliseconds>", command, 0,
                            CMD_PDO_EVENT_TIME, "Sets the PDO transmission event time"),
        Core::CommandOption('\0', "pdo-inhibit-time", "<multiple 100us>", command, 0,
                            CMD_PDO_INHIBIT_TIME, "Sets the PDO transmission inhibit time"),
        Core::CommandOption('\0', "tpdo-handling", "yes|no", command, 0, CMD_TPDO_HANDLING,
                            "Enables/disables PDOs received by devices (their TPDOs)"),
        Core::CommandOption('\0', "rpdo-handling", "yes|no", command, 0, CMD_RPDO_HANDLING,
                            "Enables/disables PDOs sent to devices (their RPDOs)"),
        Core::CommandOption('\0', "use-cache", "yes|no", command, 0, CMD_USE_CACHE,
                            "Enables/disables local caching"),
        Core::Heading("Flow Control and Scripting:", 0),
        Core::CommandOption('d', "delay", "<milliseconds>", command, 0, CMD_DELAY,
                            "Delays for a period of time"),
        Core::CommandFileOption(&commandFileName),
        Core::Heading("Miscellaneous:", hidden),
        Core::BaudRateOption(&baudRate),
        Core::CommandOption('\0', "tx-can", "<msgid>,<length>[,<byte>[,<byte>]]", command, hidden,
                            CMD_TX_CAN, "Transmits a CAN message. UNDOCUMENTED"),
        Core::Terminator(),
    };
    // The local table ends with the constructor, so its contents move to the member that lasts as
    // long as the object. The size is taken from the member, so both arrays need the same number
    // of elements.
    memcpy(optionTable, table, sizeof optionTable);
}

CommandLine::~CommandLine()
{
    FreeCommandList();
    // Releases what reading the command file left in the slots. Anything still pointing into a
    // token of that file must not be used after this.
    FinishedWithCommandFile(commandFileArgs, CommandLineCore::CommandFileSlots);
}

bool CommandLine::Parse(int argc, char** argv)
{
    return CommandLineCore::Parse(*this, ProgramName, argc, argv);
}

// A static function, since the library calls back through a plain function pointer. The object
// comes from the context's tag, which must hold a CommandLine pointer before parsing starts; the
// cast does not check it.
dropt_error CommandLine::ParseCommandHandler(dropt_context* context, const dropt_option* option,
                                             const char* optionArgument, void* handlerData)
{
    CommandLine* line = static_cast<CommandLine*>(dropt_get_tag(context));
    return line->ParseCommand(context, option, optionArgument, handlerData);
}

dropt_error CommandLine::ParseCommand(dropt_context* context, const dropt_option* option,
                                      const char* optionArgument, void*)
{
    // The value is cut into its fields in place; it points into the writable
    // argument vector or into a command-file token.
    char* argument = const_cast<char*>(optionArgument);
    for (const Grammar& grammar : Grammars)
    {
        // The option's short and long names play no part in the choice, so options can be renamed
        // without touching the grammars.
        if (grammar.command == CommandOf(option))
        {
            return grammar.parse(*this, context, option, argument);
        }
    }
    return dropt_error_unknown;
}

// The new record becomes the last of the list, and the parser fills in its parameters afterwards.
// The list keeps ownership, so callers must not free the returned pointer.
_command* CommandLine::AddCommandToList(COMMANDS command)
{
    return CommandLineCore::AppendRecord(commandListHead, commandListTail, command);
}

void CommandLine::FreeCommandList()
{
    CommandLineCore::FreeRecords(commandListHead, commandListTail);
}

bool CommandLine::ParseCommandFile(const char* path, char** slots, unsigned slotCount)
{
    return CommandLineCore::ParseCommandFile(path, slots, slotCount);
}

void CommandLine::FinishedWithCommandFile(char** slots, unsigned slotCount)
{
    CommandLineCore::FinishedWithCommandFile(slots, slotCount);
}
