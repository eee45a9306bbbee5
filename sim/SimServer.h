// SPDX-License-Identifier: Apache-2.0
// Serves the simulated device on a pseudo-terminal: frames packets in both
// directions, paces bytes at the configured bit rate, holds the device's
// bytes back as a USB serial bridge does, injects link faults, notices
// programs opening and closing the port, and writes the traces.
#ifndef VORA_SIM_SIMSERVER_H
#define VORA_SIM_SIMSERVER_H

#include "sim/SimDevice.h"
#include "sim/SimFrame.h"
#include "sim/SimScenario.h"
#include "sim/SimTrace.h"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

struct SimLinkFault
{
    enum Kind
    {
        NOISE, // bytes before the frame
        CRC,   // the frame's CRC damaged
        DROP,  // one byte of the frame left out
        CUT    // only the first half of the frame sent
    };
    Kind kind = NOISE;
    uint32_t at = 0;    // the device's K-th packet of a connection (1-based), or
    uint32_t every = 0; // every K-th packet
    std::vector<uint8_t> bytes;
};

struct SimLinkConfig
{
    uint32_t bitrate = 0;  // 0: bytes go out as fast as the port takes them
    bool portRate = false; // pace at the rate the program set on the port
    uint32_t turnaroundUs = 0;
    uint32_t hangupAfter = 0;  // close the port after this many packets from the host
    uint32_t usbLatencyMs = 0; // a USB serial bridge's latency timer; 0: no bridge
    // Leave an exclusive mode that a program did not clear in place, as a
    // serial bridge's driver that holds the line open does.
    bool keepExclusive = false;
    std::vector<SimLinkFault> faults;
};

// One "link ..." scenario line.
bool SimLink_ApplyLine(SimLinkConfig* config, const SimWords& words, std::string* error);

class SimServer
{
public:
    SimServer(SimDevice* device, SimTrace* trace, const SimLinkConfig& link);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Opens the pseudo-terminal; *slavePath gets the port name.
    bool Open(std::string* slavePath, std::string* error);
    // Serves until *stop is set (by a signal) or the link hangs up on purpose.
    void Run(volatile sig_atomic_t* stop);

    // Nanoseconds of the monotonic clock since Open.
    uint64_t NowNs() const;

private:
    struct Timed
    {
        uint8_t byte;
        uint64_t dueNs;
    };

    static void SendThunk(void* ctx, const uint8_t* data, size_t length, bool raw);
    static void CanThunk(void* ctx, uint32_t id, const uint8_t* data, size_t length);
    static void HangUpThunk(void* ctx);
    // The port is closed once what is due has gone out; the simulator exits.
    void HangUp();
    void Send(const uint8_t* data, size_t length, bool raw);
    void Queue(const uint8_t* data, size_t length);
    void Deliver(uint8_t byte, uint64_t wireNs);
    uint64_t ByteNs() const;
    void OnConnect();
    void OnDisconnect();
    void ReadWatch();
    // Appends the opens (true) and closes (false) of the port that inotify
    // has to report.
    void TakeWatchEvents(std::vector<bool>* opens);
    void ReadMaster(uint64_t nowNs);
    void FeedDue(uint64_t nowNs);
    void WriteDue(uint64_t nowNs);
    void LingerUntilRead();
    double Seconds() const;

    SimDevice* device;
    SimTrace* trace;
    SimLinkConfig link;
    SimFrameReceiver receiver;
    int master;
    int slave;
    int watch;
    int clients;
    bool hungUp;
    uint64_t startNs;
    uint64_t lastInNs;
    uint64_t lastOutNs;
    uint32_t sentPackets;
    uint32_t receivedPackets;
    // The bridge's batch: when its first byte came off the wire, and how many
    // bytes it holds (0: none collected).
    uint64_t batchStartNs;
    size_t batchBytes;
    std::deque<Timed> input;
    std::deque<Timed> output;
    // What came in as one program left and another came: the new one's.
    std::deque<Timed> carried;
    std::string path;
};

#endif
