// SPDX-License-Identifier: Apache-2.0
#include "gate/GateRequest.h"

#include "gate/GateTypes.h"

#include <string.h>

namespace
{

// Turns one request line into a GateRequest in a single pass from left to right. A Cursor hands
// out Words that point into the caller's line; GateRequest_Parse takes the optional sequence, then
// the leading numbers as net and node, looks the command up in the Commands table, and lets the
// table's Arguments kind decide how the rest is read. The same cursor goes through all steps, so
// their order is the grammar. The first error ends the parse, and fields filled before it keep
// their values.
const char CommentMark = '#';
const char Quote = '"';
const char SequenceOpen = '[';
const char SequenceClose = ']';
const uint32_t MaxIndex = 0xFFFF;
const uint32_t MaxSubIndex = 0xFF;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

struct Word
{
    // Points into the request line and has no closing zero, so it needs length beside it and must
    // not outlive the line.
    const char* text;
    size_t length;

    bool Is(const char* name) const
    {
        // A null name stands for a form the command lacks and matches nothing. The lengths are
        // compared first, so "rea" does not pass for "read"; case matters.
        return name != nullptr && strlen(name) == length && memcmp(name, text, length) == 0;
    }
};

// Walks the words of a line; a word that begins with '#' ends it.
struct Cursor
{
    // at never passes end, which is one past the last character and must not be read.
    const char* at;
    const char* end;

    void SkipBlanks()
    {
        while (at < end && IsBlank(*at))
            at++;
    }

    bool AtEnd()
    {
        // Moves the cursor although it reads like a question: after false, at stands on the first
        // character of the next word. ParseValue relies on that to look for a quote.
        SkipBlanks();
        return at == end || *at == CommentMark;
    }

