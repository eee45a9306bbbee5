// Network and node reports: one node's identity, every node's identity, the
// status of every node, and the rescan of one node.
#include "common/SerialProtocol.h"
#include "common/Timer_Linux.h"
#include "tool/DeviceReads.h"
#include "tool/Executer.h"

#include <stdio.h>

namespace
{

// Node status codes (entries of 0x5F04) that the reports act on.
enum : uint8_t
{
    STATUS_BOOT = 0x00,
    STATUS_HEARTBEAT_LOST = 0x91,
    STATUS_SCAN_STARTED = 0x9F,
    STATUS_SCAN_COMPLETED = 0xA0,
    STATUS_SCAN_ABORTED = 0xA8,
    STATUS_SLEEP = 0xF0,
    STATUS_NOT_SEEN = 0xFF
};

// How long the device may take to start a rescan, and then to finish it.
const uint16_t RescanWaitMs = 20000;

// The status list words two codes differently from the state names.
const NodeStateName StatusWordings[] = {
    {STATUS_BOOT, "Booted"},
    {STATUS_SLEEP, "Asleep"},
};

const char* StatusWording(uint8_t status)
{
    for (const NodeStateName& entry : StatusWordings)
    {
        if (entry.code == status)
            return entry.name;
    }
    return Executer::ParseNodeState(status);
}

// Highest node ID to visit: byte 2 of the manager settings.
bool ReadNodesSupported(Executer& executer, unsigned& count)
{
    uint32_t settings;
    const DictionaryTarget device = {false, 0};
    const unsigned long result =
        ReadNumber(*executer.protocol, device, OD_MANAGER, MANAGER_SETTINGS, 4, settings);
    if (result != 0)
    {
        executer.ReportFailure(result, "ERROR: Failed to read manager control settings: 0x%8.8lX\n",
                               result);
        return false;
    }
    count = (settings >> (8 * MANAGER_NODES_SUPPORTED_BYTE)) & 0xFF;
    return true;
}

// Polls until the node's status is one of the two codes, the wait is over or
// the connection is lost. Returns true when the time is up. The timer is
// asked again after the last poll and wins over the status: a status that
// arrived only after the deadline still counts as too late.
bool WaitTimedOut(SerialProtocol& link, const uint8_t& status, uint8_t first, uint8_t second)
{
    Timer timer;
    const uint16_t deadline = static_cast<uint16_t>(timer.GetTime() + RescanWaitMs);
    while (!timer.IsTimeExpired(deadline) && !link.ConnectionLost())
    {
        link.Process();
        if (status == first || status == second)
            break;
    }
    return timer.IsTimeExpired(deadline);
}

} // namespace

const NodeStateName Executer::NodeStates[] = {
    {0x00, "Boot"},
    {0x04, "Stopped"},
    {0x05, "Operational"},
    {0x7F, "Pre-operational"},
    {0x80, "New emergency"},
    {0x81, "Emergency over"},
    {0x90, "Heartbeat active"},
    {STATUS_HEARTBEAT_LOST, "Heartbeat lost"},
    {STATUS_SCAN_STARTED, "Scan started"},
    {STATUS_SCAN_COMPLETED, "Scan completed"},
    {STATUS_SCAN_ABORTED, "Scan aborted"},
    {0xB0, "Reset application"},
    {0xB1, "Reset communication"},
    {STATUS_SLEEP, "Sleep"},
    {0xF1, "Bootloader"},
};

static_assert(sizeof Executer::NodeStates / sizeof Executer::NodeStates[0] ==
                  Executer::NodeStateCount,
              "node-state table and its count disagree");

const char* Executer::ParseNodeState(uint8_t state)
{
    for (unsigned i = 0; i < NodeStateCount; ++i)
    {
        if (NodeStates[i].code == state)
            return NodeStates[i].name;
    }
    return "Unknown";
}

