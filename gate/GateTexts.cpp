// SPDX-License-Identifier: Apache-2.0
#include "gate/GateTexts.h"

#include "gate/GateTypes.h"

#include <stdio.h>

namespace
{

// Words the answers that go back to a client. Each GateResponse function appends one whole answer
// to the caller's string: the request's sequence if it has one, then the body, then the line end.
// Error and abort numbers get their texts from two tables that share one lookup. Nothing here
// clears the string, so a caller that wants only the new answer empties it first, as GateSession
// does.
struct CodeText
{
    uint32_t code;
    const char* text;
};

// The SDO abort codes of CiA 301 and their texts, and one of the host client.
const CodeText AbortTexts[] = {
    {0x05030000u, "Toggle bit not alternated"},
    {0x05040000u, "SDO protocol timed out"},
    {0x05040001u, "Client/server command specifier not valid or unknown"},
    {0x05040002u, "Invalid block size (block mode only)"},
    {0x05040003u, "Invalid sequence number (block mode only)"},
    {0x05040004u, "CRC error (block mode only)"},
    {0x05040005u, "Out of memory"},
    {0x06010000u, "Unsupported access to an object"},
    {0x06010001u, "Attempt to read a write only object"},
    {0x06010002u, "Attempt to write a read only object"},
    {0x06020000u, "Object does not exist in the object dictionary"},
    {0x06040041u, "Object cannot be mapped to the PDO"},
    {0x06040042u, "The number and length of the objects to be mapped would exceed PDO length"},
    {0x06040043u, "General parameter incompatibility reason"},
    {0x06040047u, "General internal incompatibility in the device"},
    {0x06060000u, "Access failed due to a hardware error"},
    {0x06070010u, "Data type does not match, length of service parameter does not match"},
    {0x06070012u, "Data type does not match, length of service parameter too high"},
    {0x06070013u, "Data type does not match, length of service parameter too low"},
    {0x06090011u, "Sub-index does not exist"},
    {0x06090030u, "Invalid value for parameter (download only)"},
    {0x06090031u, "Value of parameter written too high (download only)"},
    {0x06090032u, "Value of parameter written too low (download only)"},
    {0x06090036u, "Maximum value is less than minimum value"},
    {0x060A0023u, "Resource not available: SDO connection"},
    {0x08000000u, "General error"},
    {0x08000020u, "Data cannot be transferred or stored to the application"},
    {0x08000021u,
     "Data cannot be transferred or stored to the application because of local control"},
    {0x08000022u,
     "Data cannot be transferred or stored to the application because of the present device state"},
    {0x08000023u, "Object dictionary dynamic generation fails or no object dictionary is present"},
    {0x08000024u, "No data available"},
    // Not in CiA 301: the host's SDO client ends a transfer with it when the
    // server answers with a command byte that fits no step of the transfer.
    {0x08040020u, "Unexpected command specifier in the SDO server's response"},
};

// These follow the number in "ERROR:<n> #". An error without a row is still answered, with the
// unknown text.
const CodeText ErrorTexts[] = {
    {GATE_ERROR_NOT_SUPPORTED, "Request not supported"},
    {GATE_ERROR_SYNTAX, "Syntax error"},
    {GATE_ERROR_STATE, "Request not processed due to internal state"},
    {GATE_ERROR_TIMEOUT, "Time-out"},
    {GATE_ERROR_NO_DEFAULT_NET, "No default net set"},
    {GATE_ERROR_NO_DEFAULT_NODE, "No default node set"},
    {GATE_ERROR_UNSUPPORTED_NET, "Unsupported net"},
    {GATE_ERROR_UNSUPPORTED_NODE, "Unsupported node"},
};

const char UnknownAbort[] = "Unknown abort code";
const char UnknownError[] = "Unknown error";

// Searches from the top, so with a duplicate code the first row wins. The result is never null
// here: both callers pass a constant text for the unknown case, and the texts are static, so
// nobody frees them.
const char* Find(const CodeText* table, size_t count, uint32_t code, const char* unknown)
{
    for (size_t i = 0; i < count; i++)
        if (table[i].code == code)
            return table[i].text;
    return unknown;
}

// CR LF closes an answer, while a bare LF parts the lines within one. A client that reads up to CR
// LF thus gets the whole help as a single answer.
const char LineEnd[] = "\r\n";
const char InnerLineEnd = '\n';

// The help: one line a command.
const char* const HelpLines[] = {
    "Requests: [<sequence>] [[<net>] <node>] <command>, one a line; # begins a comment",
    "r[ead] <index> <subindex> [<datatype>]        SDO upload (no datatype: hex bytes)",
    "w[rite] <index> <subindex> <datatype> <value> SDO download",
    "start | stop | preop[erational]               NMT; node 0 means all nodes",
    "reset node | reset comm[unication]            NMT; node 0 means all nodes",
    "set network <n>                               default net (only net 1)",
    "set node <n>                                  default node",
    "set sdo_timeout <ms>                          SDO time-out, default 500",
    "set sdo_block 0|1                             block transfer, default 0",
    "help [datatype]                               this list, or the data types",
};

// The data-type help: the names of each kind, then what its values are.
struct KindHelp
{
    GateTypeKind kind;
    const char* text;
};

// The order of the rows is the order of the help. A type whose kind has no row here would not be
// listed at all.
const KindHelp KindHelps[] = {
    {GATE_KIND_BOOLEAN, "boolean: 0 or 1"},
    {GATE_KIND_SIGNED, "signed integer: decimal, a write also 0x hex"},
    {GATE_KIND_UNSIGNED, "unsigned integer: decimal or 0x hex"},
    {GATE_KIND_HEXADECIMAL, "unsigned integer in hex: 0x optional in a write"},
    {GATE_KIND_REAL, "real: decimal, exponent optional"},
    {GATE_KIND_VISIBLE_STRING,
     "visible string: in double quotes when it holds spaces, \"\" for \""},
    {GATE_KIND_BASE64, "octet string, unicode string, domain: base64, one line"},
    {GATE_KIND_HEX_BYTES, "bytes in hex, optionally space-separated"},
};

// Wide enough for the longest row of names.
const size_t NameColumn = 32;

// A sequence of 12 gives "[12] ", with the space that parts it from the body. Without a sequence
// nothing is added, not even the brackets.
void Prefix(std::string& out, const GateRequest& request)
{
    if (!request.hasSequence)
        return;
    out += '[';
    out += request.sequence;
    out += "] ";
}

// Lines a, b and c become "a\nb\nc\r\n": the separator goes before each line but the first, so
// none is left dangling before the final line end. With no lines, the line end alone is written.
void AppendLines(std::string& out, const std::string* lines, size_t count)
{
    for (size_t i = 0; i < count; i++)
    {
        if (i > 0)
            out += InnerLineEnd;
        out += lines[i];
    }
    out += LineEnd;
}

} // namespace

