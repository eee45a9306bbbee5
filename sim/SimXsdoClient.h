// SPDX-License-Identifier: Apache-2.0
// The simulated device's own SDO client: scripted requests to the host's
// extended SDO server.
//
// Each transfer of the script becomes 'F' packets (device to host: 'F',
// channel, the 8 bytes of an SDO request frame; 10 bytes) and is driven by
// the host's 'G' answers ('G', channel, final flag, the 8 bytes of the
// response frame; 11 bytes). Transfers run one after the other, in script
// order; each waits for its start time (milliseconds after Start) and for
// the end of the one before it.
//
//   upload       0x40 initiate; an expedited answer (0x42..0x4F) ends it, a
//                segmented one (0x40/0x41) is followed by segment requests
//                0x60/0x70 until the segment with bit 0 set
//   download     up to 4 bytes expedited (0x23|n<<2, answered 0x60); more, or
//                when forced, segmented: 0x21 with the size, then segments
//                000tnnnc answered 001t0000
//   raw          one frame as given (for instance 0xA0 or 0xE0, which the
//                host's server refuses with abort 0x05040001); the first
//                answer ends it
//
// A transfer ends with one result: ok (with the data of an upload), aborted
// by the host (its abort code), no answer within the answer time-out (500 ms
// unless set; the host's server leaves requests it does not serve
// unanswered), or a protocol error (an answer that does not fit: the client
// then sends abort 0x05040001, or 0x05030000 for a toggle fault, and goes on
// with the next transfer). Every answer is recorded, also those that come
// while no transfer waits; an answer whose final flag is not what the frame
// calls for (1 exactly for an abort or a frame with bit 0 set) or whose
// channel is not the request's is noted in the report.
//
// Scenario keys ("xsdo." prefix; <mux> is <index>,<sub-index>; numbers
// decimal or 0x-hex; bytes as hex pairs, spaces allowed):
//   xsdo.upload = <at-ms> <channel> <mux>
//   xsdo.download = <at-ms> <channel> <mux> <bytes>
//   xsdo.download-segmented = <at-ms> <channel> <mux> <bytes>
//   xsdo.raw = <at-ms> <channel> <8 bytes>
//   xsdo.answer-timeout-ms = <ms>
#ifndef VORA_SIM_SIMXSDOCLIENT_H
#define VORA_SIM_SIMXSDOCLIENT_H

#include <stdint.h>

#include <string>
#include <vector>

enum SimXsdoKind
{
    SIM_XSDO_UPLOAD,
    SIM_XSDO_DOWNLOAD,
    SIM_XSDO_RAW
};

struct SimXsdoTransfer
{
    SimXsdoKind kind = SIM_XSDO_UPLOAD;
    uint32_t atMs = 0; // start, ms after Start()
    uint8_t channel = 0;
    uint16_t index = 0;
    uint8_t subIndex = 0;
    std::vector<uint8_t> data; // download data, or the raw frame
    bool segmented = false;    // download: segmented also for up to 4 bytes
};

struct SimXsdoConfig
{
    std::vector<SimXsdoTransfer> transfers;
    uint32_t answerTimeoutMs = 500;
};

enum SimXsdoStatus
{
    SIM_XSDO_PENDING,
    SIM_XSDO_OK,
    SIM_XSDO_ABORTED,
    SIM_XSDO_NO_ANSWER,
    SIM_XSDO_PROTOCOL_ERROR
};

struct SimXsdoResult
{
    SimXsdoStatus status = SIM_XSDO_PENDING;
    uint32_t abortCode = 0;    // the host's abort code, or the one the client sent
    std::vector<uint8_t> data; // upload: the bytes received; raw: the answer frame
    std::string note;          // protocol error or answer faults, empty if none
};

struct SimXsdoAnswer
{
    uint8_t channel;
    uint8_t finalFlag;
    uint8_t frame[8];
    bool expected; // a transfer was waiting for it
};

enum
{
    SIM_XSDO_REQUEST_SIZE = 10, // 'F' payload
    SIM_XSDO_ANSWER_SIZE = 11   // 'G' payload
};

class SimXsdoClient
{
public:
    explicit SimXsdoClient(const SimXsdoConfig& config);

    // A scenario line whose key starts with "xsdo."; false when the key is
    // unknown or the value bad (the caller reports the line).
    static bool ApplyScenarioKey(SimXsdoConfig* config, const char* key, const char* value);

    // (Re)starts the script from its first transfer; start times count from
    // nowMs. Without a call, the first NextRequest starts it.
    void Start(uint64_t nowMs);
    // The next 'F' payload to send, when one is due (payload: room for
    // SIM_XSDO_REQUEST_SIZE bytes). Also ends a transfer whose answer is overdue.
    bool NextRequest(uint64_t nowMs, uint8_t* payload, uint8_t* length);
    // One 'G' payload from the host.
    void HandleAnswer(const uint8_t* payload, uint8_t length);

    bool Done() const; // every transfer has its result
    const std::vector<SimXsdoResult>& Results() const;
    const std::vector<SimXsdoAnswer>& Answers() const;
    // One line per transfer and per answer, in the order they happened.
    std::string Report() const;

private:
    enum Phase
    {
        PHASE_WAITING, // for the start time of the current transfer, or none is left
        PHASE_SEND,    // frame_ is ready to go
        PHASE_AWAIT    // an answer is due
    };

    void BeginTransfer();
    void Finish(SimXsdoStatus status, uint32_t abortCode, const std::string& note);
    void SendAbort(uint32_t code, const std::string& note);
    void Prepare(uint8_t command, const uint8_t* data, size_t count, bool withMultiplexer);
    void PrepareSegment();
    void HandleUpload(const uint8_t* frame);
    void HandleDownload(const uint8_t* frame);
    void Log(const std::string& line);
    std::string Describe(const SimXsdoTransfer& transfer) const;

    SimXsdoConfig config_;
    bool started_ = false;
    uint64_t startMs_ = 0;
    size_t current_ = 0;
    Phase phase_ = PHASE_WAITING;
    uint8_t frame_[8] = {};
    bool abortPending_ = false; // an abort of an ended transfer still to send
    uint8_t abortChannel_ = 0;
    uint8_t abortFrame_[8] = {};
    uint64_t deadlineMs_ = 0;
    // State of the running transfer.
    bool segmentedPhase_ = false; // past the initiate exchange
    uint8_t toggle_ = 0;
    size_t offset_ = 0;
    bool lastSegment_ = false;
    bool sizeKnown_ = false;
    uint32_t size_ = 0;

    std::vector<SimXsdoResult> results_;
    std::vector<SimXsdoAnswer> answers_;
    std::vector<std::string> log_;
};

#endif
