// SPDX-License-Identifier: Apache-2.0
#include "gate/GateServer.h"

#include "common/SerialProtocol.h"
#include "gate/GateListener.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace
{
// While a transfer runs, its next frame is due within milliseconds (the
// SDO client paces and times out by a millisecond clock); otherwise the
// loop wakes for its descriptors and for a stop flag now and then.
const int BusyWaitMs = 1;
const int IdleWaitMs = 1000;
// Bytes of the link taken in one turn before the clients get theirs: a
// flood of notifications cannot starve them.
const int LinkBytesPerTurn = 8192;
// Requests served in one turn before the loop looks at the descriptors
// again; requests that need no link cost almost nothing, so many may go.
const int StepsPerTurn = 256;
// Connections taken from one listener in one turn: a crowd at the door is
// let in quickly, without keeping the clients inside waiting.
const int AcceptsPerTurn = 64;
// How long the answers of a stopping gateway may take to leave.
const int FinalFlushMs = 1000;

const char TooManyClients[] = "ERROR:102 #Too many clients: the gateway serves %u at once\r\n";

int64_t NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t thousand = 1000;
    const int64_t million = 1000000;
    return static_cast<int64_t>(now.tv_sec) * thousand + now.tv_nsec / million;
}
} // namespace

GateServer::GateServer(SerialProtocol& protocol, GateEngine& jobs, uint32_t most)
    : link(protocol), engine(jobs), maxClients(most), listeners(), peers(), fds(), firstListener(0),
      inputEntry(), outputEntry(), nextTurn(0), nextTicket(1), nextId(1), soleClient(false)
{
}

GateServer::~GateServer()
{
    for (Peer& peer : peers)
    {
        Drop(peer);
    }
    for (int listener : listeners)
    {
        close(listener);
    }
}

void GateServer::AddListener(int listener)
{
    listeners.push_back(listener);
}

void GateServer::AddSoleClient(int in, int out)
{
    Peer peer = {new GateClient(in, out, nextId++), new GateSession(), 0, false, false, GateJob()};
    peers.push_back(peer);
    soleClient = true;
}

void GateServer::AcceptAll(int listener)
{
    for (int taken = 0; taken < AcceptsPerTurn && Accept(listener); ++taken)
    {
    }
}

bool GateServer::Accept(int listener)
{
    const int descriptor = GateAccept(listener);
    if (descriptor < 0)
    {
        return false;
    }
    size_t served = 0;
    for (const Peer& peer : peers)
    {
        served += peer.gone ? 0 : 1;
    }
    if (served >= maxClients)
    {
        // One try: a refused client that does not read gets no more.
        char line[sizeof TooManyClients + 16];
        const int length = snprintf(line, sizeof line, TooManyClients, maxClients);
        if (write(descriptor, line, static_cast<size_t>(length)) < 0)
        {
            // Nothing more to tell it.
        }
        close(descriptor);
        return true;
    }
    Peer peer = {new GateClient(descriptor, descriptor, nextId++),
                 new GateSession(),
                 0,
                 false,
                 false,
                 GateJob()};
    peers.push_back(peer);
    return true;
}

void GateServer::DrainLink()
{
    for (int taken = 0; taken < LinkBytesPerTurn && link.ProcessWaiting(); ++taken)
    {
    }
}

void GateServer::JobDone(void* context, uint32_t ticket, const GateOutcome& outcome)
{
    GateServer* self = static_cast<GateServer*>(context);
    for (Peer& peer : self->peers)
    {
        if (!peer.gone && peer.ticket == ticket)
        {
            std::string answer;
            peer.session->Answer(outcome, &answer);
            peer.client->Queue(answer);
            peer.client->busy = false;
            peer.ticket = 0;
            return;
        }
    }
}

void GateServer::StartJob(Peer& peer, const GateJob& job)
{
    peer.held = false;
    peer.ticket = nextTicket++;
    if (nextTicket == 0)
    {
        nextTicket = 1;
    }
    peer.client->busy = true;
    engine.Start(job, &GateServer::JobDone, this, peer.ticket);
}

