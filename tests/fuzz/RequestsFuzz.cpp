// SPDX-License-Identifier: Apache-2.0
// The request operations against a scripted device that answers each
// request with bytes chosen by the input. After those bytes the device
// always sends filler that brings any receiver state back to hunting, then a
// well-formed answer of the request's type, so every operation ends at once
// instead of waiting out its time-out; whatever the chosen bytes hold comes
// first (other types, short or long answers, node errors, notifications,
// SDO frames, broken frames), and an answer left over is taken by the next
// request, as a late answer is.
//
// Input: steps of an operation byte, its operands, then the answer: a
// length and that many bytes (an odd operation byte frames them with a good
// CRC, an even one sends them as they stand).
#include "FuzzBytes.h"
#include "FuzzLink.h"
#include "SdoSettings.h"

#include <stdlib.h>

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

const unsigned long kResults[] = {SP_RESULT_OK,         SP_RESULT_TOO_MUCH_DATA,
                                  SP_RESULT_NODE_ERROR, SP_RESULT_NOT_SENT,
                                  SP_RESULT_TIMEOUT,    SP_RESULT_WRONG_RESPONSE};

// Largest read capacity and write length asked for; writes above 31 bytes
// must be refused without a request.
const uint8_t kMaxCapacity = 48;
const uint8_t kMaxWrite = 40;
const uint8_t kMaxSteps = 24;
// Enough zero bytes to end any frame the chosen bytes began (start byte,
// length, 35 payload bytes, CRC) and return the receiver to hunting.
const size_t kFiller = 40;

void CheckResult(unsigned long result)
{
    for (unsigned long known : kResults)
    {
        if (result == known)
            return;
    }
    abort();
}

// A good answer of the request's type: node error 0, no data.
std::vector<uint8_t> Answer(uint8_t type, bool remote)
{
    std::vector<uint8_t> payload(remote ? 7 : 6, 0);
    payload[0] = type;
    return payload;
}

void ScriptAnswer(FuzzBytes& in, bool framed, uint8_t type, bool remote)
{
    std::vector<uint8_t> chosen = in.Bytes(in.U8());
    if (framed)
    {
        chosen.resize(chosen.size() % (PACKET_PAYLOAD_SIZE + 1));
        FuzzLink::PutFrame(chosen);
    }
    else
    {
        FuzzLink::Put(chosen);
    }
    FuzzLink::Put(std::vector<uint8_t>(kFiller, 0));
    FuzzLink::PutFrame(Answer(type, remote));
}

void Read(SerialProtocol* protocol, FuzzBytes& in, bool framed, bool remote)
{
    uint8_t node = in.U8();
    uint16_t index = in.U16();
    uint8_t subIndex = in.U8();
    unsigned long capacity = in.U8() % (kMaxCapacity + 1);
    ScriptAnswer(in, framed, remote ? PACKET_TYPE_READ_REMOTE : PACKET_TYPE_READ_LOCAL, remote);
    std::vector<uint8_t> buffer(capacity);
    unsigned long length = capacity;
    unsigned long result =
        remote ? protocol->ReadRemoteOD(node, index, subIndex, &length, buffer.data())
               : protocol->ReadLocalOD(index, subIndex, &length, buffer.data());
    CheckResult(result);
    if (result == SP_RESULT_OK && length > capacity)
        abort();
}

void Write(SerialProtocol* protocol, FuzzBytes& in, bool framed, bool remote)
{
    uint8_t node = in.U8();
    uint16_t index = in.U16();
    uint8_t subIndex = in.U8();
    std::vector<uint8_t> bytes(in.U8() % (kMaxWrite + 1), 0x5A);
    ScriptAnswer(in, framed, remote ? PACKET_TYPE_WRITE_REMOTE : PACKET_TYPE_WRITE_LOCAL, remote);
    unsigned long result =
        remote ? protocol->WriteRemoteOD(node, index, subIndex, bytes.size(), bytes.data())
               : protocol->WriteLocalOD(index, subIndex, bytes.size(), bytes.data());
    CheckResult(result);
    if (bytes.size() > SP_MAX_WRITE_DATA && result != SP_RESULT_TOO_MUCH_DATA)
        abort();
}

void Helper(SerialProtocol* protocol, FuzzBytes& in, bool framed, uint8_t operation)
{
    uint8_t objection = in.U8();
    bool read = operation == OP_WAKE_UP;
    ScriptAnswer(in, framed, read ? PACKET_TYPE_READ_LOCAL : PACKET_TYPE_WRITE_LOCAL, false);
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
    std::vector<uint8_t> chosen = in.Bytes(in.U8());
    unsigned long result = operation == OP_CLIENT_READ
                               ? FuzzLink::StartClientRead(protocol, node, index, subIndex, size)
                               : FuzzLink::StartClientWrite(protocol, node, index, subIndex, size);
    if (result != SP_RESULT_OK && result != SP_RESULT_TOO_MUCH_DATA)
        abort();
    if (framed)
    {
        chosen.resize(chosen.size() % (PACKET_PAYLOAD_SIZE + 1));
        FuzzLink::PutFrame(chosen);
    }
    else
    {
        FuzzLink::Put(chosen);
    }
    FuzzLink::Pump(protocol, framed || !chosen.empty());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!FuzzLink::Open())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    sdo_application::Configure(ReadSdoSettings(in));
    SerialProtocol* protocol = FuzzLink::Begin();
    for (uint8_t step = 0; step < kMaxSteps && !in.Empty(); ++step)
    {
        uint8_t code = in.U8();
        bool framed = code & 0x80;
        uint8_t operation = static_cast<uint8_t>((code & 0x7F) % OP_COUNT);
        switch (operation)
        {
            case OP_READ_LOCAL: Read(protocol, in, framed, false); break;
            case OP_READ_REMOTE: Read(protocol, in, framed, true); break;
            case OP_WRITE_LOCAL: Write(protocol, in, framed, false); break;
            case OP_WRITE_REMOTE: Write(protocol, in, framed, true); break;
            case OP_CLIENT_READ:
            case OP_CLIENT_WRITE: Client(protocol, in, framed, operation); break;
            default: Helper(protocol, in, framed, operation); break;
        }
        FuzzLink::DrainHost();
    }
    FuzzLink::End(protocol);
    return 0;
}
