// SPDX-License-Identifier: Apache-2.0
#include "top/TableCells.h"

#include "common/VendorIds.h"
#include "network/DeviceNames.h"
#include "network/NodeStates.h"
#include "top/NetworkModel.h"

#include <stdio.h>
#include <string.h>

namespace
{

const uint64_t MsPerSecond = 1000;
const uint64_t SecondsPerMinute = 60;
const uint64_t SecondsPerHour = 3600;
const uint64_t SecondsPerDay = 86400;

// A node the device lists but never saw has no state name worth showing.
const char NotSeenText[] = "not seen";

// Appends text at *used, cut to size.
void Append(char* text, size_t size, size_t& used, const char* more)
{
    // snprintf returns the length it wanted to write, not what fitted. With size 10, used 6 and 8
    // more characters, only 3 fit before the null, so used becomes 9. It stays below size, which
    // keeps size - used from wrapping; size must be at least 1.
    const int added = snprintf(text + used, size - used, "%s", more);
    if (added > 0)
        used +=
            static_cast<size_t>(added) < size - used ? static_cast<size_t>(added) : size - used - 1;
}

void FormatLastChange(const NodeRow& row, char* text, size_t size)
{
    if (!row.hasLast)
    {
        text[0] = '\0';
        return;
    }
    // Index 0x6041, subindex 0 and the bytes 37 02 give "6041,00: 37 02". A change without data
    // shows only the part up to the colon.
    int used = snprintf(text, size, "%4.4X,%2.2X:", row.last.index, row.last.subIndex);
    // Once the text is cut, used reaches size or more; stopping there keeps the remaining size
    // from wrapping to a huge value.
    for (unsigned i = 0; i < row.last.length && used > 0 && static_cast<size_t>(used) < size; ++i)
        used += snprintf(text + used, size - used, " %2.2X", row.last.data[i]);
}

void FormatIdentity(const NodeRow& row, TableColumn column, char* text, size_t size)
{
    // Three dots stand for a read still to come, a question mark for a failed one, and an empty
    // cell for a node with nothing to read. Old numbers left in the row by an earlier read are not
    // shown.
    if (row.identity != IDENTITY_KNOWN)
    {
        const bool pending = row.identity == IDENTITY_WANTED;
        const bool failed = row.identity == IDENTITY_FAILED;
        snprintf(text, size, "%s", pending ? "..." : failed ? "?" : "");
        return;
    }
    switch (column)
    {
        case COLUMN_VENDOR: snprintf(text, size, "%s", VendorIds::GetVendor(row.vendorId)); break;
        case COLUMN_PRODUCT: snprintf(text, size, "%8.8X", row.productCode); break;
        // FormatCell passes only the three identity columns, so this is the revision.
        default: snprintf(text, size, "%8.8X", row.revision); break;
    }
}

} // namespace

void FormatSince(uint64_t milliseconds, char* text, size_t size)
{
    // Fractions of a second are cut, so 59999 ms is still "59s". For 18120000 ms, s is 18120: 5
    // hours, and the remaining 120 seconds make 2 minutes, giving "5h02m".
    const uint64_t s = milliseconds / MsPerSecond;
    if (s < SecondsPerMinute)
        snprintf(text, size, "%us", static_cast<unsigned>(s));
    else if (s < SecondsPerHour)
        snprintf(text, size, "%um%2.2us", static_cast<unsigned>(s / SecondsPerMinute),
                 static_cast<unsigned>(s % SecondsPerMinute));
    else if (s < SecondsPerDay)
        snprintf(text, size, "%uh%2.2um", static_cast<unsigned>(s / SecondsPerHour),
                 static_cast<unsigned>(s % SecondsPerHour / SecondsPerMinute));
    else
        snprintf(text, size, "%ud%2.2uh", static_cast<unsigned>(s / SecondsPerDay),
                 static_cast<unsigned>(s % SecondsPerDay / SecondsPerHour));
}

