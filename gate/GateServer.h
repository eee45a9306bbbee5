// SPDX-License-Identifier: Apache-2.0
// The gateway's one loop: a single poll over the port, the listeners and
// every client. Each turn drains the link, moves the SDO transfers on,
// accepts, reads, serves the waiting requests round robin (one request of
// each client a round; a client's next only after its answer, so it gets
// its answers in its own order), and writes what the clients take. Nothing
// waits on one client: all client descriptors are non-blocking, and a
// client whose answers pile up is not read until they are out.
#ifndef VORA_GATE_GATESERVER_H
#define VORA_GATE_GATESERVER_H

#include "gate/GateClient.h"
#include "gate/GateEngine.h"
#include "gate/GateSession.h"

#include <poll.h>
#include <stdint.h>

#include <vector>

class SerialProtocol;

class GateServer
{
public:
    // The run ended because...
    enum End
    {
        END_STOPPED,     // stopRequested said so (a signal)
        END_CLIENT_DONE, // the one standard-input client has finished
        END_DEVICE_LOST, // the port went away
        END_FAILED       // the poll itself failed (said on standard error)
    };

    GateServer(SerialProtocol& link, GateEngine& engine, uint32_t maxClients);
    ~GateServer();

    void AddListener(int listener);
    // Serves one client on these descriptors; the run ends when it is done.
    void AddSoleClient(int in, int out);
    // Runs until stopRequested says so (not 0: a signal came), the sole
    // client is done or the device is lost; every waiting request has had
    // its answer then.
    End Run(int (*stopRequested)());

private:
    struct Peer
    {
        GateClient* client;
        GateSession* session;
        uint32_t ticket; // of its job on the way, 0 when none
        bool gone;
        // A job whose SDO channel is busy with another client's transfer
        // waits here; the client's later lines wait behind it.
        bool held;
        GateJob job;
    };

    void Gather();
    void TakeClientEvents();
    void AcceptAll(int listener);
    bool Accept(int listener);
    void Serve();
    bool WorkWaiting() const;
    bool ServeOne(Peer& peer);
    void StartJob(Peer& peer, const GateJob& job);
    static void JobDone(void* context, uint32_t ticket, const GateOutcome& outcome);
    void Drop(Peer& peer);
    void Sweep();
    void AnswerAll(GateFailure failure);
    void FlushAll(int waitMs);
    void DrainLink();

    SerialProtocol& link;
    GateEngine& engine;
    uint32_t maxClients;
    std::vector<int> listeners;
    std::vector<Peer> peers;
    // The poll of one turn: its entries, where the listeners begin, and per
    // peer its input and output entry (-1: none this turn).
    std::vector<pollfd> fds;
    size_t firstListener;
    std::vector<int> inputEntry;
    std::vector<int> outputEntry;
    size_t nextTurn;
    uint32_t nextTicket;
    uint32_t nextId;
    bool soleClient;

    GateServer(const GateServer&);
    GateServer& operator=(const GateServer&);
};

#endif