bool GateServer::ServeOne(Peer& peer)
{
    if (peer.gone || peer.client->busy)
    {
        return false;
    }
    GateClient& client = *peer.client;
    if (peer.held)
    {
        if (!engine.CanStart(peer.job.node))
        {
            return false;
        }
        StartJob(peer, peer.job);
        return true;
    }
    if (!client.HasLine() || client.OutputFull())
    {
        return false;
    }
    const GateLine line = client.TakeLine();
    std::string answer;
    if (line.tooLong)
    {
        peer.session->RefuseTooLong(line.text, &answer);
        client.Queue(answer);
        return true;
    }
    GateJob job;
    switch (peer.session->Take(line.text, &answer, &job))
    {
        case GateSession::STEP_NOTHING: break;
        case GateSession::STEP_ANSWER: client.Queue(answer); break;
        case GateSession::STEP_JOB:
            if (engine.CanStart(job.node))
            {
                StartJob(peer, job);
            }
            else
            {
                peer.held = true;
                peer.job = job;
            }
            break;
    }
    return true;
}

bool GateServer::WorkWaiting() const
{
    for (const Peer& peer : peers)
    {
        if (peer.gone || peer.client->busy)
        {
            continue;
        }
        if (peer.held ? engine.CanStart(peer.job.node)
                      : peer.client->HasLine() && !peer.client->OutputFull())
        {
            return true;
        }
    }
    return false;
}

void GateServer::Serve()
{
    for (int steps = 0; steps < StepsPerTurn && !peers.empty();)
    {
        bool progress = false;
        const size_t count = peers.size();
        for (size_t k = 0; k < count && steps < StepsPerTurn; ++k)
        {
            if (ServeOne(peers[(nextTurn + k) % count]))
            {
                progress = true;
                ++steps;
            }
        }
        nextTurn = (nextTurn + 1) % count;
        if (!progress || link.ConnectionLost())
        {
            return;
        }
    }
}

void GateServer::Drop(Peer& peer)
{
    if (peer.client == nullptr)
    {
        return;
    }
    if (peer.ticket != 0)
    {
        engine.Forget(peer.ticket);
        peer.ticket = 0;
    }
    delete peer.client;
    delete peer.session;
    peer.client = nullptr;
    peer.session = nullptr;
    peer.gone = true;
}

void GateServer::Sweep()
{
    size_t kept = 0;
    for (size_t i = 0; i < peers.size(); ++i)
    {
        Peer& peer = peers[i];
        if (!peer.gone && peer.client->Finished())
        {
            Drop(peer);
        }
        if (!peer.gone)
        {
            peers[kept++] = peer;
        }
    }
    peers.resize(kept);
    if (nextTurn >= kept)
    {
        nextTurn = 0;
    }
}

// What waits when the gateway stops or loses the device gets its answer:
// the requests that need the link their error, the others as always.
void GateServer::AnswerAll(GateFailure failure)
{
    engine.EndAll(failure);
    const GateOutcome refused = GateEngine::Failure(failure);
    for (Peer& peer : peers)
    {
        if (peer.gone)
        {
            continue;
        }
        std::string answer;
        if (peer.held)
        {
            peer.held = false;
            peer.session->Answer(refused, &answer);
            peer.client->Queue(answer);
        }
        while (peer.client->HasLine())
        {
            const GateLine line = peer.client->TakeLine();
            GateJob job;
            answer.clear();
            if (line.tooLong)
            {
                peer.session->RefuseTooLong(line.text, &answer);
            }
            else if (peer.session->Take(line.text, &answer, &job) == GateSession::STEP_JOB)
            {
                peer.session->Answer(refused, &answer);
            }
            peer.client->Queue(answer);
        }
    }
}

void GateServer::FlushAll(int waitMs)
{
    const int64_t deadline = NowMs() + waitMs;
    std::vector<pollfd> waiting;
    for (;;)
    {
        waiting.clear();
        for (Peer& peer : peers)
        {
            if (!peer.gone && peer.client->WantsOutput() && peer.client->Flush() &&
                peer.client->WantsOutput())
            {
                waiting.push_back(pollfd{peer.client->OutputDescriptor(), POLLOUT, 0});
            }
        }
        const int64_t left = deadline - NowMs();
        if (waiting.empty() || left <= 0)
        {
            return;
        }
        poll(waiting.data(), waiting.size(), static_cast<int>(left));
    }
}

