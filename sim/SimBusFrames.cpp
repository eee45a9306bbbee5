// SPDX-License-Identifier: Apache-2.0
#include "sim/SimBusFrames.h"

#include "sim/SimNodeErrors.h"
#include "sim/SimOutbox.h"

#include <string.h>

#include <algorithm>

namespace
{

// Transmit PDOs of a remote node: communication parameters [0x1800 + k]
// (sub 1 the COB-ID), mapping parameters [0x1A00 + k] (sub 0 the count, then
// entries INDEX(16) SUB(8) BITS(8)).
constexpr uint16_t kTpdoCommFirst = 0x1800;
// The range of communication records ends just before this index, so 0x19FF is the last one looked
// at.
constexpr uint16_t kTpdoCommEnd = 0x1A00;
// The mapping record lies this far above its communication record: 0x1801 + 0x0200 = 0x1A01.
constexpr uint16_t kTpdoMapOffset = 0x0200;
constexpr uint8_t kPdoCobIdSub = 1;
constexpr uint32_t kMaxPdoMappings = 64;
constexpr uint32_t kCobIdInvalid = 0x80000000u;
constexpr uint32_t kCobIdExtendedFrame = 0x20000000u;
constexpr uint32_t kCanIdExtendedMask = 0x1FFFFFFFu;
constexpr uint32_t kCanIdBaseMask = 0x7FFu;
// Where a change goes when no transmit PDO of the node maps it.
constexpr uint32_t kDefaultTpdoBase = 0x180;
// A transmit PDO carries at most the data of a classic CAN frame.
constexpr size_t kMaxClassicCanData = 8;

// One transmit PDO as it goes on the bus: the mapped entries' bytes in
// mapping order (an entry the node lacks counts as zeros, as a dummy
// mapping does). False when the PDO is invalid or does not map the entry.
bool TpdoFrame(const SimObjectDictionary& od, uint16_t comm, uint16_t index, uint8_t subIndex,
               uint32_t* id, std::vector<uint8_t>* data)
{
    uint32_t cobId = od.GetU32(comm, kPdoCobIdSub);
    // Bit 31 of the COB-ID switches the PDO off. The test comes before the outputs are touched, so
    // an invalid PDO leaves *id and *data as they were.
    if ((cobId & kCobIdInvalid) != 0)
    {
        return false;
    }
    uint16_t map = static_cast<uint16_t>(comm + kTpdoMapOffset);
    // The cap bounds the loop whatever count the dictionary holds, and keeps m small enough for
    // the cast to a sub-index.
    uint32_t count = std::min(od.GetU32(map, 0), kMaxPdoMappings);
    bool mapsEntry = false;
    data->clear();
    for (uint32_t m = 1; m <= count; ++m)
    {
        uint32_t mapping = od.GetU32(map, static_cast<uint8_t>(m));
        uint16_t mappedIndex = static_cast<uint16_t>(mapping >> 16);
        uint8_t mappedSub = static_cast<uint8_t>(mapping >> 8);
        // Bit lengths round up to whole bytes: 1 bit takes 1 byte, 12 bits take (12 + 7) / 8 = 2,
        // and 0 bits take none.
        size_t bytes = ((mapping & 0xFFu) + 7u) / 8u;
        // Entries past the eighth data byte still count as mapped, which is why the loop runs on
        // after the frame is full.
        mapsEntry = mapsEntry || (mappedIndex == index && mappedSub == subIndex);
        const SimEntry* entry = od.Find(mappedIndex, mappedSub);
        for (size_t b = 0; b < bytes && data->size() < kMaxClassicCanData; ++b)
        {
            // A value shorter than its mapping is padded too: 32 mapped bits of a 2-byte value
            // give its two bytes and two zeros.
            data->push_back(entry != nullptr && b < entry->value.size() ? entry->value[b] : 0);
        }
    }
    *id = (cobId & kCobIdExtendedFrame) != 0 ? (cobId & kCanIdExtendedMask)
                                             : (cobId & kCanIdBaseMask);
    // The outputs are filled here even when the result is false; the caller uses them only when it
    // is true.
    return mapsEntry;
}

} // namespace