    bool Next(Word& word)
    {
        if (AtEnd())
            return false;
        // A '#' inside a word does not stop it: "a#b" is one word. On success the length is at
        // least 1, so callers may read text[0]; on false the word is left unchanged.
        word.text = at;
        while (at < end && !IsBlank(*at))
            at++;
        word.length = size_t(at - word.text);
        return true;
    }
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digit's value, or -1 when c is no digit in this base; letters count in base 16 only.
int DigitValue(char c, unsigned base)
{
    if (IsDigit(c))
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal or 0x number that fits in 32 bits.
bool ParseNumber(const Word& word, uint32_t* value)
{
    const char* text = word.text;
    size_t length = word.length;
    unsigned base = 10;
    // "0x" alone stays decimal and then fails at the x. A leading zero does not mean octal: "010"
    // is ten.
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        text += 2;
        length -= 2;
    }
    if (length == 0)
        return false;
    uint64_t result = 0;
    for (size_t i = 0; i < length; i++)
    {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return false;
        result = result * base + unsigned(digit);
        // Checked after each digit, so result is below 2^32 before the next multiplication and
        // cannot overflow 64 bits. 4294967296 is refused at its last digit, when 429496729 * 10 +
        // 6 exceeds UINT32_MAX by one.
        if (result > UINT32_MAX)
            return false;
    }
    *value = uint32_t(result);
    return true;
}

// What follows a command's words.
enum Arguments : uint8_t
{
    ARGS_NONE,
    ARGS_READ,    // <index> <subindex> [<datatype>]
    ARGS_WRITE,   // <index> <subindex> <datatype> <value>
    ARGS_NET,     // a net number
    ARGS_NODE,    // a node ID, 1 to 127
    ARGS_TIMEOUT, // milliseconds
    ARGS_SWITCH,  // 0 or 1
};

// One command: its word (and the long form of it), the second word that
// some commands need (and its long form), and its arguments.
struct CommandForm
{
    const char* word;
    const char* longWord;
    const char* second;
    const char* longSecond;
    GateCommand command;
    Arguments arguments;
};

// FindCommand takes the first form that fits, so "help datatype" must stand before plain "help",
// which accepts any second word and would hide it.
const CommandForm Commands[] = {
    {"r", "read", nullptr, nullptr, GATE_READ, ARGS_READ},
    {"w", "write", nullptr, nullptr, GATE_WRITE, ARGS_WRITE},
    {"start", nullptr, nullptr, nullptr, GATE_START, ARGS_NONE},
    {"stop", nullptr, nullptr, nullptr, GATE_STOP, ARGS_NONE},
    {"preop", "preoperational", nullptr, nullptr, GATE_PREOPERATIONAL, ARGS_NONE},
    {"reset", nullptr, "node", nullptr, GATE_RESET_NODE, ARGS_NONE},
    {"reset", nullptr, "comm", "communication", GATE_RESET_COMMUNICATION, ARGS_NONE},
    {"set", nullptr, "network", nullptr, GATE_SET_NETWORK, ARGS_NET},
    {"set", nullptr, "node", nullptr, GATE_SET_NODE, ARGS_NODE},
    {"set", nullptr, "sdo_timeout", nullptr, GATE_SET_SDO_TIMEOUT, ARGS_TIMEOUT},
    {"set", nullptr, "sdo_block", nullptr, GATE_SET_SDO_BLOCK, ARGS_SWITCH},
    {"help", nullptr, "datatype", nullptr, GATE_HELP_DATATYPE, ARGS_NONE},
    {"help", nullptr, nullptr, nullptr, GATE_HELP, ARGS_NONE},
};

bool NamesWord(const CommandForm& form, const Word& word)
{
    return word.Is(form.word) || word.Is(form.longWord);
}

// The form of the command that begins with word; the cursor moves past a
// second word that the form takes. Null when there is none.
const CommandForm* FindCommand(const Word& word, Cursor& cursor)
{
    // Looks ahead on a copy. For "r 0x1000 0" the second word is the index and must remain for the
    // arguments; the real cursor moves only when a form uses the word.
    Cursor afterFirst = cursor;
    Word second = {nullptr, 0};
    const bool hasSecond = afterFirst.Next(second);
    for (const CommandForm& form : Commands)
    {
        if (!NamesWord(form, word))
            continue;
        // "help foo" ends here as plain help with foo unread, and ParseArguments then refuses the
        // leftover word with 101. "set foo" fits no form and gives 100.
        if (form.second == nullptr)
            return &form;
        if (hasSecond && (second.Is(form.second) || second.Is(form.longSecond)))
        {
            cursor = afterFirst;
            return &form;
        }
    }
    return nullptr;
}

// The value of a write: a quoted text (a doubled quote is one quote) or the
// words up to a comment. Only hex bytes take more than one word.
GateError ParseValue(Cursor& cursor, const GateType& type, std::vector<uint8_t>& data)
{
    // A missing value is an error; an empty one has to be written as two quotes.
    if (cursor.AtEnd())
        return GATE_ERROR_SYNTAX;
    if (*cursor.at == Quote)
    {
        std::string text;
        const char* at = cursor.at + 1;
        for (;;)
        {
            // Copies the text in pieces from quote to quote. For "a""b" the first round appends a
            // and one quote and steps past the pair, the second appends b and ends at the closing
            // quote. A '#' or a blank in between is plain text.
            const char* quote =
                static_cast<const char*>(memchr(at, Quote, size_t(cursor.end - at)));
            if (quote == nullptr)
                return GATE_ERROR_SYNTAX;
            text.append(at, size_t(quote - at));
            if (quote + 1 < cursor.end && quote[1] == Quote)
            {
                text += Quote;
                at = quote + 2;
                continue;
            }
            cursor.at = quote + 1;
            break;
        }
        // AtEnd alone would take a '#' directly behind the closing quote for a comment, but a
        // comment must begin a word.
        if (cursor.at < cursor.end && !IsBlank(*cursor.at))
            return GATE_ERROR_SYNTAX;
        if (!cursor.AtEnd())
            return GATE_ERROR_SYNTAX;
        return GateType_Encode(type, text.data(), text.size(), data) ? GATE_OK : GATE_ERROR_SYNTAX;
    }
    Word first = {nullptr, 0};
    cursor.Next(first);
    const char* last = first.text + first.length;
    Word more = {nullptr, 0};
    while (cursor.Next(more))
    {
        // Other types refuse a second word, so a text with blanks needs quotes.
        if (type.kind != GATE_KIND_HEX_BYTES)
            return GATE_ERROR_SYNTAX;
        last = more.text + more.length;
    }
    // The blanks between the words go to the encoder too: "01 02 03" is passed on as 8 characters,
    // not as three words.
    const size_t length = size_t(last - first.text);
    return GateType_Encode(type, first.text, length, data) ? GATE_OK : GATE_ERROR_SYNTAX;
}

GateError ParseObject(Cursor& cursor, GateRequest& request)
{
    Word index = {nullptr, 0};
    Word subIndex = {nullptr, 0};
    uint32_t indexValue = 0;
    uint32_t subIndexValue = 0;
    if (!cursor.Next(index) || !ParseNumber(index, &indexValue) || indexValue > MaxIndex)
        return GATE_ERROR_SYNTAX;
    if (!cursor.Next(subIndex) || !ParseNumber(subIndex, &subIndexValue) ||
        subIndexValue > MaxSubIndex)
        return GATE_ERROR_SYNTAX;
    // Stored after both numbers have passed their limits, so the casts lose nothing and a refused
    // object leaves both fields at 0.
    request.index = uint16_t(indexValue);
    request.subIndex = uint8_t(subIndexValue);
    return GATE_OK;
}

GateError ParseType(Cursor& cursor, GateRequest& request)
{
    Word name = {nullptr, 0};
    if (!cursor.Next(name))
        return GATE_ERROR_SYNTAX;
    // GateType_Find gets a length because the name is not zero-terminated.
    request.type = GateType_Find(name.text, name.length);
    return request.type != nullptr ? GATE_OK : GATE_ERROR_SYNTAX;
}

// A number argument within [low, high]; outside, the error given.
GateError ParseSetting(Cursor& cursor, uint32_t low, uint32_t high, GateError outside,
                       uint32_t* value)
{
    Word word = {nullptr, 0};
    if (!cursor.Next(word) || !ParseNumber(word, value))
        return GATE_ERROR_SYNTAX;
    // The value is already stored when it is out of range, so it counts only with GATE_OK. "set
    // node 200" gives 107 through outside, while "set node abc" gives 101.
    if (*value < low || *value > high)
        return outside;
    return GATE_OK;
}

GateError ParseArguments(Arguments arguments, Cursor& cursor, GateRequest& request)
{
    GateError error = GATE_OK;
    switch (arguments)
    {
        case ARGS_NONE: break;
        case ARGS_READ:
            error = ParseObject(cursor, request);
            // The data type of a read is optional; without one, type stays null from Clear.
            if (error == GATE_OK && !cursor.AtEnd())
                error = ParseType(cursor, request);
            break;
        case ARGS_WRITE:
            error = ParseObject(cursor, request);
            if (error == GATE_OK)
                error = ParseType(cursor, request);
            if (error == GATE_OK)
                return ParseValue(cursor, *request.type, request.data);
            break;
        case ARGS_NET:
            error =
                ParseSetting(cursor, 1, GateMaxNet, GATE_ERROR_UNSUPPORTED_NET, &request.number);
            break;
        case ARGS_NODE:
            // Starts at 1: node 0 can address a single request but cannot be set as the default.
            error =
                ParseSetting(cursor, 1, GateMaxNode, GATE_ERROR_UNSUPPORTED_NODE, &request.number);
            break;
        case ARGS_TIMEOUT:
            error =
                ParseSetting(cursor, 1, GateMaxSdoTimeoutMs, GATE_ERROR_SYNTAX, &request.number);
            break;
        case ARGS_SWITCH:
            error = ParseSetting(cursor, 0, 1, GATE_ERROR_SYNTAX, &request.number);
            break;
    }
    // Refuses extra words after complete arguments; a comment is allowed.
    if (error == GATE_OK && !cursor.AtEnd())
        error = GATE_ERROR_SYNTAX;
    return error;
}

// "[<sequence>]": visible characters without brackets, at most
// GateMaxSequence of them.
GateError ParseSequence(Cursor& cursor, GateRequest& request)
{
    const char* start = cursor.at + 1;
    const char* at = start;
    while (at < cursor.end && *at != SequenceClose)
    {
        const unsigned char c = static_cast<unsigned char>(*at);
        // The cast keeps bytes from 0x80 up from turning negative and being refused as control
        // characters; they are accepted.
        if (c <= ' ' || c == 0x7F || c == SequenceOpen)
            return GATE_ERROR_SYNTAX;
        at++;
    }
    const size_t length = size_t(at - start);
    // Reaching the end means the closing bracket is missing. The request is touched only below, so
    // a malformed sequence leaves hasSequence false.
    if (at == cursor.end || length == 0 || length > GateMaxSequence)
        return GATE_ERROR_SYNTAX;
    request.hasSequence = true;
    request.sequence.assign(start, length);
    // No blank is required after the bracket: "[7]start" reads the same as "[7] start".
    cursor.at = at + 1;
    return GATE_OK;
}

void Clear(GateRequest& request)
{
    request.hasSequence = false;
    request.sequence.clear();
    // Net and node need a mark of their own, because node 0 is a real address.
    request.net = GateNotGiven;
    request.node = GateNotGiven;
    request.command = GATE_NOTHING;
    request.index = 0;
    request.subIndex = 0;
    request.type = nullptr;
    request.data.clear();
    request.number = 0;
}

// "[[<net>] <node>]" before the command word, which lands in word.
GateError ParseAddress(Cursor& cursor, Word& word, GateRequest& request)
{
    uint32_t numbers[2];
    unsigned count = 0;
    // No command word begins with a digit, so the first word that does not ends the address. "1 5
    // r 0x1000 0" stores 1 and 5 and leaves r in word; the later numbers belong to the command.
    while (IsDigit(word.text[0]))
    {
        // The count is tested first, so a third number is refused before anything is written past
        // the array.
        if (count == 2 || !ParseNumber(word, &numbers[count]))
            return GATE_ERROR_SYNTAX;
        count++;
        if (!cursor.Next(word))
            return GATE_ERROR_SYNTAX;
    }
    if (count == 2)
    {
        if (numbers[0] < 1 || numbers[0] > GateMaxNet)
            return GATE_ERROR_UNSUPPORTED_NET;
        request.net = int32_t(numbers[0]);
    }
    if (count > 0)
    {
        // The last number is the node, so a single number names a node and leaves the net open. 0
        // passes here, as NMT commands may use it.
        if (numbers[count - 1] > GateMaxNode)
            return GATE_ERROR_UNSUPPORTED_NODE;
        request.node = int32_t(numbers[count - 1]);
    }
    return GATE_OK;
}

} // namespace

GateError GateRequest_Parse(const char* line, size_t length, GateRequest& request)
{
    Clear(request);
    if (length > 0 && line[length - 1] == '\r')
        length--;
    Cursor cursor = {line, line + length};
    // The command stays GATE_NOTHING, which with GATE_OK tells the caller that no answer is due.
    if (cursor.AtEnd())
        return GATE_OK;
    if (*cursor.at == SequenceOpen)
    {
        const GateError error = ParseSequence(cursor, request);
        if (error != GATE_OK)
            return error;
    }
    Word word = {nullptr, 0};
    // Reached without a word when a sequence stands alone, which is an error and not a blank line.
    if (!cursor.Next(word))
        return GATE_ERROR_SYNTAX;
    GateError error = ParseAddress(cursor, word, request);
    if (error != GATE_OK)
        return error;
    const CommandForm* form = FindCommand(word, cursor);
    if (form == nullptr)
        return GATE_ERROR_NOT_SUPPORTED;
    // Set before the arguments are read, so it names the command even when they are refused.
    request.command = form->command;
    error = ParseArguments(form->arguments, cursor, request);
    // Node 0 cannot be read or written. A request without a node holds -1 and passes, leaving the
    // choice of a default to the caller.
    if (error == GATE_OK && (form->command == GATE_READ || form->command == GATE_WRITE) &&
        request.node == 0)
        error = GATE_ERROR_UNSUPPORTED_NODE;
    return error;
}
