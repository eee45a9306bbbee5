// SPDX-License-Identifier: Apache-2.0
// What the live view knows about the network: the device's own fields, one
// row per node, the latest process-data changes and the rates, fed from the
// link's notifications and reads. No terminal and no link here: every input
// comes with the time it happened, so the model is tested on its own.
#ifndef VORA_TOP_NETWORKMODEL_H
#define VORA_TOP_NETWORKMODEL_H

#include <stdint.h>

#include <string>
#include <vector>

// Node IDs the device can report on: the number of nodes supported is a byte.
const unsigned TOP_MAX_NODES = 255;
// Process-data changes kept for the pane (and its filter).
const unsigned TOP_CHANGE_HISTORY = 512;
// A notification carries at most this many data bytes (a 35-byte payload
// less its 5-byte head); longer data are cut.
const unsigned TOP_MAX_DATA_BYTES = 30;
// Rates are counted over windows of this length.
const uint64_t TOP_RATE_WINDOW_MS = 1000;

struct DataChange
{
    uint8_t node;
    uint16_t index;
    uint8_t subIndex;
    uint8_t length;
    uint8_t data[TOP_MAX_DATA_BYTES];
};

enum IdentityState : uint8_t
{
    IDENTITY_NONE,   // not seen yet, nothing to read
    IDENTITY_WANTED, // seen, to be read
    IDENTITY_KNOWN,
    IDENTITY_FAILED // the read failed; read again when the node is seen anew
};

struct NodeRow
{
    bool statusKnown;
    uint8_t status;
    uint64_t statusSinceMs; // last change, or the first read of the status
    unsigned statusEvents;  // status notifications received
    IdentityState identity;
    uint32_t vendorId;
    uint32_t productCode;
    uint32_t revision;
    unsigned changesInWindow;
    unsigned changesPerSecond;
    bool hasLast;
    DataChange last;
};

// The device's own fields; each flag tells whether its read succeeded.
struct DeviceHead
{
    bool nodeIdKnown;
    uint8_t nodeId;
    bool stateKnown;
    uint8_t state;
    bool modeKnown;
    uint32_t mode; // hardware mode: hardware, firmware, version major, minor
    bool managerKnown;
    uint8_t switches;
    unsigned nodesSupported;
};

// The data pane shows every change, those of one node, or those of one index.
enum FilterKind
{
    FILTER_NONE,
    FILTER_NODE,
    FILTER_INDEX
};

struct ChangeFilter
{
    FilterKind kind;
    unsigned value;
};

// "" clears the filter; a decimal number 1 to 255 is a node; 0x and hex
// digits (up to 0xFFFF) an index. False for anything else.
bool ParseChangeFilter(const char* text, ChangeFilter& filter);
bool FilterAccepts(const ChangeFilter& filter, const DataChange& change);

class NetworkModel
{
public:
    NetworkModel();

    // The time the view started: the rates count from here.
    void Start(uint64_t nowMs);

    DeviceHead device;

    // Rows 1 to count exist (count at most TOP_MAX_NODES).
    void SetNodeCount(unsigned count);
    unsigned NodeCount() const;
    // A row; node 0 or beyond the count gives an empty row.
    const NodeRow& Row(unsigned node) const;

    // The status read at start (or again): no change time unless it differs.
    void SetStatus(uint8_t node, uint8_t status, uint64_t nowMs);
    // Every notification of the device, status and process data alike.
    void OnNotification(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                        const uint8_t* data, uint64_t nowMs);
    // Closes rate windows that are over.
    void Tick(uint64_t nowMs);
    // When the current rate window ends.
    uint64_t NextTickMs() const;

    // The lowest node whose identity is to be read; false when none.
    bool NextIdentityWanted(uint8_t& node) const;
    void SetIdentity(uint8_t node, bool read, uint32_t vendorId, uint32_t productCode,
                     uint32_t revision);

    unsigned NotificationsPerSecond() const;
    unsigned long NotificationCount() const;

    // The latest changes the filter accepts, newest first, at most max.
    unsigned CollectChanges(const ChangeFilter& filter, const DataChange** changes,
                            unsigned max) const;

    // Selection in the node table, 1 to the count (0 with no rows).
    unsigned Selected() const;
    void MoveSelection(int rows);

    // The line of the last action's result or error.
    void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const std::string& Message() const;

    // The PDO panel: a title and the report's lines; empty when closed.
    void OpenPanel(const std::string& title);
    void AddPanelLine(const char* line);
    void ClosePanel();
    bool PanelOpen() const;
    // The first line shown; a scroll stays within the lines (visible: how
    // many the screen shows).
    void ScrollPanel(int lines, unsigned visible);
    unsigned PanelTop() const;
    const std::string& PanelTitle() const;
    const std::vector<std::string>& PanelLines() const;

    // Set once the link is gone; the rest of the state stays as it was.
    void SetDeviceLost();
    bool DeviceLost() const;

    ChangeFilter filter;

    // True when something shown changed since the last call.
    bool TakeDirty();

private:
    void SetRowStatus(NodeRow& row, uint8_t status, uint64_t nowMs);
    void AddChange(NodeRow& row, uint8_t node, int index, uint8_t subIndex, unsigned long length,
                   const uint8_t* data);

    NodeRow rows[TOP_MAX_NODES + 1];
    unsigned nodeCount;
    unsigned selected;

    DataChange history[TOP_CHANGE_HISTORY];
    unsigned historyNext;  // slot of the next change
    unsigned historyCount; // changes held, up to TOP_CHANGE_HISTORY

    uint64_t windowStartMs;
    unsigned notificationsInWindow;
    unsigned notificationsPerSecond;
    unsigned long notificationCount;

    std::string message;
    bool panelOpen;
    unsigned panelTop;
    std::string panelTitle;
    std::vector<std::string> panelLines;
    bool deviceLost;
    bool dirty;
};

#endif
