// SPDX-License-Identifier: Apache-2.0
#include "top/TopSession.h"

#include "common/SerialProtocol.h"
#include "network/DeviceReads.h"
#include "network/DeviceRequests.h"
#include "network/NodeStates.h"
#include "network/PdoReport.h"
#include "top/NetworkModel.h"

#include <stdio.h>

namespace
{

// After a request found no answer, background reads rest this long, so that
// a silent device does not hold the view in one time-out after the other.
const uint64_t QuietAfterTimeoutMs = 5000;

const DictionaryTarget Device = {false, 0};

// Identity entries the table shows: vendor, product code, revision.
enum : uint8_t
{
    IDENTITY_VENDOR_SUB = 1,
    IDENTITY_PRODUCT_SUB = 2,
    IDENTITY_REVISION_SUB = 3
};

// The NMT keys: command specifier, whether all nodes are addressed, name.
struct NmtAction
{
    TopAction action;
    uint8_t command;
    bool all;
    const char* name;
};

const NmtAction NmtActions[] = {
    {ACTION_START_NODE, NMT_START, false, "start"},
    {ACTION_PREOPERATIONAL_NODE, NMT_ENTER_PREOPERATIONAL, false, "pre-operational"},
    {ACTION_RESET_NODE, NMT_RESET_NODE, false, "reset node"},
    {ACTION_START_ALL, NMT_START, true, "start"},
    {ACTION_PREOPERATIONAL_ALL, NMT_ENTER_PREOPERATIONAL, true, "pre-operational"},
};

// What the status line says about each step of a rescan: the text before
// and after the node number, and whether the status code follows.
struct RescanText
{
    RescanOutcome outcome;
    const char* before;
    const char* after;
    bool withStatus;
};

const RescanText RescanTexts[] = {
    {RESCAN_STARTED, "Rescan of node 0x", " started", false},
    {RESCAN_COMPLETED, "Node 0x", " rescanned", false},
    {RESCAN_FAILED_TO_START, "ERROR: Rescan of node 0x", " failed to start", true},
    {RESCAN_FAILED, "ERROR: Rescan of node 0x", " failed", true},
    {RESCAN_START_TIMED_OUT, "ERROR: Rescan of node 0x", " took too long to start", false},
    {RESCAN_END_TIMED_OUT, "ERROR: Rescan of node 0x", " took too long to complete", false},
};

// What a rescan's end code means for the user, behind the code itself. The
// device aborts the scan of an ID at which no node answers: the usual case
// of a key pressed on a row of a node that is not there.
const char* RescanStatusMeaning(uint8_t status)
{
    return status == STATUS_SCAN_ABORTED ? " (scan aborted: no node answers at this node ID)" : "";
}

// The PDO panel collects the report's lines.
void PanelLine(bool, const char* line, void* context)
{
    static_cast<NetworkModel*>(context)->AddPanelLine(line);
}

} // namespace

TopSession::TopSession(NetworkModel& networkModel)
    : model(networkModel), link(new SerialProtocol()), rescan(), now(0), answers(true),
      quietUntilMs(0)
{
}

TopSession::~TopSession()
{
    link->RegisterDataCallback(nullptr, nullptr);
    delete link;
}

bool TopSession::Connect(const char* port, unsigned long baud)
{
    if (!link->Connect(port, baud))
        return false;
    link->RegisterDataCallback(DataChanged, this);
    return true;
}

void TopSession::DataChanged(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                             uint8_t* data, void* context)
{
    static_cast<TopSession*>(context)->OnData(node, index, subIndex, length, data);
}

void TopSession::OnData(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                        const uint8_t* data)
{
    model.OnNotification(node, index, subIndex, length, data, now);
    if (index == OD_NODE_STATUS && subIndex != 0 && length == 1)
        ReportRescan(rescan.OnStatus(node, data[0], now));
}

void TopSession::ReportRescan(RescanOutcome outcome)
{
    for (const RescanText& text : RescanTexts)
    {
        if (text.outcome != outcome)
            continue;
        if (text.withStatus)
            model.SetMessage("%s%2.2X%s: 0x%2.2X%s", text.before, rescan.Node(), text.after,
                             rescan.Status(), RescanStatusMeaning(rescan.Status()));
        else
            model.SetMessage("%s%2.2X%s", text.before, rescan.Node(), text.after);
    }
}

void TopSession::NoteResult(unsigned long result)
{
    if (result == SP_RESULT_TIMEOUT)
    {
        answers = false;
        quietUntilMs = now + QuietAfterTimeoutMs;
    }
    else if (result == SP_RESULT_OK)
    {
        answers = true;
    }
    CheckLost();
}

void TopSession::CheckLost()
{
    // The link notices a port that went away and closes it; the view keeps
    // what it has and says so.
    if (!model.DeviceLost() && (link->ConnectionLost() || link->GetDescriptor() < 0))
        model.SetDeviceLost();
}