// Walks the ordered dictionary over the communication records and lets TpdoFrame decide for each
// one. The map key is the index shifted left by 8 with the sub-index in the low byte, so one key
// range covers all the records.
void SimBus_ProcessFrames(const SimObjectDictionary& od, uint8_t node, uint16_t index,
                          uint8_t subIndex, SimOutbox* out)
{
    const std::map<uint32_t, SimEntry>& entries = od.Entries();
    auto end = entries.lower_bound(static_cast<uint32_t>(kTpdoCommEnd) << 8);
    bool sent = false;
    for (auto it = entries.lower_bound(static_cast<uint32_t>(kTpdoCommFirst) << 8); it != end; ++it)
    {
        uint32_t id = 0;
        std::vector<uint8_t> frame;
        // Only the COB-ID entry of a record is taken, so a PDO goes out at most once however many
        // sub-entries it has.
        if ((it->first & 0xFFu) == kPdoCobIdSub &&
            TpdoFrame(od, static_cast<uint16_t>(it->first >> 8), index, subIndex, &id, &frame))
        {
            out->Can(id, frame);
            sent = true;
        }
    }
    const SimEntry* value = od.Find(index, subIndex);
    // The default frame needs the entry itself, whereas a PDO that maps a missing entry has
    // already gone out with zeros.
    if (!sent && value != nullptr)
    {
        out->Can(kDefaultTpdoBase + node, value->value);
    }
}

// Replays the exchange from its outcome: the size of value picks the expedited or the segmented
// form, and nodeError decides whether a response or an abort follows the request.
void SimBus_RemoteAccess(uint8_t node, bool write, uint16_t index, uint8_t subIndex,
                         const std::vector<uint8_t>& value, uint16_t nodeError, SimOutbox* out)
{
    if (!out->HasCan())
    {
        return;
    }
    const uint32_t request = kSimSdoRequestBase + node;
    const uint32_t response = kSimSdoResponseBase + node;
    auto frame = [&](uint8_t command, uint32_t data)
    {
        std::vector<uint8_t> f{command, static_cast<uint8_t>(index & 0xFF),
                               static_cast<uint8_t>(index >> 8), subIndex};
        std::vector<uint8_t> d = SimBytesLE(data, 4);
        f.insert(f.end(), d.begin(), d.end());
        return f;
    };
    // Joins bytes with the lowest first and stops at the end of value, so {0x34, 0x12} gives
    // 0x1234. The count must not exceed 4, or the shift would leave the 32 bits.
    auto bytesOf = [&](size_t from, size_t count)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < count && from + i < value.size(); ++i)
        {
            v |= static_cast<uint32_t>(value[from + i]) << (8 * i);
        }
        return v;
    };
    const bool expedited = value.size() <= 4;
    // Number of unused data bytes, placed in bits 2 and 3 of the command: 2 bytes give (4 - 2) <<
    // 2 = 8 and the write command 0x2B. It has a meaning only for an expedited transfer, and only
    // those branches read it.
    const uint8_t unused = static_cast<uint8_t>((4 - value.size()) << 2);
    if (write)
    {
        out->Can(request, expedited ? frame(static_cast<uint8_t>(0x23 | unused), bytesOf(0, 4))
                                    : frame(0x21, static_cast<uint32_t>(value.size())));
    }
    else
    {
        out->Can(request, frame(0x40, 0));
    }
    if (nodeError != SIM_NODE_ERROR_NONE)
    {
        if (nodeError != SIM_NODE_ERROR_TIMEOUT)
        {
            // The node error fills the upper half of the abort code: 0x0602 goes out as
            // 0x06020000.
            out->Can(response, frame(0x80, static_cast<uint32_t>(nodeError) << 16));
        }
        return;
    }
    if (expedited)
    {
        out->Can(response, write ? frame(0x60, 0)
                                 : frame(static_cast<uint8_t>(0x43 | unused), bytesOf(0, 4)));
        return;
    }
    out->Can(response, write ? frame(0x60, 0) : frame(0x41, static_cast<uint32_t>(value.size())));
    uint8_t toggle = 0;
    // Only values of 5 bytes or more get here, so there is at least one segment. Ten bytes make
    // two, with 7 and 3 data bytes.
    for (size_t offset = 0; offset < value.size(); offset += 7)
    {
        size_t count = std::min<size_t>(7, value.size() - offset);
        bool last = offset + count >= value.size();
        std::vector<uint8_t> segment(8, 0);
        // Bit 0 marks the last segment, bits 1 to 3 count the unused bytes and bit 4 is the
        // toggle. For 10 bytes the first command is 0x00 and the second 0x10 | (4 << 1) | 1 =
        // 0x19.
        segment[0] = static_cast<uint8_t>(toggle | ((7 - count) << 1) | (last ? 1 : 0));
        memcpy(segment.data() + 1, value.data() + offset, count);
        // In a write this is the node's confirmation and follows the segment; in a read it is the
        // request for the segment and must precede it.
        std::vector<uint8_t> ack{
            static_cast<uint8_t>(toggle | (write ? 0x20 : 0x60)), 0, 0, 0, 0, 0, 0, 0};
        if (write)
        {
            out->Can(request, segment);
            out->Can(response, ack);
        }
        else
        {
            out->Can(request, ack);
            out->Can(response, segment);
        }
        // Both frames of a pair carry the same toggle, so it flips only after the pair.
        toggle ^= 0x10;
    }
}
