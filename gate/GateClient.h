// SPDX-License-Identifier: Apache-2.0
// One client's side of the connection: its request lines as they come off
// the socket (or standard input), and its answers until the socket takes
// them. Never blocks: both descriptors are non-blocking, and the server
// waits for them in its one poll.
//
// Bounds, so that no client can cost the others their service:
// - a line longer than MaxLine is not kept: it is read to its end and
//   handed on as refused (with the sequence it began with);
// - at most MaxWaitingLines wait for their turn, and no more is read while
//   more than OutputHigh bytes of answers wait for a client that does not
//   read them: its requests stay in the socket, nothing is dropped.
#ifndef VORA_GATE_GATECLIENT_H
#define VORA_GATE_GATECLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>

struct GateLine
{
    std::string text; // without the line end; for a refused line, its start
    bool tooLong;
};

class GateClient
{
public:
    // Large enough for a write of a 1 MiB domain in base64 (1,398,104
    // characters) with its command, sequence and address.
    static const size_t MaxLine = 1536 * 1024;
    static const size_t MaxWaitingLines = 16;
    static const size_t OutputHigh = 4 * 1024 * 1024;
    // What a refused line keeps of its start: room for its sequence.
    static const size_t RefusedStart = 64;

    // in and out may be the same descriptor (a socket).
    GateClient(int in, int out, uint32_t id);
    ~GateClient();

    // Takes in what waits on the input. False when the input has ended
    // (the peer closed or failed); the lines read before stay.
    bool ReadInput();
    bool HasLine() const;
    GateLine TakeLine();

    void Queue(const std::string& answer);
    // Writes what the output takes now. False when the peer has gone.
    bool Flush();

    // Whether the server should poll for input, for output.
    bool WantsInput() const;
    bool WantsOutput() const;
    // More answers wait than the client should get ahead of its reading.
    bool OutputFull() const;
    // The input has ended and every answer is out: nothing left to do.
    bool Finished() const;

    int InputDescriptor() const;
    int OutputDescriptor() const;
    uint32_t Id() const;

    // A request of this client is on the link; its next waits until the
    // answer is in, so that it gets its answers in its own order.
    bool busy;
    bool inputEnded;

private:
    void TakeBytes(const char* bytes, size_t count);
    void EndLine();

    int in;
    int out;
    uint32_t id;
    std::string partial;
    bool discarding;
    std::deque<GateLine> lines;
    std::string output;
    size_t outputStart;

    GateClient(const GateClient&);
    GateClient& operator=(const GateClient&);
};

#endif