void Executer::ShowNodeInfo(uint8_t node)
{
    const DictionaryTarget device = {false, 0};
    uint32_t ownId;
    unsigned long result =
        ReadNumber(*protocol, device, OD_DEVICE_INFO, DEVICE_INFO_NODE_ID, 1, ownId);
    if (result != 0)
    {
        ReportFailure(result, "ERROR: Unable to get VORA node ID: 0x%8.8lX\n", result);
        return;
    }
    if (node == ownId)
    {
        fprintf(stderr, "ERROR: Cannot show information for VORA device. use --info instead\n");
        return;
    }

    uint32_t status;
    result = ReadNumber(*protocol, device, OD_NODE_STATUS, node, 1, status);
    if (result != 0)
    {
        ReportFailure(result, "ERROR: Unable to get node 0x%2.2X status: 0x%8.8lX\n", node, result);
        return;
    }
    if (status == STATUS_NOT_SEEN || status == STATUS_HEARTBEAT_LOST || status == STATUS_SLEEP)
    {
        printf("No information available for node 0x%2.2X - not yet seen on network?\n", node);
        return;
    }

    const DictionaryTarget other = {true, node};
    ShowIdentity(*this, other);
}

void Executer::ShowNetInfo()
{
    unsigned count;
    if (!ReadNodesSupported(*this, count))
        return;
    // Once the connection is lost every further node would only fail.
    for (unsigned node = 1; node <= count && !protocol->ConnectionLost(); ++node)
        ShowNodeInfo(static_cast<uint8_t>(node));
}

void Executer::ShowNodeStatus()
{
    unsigned count;
    if (!ReadNodesSupported(*this, count))
        return;
    const DictionaryTarget device = {false, 0};
    for (unsigned node = 1; node <= count && !protocol->ConnectionLost(); ++node)
    {
        uint32_t status;
        const unsigned long result =
            ReadNumber(*protocol, device, OD_NODE_STATUS, static_cast<uint8_t>(node), 1, status);
        if (result != 0)
        {
            ReportFailure(result, "ERROR: Unable to get node 0x%2.2X status\n", node);
            continue;
        }
        printf("Node 0x%2.2X status: %s\n", node, StatusWording(static_cast<uint8_t>(status)));
    }
}

void Executer::RescanNode(uint8_t node)
{
    // The command line accepts only 1 to 127; anything else has no status
    // entry to watch.
    if (node < 1 || node > MaxNodes)
        return;
    uint8_t& status = nodeStates[node - 1];
    status = 0;
    protocol->RegisterDataCallback(WatchNodeStatusHandler, this);

    const uint8_t request = node;
    const unsigned long result = protocol->WriteLocalOD(OD_MANAGER, MANAGER_RESCAN, 1, &request);
    if (result != 0)
    {
        protocol->RegisterDataCallback(nullptr, nullptr);
        ReportFailure(result, "ERROR: Failed to request rescan of node 0x%2.2X: 0x%8.8lX\n", node,
                      result);
        return;
    }
    printf("Requested rescan of node 0x%2.2X...\n", node);
    fflush(stdout);

    // A lost connection has said so already; the rescan just ends.
    const bool started = !WaitTimedOut(*protocol, status, STATUS_SCAN_STARTED, STATUS_SCAN_ABORTED);
    if (protocol->ConnectionLost())
    {
        protocol->RegisterDataCallback(nullptr, nullptr);
        return;
    }
    if (!started)
    {
        protocol->RegisterDataCallback(nullptr, nullptr);
        fprintf(stderr, "ERROR: Rescan of node 0x%2.2X took too long to start, giving up\n", node);
        return;
    }
    if (status != STATUS_SCAN_STARTED)
    {
        protocol->RegisterDataCallback(nullptr, nullptr);
        fprintf(stderr, "ERROR: Rescan of node 0x%2.2X failed to start: 0x%2.2X\n", node, status);
        return;
    }

    const bool timedOut =
        WaitTimedOut(*protocol, status, STATUS_SCAN_COMPLETED, STATUS_SCAN_ABORTED);
    protocol->RegisterDataCallback(nullptr, nullptr);

    if (protocol->ConnectionLost())
        return;
    if (timedOut)
        fprintf(stderr, "ERROR: Rescan of node 0x%2.2X took too long to complete, giving up\n",
                node);
    else if (status == STATUS_SCAN_COMPLETED)
        printf("Node 0x%2.2X rescanned\n", node);
    else
        fprintf(stderr, "ERROR: Rescan of node 0x%2.2X failed: 0x%2.2X\n", node, status);
}
