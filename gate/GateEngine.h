// SPDX-License-Identifier: Apache-2.0
// Runs the gateway's requests on the link. A node reaches its dictionary on
// one of three roads, chosen by its number:
//   the device's own node ID   local requests 'R'/'W'           up to 29/31 bytes
//   1 to 16                    the host's SDO client, channel =  any size; segmented,
//                              node ID ('C' frames out, 'V' in)   or block on request
//   17 to 127                  the device's remote access 'U'/'S' up to 28/31 bytes
// NMT goes to the device's NMT entry for every node (0 = all).
//
// The local and remote requests and NMT wait for their answer inside Start
// (the link's request/response exchange, at most its command time-out);
// the SDO client's transfers run in the background, one per channel, moved
// on by Poll from the program's loop, so a long download to one node leaves
// the other channels and the other roads free. Each job ends with exactly
// one call of its done function.
#ifndef VORA_GATE_GATEENGINE_H
#define VORA_GATE_GATEENGINE_H

#include <stdint.h>

class SerialProtocol;

enum GateAction : uint8_t
{
    GATE_ACTION_READ,
    GATE_ACTION_WRITE,
    GATE_ACTION_NMT
};

struct GateJob
{
    GateAction action;
    uint8_t node;
    uint16_t index;
    uint8_t subIndex;
    uint8_t nmtCommand;    // NMT command specifier (NMT only)
    const uint8_t* data;   // write: the bytes, copied by Start
    uint32_t length;       // write: their number
    uint16_t sdoTimeoutMs; // SDO client only
    bool blockTransfer;    // SDO client only: 29 bytes or more as a block transfer
};

enum GateOutcomeKind : uint8_t
{
    GATE_OUTCOME_DONE,  // read: data and length hold the value
    GATE_OUTCOME_ABORT, // abortCode: an SDO abort code, the node's or the client's
    GATE_OUTCOME_ERROR  // error: one of the gateway's error numbers, detail says why
};

// Why a job ended with a gateway error.
enum GateFailure : uint8_t
{
    GATE_FAILURE_NONE,
    GATE_FAILURE_LINK_TIMEOUT, // the device did not answer in time (103)
    GATE_FAILURE_LINK_DOWN,    // not sent, a wrong answer, or the port is gone (102)
    GATE_FAILURE_NOT_STARTED,  // the SDO client refused to start (102)
    GATE_FAILURE_TOO_LONG,     // more than the device's remote access carries (100)
    GATE_FAILURE_NO_MEMORY,    // no room for the transfer (102)
    GATE_FAILURE_SHUTDOWN      // the gateway is stopping (102)
};

struct GateOutcome
{
    GateOutcomeKind kind;
    uint32_t abortCode;
    uint16_t error;
    GateFailure failure;
    const uint8_t* data; // valid during the done call only
    uint32_t length;
};

// Called once when a job has ended; ticket as given to Start.
typedef void (*GateJobDone)(void* context, uint32_t ticket, const GateOutcome& outcome);

class GateEngine
{
public:
    // The largest value an SDO client upload takes in (a longer one ends
    // with the client's abort 0x05040005), and the largest download.
    static const uint32_t MaxTransfer = 1048576;
    // Abort code sent to a node whose transfer the gateway ends itself
    // (its client went away, or the gateway stops): "data cannot be
    // transferred or stored because of local control".
    static const uint32_t LocalControlAbort = 0x08000021u;

    GateEngine(SerialProtocol& link, uint8_t deviceNode);
    ~GateEngine();

    // True when a job for the node can start now: its SDO channel (nodes 1
    // to 16 but the device's own) has no transfer and does not rest after
    // an abort, or it takes another road.
    bool CanStart(uint8_t node) const;
    // Starts the job; see the head of this file for when done is called.
    void Start(const GateJob& job, GateJobDone done, void* context, uint32_t ticket);
    // Serves the SDO client and reports the transfers that have ended.
    // True while a transfer runs.
    bool Poll();
    // The job's owner has gone: its transfer is aborted at the node at once
    // and its done function is not called.
    void Forget(uint32_t ticket);
    // Ends every running transfer with an abort to its node and reports
    // each to its owner as failure (GATE_FAILURE_SHUTDOWN or _LINK_DOWN).
    void EndAll(GateFailure failure);
    // A transfer runs, or a channel rests: Poll has work within milliseconds.
    bool Running() const;
    uint8_t DeviceNode() const;
    // EndAll has sent an abort to a node.
    bool AbortsSent() const;
    // The outcome of a job that ends with the failure: its error number.
    static GateOutcome Failure(GateFailure failure);

private:
    struct Transfer
    {
        bool running;
        bool forgotten;
        GateAction action;
        uint8_t* buffer; // malloc; kept after the end, see Release
        uint32_t capacity;
        GateJobDone done;
        void* context;
        uint32_t ticket;
        // After the gateway's own abort, the node's answer to the frame
        // before may still be on its way; a new transfer started before it
        // came would take it for its own. The channel rests until then.
        uint64_t restUntilMs;
        uint16_t timeoutMs;
    };
    enum
    {
        Channels = 16
    };

    static uint64_t NowMs();
    bool UsesSdoClient(uint8_t node) const;
    void StartTransfer(const GateJob& job, GateJobDone done, void* context, uint32_t ticket);
    void RunRequest(const GateJob& job, GateJobDone done, void* context, uint32_t ticket);
    void Finish(uint8_t node, uint32_t status);
    void Report(Transfer& transfer, const GateOutcome& outcome);

    SerialProtocol& link;
    uint8_t deviceNode;
    Transfer transfers[Channels];
    bool abortsSent;

    GateEngine(const GateEngine&);
    GateEngine& operator=(const GateEngine&);
};

#endif