const char* GateText_Abort(uint32_t code)
{
    return Find(AbortTexts, sizeof AbortTexts / sizeof AbortTexts[0], code, UnknownAbort);
}

const char* GateText_Error(unsigned error)
{
    return Find(ErrorTexts, sizeof ErrorTexts / sizeof ErrorTexts[0], error, UnknownError);
}

void GateResponse_Ok(std::string& out, const GateRequest& request)
{
    Prefix(out, request);
    out += "OK";
    out += LineEnd;
}

void GateResponse_Error(std::string& out, const GateRequest& request, unsigned error)
{
    // Large enough for any 32-bit number: 6 characters of "ERROR:", up to 10 digits, 2 for " #"
    // and the terminator make 19.
    char text[24];
    snprintf(text, sizeof text, "ERROR:%u #", error);
    Prefix(out, request);
    out += text;
    out += GateText_Error(error);
    out += LineEnd;
}

void GateResponse_Abort(std::string& out, const GateRequest& request, uint32_t code)
{
    char text[24];
    // Padded with zeros to eight digits, so 0x06020000 reads "ERROR:0x06020000 #Object does not
    // exist in the object dictionary".
    snprintf(text, sizeof text, "ERROR:0x%8.8X #", unsigned(code));
    Prefix(out, request);
    out += text;
    out += GateText_Abort(code);
    out += LineEnd;
}

void GateResponse_Read(std::string& out, const GateRequest& request, const uint8_t* data,
                       size_t size)
{
    // Remembers where this answer begins, as the string may already hold earlier text that must
    // survive a failed format.
    const size_t start = out.size();
    Prefix(out, request);
    const uint32_t abort = GateType_Format(request.type, data, size, out);
    if (abort != 0)
    {
        // The format's result is an abort code when the data does not suit the type. The prefix
        // and whatever part of the value was written are cut off, because GateResponse_Abort
        // writes its own prefix; otherwise the sequence would appear twice.
        out.resize(start);
        GateResponse_Abort(out, request, abort);
        return;
    }
    out += LineEnd;
}

void GateResponse_Help(std::string& out, const GateRequest& request, bool datatypes)
{
    std::vector<std::string> lines;
    if (!datatypes)
    {
        // This list states the defaults as plain text (net 1, time-out 500, block transfer 0), so
        // it has to change along with the values GateSession starts from.
        lines.assign(HelpLines, HelpLines + sizeof HelpLines / sizeof HelpLines[0]);
    }
    else
    {
        size_t count = 0;
        const GateType* types = GateType_Table(&count);
        // Kinds outside, types inside: each kind gets one row that gathers its names in the order
        // of the type table, wherever they stand in it. A kind without types would still get a
        // row, with blanks for names.
        for (const KindHelp& help : KindHelps)
        {
            std::string line;
            for (size_t i = 0; i < count; i++)
            {
                if (types[i].kind != help.kind)
                    continue;
                if (!line.empty())
                    line += ' ';
                line += types[i].name;
            }
            // Pads the names so that the descriptions line up: a row of 10 characters grows to 32.
            // One that already fills the column, say with 32, grows by one space to 33, so names
            // and description never run together.
            line.resize(line.size() < NameColumn ? NameColumn : line.size() + 1, ' ');
            line += help.text;
            lines.push_back(line);
        }
    }
    // Written once, ahead of the first line only; the lines after it carry no sequence, since they
    // belong to the same answer.
    Prefix(out, request);
    AppendLines(out, lines.data(), lines.size());
}
