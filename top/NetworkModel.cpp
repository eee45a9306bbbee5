// SPDX-License-Identifier: Apache-2.0
#include "top/NetworkModel.h"

#include "network/DeviceReads.h"
#include "network/NodeStates.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Status notifications: [0x5F04, n] with one byte.
const unsigned long StatusLength = 1;
// DataChange keeps its index in 16 bits, so a filter on a larger index could never match.
const unsigned long MaxIndex = 0xFFFF;
// The closing null counts too, so a message shows at most 159 characters.
const unsigned MessageCapacity = 160;

const NodeRow EmptyRow = NodeRow();

bool IsStatusNotification(int index, uint8_t subIndex, unsigned long length)
{
    // The exact length check also guarantees that data[0] exists when OnNotification reads it. The
    // same index with subindex 0 or another length is handled as a process-data change.
    return index == OD_NODE_STATUS && subIndex != 0 && length == StatusLength;
}
} // namespace

// The filter is written only on success, so a refused text leaves the caller's filter as it was.
bool ParseChangeFilter(const char* text, ChangeFilter& filter)
{
    while (*text == ' ')
        ++text;
    if (*text == '\0')
    {
        filter = {FILTER_NONE, 0};
        return true;
    }
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    // The base is fixed by the prefix, so "010" is node 10 and not octal 8. A number too large for
    // the type comes back as the highest value and fails the range checks below.
    const unsigned long value = strtoul(hex ? text + 2 : text, &end, hex ? 16 : 10);
    const char* digits = hex ? text + 2 : text;
    // strtoul itself accepts a sign or leading spaces, so "-1" or "0x 12" must be refused here. An
    // end that did not move means there were no digits.
    if (end == digits || *digits == '-' || *digits == '+' || *digits == ' ')
        return false;
    while (*end == ' ')
        ++end;
    if (*end != '\0')
        return false;
    if (hex)
    {
        if (value > MaxIndex)
            return false;
        filter = {FILTER_INDEX, static_cast<unsigned>(value)};
        return true;
    }
    if (value < 1 || value > TOP_MAX_NODES)
        return false;
    filter = {FILTER_NODE, static_cast<unsigned>(value)};
    return true;
}

bool FilterAccepts(const ChangeFilter& filter, const DataChange& change)
{
    switch (filter.kind)
    {
        case FILTER_NODE: return change.node == filter.value;
        case FILTER_INDEX: return change.index == filter.value;
        default: return true;
    }
}

NetworkModel::NetworkModel()
    : device(), filter(), rows(), nodeCount(0), selected(0), history(), historyNext(0),
      historyCount(0), windowStartMs(0), notificationsInWindow(0), notificationsPerSecond(0),
      notificationCount(0), panelOpen(false), panelTop(0), deviceLost(false), dirty(true)
{
    // Rows start zeroed, which reads as status unknown and IDENTITY_NONE, and dirty starts true so
    // that the first TakeDirty asks for a picture.
    filter.kind = FILTER_NONE;
}

// Without this call the first window would reach back to the zero of the clock and its rates would
// come out far too low.
void NetworkModel::Start(uint64_t nowMs)
{
    windowStartMs = nowMs;
}

// Rows beyond a lowered count keep their contents and show them again if the count grows. The
// selection follows the count: it becomes 1 when the first rows appear and 0 when there are none.
void NetworkModel::SetNodeCount(unsigned count)
{
    nodeCount = count > TOP_MAX_NODES ? TOP_MAX_NODES : count;
    if (selected == 0 && nodeCount > 0)
        selected = 1;
    if (selected > nodeCount)
        selected = nodeCount;
    dirty = true;
}

unsigned NetworkModel::NodeCount() const
{
    return nodeCount;
}

const NodeRow& NetworkModel::Row(unsigned node) const
{
    if (node == 0 || node > nodeCount)
        return EmptyRow;
    return rows[node];
}

