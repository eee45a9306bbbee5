// SPDX-License-Identifier: Apache-2.0
#include "sim/SimTrace.h"

#include <string.h>

namespace
{

// Writes two logs line by line: packets as text decoded through a table of layouts, CAN frames as
// candump lines. Packet joins the fields from SimTrace_Describe, what the sdo member says of an
// SDO frame, and the raw bytes; Event writes to the same file. A log is on only while its FILE
// pointer is not null, so the Open calls have to come before the traffic to be recorded.
constexpr size_t kSdoFrameSize = 8;

unsigned Get16(const uint8_t* p)
{
    return static_cast<unsigned>(p[0] | (p[1] << 8));
}

// Layout of each packet type: where the entry and the data start.
struct Layout
{
    uint8_t type;
    bool fromHost;
    const char* name;
    // Counts the type byte too: a host write needs 1 + 3 = 4 bytes, a node answer 1 + 1 + 3 + 2 =
    // 7. It must agree with the two flags, because it is the only length check before the fields
    // are read.
    size_t fixed; // bytes before the data; 0 for the SDO frame packets
    bool node;    // a node ID before the index
    bool error;   // a node error after the sub-index
};
const Layout kLayouts[] = {
    {'R', true, "read", 4, false, false},      {'R', false, "answer", 6, false, true},
    {'W', true, "write", 4, false, false},     {'W', false, "answer", 6, false, true},
    {'U', true, "node-read", 5, true, false},  {'U', false, "answer", 7, true, true},
    {'S', true, "node-write", 5, true, false}, {'S', false, "answer", 7, true, true},
    {'D', false, "notify", 5, true, false},
};
} // namespace

std::string SimTrace_Describe(bool fromHost, const uint8_t* payload, size_t length)
{
    if (length == 0)
    {
        return "empty";
    }
    for (const Layout& layout : kLayouts)
    {
        // Direction is part of the match because 'R', 'W', 'U' and 'S' each have a request row and
        // an answer row.
        if (layout.type != payload[0] || layout.fromHost != fromHost)
        {
            continue;
        }
        std::string text = layout.name;
        if (length < layout.fixed)
        {
            return text + " short";
        }
        size_t at = 1;
        if (layout.node)
        {
            text += SimTrace_Format(" 0x%02X", static_cast<unsigned>(payload[at++]));
        }
        text += SimTrace_Format(" [0x%04X,0x%02X]", Get16(payload + at),
                                static_cast<unsigned>(payload[at + 2]));
        at += 3;
        if (layout.error)
        {
            text += SimTrace_Format(" error 0x%04X", Get16(payload + at));
            at += 2;
        }
        if (at < length)
        {
            text += " data " + SimTrace_Hex(payload + at, length - at);
        }
        return text;
    }
    static const struct
    {
        uint8_t type;
        const char* name;
        size_t length;
    } kSdo[] = {{'C', "sdo-request", 10},
                {'V', "sdo-answer", 10},
                {'F', "xsdo-request", 10},
                {'G', "xsdo-answer", 11}};
    for (const auto& sdo : kSdo)
    {
        if (sdo.type == payload[0])
        {
            std::string text = sdo.name;
            if (length < sdo.length)
            {
                return text + " short";
            }
            text += SimTrace_Format(" channel 0x%02X", static_cast<unsigned>(payload[1]));
            size_t frame = 2;
            if (sdo.type == 'G')
            {
                text += SimTrace_Format(" final %u", static_cast<unsigned>(payload[2]));
                frame = 3;
            }
            return text + " frame " + SimTrace_Hex(payload + frame, 8);
        }
    }
    return "unknown";
}

