// SPDX-License-Identifier: Apache-2.0
// The request operations against a scripted device that answers each
// request once it has read it, with bytes chosen by the input. After those
// bytes the device always sends filler that brings any receiver state back
// to hunting, then a well-formed answer of the request's type that repeats
// its address, so every operation ends at once instead of waiting out its
// time-out; whatever the chosen bytes hold comes first (other types, short
// or long answers, node errors, odd addresses, notifications, SDO frames,
// broken frames). When the chosen bytes come is part of the input too: after
// the request, before it (a late answer of an earlier request that waits on
// the line when the request goes out), or held back until the next request
// has been read (an answer that comes after its request's time-out). An
// answer left over is taken by the next request or its drain, as on a line.
//
// Input: steps of an operation byte, its operands, then the answer: a
// length and that many bytes. Operation byte: bit 7 frames the chosen bytes
// with a good CRC (else they go as they stand), bits 5 and 6 say when they
// come (Timing), bits 0 to 4 the operation.
#include "FuzzBytes.h"
#include "FuzzLink.h"
#include "SdoSettings.h"

#include <stdlib.h>

#include <mutex>

namespace
{
enum Operation
{
    OP_READ_LOCAL,
    OP_WRITE_LOCAL,
    OP_READ_REMOTE,
    OP_WRITE_REMOTE,
    OP_RESET,
    OP_RESET_COMMUNICATION,
    OP_SLEEP_OBJECTION,
    OP_WAKE_UP,
    OP_CLIENT_READ,
    OP_CLIENT_WRITE,
    OP_COUNT
};

// When the chosen bytes of a step come.
enum Timing
{
    TIMING_AFTER,        // once the device has read the request
    TIMING_BEFORE,       // on the line before the request is sent
    TIMING_NEXT_REQUEST, // once the device has read the next request, ahead of its answer
    TIMING_AFTER_NO_ECHO // after it, and the good answer does not repeat the address
};

const unsigned long kResults[] = {SP_RESULT_OK,         SP_RESULT_TOO_MUCH_DATA,
                                  SP_RESULT_NODE_ERROR, SP_RESULT_NOT_SENT,
                                  SP_RESULT_TIMEOUT,    SP_RESULT_WRONG_RESPONSE};

// Largest read capacity and write length asked for; writes above 31 bytes
// must be refused without a request.
const uint8_t kMaxCapacity = 48;
const uint8_t kMaxWrite = 40;
// Steps per input. A good answer the protocol cannot take (the zeros of a
// device that does not echo, on a connection that learnt the echo, equal
// an earlier request's address) costs the shortest request time-out, up to
// 1.5 s with the port's read time-out: 12 such steps stay well inside the
// fuzzer's limit of 25 s an input (scripts/fuzz).
const uint8_t kMaxSteps = 12;
const uint8_t kShortestTimeoutSeconds = 1;
// Enough zero bytes to end any frame the chosen bytes began (start byte,
// length, 35 payload bytes, CRC) and return the receiver to hunting.
const size_t kFiller = 40;
// Request heads: type and address ('U'/'S': the node first).
const size_t kLocalHead = 4;
const size_t kRemoteHead = 5;
const size_t kNodeErrorSize = 2;

void CheckResult(unsigned long result)
{
    for (unsigned long known : kResults)
    {
        if (result == known)
            return;
    }
    abort();
}

// What the device does with the next request it reads, and the bytes it
// holds back for the one after. Shared with the device thread.
struct Script
{
    std::mutex mutex;
    bool armed = false; // `chosen` and `timing` belong to the next request
    std::vector<uint8_t> chosen;
    Timing timing = TIMING_AFTER;
    std::vector<uint8_t> held;
};
Script gScript;

bool IsRequest(uint8_t type)
{
    return type == PACKET_TYPE_READ_LOCAL || type == PACKET_TYPE_WRITE_LOCAL ||
           type == PACKET_TYPE_READ_REMOTE || type == PACKET_TYPE_WRITE_REMOTE;
}

// A good answer to the request: its head (or zeros after the type), node
// error 0, no data.
std::vector<uint8_t> GoodAnswer(const uint8_t* request, size_t length, bool echo)
{
    const bool remote =
        request[0] == PACKET_TYPE_READ_REMOTE || request[0] == PACKET_TYPE_WRITE_REMOTE;
    const size_t head = remote ? kRemoteHead : kLocalHead;
    std::vector<uint8_t> answer(head + kNodeErrorSize, 0);
    answer[0] = request[0];
    for (size_t i = 1; echo && i < head && i < length; ++i)
        answer[i] = request[i];
    return answer;
}

// The device thread: every request gets its answer, after the bytes the
// script holds for it.
void OnHostFrame(void*, const uint8_t* payload, size_t length)
{
    if (length == 0 || !IsRequest(payload[0]))
        return;
    std::lock_guard<std::mutex> hold(gScript.mutex);
    FuzzLink::Put(gScript.held);
    gScript.held.clear();
    bool echo = true;
    if (gScript.armed)
    {
        gScript.armed = false;
        echo = gScript.timing != TIMING_AFTER_NO_ECHO;
        if (gScript.timing == TIMING_NEXT_REQUEST)
            gScript.held.swap(gScript.chosen);
        else if (gScript.timing != TIMING_BEFORE)
            FuzzLink::Put(gScript.chosen);
    }
    FuzzLink::Put(std::vector<uint8_t>(kFiller, 0));
    FuzzLink::PutFrame(GoodAnswer(payload, length, echo));
}

std::vector<uint8_t> Chosen(FuzzBytes& in, bool framed)
{
    std::vector<uint8_t> chosen = in.Bytes(in.U8());
    if (!framed)
        return chosen;
    chosen.resize(chosen.size() % (PACKET_PAYLOAD_SIZE + 1));
    return FuzzLink::Frame(chosen);
}

// Arms the device for the step's request; bytes that come before it go on
// the line now.
void ScriptAnswer(FuzzBytes& in, bool framed, Timing timing)
{
    std::vector<uint8_t> chosen = Chosen(in, framed);
    if (timing == TIMING_BEFORE)
        FuzzLink::Put(chosen);
    std::lock_guard<std::mutex> hold(gScript.mutex);
    gScript.armed = true;
    gScript.timing = timing;
    gScript.chosen.swap(chosen);
}

void Read(SerialProtocol* protocol, FuzzBytes& in, bool framed, Timing timing, bool remote)
{
    uint8_t node = in.U8();
    uint16_t index = in.U16();
    uint8_t subIndex = in.U8();
    unsigned long capacity = in.U8() % (kMaxCapacity + 1);
    ScriptAnswer(in, framed, timing);
    std::vector<uint8_t> buffer(capacity);
    unsigned long length = capacity;
    unsigned long result =
        remote ? protocol->ReadRemoteOD(node, index, subIndex, &length, buffer.data())
               : protocol->ReadLocalOD(index, subIndex, &length, buffer.data());
    CheckResult(result);
    if (result == SP_RESULT_OK && length > capacity)
        abort();
}

void Write(SerialProtocol* protocol, FuzzBytes& in, bool framed, Timing timing, bool remote)
{
    uint8_t node = in.U8();
    uint16_t index = in.U16();
    uint8_t subIndex = in.U8();
    std::vector<uint8_t> bytes(in.U8() % (kMaxWrite + 1), 0x5A);
    ScriptAnswer(in, framed, timing);
    unsigned long result =
        remote ? protocol->WriteRemoteOD(node, index, subIndex, bytes.size(), bytes.data())
               : protocol->WriteLocalOD(index, subIndex, bytes.size(), bytes.data());
    CheckResult(result);
    if (bytes.size() > SP_MAX_WRITE_DATA && result != SP_RESULT_TOO_MUCH_DATA)
        abort();
}

void Helper(SerialProtocol* protocol, FuzzBytes& in, bool framed, Timing timing, uint8_t operation)
{
    uint8_t objection = in.U8();
    ScriptAnswer(in, framed, timing);
    switch (operation)
    {
        case OP_RESET: CheckResult(protocol->Reset()); break;
        case OP_RESET_COMMUNICATION: CheckResult(protocol->ResetCommunicationLayer()); break;
        case OP_SLEEP_OBJECTION: CheckResult(protocol->SetSleepObjection(objection)); break;
        default: protocol->WakeUp(); break;
    }
}

// Starts a client transfer; its frames are answered by the steps after it
// ('V' packets in the chosen bytes) and driven by every Process call.
void Client(SerialProtocol* protocol, FuzzBytes& in, bool framed, uint8_t operation)
{
    uint8_t node = in.U8() % (SDOCLNT_CHANNELS + 2);
    uint16_t index = in.U16();
    uint8_t subIndex = in.U8();
    uint16_t size = in.U8() % (kMaxCapacity + 1);
    std::vector<uint8_t> chosen = Chosen(in, framed);
    unsigned long result = operation == OP_CLIENT_READ
                               ? FuzzLink::StartClientRead(protocol, node, index, subIndex, size)
                               : FuzzLink::StartClientWrite(protocol, node, index, subIndex, size);
    if (result != SP_RESULT_OK && result != SP_RESULT_TOO_MUCH_DATA)
        abort();
    FuzzLink::Put(chosen);
    FuzzLink::Pump(protocol, !chosen.empty());
}

// A step's bytes that wait for a request that never comes arrive while
// nothing waits for them; a script no request took dies with its input.
void EndScript()
{
    std::lock_guard<std::mutex> hold(gScript.mutex);
    FuzzLink::Put(gScript.held);
    gScript.held.clear();
    gScript.armed = false;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!FuzzLink::Open() || !FuzzLink::StartDevice(OnHostFrame, nullptr))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    sdo_application::Configure(ReadSdoSettings(in));
    SerialProtocol* protocol = FuzzLink::Begin();
    protocol->SetCommandTimeout(kShortestTimeoutSeconds);
    for (uint8_t step = 0; step < kMaxSteps && !in.Empty(); ++step)
    {
        uint8_t code = in.U8();
        bool framed = code & 0x80;
        Timing timing = static_cast<Timing>((code >> 5) & 0x03);
        uint8_t operation = static_cast<uint8_t>((code & 0x1F) % OP_COUNT);
        switch (operation)
        {
            case OP_READ_LOCAL: Read(protocol, in, framed, timing, false); break;
            case OP_READ_REMOTE: Read(protocol, in, framed, timing, true); break;
            case OP_WRITE_LOCAL: Write(protocol, in, framed, timing, false); break;
            case OP_WRITE_REMOTE: Write(protocol, in, framed, timing, true); break;
            case OP_CLIENT_READ:
            case OP_CLIENT_WRITE: Client(protocol, in, framed, operation); break;
            default: Helper(protocol, in, framed, timing, operation); break;
        }
    }
    EndScript();
    FuzzLink::End(protocol);
    return 0;
}