// The descriptors of this turn: the port, the listeners, and per client its
// input (also to see it go) and, when answers wait, its output.
void GateServer::Gather()
{
    fds.clear();
    const int port = link.GetDescriptor();
    if (port >= 0)
    {
        fds.push_back(pollfd{port, POLLIN, 0});
    }
    firstListener = fds.size();
    for (int listener : listeners)
    {
        fds.push_back(pollfd{listener, POLLIN, 0});
    }
    inputEntry.assign(peers.size(), -1);
    outputEntry.assign(peers.size(), -1);
    for (size_t i = 0; i < peers.size(); ++i)
    {
        GateClient& client = *peers[i].client;
        const bool shared = client.InputDescriptor() == client.OutputDescriptor();
        if (client.WantsInput() || shared)
        {
            inputEntry[i] = static_cast<int>(fds.size());
            fds.push_back(pollfd{client.InputDescriptor(),
                                 static_cast<short>(client.WantsInput() ? POLLIN : 0), 0});
        }
        if (client.WantsOutput())
        {
            if (shared)
            {
                fds[static_cast<size_t>(inputEntry[i])].events |= POLLOUT;
                outputEntry[i] = inputEntry[i];
            }
            else
            {
                outputEntry[i] = static_cast<int>(fds.size());
                fds.push_back(pollfd{client.OutputDescriptor(), POLLOUT, 0});
            }
        }
    }
}

// What the poll saw on the clients: requests to read, clients gone.
void GateServer::TakeClientEvents()
{
    for (size_t i = 0; i < peers.size(); ++i)
    {
        Peer& peer = peers[i];
        GateClient& client = *peer.client;
        const bool shared = client.InputDescriptor() == client.OutputDescriptor();
        const short inputEvents =
            inputEntry[i] >= 0 ? fds[static_cast<size_t>(inputEntry[i])].revents : 0;
        // A socket whose peer has closed it (not only its sending half) has
        // gone: what it asked for is of use to nobody.
        if (shared && (inputEvents & (POLLHUP | POLLERR)))
        {
            Drop(peer);
            continue;
        }
        if ((inputEvents & (POLLIN | POLLHUP | POLLERR)) && client.WantsInput())
        {
            client.ReadInput();
        }
        const short outputEvents =
            outputEntry[i] >= 0 ? fds[static_cast<size_t>(outputEntry[i])].revents : 0;
        if ((outputEvents & (POLLERR | POLLHUP)) && !shared)
        {
            Drop(peer);
        }
    }
}

GateServer::End GateServer::Run(int (*stopRequested)())
{
    for (;;)
    {
        if (stopRequested() != 0)
        {
            AnswerAll(GATE_FAILURE_SHUTDOWN);
            FlushAll(FinalFlushMs);
            return END_STOPPED;
        }
        if (link.ConnectionLost())
        {
            AnswerAll(GATE_FAILURE_LINK_DOWN);
            FlushAll(FinalFlushMs);
            return END_DEVICE_LOST;
        }
        if (soleClient && peers.empty())
        {
            return END_CLIENT_DONE;
        }

        Gather();
        // Requests that can be served now do not wait for a descriptor.
        const int wait = WorkWaiting() ? 0 : engine.Running() ? BusyWaitMs : IdleWaitMs;
        if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
        {
            fprintf(stderr, "ERROR: Waiting for the port and the clients failed: %s\n",
                    strerror(errno));
            AnswerAll(GATE_FAILURE_SHUTDOWN);
            FlushAll(FinalFlushMs);
            return END_FAILED;
        }

        // The port is asked only when it has something, or when bytes may
        // wait in the link's buffer (taken in with a request's answer), or
        // a transfer runs: an idle turn costs no call on it.
        const bool portReady = link.GetDescriptor() >= 0 && fds[0].revents != 0;
        if (portReady || link.InputBuffered() || engine.Running())
        {
            DrainLink();
        }
        engine.Poll();
        TakeClientEvents();
        for (size_t i = 0; i < listeners.size(); ++i)
        {
            if (fds[firstListener + i].revents & POLLIN)
            {
                AcceptAll(listeners[i]);
            }
        }

        Serve();
        engine.Poll();

        for (Peer& peer : peers)
        {
            if (!peer.gone && peer.client->WantsOutput() && !peer.client->Flush())
            {
                Drop(peer);
            }
        }
        Sweep();
    }
}