std::string SimTrace_CanLine(double wallSeconds, uint32_t id, const uint8_t* data, size_t length)
{
    char head[64];
    // Rounds the whole time before splitting it, so a carry reaches the seconds: 1.9999996 becomes
    // 2000000 microseconds and prints as 2.000000.
    unsigned long long micros = static_cast<unsigned long long>(wallSeconds * 1e6 + 0.5);
    if (id > 0x7FF)
    {
        snprintf(head, sizeof head, "(%llu.%06llu) vcan0 %08X#", micros / 1000000ull,
                 micros % 1000000ull, static_cast<unsigned>(id));
    }
    else
    {
        snprintf(head, sizeof head, "(%llu.%06llu) vcan0 %03X#", micros / 1000000ull,
                 micros % 1000000ull, static_cast<unsigned>(id));
    }
    std::string line = head;
    if (length > 8)
    {
        // The head already ends in one #, so this completes the ## and adds a flags digit of 0.
        line += "#0";
    }
    for (size_t i = 0; i < length; ++i)
    {
        line += SimTrace_Format("%02X", static_cast<unsigned>(data[i]));
    }
    return line;
}

SimTrace::SimTrace() : packets(nullptr), can(nullptr) {}

SimTrace::~SimTrace()
{
    // Standard error can be the log but belongs to the whole process, so it stays open.
    if (packets != nullptr && packets != stderr)
    {
        fclose(packets);
    }
    if (can != nullptr && can != stderr)
    {
        fclose(can);
    }
}

static FILE* OpenLog(const std::string& path)
{
    return path == "-" ? stderr : fopen(path.c_str(), "w");
}

bool SimTrace::OpenPackets(const std::string& path)
{
    packets = OpenLog(path);
    return packets != nullptr;
}

bool SimTrace::OpenCan(const std::string& path)
{
    can = OpenLog(path);
    return can != nullptr;
}

void SimTrace::Packet(double seconds, bool fromHost, const uint8_t* payload, size_t length)
{
    if (packets == nullptr)
    {
        return;
    }
    std::string text = SimTrace_Describe(fromHost, payload, length);
    if (length > 0)
    {
        const uint8_t type = payload[0];
        const bool hostClient = type == 'C' || type == 'V';
        const bool deviceClient = type == 'F' || type == 'G';
        const size_t frame = type == 'G' ? 3 : 2;
        // The same limits as in SimTrace_Describe, 10 bytes or 11 for 'G': a shorter packet gets
        // no frame text, and bytes past its end are not read.
        if ((hostClient || deviceClient) && length >= frame + kSdoFrameSize)
        {
            // An answer is passed under its request's letter, 'V' as 'C' and 'G' as 'F', so both
            // directions of one client carry the same letter.
            text += ": " + sdo.Describe(hostClient ? 'C' : 'F', type == 'C' || type == 'F',
                                        payload[1], payload + frame);
        }
    }
    // A type byte outside 0x20 to 0x7E, or an empty payload, prints as ? and cannot put a control
    // character into the line.
    fprintf(packets, "%.6f %s %c %s | %s\n", seconds, fromHost ? "H>D" : "D>H",
            length > 0 && payload[0] >= 0x20 && payload[0] < 0x7F ? payload[0] : '?', text.c_str(),
            SimTrace_Hex(payload, length).c_str());
    // Flushed per line, so the lines written so far survive an abrupt end of the process.
    fflush(packets);
}

void SimTrace::Event(double seconds, bool fromHost, const std::string& what, const uint8_t* data,
                     size_t length)
{
    // Stands before the log check, so a new connection resets the SDO state whether or not a
    // packet log is open.
    if (what == "connect")
    {
        sdo.Reset();
    }
    if (packets == nullptr)
    {
        return;
    }
    fprintf(packets, "%.6f %s ! %s |%s%s\n", seconds, fromHost ? "H>D" : "D>H", what.c_str(),
            length > 0 ? " " : "", SimTrace_Hex(data, length).c_str());
    fflush(packets);
}

void SimTrace::Can(double wallSeconds, uint32_t id, const uint8_t* data, size_t length)
{
    if (can == nullptr)
    {
        return;
    }
    fprintf(can, "%s\n", SimTrace_CanLine(wallSeconds, id, data, length).c_str());
    fflush(can);
}