bool TopSession::ReadNetwork(uint64_t nowMs)
{
    now = nowMs;
    DeviceHead& head = model.device;
    uint32_t value = 0;
    unsigned long result = ReadNumber(*link, Device, OD_DEVICE_INFO, DEVICE_INFO_NODE_ID, 1, value);
    NoteResult(result);
    head.nodeIdKnown = result == 0;
    head.nodeId = static_cast<uint8_t>(value);
    // A device that does not answer its first read gets no more reads here:
    // each would wait out the whole time-out.
    if (!answers || model.DeviceLost())
    {
        model.SetMessage("ERROR: The device does not answer: 0x%8.8lX", result);
        return false;
    }

    result = ReadNumber(*link, Device, OD_DEVICE_INFO, DEVICE_INFO_STATE, 1, value);
    head.stateKnown = result == 0;
    head.state = static_cast<uint8_t>(value);
    result = ReadNumber(*link, Device, OD_DEVICE_INFO, DEVICE_INFO_HW_MODE, 4, value);
    head.modeKnown = result == 0;
    head.mode = value;
    result = ReadNumber(*link, Device, OD_MANAGER, MANAGER_SETTINGS, 4, value);
    NoteResult(result);
    head.managerKnown = result == 0;
    head.switches = static_cast<uint8_t>(value);
    head.nodesSupported = (value >> (8 * MANAGER_NODES_SUPPORTED_BYTE)) & 0xFF;
    model.SetNodeCount(head.managerKnown ? head.nodesSupported : 0);

    for (unsigned node = 1; node <= model.NodeCount() && answers; ++node)
    {
        result = ReadNumber(*link, Device, OD_NODE_STATUS, static_cast<uint8_t>(node), 1, value);
        NoteResult(result);
        if (result == 0)
            model.SetStatus(static_cast<uint8_t>(node), static_cast<uint8_t>(value), nowMs);
    }
    if (!answers || model.DeviceLost())
    {
        model.SetMessage("ERROR: The device stopped answering: 0x%8.8lX", result);
        return false;
    }
    return true;
}

int TopSession::PortDescriptor() const
{
    return model.DeviceLost() ? -1 : link->GetDescriptor();
}

void TopSession::ReceiveWaiting(uint64_t nowMs)
{
    now = nowMs;
    if (PortDescriptor() < 0)
        return;
    // Also what an earlier request's read took in beside its answer.
    while (link->ProcessWaiting())
    {
    }
    CheckLost();
}

bool TopSession::HasImmediateWork(uint64_t nowMs) const
{
    uint8_t node;
    return !model.DeviceLost() && nowMs >= quietUntilMs && model.NextIdentityWanted(node);
}

void TopSession::DoBackgroundWork(uint64_t nowMs)
{
    now = nowMs;
    ReportRescan(rescan.Poll(nowMs));
    if (model.DeviceLost() || nowMs < quietUntilMs)
        return;
    uint8_t node;
    if (model.NextIdentityWanted(node))
        ReadIdentity(node);
}

void TopSession::ReadIdentity(uint8_t node)
{
    const DictionaryTarget target = {true, node};
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t revision = 0;
    unsigned long result = ReadNumber(*link, target, OD_IDENTITY, IDENTITY_VENDOR_SUB, 4, vendor);
    if (result == 0)
        result = ReadNumber(*link, target, OD_IDENTITY, IDENTITY_PRODUCT_SUB, 4, product);
    if (result == 0)
        result = ReadNumber(*link, target, OD_IDENTITY, IDENTITY_REVISION_SUB, 4, revision);
    NoteResult(result);
    // A time-out leaves the node to be read again later.
    if (result != SP_RESULT_TIMEOUT)
        model.SetIdentity(node, result == 0, vendor, product, revision);
}

void TopSession::SendNmt(uint8_t command, uint8_t node, const char* name)
{
    char target[16] = "all nodes";
    if (node != NMT_ALL_NODES)
        snprintf(target, sizeof target, "node 0x%2.2X", node);
    const unsigned long result = SendNmtCommand(*link, command, node);
    NoteResult(result);
    if (result == SP_RESULT_NODE_ERROR)
        model.SetMessage("ERROR: Failed to send NMT %s to %s: 0x%8.8lX, node error 0x%4.4X", name,
                         target, result, link->GetLastNodeError());
    else if (result != 0)
        model.SetMessage("ERROR: Failed to send NMT %s to %s: 0x%8.8lX", name, target, result);
    else
        model.SetMessage("Sent NMT %s to %s", name, target);
}

void TopSession::StartRescan(uint8_t node, uint64_t nowMs)
{
    if (rescan.Active())
    {
        model.SetMessage("ERROR: Rescan of node 0x%2.2X still runs", rescan.Node());
        return;
    }
    const unsigned long result = RequestRescan(*link, node);
    NoteResult(result);
    if (result != 0)
    {
        model.SetMessage("ERROR: Failed to request rescan of node 0x%2.2X: 0x%8.8lX", node, result);
        return;
    }
    rescan.Begin(node, nowMs);
    model.SetMessage("Requested rescan of node 0x%2.2X...", node);
}

void TopSession::ShowPdos(uint8_t node)
{
    char title[48];
    snprintf(title, sizeof title, "PDOs of node 0x%2.2X", node);
    model.OpenPanel(title);
    const ReportSink sink = {PanelLine, &model};
    ListPdos(*link, node, PDO_TRANSMIT, sink);
    ListPdos(*link, node, PDO_RECEIVE, sink);
    if (model.PanelLines().empty())
        model.AddPanelLine("No PDOs found");
    CheckLost();
}

void TopSession::Perform(TopAction action, uint64_t nowMs)
{
    now = nowMs;
    const uint8_t selected = static_cast<uint8_t>(model.Selected());
    for (const NmtAction& nmt : NmtActions)
    {
        if (nmt.action != action)
            continue;
        if (!nmt.all && selected == 0)
            return;
        SendNmt(nmt.command, nmt.all ? NMT_ALL_NODES : selected, nmt.name);
        return;
    }
    if (selected == 0)
        return;
    if (action == ACTION_RESCAN_NODE)
        StartRescan(selected, nowMs);
    else if (action == ACTION_SHOW_PDOS)
        ShowPdos(selected);
}

bool TopSession::RescanRunning() const
{
    return rescan.Active();
}

const LinkErrorCounts& TopSession::ErrorCounts() const
{
    return link->GetErrorCounts();
}