void NetworkModel::SetRowStatus(NodeRow& row, uint8_t status, uint64_t nowMs)
{
    // Taken before the status is overwritten, because only the step from not seen to seen asks for
    // the identity again.
    const bool wasSeen = row.statusKnown && IsNodeSeen(row.status);
    // Repeating the same status keeps the old time, so the age shown runs from the real change.
    if (!row.statusKnown || row.status != status)
        row.statusSinceMs = nowMs;
    row.statusKnown = true;
    row.status = status;
    // A node read once is read again only after it was gone and came back.
    if (!IsNodeSeen(status))
    {
        // A pending or failed read is dropped with the node, but IDENTITY_KNOWN stays, so the last
        // values remain on show until the node returns and is read anew.
        if (row.identity == IDENTITY_WANTED || row.identity == IDENTITY_FAILED)
            row.identity = IDENTITY_NONE;
    }
    else if (!wasSeen || row.identity == IDENTITY_NONE)
    {
        row.identity = IDENTITY_WANTED;
    }
    dirty = true;
}

void NetworkModel::SetStatus(uint8_t node, uint8_t status, uint64_t nowMs)
{
    if (node == 0 || node > nodeCount)
        return;
    SetRowStatus(rows[node], status, nowMs);
}

// Both kinds of notification count towards the overall rate, but only process data enters the
// history and a row's change rate.
void NetworkModel::OnNotification(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                                  const uint8_t* data, uint64_t nowMs)
{
    ++notificationCount;
    ++notificationsInWindow;
    const bool inTable = node >= 1 && node <= nodeCount;
    if (IsStatusNotification(index, subIndex, length))
    {
        if (inTable)
        {
            ++rows[node].statusEvents;
            SetRowStatus(rows[node], data[0], nowMs);
        }
        return;
    }
    // A change from a node outside the table still belongs in the history; the scratch row takes
    // the row counters and is then thrown away.
    NodeRow scratch = NodeRow();
    AddChange(inTable ? rows[node] : scratch, node, index, subIndex, length, data);
}

void NetworkModel::AddChange(NodeRow& row, uint8_t node, int index, uint8_t subIndex,
                             unsigned long length, const uint8_t* data)
{
    // Once the ring is full, this slot holds the oldest change, which is overwritten.
    DataChange& change = history[historyNext];
    change.node = node;
    change.index = static_cast<uint16_t>(index);
    change.subIndex = subIndex;
    change.length = static_cast<uint8_t>(length < TOP_MAX_DATA_BYTES ? length : TOP_MAX_DATA_BYTES);
    memcpy(change.data, data, change.length);
    historyNext = (historyNext + 1) % TOP_CHANGE_HISTORY;
    if (historyCount < TOP_CHANGE_HISTORY)
        ++historyCount;

    ++row.changesInWindow;
    row.hasLast = true;
    // The row keeps its own copy, so its last change survives when the ring reuses the slot.
    row.last = change;
    dirty = true;
}

void NetworkModel::Tick(uint64_t nowMs)
{
    const uint64_t elapsed = nowMs - windowStartMs;
    // A clock behind the window start would make the unsigned difference huge, hence the first
    // test. The second keeps the divisor at 1000 or more. As an example, 50 notifications in 2500
    // ms give 50 * 1000 / 2500 = 20 per second.
    if (nowMs < windowStartMs || elapsed < TOP_RATE_WINDOW_MS)
        return;
    // A late tick spreads the window's count over its whole length.
    notificationsPerSecond =
        static_cast<unsigned>(notificationsInWindow * TOP_RATE_WINDOW_MS / elapsed);
    notificationsInWindow = 0;
    for (unsigned node = 1; node <= nodeCount; ++node)
    {
        NodeRow& row = rows[node];
        row.changesPerSecond =
            static_cast<unsigned>(row.changesInWindow * TOP_RATE_WINDOW_MS / elapsed);
        row.changesInWindow = 0;
    }
    // The next window starts now, not at the old end, so a long pause is closed as one window
    // instead of several.
    windowStartMs = nowMs;
    // The times since the last status change move on too.
    dirty = true;
}

uint64_t NetworkModel::NextTickMs() const
{
    return windowStartMs + TOP_RATE_WINDOW_MS;
}

// Nothing is marked here, so the same node is returned until SetIdentity or a status change moves
// it out of IDENTITY_WANTED. On false, the output is left untouched.
bool NetworkModel::NextIdentityWanted(uint8_t& node) const
{
    for (unsigned n = 1; n <= nodeCount; ++n)
    {
        if (rows[n].identity != IDENTITY_WANTED)
            continue;
        // The device's own row is passed over and stays wanted; otherwise it would be offered
        // again and again ahead of higher nodes.
        if (device.nodeIdKnown && n == device.nodeId)
            continue;
        node = static_cast<uint8_t>(n);
        return true;
    }
    return false;
}

