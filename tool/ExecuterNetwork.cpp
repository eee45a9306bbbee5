// SPDX-License-Identifier: Apache-2.0
// Network and node reports: one node's identity, every node's identity, the
// status of every node, and the rescan of one node.
#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "common/Timer_Linux.h"
#include "network/DeviceReads.h"
#include "network/DeviceRequests.h"
#include "network/FailureReport.h"
#include "network/NodeStates.h"
#include "tool/Executer.h"

#include <stdio.h>

namespace
{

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
    return ParseNodeState(status);
}

// Highest node ID to visit; a failed read is reported.
bool ReportNodesSupported(SerialProtocol& link, unsigned& count)
{
    const unsigned long result = ReadNodesSupported(link, count);
    if (result != 0)
    {
        ReportFailure(link, result, "ERROR: Failed to read manager control settings: 0x%8.8lX\n",
                      result);
        return false;
    }
    return true;
}

// Polls until the node's status is one of the two codes, the wait is over or
// the connection is lost. Returns true when the time is up. The timer is
// asked again after the last poll and wins over the status: a status that
// arrived only after the deadline still counts as too late.
bool WaitTimedOut(SerialProtocol& link, const uint8_t& status, uint8_t first, uint8_t second)
{
    Timer timer;
    const uint16_t deadline = static_cast<uint16_t>(timer.GetTime() + RESCAN_WAIT_MS);
    while (!timer.IsTimeExpired(deadline) && !link.ConnectionLost() && SignalExit_Caught() == 0)
    {
        link.Process();
        if (status == first || status == second)
            break;
    }
    return timer.IsTimeExpired(deadline);
}

} // namespace

void Executer::ShowNodeInfo(uint8_t node)
{
    const DictionaryTarget device = {false, 0};
    uint32_t ownId;
    unsigned long result =
        ReadNumber(*protocol, device, OD_DEVICE_INFO, DEVICE_INFO_NODE_ID, 1, ownId);
    if (result != 0)
    {
        ReportFailure(*protocol, result, "ERROR: Unable to get VORA node ID: 0x%8.8lX\n", result);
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
        ReportFailure(*protocol, result, "ERROR: Unable to get node 0x%2.2X status: 0x%8.8lX\n",
                      node, result);
        return;
    }
    if (!IsNodeSeen(static_cast<uint8_t>(status)))
    {
        printf("No information available for node 0x%2.2X - not yet seen on network?\n", node);
        return;
    }

    const DictionaryTarget other = {true, node};
    ShowIdentity(*protocol, other);
}

void Executer::ShowNetInfo()
{
    unsigned count;
    if (!ReportNodesSupported(*protocol, count))
        return;
    // Once the connection is lost, or a signal ends the run, every further
    // node would only fail.
    for (unsigned node = 1;
         node <= count && !protocol->ConnectionLost() && SignalExit_Caught() == 0; ++node)
        ShowNodeInfo(static_cast<uint8_t>(node));
}

void Executer::ShowNodeStatus()
{
    unsigned count;
    if (!ReportNodesSupported(*protocol, count))
        return;
    const DictionaryTarget device = {false, 0};
    for (unsigned node = 1;
         node <= count && !protocol->ConnectionLost() && SignalExit_Caught() == 0; ++node)
    {
        uint32_t status;
        const unsigned long result =
            ReadNumber(*protocol, device, OD_NODE_STATUS, static_cast<uint8_t>(node), 1, status);
        if (result != 0)
        {
            ReportFailure(*protocol, result, "ERROR: Unable to get node 0x%2.2X status\n", node);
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
    const unsigned long result = RequestRescan(*protocol, request);
    if (result != 0)
    {
        protocol->RegisterDataCallback(nullptr, nullptr);
        ReportFailure(*protocol, result,
                      "ERROR: Failed to request rescan of node 0x%2.2X: 0x%8.8lX\n", node, result);
        return;
    }
    printf("Requested rescan of node 0x%2.2X...\n", node);
    fflush(stdout);

    // A lost connection has said so already, and a signal ends the run: the
    // rescan just ends.
    const bool started = !WaitTimedOut(*protocol, status, STATUS_SCAN_STARTED, STATUS_SCAN_ABORTED);
    if (protocol->ConnectionLost() || SignalExit_Caught() != 0)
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

    if (protocol->ConnectionLost() || SignalExit_Caught() != 0)
        return;
    if (timedOut)
        fprintf(stderr, "ERROR: Rescan of node 0x%2.2X took too long to complete, giving up\n",
                node);
    else if (status == STATUS_SCAN_COMPLETED)
        printf("Node 0x%2.2X rescanned\n", node);
    else
        fprintf(stderr, "ERROR: Rescan of node 0x%2.2X failed: 0x%2.2X\n", node, status);
}