void FormatCell(const NetworkModel& model, unsigned node, TableColumn column, uint64_t nowMs,
                char* text, size_t size)
{
    if (size == 0)
        return;
    // Columns with nothing to show simply leave the switch, so the text must already be empty.
    text[0] = '\0';
    // A node outside the table gives the empty row: its number is still printed, its state is "?"
    // and the other cells are blank.
    const NodeRow& row = model.Row(node);
    switch (column)
    {
        case COLUMN_NODE: snprintf(text, size, "%4u", node); break;
        case COLUMN_STATE:
            if (row.statusKnown)
                snprintf(text, size, "%s",
                         row.status == STATUS_NOT_SEEN ? NotSeenText : ParseNodeState(row.status));
            else
                snprintf(text, size, "?");
            break;
        case COLUMN_VENDOR:
        case COLUMN_PRODUCT:
        case COLUMN_REVISION: FormatIdentity(row, column, text, size); break;
        case COLUMN_SINCE:
            // The comparison protects the unsigned subtraction; a status time later than nowMs
            // leaves the cell blank instead of showing an enormous age.
            if (row.statusKnown && nowMs >= row.statusSinceMs)
                FormatSince(nowMs - row.statusSinceMs, text, size);
            break;
        case COLUMN_RATE:
            // The rate is blank until the node's first data change; after that a quiet node shows
            // 0.
            if (row.hasLast)
                snprintf(text, size, "%5u", row.changesPerSecond);
            break;
        case COLUMN_LAST: FormatLastChange(row, text, size); break;
        default: break;
    }
}

void FormatDeviceLine(const NetworkModel& model, char* text, size_t size)
{
    const DeviceHead& head = model.device;
    size_t used = 0;
    text[0] = '\0';
    // Each part is cut to 63 characters here before Append cuts the whole line to the caller's
    // size.
    char part[64];
    // An unknown node ID is shown as "?", while the other fields are left out until they have been
    // read.
    if (head.nodeIdKnown)
        snprintf(part, sizeof part, "Device 0x%2.2X", head.nodeId);
    else
        snprintf(part, sizeof part, "Device ?");
    Append(text, size, used, part);
    if (head.stateKnown)
    {
        snprintf(part, sizeof part, "  %s", ParseNodeState(head.state));
        Append(text, size, used, part);
    }
    if (head.modeKnown)
    {
        // The mode packs four one-byte fields; each constant is a byte position, so position 2
        // would shift by 16 bits and turn 0x00340000 into 0x34.
        const uint8_t firmware = (head.mode >> (8 * HW_MODE_FIRMWARE_BYTE)) & 0xFF;
        const uint8_t hardware = (head.mode >> (8 * HW_MODE_HARDWARE_BYTE)) & 0xFF;
        snprintf(part, sizeof part, "  Firmware: %s %u.%u  Hardware: %s", FirmwareName(firmware),
                 static_cast<unsigned>((head.mode >> (8 * HW_MODE_MAJOR_BYTE)) & 0xFF),
                 static_cast<unsigned>((head.mode >> (8 * HW_MODE_MINOR_BYTE)) & 0xFF),
                 HardwareName(hardware));
        Append(text, size, used, part);
    }
    if (head.managerKnown)
    {
        snprintf(part, sizeof part, "  Nodes supported: %u", head.nodesSupported);
        Append(text, size, used, part);
    }
}

void FormatSwitchesLine(const NetworkModel& model, char* text, size_t size)
{
    size_t used = 0;
    text[0] = '\0';
    Append(text, size, used, "Manager switches:");
    if (!model.device.managerKnown)
    {
        Append(text, size, used, " ?");
        return;
    }
    // Keeps switches that were read and are all off (" none") apart from switches that could not
    // be read (" ?").
    bool any = false;
    for (unsigned i = 0; i < ManagerSwitchCount; ++i)
    {
        if ((model.device.switches & ManagerSwitchNames[i].bit) == 0)
            continue;
        Append(text, size, used, " ");
        Append(text, size, used, ManagerSwitchNames[i].word);
        any = true;
    }
    if (!any)
        Append(text, size, used, " none");
}