void NetworkModel::SetIdentity(uint8_t node, bool read, uint32_t vendorId, uint32_t productCode,
                               uint32_t revision)
{
    if (node == 0 || node > nodeCount)
        return;
    NodeRow& row = rows[node];
    // Either result ends the wanted state, so one failing node cannot hold up the rest.
    row.identity = read ? IDENTITY_KNOWN : IDENTITY_FAILED;
    if (read)
    {
        row.vendorId = vendorId;
        row.productCode = productCode;
        row.revision = revision;
    }
    dirty = true;
}

unsigned NetworkModel::NotificationsPerSecond() const
{
    return notificationsPerSecond;
}

unsigned long NetworkModel::NotificationCount() const
{
    return notificationCount;
}

// The pointers lead into the ring itself, so use them before the next notification, which may
// overwrite a slot.
unsigned NetworkModel::CollectChanges(const ChangeFilter& changeFilter, const DataChange** changes,
                                      unsigned max) const
{
    unsigned found = 0;
    for (unsigned i = 0; i < historyCount && found < max; ++i)
    {
        // Adding the ring size first keeps the unsigned sum from going below zero: with
        // historyNext 0 and i 0, (0 + 512 - 1) % 512 is slot 511, the newest.
        const unsigned slot = (historyNext + TOP_CHANGE_HISTORY - 1 - i) % TOP_CHANGE_HISTORY;
        if (FilterAccepts(changeFilter, history[slot]))
            changes[found++] = &history[slot];
    }
    return found;
}

unsigned NetworkModel::Selected() const
{
    return selected;
}

void NetworkModel::MoveSelection(int rowsToMove)
{
    if (nodeCount == 0)
        return;
    // Signed arithmetic lets a page up from row 3 go negative and then be clamped to 1.
    long target = static_cast<long>(selected) + rowsToMove;
    if (target < 1)
        target = 1;
    if (target > static_cast<long>(nodeCount))
        target = nodeCount;
    selected = static_cast<unsigned>(target);
    dirty = true;
}

void NetworkModel::SetMessage(const char* format, ...)
{
    char text[MessageCapacity];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Formatting goes through the local buffer first, so an argument may point into the current
    // message.
    message = text;
    dirty = true;
}

const std::string& NetworkModel::Message() const
{
    return message;
}

void NetworkModel::OpenPanel(const std::string& title)
{
    panelOpen = true;
    panelTop = 0;
    panelTitle = title;
    panelLines.clear();
    dirty = true;
}

void NetworkModel::AddPanelLine(const char* line)
{
    std::string text(line);
    // Only line ends are stripped, so a bare newline becomes an empty panel line.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    panelLines.push_back(text);
    dirty = true;
}

void NetworkModel::ClosePanel()
{
    panelOpen = false;
    panelLines.clear();
    dirty = true;
}

bool NetworkModel::PanelOpen() const
{
    return panelOpen;
}

void NetworkModel::ScrollPanel(int lines, unsigned visible)
{
    // With 50 lines and 20 visible the last top is 30, so a page down from 25 stops at 30. If
    // everything fits, the top stays 0.
    const long last =
        panelLines.size() > visible ? static_cast<long>(panelLines.size() - visible) : 0;
    long top = static_cast<long>(panelTop) + lines;
    if (top > last)
        top = last;
    if (top < 0)
        top = 0;
    panelTop = static_cast<unsigned>(top);
    dirty = true;
}

unsigned NetworkModel::PanelTop() const
{
    return panelTop;
}

const std::string& NetworkModel::PanelTitle() const
{
    return panelTitle;
}

const std::vector<std::string>& NetworkModel::PanelLines() const
{
    return panelLines;
}

void NetworkModel::SetDeviceLost()
{
    deviceLost = true;
    dirty = true;
}

bool NetworkModel::DeviceLost() const
{
    return deviceLost;
}

bool NetworkModel::TakeDirty()
{
    // Reading clears the flag, so a second caller would take redraws away from the first.
    const bool was = dirty;
    dirty = false;
    return was;
}
