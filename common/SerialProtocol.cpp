// SPDX-License-Identifier: Apache-2.0
#include "common/SerialProtocol.h"

#include "common/CRC.h"
#include "common/MonotonicClock.h"
#include "common/SerialPort_Linux.h"
#include "common/SignalExit.h"
#include "common/Timer_Linux.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Time by which the next byte of a started packet is due.
constexpr uint64_t kByteDeadlineUs = 2000000;

// Longest wait of Process() for something to arrive.
constexpr int kProcessWaitMs = 500;

constexpr uint64_t kMicrosecondsPerMillisecond = 1000;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;

// A read that left nothing on the port shows the line empty at that moment.
// A request sent within this time after it has nothing to drain first: an
// answer that came in between is as late as one that comes right after the
// request, which no drain could tell either.
constexpr uint64_t kQuietProofUs = 1000;

// Start bit, 8 data bits, stop bit.
constexpr uint64_t kBitsPerByte = 10;
// The device's time to turn a request into its answer, as a prompt device
// takes it.
constexpr uint64_t kTurnaroundMarginUs = 5000;

// The monotonic clock in microseconds; 0 when it cannot be read.
uint64_t NowUs()
{
    uint64_t now = 0;
    return MonotonicMicroseconds(&now) ? now : 0;
}

// A poll's time-out for the span from now to `until`, at least 1 ms so that
// a wait never spins, and never beyond what poll takes.
int WaitMs(uint64_t now, uint64_t until)
{
    if (until <= now)
    {
        return 1;
    }
    const uint64_t ms =
        (until - now + kMicrosecondsPerMillisecond - 1) / kMicrosecondsPerMillisecond;
    return ms > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(ms);
}

// A read that fails for another reason (an interrupt, say) can fail at once,
// again and again; so can Process() on a lost connection. A short pause keeps
// the polling loops from spinning until their time-out.
constexpr unsigned long kFailedReadPauseMs = 1;

// Errors of a read or write that mean the device has gone: the port of an
// unplugged USB adapter, or a pseudo-terminal whose other side was closed.
const int kLostPortErrors[] = {EIO, ENXIO, ENODEV};

bool IsLostPortError(int error)
{
    for (int lost : kLostPortErrors)
    {
        if (lost == error)
        {
            return true;
        }
    }
    return false;
}

// What poll reports on a port that has gone, each with the reason printed.
// A hung-up terminal reads 0 bytes at once, as a quiet line does after its
// time-out, so only poll tells the two apart.
struct PollLoss
{
    short event;
    const char* reason;
};
const PollLoss kPollLosses[] = {
    {POLLHUP, "hung up"},
    {POLLERR, "port error"},
    {POLLNVAL, "port not open"},
};

// Types the device sends; every other first payload byte drops the packet.
const uint8_t kReceivedTypes[] = {
    PACKET_TYPE_DATA_CHANGE,  PACKET_TYPE_READ_LOCAL,   PACKET_TYPE_WRITE_LOCAL,
    PACKET_TYPE_READ_REMOTE,  PACKET_TYPE_WRITE_REMOTE, PACKET_TYPE_SDO_REQUEST,
    PACKET_TYPE_SDO_RESPONSE,
};

bool IsReceivedType(uint8_t type)
{
    for (uint8_t accepted : kReceivedTypes)
    {
        if (accepted == type)
        {
            return true;
        }
    }
    return false;
}

// Payload layouts. Local requests: type, index (LE), sub-index, data.
// Remote requests: type, node, index (LE), sub-index, data.
// Local responses: type, 3 bytes not examined, node error (LE), data.
// Remote responses: type, 4 bytes not examined, node error (LE), data.
// Data-change notifications: 'D', node, index (LE), sub-index, data.
constexpr unsigned long kLocalRequestHeader = 4;
constexpr unsigned long kRemoteRequestHeader = 5;
constexpr unsigned long kLocalNodeErrorOffset = 4;
constexpr unsigned long kRemoteNodeErrorOffset = 5;
constexpr unsigned long kNodeErrorSize = 2;
constexpr unsigned long kDataChangeHeader = 5;

// Where a response of the given type carries its node error; 0 for a type
// that is no response.
unsigned long NodeErrorOffset(uint8_t type)
{
    switch (type)
    {
        case PACKET_TYPE_READ_LOCAL:
        case PACKET_TYPE_WRITE_LOCAL: return kLocalNodeErrorOffset;
        case PACKET_TYPE_READ_REMOTE:
        case PACKET_TYPE_WRITE_REMOTE: return kRemoteNodeErrorOffset;
        default: return 0;
    }
}

unsigned long PutLocalAddress(_Packet* request, uint8_t type, uint16_t index, uint8_t subIndex)
{
    request->payload[0] = type;
    request->payload[1] = static_cast<uint8_t>(index & 0xFF);
    request->payload[2] = static_cast<uint8_t>(index >> 8);
    request->payload[3] = subIndex;
    return kLocalRequestHeader;
}

unsigned long PutRemoteAddress(_Packet* request, uint8_t type, uint8_t node, uint16_t index,
                               uint8_t subIndex)
{
    request->payload[0] = type;
    request->payload[1] = node;
    request->payload[2] = static_cast<uint8_t>(index & 0xFF);
    request->payload[3] = static_cast<uint8_t>(index >> 8);
    request->payload[4] = subIndex;
    return kRemoteRequestHeader;
}

// Device control entry [0x5F01, sub]: sub 1 takes a reset request, sub 2 the
// sleep objection.
constexpr uint16_t kControlIndex = 0x5F01;
constexpr uint8_t kControlResetSub = 1;
constexpr uint8_t kControlSleepObjectionSub = 2;
constexpr uint8_t kResetDevice = 0x81;
constexpr uint8_t kResetCommunication = 0x82;

// SDO packets: type, channel, the 8 bytes of an SDO frame; the server's
// answer 'G' has a final flag between channel and frame, set for an abort
// and for a frame with bit 0 set (the last upload segment).
constexpr unsigned long kSdoPacketLength = 10;
constexpr unsigned long kSdoAnswerLength = 11;
constexpr unsigned long kSdoFrameOffset = 2;
constexpr unsigned long kSdoAnswerFrameOffset = 3;
constexpr unsigned long kSdoFrameSize = 8;
constexpr uint8_t kSdoAbortCommand = 0x80;
constexpr uint8_t kSdoLastSegmentBit = 0x01;

// How long a request may spend taking in what already waits before it is
// sent: a device that never stops sending must not hold it back.
constexpr uint16_t kDropWaitingLimitMs = 100;

// WakeUp reads the device type, any harmless request would do.
constexpr uint16_t kDeviceTypeIndex = 0x1000;
constexpr unsigned long kDeviceTypeSize = 4;
} // namespace

const SerialProtocol::RxHandler SerialProtocol::rxHandlers[RX_STATE_COUNT] = {
    &SerialProtocol::RxHunting, &SerialProtocol::RxLength,  &SerialProtocol::RxPayload,
    &SerialProtocol::RxCrcLow,  &SerialProtocol::RxCrcHigh,
};

SerialProtocol::SerialProtocol()
    : dataCallback(nullptr), dataCallbackContext(nullptr), responseReady(false),
      awaitingResponse(false), commandTimeout(0), response(), rxPacket(), fd(SERIAL_PORT_NONE),
      rxState(RX_HUNTING), rxRemaining(0), rxCrc(0), rxDeadlineUs(0), rxBuffer(), rxBufferStart(0),
      rxBufferEnd(0), quietSinceUs(0), lineBaud(0), portName(""), connectionLost(false),
      lossReported(false), lossReason(), xsdo(nullptr), sdoClient(nullptr), extendedTimeoutMs(0),
      extendedBlockAllowed(true), timer(nullptr), txBuffer(), serialPort(nullptr), lastNodeError(0),
      errorCounts(), discarded(), diagnosticCallback(nullptr), diagnosticContext(nullptr)
{
    timer = new Timer();
    xsdo = new XSDO();
    serialPort = new SerialPort();
    commandTimeout = SP_DEFAULT_COMMAND_TIMEOUT;
    sdoClient = new SDOCLNT(timer, &SerialProtocol::SdoClientSendCallback, this);
}

SerialProtocol::~SerialProtocol()
{
    Disconnect();
    delete sdoClient;
    delete serialPort;
    delete xsdo;
    delete timer;
}

bool SerialProtocol::Connect(const char* port, unsigned long baud)
{
    // A second Connect replaces the port: the old descriptor is not leaked,
    // and no half packet of the old line is carried over.
    Disconnect();
    rxState = RX_HUNTING;
    connectionLost = false;
    lossReported = false;
    lossReason[0] = '\0';
    portName = port;
    lineBaud = baud;
    echo.Reset();
    discarded = DiscardedAnswers();
    quietSinceUs = 0;
    responseReady = false;
    awaitingResponse = false;
    fd = serialPort->Connect(port, baud);
    return fd != SERIAL_PORT_NONE;
}

void SerialProtocol::Disconnect()
{
    serialPort->Disconnect(fd);
    fd = SERIAL_PORT_NONE;
    // Bytes of a closed port belong to no later connection.
    rxBufferStart = 0;
    rxBufferEnd = 0;
}

bool SerialProtocol::ConnectionLost()
{
    return connectionLost;
}

const char* SerialProtocol::ConnectionLossReason()
{
    return lossReason;
}

bool SerialProtocol::ReportConnectionLoss()
{
    if (connectionLost && !lossReported)
    {
        fprintf(stderr, "ERROR: Lost the connection to %s (%s)\n", portName, lossReason);
        lossReported = true;
    }
    return connectionLost;
}

void SerialProtocol::LoseConnection(const char* reason)
{
    Disconnect();
    connectionLost = true;
    // strerror's text may be overwritten by a later call.
    snprintf(lossReason, sizeof lossReason, "%s", reason);
    rxState = RX_HUNTING;
}

bool SerialProtocol::NoteFailure(int error)
{
    if (!IsLostPortError(error))
    {
        return false;
    }
    LoseConnection(strerror(error));
    return true;
}

uint8_t SerialProtocol::GetCommandTimeout()
{
    return commandTimeout;
}

void SerialProtocol::SetCommandTimeout(uint8_t seconds)
{
    commandTimeout = seconds == 0 ? static_cast<uint8_t>(SP_DEFAULT_COMMAND_TIMEOUT) : seconds;
}

void SerialProtocol::RegisterDataCallback(DataChangeCallback callback, void* context)
{
    dataCallback = callback;
    dataCallbackContext = context;
}

uint16_t SerialProtocol::GetLastNodeError()
{
    return lastNodeError;
}

const LinkErrorCounts& SerialProtocol::GetErrorCounts() const
{
    return errorCounts;
}

const DiscardedAnswers& SerialProtocol::GetDiscardedAnswers() const
{
    return discarded;
}

void SerialProtocol::RegisterDiagnosticCallback(DiagnosticCallback callback, void* context)
{
    diagnosticCallback = callback;
    diagnosticContext = callback != nullptr ? context : nullptr;
}

void SerialProtocol::BeforeDiagnostic()
{
    if (diagnosticCallback != nullptr)
    {
        diagnosticCallback(diagnosticContext);
    }
}

int SerialProtocol::GetDescriptor() const
{
    // A request may have left the terminal gathering a whole answer before
    // it wakes a poll; the caller's own poll must wake at any byte.
    if (fd != SERIAL_PORT_NONE)
    {
        serialPort->SetWakeCount(fd, 1);
    }
    return fd;
}

// ---- Framing ---------------------------------------------------------------

bool SerialProtocol::SendPacket(_Packet* packet)
{
    CRC crc;
    if (fd == SERIAL_PORT_NONE)
    {
        return false;
    }
    unsigned long length = packet->payloadLength;
    if (length > PACKET_PAYLOAD_SIZE)
    {
        return false;
    }
    txBuffer[0] = PACKET_START_BYTE;
    txBuffer[1] = static_cast<uint8_t>(length);
    crc.Add(txBuffer[1]);
    for (unsigned long i = 0; i < length; ++i)
    {
        txBuffer[2 + i] = packet->payload[i];
        crc.Add(packet->payload[i]);
    }
    uint16_t value = crc.Finalize();
    txBuffer[2 + length] = static_cast<uint8_t>(value & 0xFF);
    txBuffer[3 + length] = static_cast<uint8_t>(value >> 8);
    unsigned long written = 0;
    // A short write leaves errno as it was: cleared, it is no lost port.
    errno = 0;
    if (!serialPort->WriteBytes(fd, txBuffer, length + PACKET_FRAME_OVERHEAD, &written))
    {
        NoteFailure(errno);
        return false;
    }
    return true;
}

bool SerialProtocol::GetPacket(_Packet* packet)
{
    if (connectionLost)
    {
        // Said once when it was noticed; the pause keeps a polling caller
        // that does not look at ConnectionLost() from spinning.
        System_Sleep(kFailedReadPauseMs);
        return false;
    }
    if (fd == SERIAL_PORT_NONE)
    {
        BeforeDiagnostic();
        printf("\nERROR GetPacket: Com port closed\n");
        return false;
    }

    if (rxBufferStart == rxBufferEnd && !Refill(kProcessWaitMs, 1))
    {
        return false;
    }
    const uint8_t byte = rxBuffer[rxBufferStart++];
    return (this->*rxHandlers[rxState])(byte, packet);
}

bool SerialProtocol::RxHunting(uint8_t byte, _Packet*)
{
    if (byte == PACKET_START_BYTE)
    {
        rxState = RX_LENGTH;
    }
    return false;
}

bool SerialProtocol::RxLength(uint8_t byte, _Packet*)
{
    rxPacket.payloadLength = byte;
    rxRemaining = byte;
    if (byte == 0)
    {
        rxCrc = 0;
        rxState = RX_CRC_LOW;
    }
    else if (byte <= PACKET_MAX_RX_PAYLOAD)
    {
        rxState = RX_PAYLOAD;
    }
    else
    {
        // Too long: hunt through its bytes for the next start byte.
        rxState = RX_HUNTING;
        ++errorCounts.droppedPackets;
    }
    return false;
}

bool SerialProtocol::RxPayload(uint8_t byte, _Packet*)
{
    if (rxRemaining == rxPacket.payloadLength && !IsReceivedType(byte))
    {
        rxState = RX_HUNTING;
        ++errorCounts.droppedPackets;
        return false;
    }
    rxPacket.payload[rxPacket.payloadLength - rxRemaining] = byte;
    --rxRemaining;
    if (rxRemaining == 0)
    {
        rxCrc = 0;
        rxState = RX_CRC_LOW;
    }
    return false;
}

bool SerialProtocol::RxCrcLow(uint8_t byte, _Packet*)
{
    rxCrc = static_cast<uint16_t>(rxCrc | byte);
    rxState = RX_CRC_HIGH;
    return false;
}

bool SerialProtocol::RxCrcHigh(uint8_t byte, _Packet* packet)
{
    rxCrc = static_cast<uint16_t>(rxCrc | (byte << 8));
    rxState = RX_HUNTING;

    CRC crc;
    crc.Add(static_cast<uint8_t>(rxPacket.payloadLength));
    for (unsigned long i = 0; i < rxPacket.payloadLength; ++i)
    {
        crc.Add(rxPacket.payload[i]);
    }
    if (crc.Finalize() != rxCrc)
    {
        ++errorCounts.crcFailures;
        BeforeDiagnostic();
        printf("\nERROR GetPacket: CRC fail \n");
        PrintDumpLine();
        return false;
    }
    *packet = rxPacket;
    return true;
}

// Takes what has arrived into the empty buffer with one read, after a wait
// of up to waitMs (0: none) for `wakeCount` bytes. The bytes of one read
// count as arrived together: the next byte of a packet they leave started is
// due kByteDeadlineUs after that read.
bool SerialProtocol::Refill(int waitMs, unsigned long wakeCount)
{
    if (waitMs > 0)
    {
        short events = 0;
        errno = 0;
        const int ready = serialPort->WaitForInput(fd, wakeCount, waitMs, &events);
        if (ready == 0 && wakeCount <= 1)
        {
            ExpireStartedPacket(NowUs());
            return false;
        }
        // Fewer bytes than asked for may be there: they are taken.
        if (ready < 0)
        {
            NoteReadFailure(errno);
            return false;
        }
    }
    unsigned long got = 0;
    errno = 0;
    if (!serialPort->TakeBytes(fd, rxBuffer, sizeof rxBuffer, &got))
    {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
        {
            const uint64_t now = NowUs();
            quietSinceUs = now;
            ExpireStartedPacket(now);
            return false;
        }
        NoteReadFailure(error);
        return false;
    }
    if (got == 0)
    {
        NoteEndOfFile();
        return false;
    }
    const uint64_t now = NowUs();
    rxDeadlineUs = now + kByteDeadlineUs;
    if (got < sizeof rxBuffer)
    {
        quietSinceUs = now;
    }
    rxBufferStart = 0;
    rxBufferEnd = got;
    return true;
}

// A packet cut off on a quiet line: once its next byte is overdue it is
// dropped, so that it cannot swallow the start of the next good one.
void SerialProtocol::ExpireStartedPacket(uint64_t now)
{
    if (rxState != RX_HUNTING && now >= rxDeadlineUs)
    {
        rxState = RX_HUNTING;
        ++errorCounts.droppedPackets;
    }
}

void SerialProtocol::DropStartedPacket()
{
    if (rxState != RX_HUNTING)
    {
        rxState = RX_HUNTING;
        ++errorCounts.droppedPackets;
    }
}

// Bytes still missing from the packet being received, CRC included: what a
// wait may ask the terminal to gather before it wakes the program.
unsigned long SerialProtocol::MissingBytes(unsigned long hunting) const
{
    switch (rxState)
    {
        case RX_LENGTH: return 3; // the length and a CRC at least
        case RX_PAYLOAD: return rxRemaining + 2;
        case RX_CRC_LOW: return 2;
        case RX_CRC_HIGH: return 1;
        default: return hunting;
    }
}

void SerialProtocol::NoteReadFailure(int error)
{
    if (NoteFailure(error))
    {
        return;
    }
    if (NowUs() >= rxDeadlineUs && rxState >= RX_PAYLOAD)
    {
        BeforeDiagnostic();
        printf("\nERROR GetPacket: Read in state %d\n", rxState);
        PrintDumpLine();
        rxState = RX_HUNTING;
        ++errorCounts.droppedPackets;
    }
    System_Sleep(kFailedReadPauseMs);
}

// A read that gave an end of file: the terminal was hung up, or its other
// side went away. poll says which loss it is; a terminal that only gave a
// spurious end counts as a quiet line.
void SerialProtocol::NoteEndOfFile()
{
    struct pollfd port = {fd, POLLIN, 0};
    if (poll(&port, 1, 0) > 0)
    {
        for (const PollLoss& loss : kPollLosses)
        {
            if (port.revents & loss.event)
            {
                LoseConnection(loss.reason);
                return;
            }
        }
    }
    System_Sleep(0);
}

void SerialProtocol::PrintDumpLine()
{
    printf("MSG: 0x%2X 0x%2X 0x%2X 0x%2X\n", rxPacket.payload[0], rxPacket.payload[1],
           rxPacket.payload[2], rxPacket.payload[3]);
}

// ---- Dispatch --------------------------------------------------------------

void SerialProtocol::Process()
{
    _Packet packet;
    // While a client transfer runs, its next frame is due within a few
    // milliseconds, often with nothing to receive before it (block download
    // segments): waiting out the 0.5 s for a byte would hold every frame back
    // by up to 16 such waits.
    bool receive = !sdoClient->MGR_SDOClientActive() || InputPending();
    if (receive && GetPacket(&packet))
    {
        Dispatch(&packet);
    }
    sdoClient->MGR_SDOHandleClient();
}

bool SerialProtocol::InputBuffered() const
{
    return rxBufferStart != rxBufferEnd;
}

bool SerialProtocol::ServeSdoClient()
{
    for (int channel = 0; channel < SDOCLNT_CHANNELS; ++channel)
    {
        sdoClient->MGR_SDOHandleClient();
    }
    return sdoClient->MGR_SDOClientActive();
}

bool SerialProtocol::ProcessWaiting()
{
    if (fd == SERIAL_PORT_NONE || (rxBufferStart == rxBufferEnd && !Refill(0, 1)))
    {
        return false;
    }
    // A byte is in the buffer: GetPacket does not wait.
    _Packet packet;
    if (GetPacket(&packet))
    {
        Dispatch(&packet);
    }
    sdoClient->MGR_SDOHandleClient();
    return true;
}

bool SerialProtocol::InputPending()
{
    if (fd == SERIAL_PORT_NONE || rxBufferStart != rxBufferEnd || connectionLost)
    {
        return true; // GetPacket reports the closed port, or takes the byte
    }
    if (Refill(0, 1))
    {
        return true;
    }
    System_Sleep(0);
    return false;
}

void SerialProtocol::Dispatch(_Packet* packet)
{
    if (packet->payloadLength == 0)
    {
        // Ends its line: the next result line must stand on a line of its own.
        BeforeDiagnostic();
        printf("Packet with no data! \n");
        return;
    }
    switch (packet->payload[0])
    {
        case PACKET_TYPE_DATA_CHANGE: HandleDataChange(packet); break;
        case PACKET_TYPE_SDO_REQUEST: HandleSdoRequest(packet); break;
        case PACKET_TYPE_SDO_RESPONSE: HandleSdoResponse(packet); break;
        default: HandleResponse(packet); break;
    }
}

void SerialProtocol::HandleDataChange(_Packet* packet)
{
    // A notification too short for its address is dropped.
    if (dataCallback == nullptr || packet->payloadLength < kDataChangeHeader)
    {
        return;
    }
    uint8_t* p = packet->payload;
    int index = p[2] | (p[3] << 8);
    dataCallback(p[1], index, p[4], packet->payloadLength - kDataChangeHeader,
                 p + kDataChangeHeader, dataCallbackContext);
}

void SerialProtocol::HandleResponse(const _Packet* packet)
{
    if (!awaitingResponse || responseReady)
    {
        Discard(packet);
        return;
    }
    response = *packet;
    responseReady = true;
}

void SerialProtocol::Discard(const _Packet* packet)
{
    ++discarded.count;
    discarded.lastType = packet->payload[0];
    const unsigned long offset = NodeErrorOffset(packet->payload[0]);
    if (offset == 0 || packet->payloadLength < offset + kNodeErrorSize)
    {
        return;
    }
    const uint16_t nodeError =
        static_cast<uint16_t>(packet->payload[offset] | (packet->payload[offset + 1] << 8));
    if (nodeError != 0)
    {
        ++discarded.withNodeError;
        discarded.lastNodeError = nodeError;
    }
}

unsigned long SerialProtocol::AwaitSilence(unsigned long ms)
{
    const unsigned long before = discarded.count;
    const uint64_t end = NowUs() + static_cast<uint64_t>(ms) * kMicrosecondsPerMillisecond;
    while (!connectionLost && fd != SERIAL_PORT_NONE)
    {
        if (rxBufferStart == rxBufferEnd)
        {
            const uint64_t now = NowUs();
            if (now >= end || now == 0)
            {
                break;
            }
            Refill(WaitMs(now, end), 1);
            continue;
        }
        ProcessWaiting();
    }
    return discarded.count - before;
}

// ---- SDO engines -----------------------------------------------------------

// SDO packets too short to hold a whole frame are dropped.
void SerialProtocol::HandleSdoRequest(const _Packet* packet)
{
    if (packet->payloadLength < kSdoPacketLength)
    {
        return;
    }
    uint8_t channel = packet->payload[1];
    CAN_MSG answer;
    memset(&answer, 0, sizeof answer);
    xsdo->XSDO_HandleExtended(packet->payload + kSdoFrameOffset, &answer, channel);
    if (answer.len != kSdoFrameSize)
    {
        return;
    }
    _Packet reply;
    reply.payloadLength = kSdoAnswerLength;
    reply.payload[0] = PACKET_TYPE_SDO_ANSWER;
    reply.payload[1] = channel;
    uint8_t command = answer.data[0];
    reply.payload[2] = (command == kSdoAbortCommand || (command & kSdoLastSegmentBit)) ? 1 : 0;
    memcpy(reply.payload + kSdoAnswerFrameOffset, answer.data, kSdoFrameSize);
    SendPacket(&reply);
}

void SerialProtocol::HandleSdoResponse(const _Packet* packet)
{
    if (packet->payloadLength < kSdoPacketLength)
    {
        return;
    }
    sdoClient->MGR_HandleSDOClientResponse(packet->payload[1], packet->payload + kSdoFrameOffset);
}

void SerialProtocol::SdoClientSendCallback(uint8_t channel, const uint8_t* frame, void* context)
{
    static_cast<SerialProtocol*>(context)->SdoClientSend(channel, frame);
}

void SerialProtocol::SdoClientSend(uint8_t channel, const uint8_t* frame)
{
    _Packet request;
    request.payloadLength = kSdoPacketLength;
    request.payload[0] = PACKET_TYPE_SDO_CLIENT;
    request.payload[1] = channel;
    memcpy(request.payload + kSdoFrameOffset, frame, kSdoFrameSize);
    SendPacket(&request);
}

void SerialProtocol::RegisterReadCallbacks(XSDO_StartCallback uploadStart,
                                           XSDO_RefillCallback uploadRefill)
{
    xsdo->RegisterReadCallbacks(uploadStart, uploadRefill);
}

void SerialProtocol::RegisterWriteCallbacks(XSDO_StartCallback downloadStart,
                                            XSDO_DataCallback downloadData)
{
    xsdo->RegisterWriteCallbacks(downloadStart, downloadData);
}

void SerialProtocol::RegisterSDORequestCallbacks(SDOCLNT_CompletionFunction completion)
{
    sdoClient->SetCompletionCallback(completion);
}

// A new start would replace the node's running transfer, whose caller would
// then never hear of its end.
bool SerialProtocol::SdoClientFree(uint8_t node)
{
    return !sdoClient->SDOCLNT_TransferRunning(node);
}

// The channel is the node ID; the link packets carry it in place of CAN
// identifiers, so both are 0.
unsigned long SerialProtocol::ReadRemoteODExtended(uint8_t node, uint16_t index, uint8_t subIndex,
                                                   unsigned long* length, uint8_t* data)
{
    if (length == nullptr || !SdoClientFree(node))
    {
        return SP_RESULT_TOO_MUCH_DATA;
    }
    // A capacity beyond 32 bits is more than any transfer can fill.
    uint32_t capacity = *length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*length);
    SDOCLIENT* client = sdoClient->SDOCLNT_Init(node, 0, 0, data, capacity);
    ApplyExtendedOptions(client);
    return sdoClient->SDOCLNT_Read(client, index, subIndex) ? SP_RESULT_OK
                                                            : SP_RESULT_TOO_MUCH_DATA;
}

unsigned long SerialProtocol::WriteRemoteODExtended(uint8_t node, uint16_t index, uint8_t subIndex,
                                                    unsigned long length, const uint8_t* data)
{
    if (length > UINT32_MAX || !SdoClientFree(node))
    {
        return SP_RESULT_TOO_MUCH_DATA;
    }
    // The client only reads the buffer of a write.
    SDOCLIENT* client = sdoClient->SDOCLNT_Init(node, 0, 0, const_cast<uint8_t*>(data),
                                                static_cast<uint32_t>(length));
    ApplyExtendedOptions(client);
    return sdoClient->SDOCLNT_Write(client, index, subIndex) ? SP_RESULT_OK
                                                             : SP_RESULT_TOO_MUCH_DATA;
}

void SerialProtocol::ApplyExtendedOptions(SDOCLIENT* client)
{
    if (client == nullptr)
    {
        return;
    }
    if (extendedTimeoutMs != 0)
    {
        client->timeout = extendedTimeoutMs;
    }
    client->blockAllowed = extendedBlockAllowed ? 1 : 0;
}

void SerialProtocol::SetRemoteODExtendedOptions(uint16_t timeoutMs, bool allowBlock)
{
    extendedTimeoutMs = timeoutMs;
    extendedBlockAllowed = allowBlock;
}

uint32_t SerialProtocol::GetRemoteODExtendedServerAbort(uint8_t node)
{
    if (node == 0 || node > SDOCLNT_CHANNELS)
    {
        return 0;
    }
    return sdoClient->clients[node - 1].serverAbort;
}

void SerialProtocol::AbortRemoteODExtended(uint8_t node, uint32_t code)
{
    if (!sdoClient->SDOCLNT_TransferRunning(node))
    {
        return;
    }
    sdoClient->SDOCLNT_AbortTransfer(&sdoClient->clients[node - 1], code);
}

unsigned long SerialProtocol::GetRemoteODExtendedLength(uint8_t node)
{
    if (node == 0 || node > SDOCLNT_CHANNELS)
    {
        return 0;
    }
    return sdoClient->clients[node - 1].offset;
}

// ---- Requests --------------------------------------------------------------

// A late or repeated answer to an earlier request that is already in would
// otherwise be taken as the answer to this one. Nothing can wait when the
// last read left the line empty just now, so back-to-back requests pay no
// system call for it. A packet still cut off after it belongs to no answer
// that can come: dropped, so that it cannot swallow the start of this
// request's answer.
void SerialProtocol::DropWaitingInput()
{
    const uint64_t start = NowUs();
    if (rxBufferStart == rxBufferEnd && rxState == RX_HUNTING &&
        start - quietSinceUs < kQuietProofUs)
    {
        return;
    }
    const uint64_t limit = start + kDropWaitingLimitMs * kMicrosecondsPerMillisecond;
    while (ProcessWaiting() && NowUs() < limit)
    {
    }
    DropStartedPacket();
}

// How long after a request its whole answer is due from a prompt device: the
// two frames twice over at the line's rate, and a margin for the device's
// turn-around. Until then a wait asks the terminal for the whole smallest
// answer, so that an answer coming at wire pace wakes the program once.
uint64_t SerialProtocol::PromptAnswerUs(unsigned long requestFrame, unsigned long answerFrame) const
{
    const uint64_t bits = 2 * (requestFrame + answerFrame) * kBitsPerByte;
    return (lineBaud == 0 ? 0 : bits * kMicrosecondsPerSecond / lineBaud) + kTurnaroundMarginUs;
}

// Waits, up to the request's deadline, for what may complete its answer:
// the rest of a started packet, or, while the answer is still promptly due,
// the smallest answer the request takes; after that any byte. False once
// the deadline has passed.
bool SerialProtocol::AwaitAnswerBytes(uint64_t deadline, uint64_t promptUntil,
                                      unsigned long answerFrame)
{
    const uint64_t now = NowUs();
    if (now >= deadline)
    {
        return false;
    }
    uint64_t until = deadline;
    unsigned long wanted = MissingBytes(1);
    if (rxState != RX_HUNTING)
    {
        if (rxDeadlineUs < until)
        {
            until = rxDeadlineUs; // then the cut packet is dropped
        }
    }
    else if (now < promptUntil)
    {
        // A shorter answer (a faulty one, or a notification on its own) is
        // taken when the prompt time is over.
        wanted = answerFrame;
        until = promptUntil < deadline ? promptUntil : deadline;
    }
    // A signal that comes just before the poll starts ends the wait at the
    // next look at it, at most one slice later.
    const int waitMs = WaitMs(now, until);
    Refill(waitMs < kProcessWaitMs ? waitMs : kProcessWaitMs, wanted);
    return true;
}

unsigned long SerialProtocol::Exchange(_Packet* request, unsigned long minLength,
                                       unsigned long nodeErrorOffset)
{
    DropWaitingInput();
    // A program that a signal is ending asks nothing more, and waits no more.
    if (SignalExit_Caught() != 0 || !SendPacket(request))
    {
        return SP_RESULT_NOT_SENT;
    }
    // The address the device may echo sits between the type and the node error.
    const unsigned long echoLength = nodeErrorOffset - 1;
    echo.Sent(request->payload, echoLength);
    awaitingResponse = true;
    const uint64_t sent = NowUs();
    const uint64_t deadline = sent + commandTimeout * kMicrosecondsPerSecond;
    const unsigned long answerFrame = minLength + PACKET_FRAME_OVERHEAD;
    const uint64_t promptUntil =
        sent + PromptAnswerUs(request->payloadLength + PACKET_FRAME_OVERHEAD, answerFrame);
    for (;;)
    {
        while (!responseReady)
        {
            if (connectionLost)
            {
                awaitingResponse = false;
                return SP_RESULT_NOT_SENT; // no answer can come any more
            }
            // A program that a signal is ending waits no more.
            if (SignalExit_Caught() != 0)
            {
                break;
            }
            // Only an empty buffer means waiting; while a client transfer
            // runs, Process() itself never waits.
            const bool waiting = rxBufferStart == rxBufferEnd && fd != SERIAL_PORT_NONE;
            if (waiting && !sdoClient->MGR_SDOClientActive())
            {
                if (!AwaitAnswerBytes(deadline, promptUntil, answerFrame))
                {
                    break;
                }
                if (rxBufferStart == rxBufferEnd)
                {
                    continue; // nothing came: the deadline is looked at again
                }
            }
            else if (waiting && NowUs() >= deadline)
            {
                break;
            }
            Process();
        }
        if (!responseReady)
        {
            awaitingResponse = false;
            ++errorCounts.timeouts;
            echo.NotAnswered();
            return SP_RESULT_TIMEOUT;
        }
        const AnswerEcho::Verdict verdict =
            echo.Judge(request->payload, echoLength, response.payload, response.payloadLength);
        if (verdict == AnswerEcho::ANSWER_TAKEN)
        {
            break;
        }
        Discard(&response);
        responseReady = false;
        if (verdict == AnswerEcho::ANSWER_UNTIED)
        {
            // Whose answer it is cannot be told: not one to take as this
            // request's value.
            awaitingResponse = false;
            return SP_RESULT_WRONG_RESPONSE;
        }
    }
    awaitingResponse = false;
    responseReady = false;
    if (response.payload[0] != request->payload[0])
    {
        Discard(&response);
        return SP_RESULT_WRONG_RESPONSE;
    }
    // A response too short to carry its node error is no answer to the
    // request either.
    if (response.payloadLength < minLength)
    {
        return SP_RESULT_WRONG_RESPONSE;
    }
    uint16_t nodeError = static_cast<uint16_t>(response.payload[nodeErrorOffset] |
                                               (response.payload[nodeErrorOffset + 1] << 8));
    if (nodeError != 0)
    {
        lastNodeError = nodeError;
        return SP_RESULT_NODE_ERROR;
    }
    return SP_RESULT_OK;
}

unsigned long SerialProtocol::Read(_Packet* request, unsigned long dataOffset,
                                   unsigned long* length, uint8_t* data)
{
    unsigned long result = Exchange(request, dataOffset, dataOffset - kNodeErrorSize);
    if (result != SP_RESULT_OK)
    {
        return result;
    }
    unsigned long available = response.payloadLength - dataOffset;
    unsigned long count = available < *length ? available : *length;
    if (count > 0)
    {
        memcpy(data, response.payload + dataOffset, count);
    }
    *length = count;
    return SP_RESULT_OK;
}

unsigned long SerialProtocol::Write(_Packet* request, unsigned long headerLength,
                                    unsigned long length, const uint8_t* data)
{
    if (length > SP_MAX_WRITE_DATA)
    {
        return SP_RESULT_TOO_MUCH_DATA;
    }
    if (length > 0)
    {
        memcpy(request->payload + headerLength, data, length);
    }
    request->payloadLength = headerLength + length;
    // The node error sits right after the request's address in the response.
    return Exchange(request, headerLength + kNodeErrorSize, headerLength);
}

unsigned long SerialProtocol::ReadLocalOD(uint16_t index, uint8_t subIndex, unsigned long* length,
                                          uint8_t* data)
{
    _Packet request;
    request.payloadLength = PutLocalAddress(&request, PACKET_TYPE_READ_LOCAL, index, subIndex);
    return Read(&request, kLocalNodeErrorOffset + kNodeErrorSize, length, data);
}

unsigned long SerialProtocol::WriteLocalOD(uint16_t index, uint8_t subIndex, unsigned long length,
                                           const uint8_t* data)
{
    _Packet request;
    unsigned long header = PutLocalAddress(&request, PACKET_TYPE_WRITE_LOCAL, index, subIndex);
    return Write(&request, header, length, data);
}

unsigned long SerialProtocol::ReadRemoteOD(uint8_t node, uint16_t index, uint8_t subIndex,
                                           unsigned long* length, uint8_t* data)
{
    _Packet request;
    request.payloadLength =
        PutRemoteAddress(&request, PACKET_TYPE_READ_REMOTE, node, index, subIndex);
    return Read(&request, kRemoteNodeErrorOffset + kNodeErrorSize, length, data);
}

unsigned long SerialProtocol::WriteRemoteOD(uint8_t node, uint16_t index, uint8_t subIndex,
                                            unsigned long length, const uint8_t* data)
{
    _Packet request;
    unsigned long header =
        PutRemoteAddress(&request, PACKET_TYPE_WRITE_REMOTE, node, index, subIndex);
    return Write(&request, header, length, data);
}

// ---- Helpers ---------------------------------------------------------------

unsigned long SerialProtocol::Reset()
{
    return WriteLocalOD(kControlIndex, kControlResetSub, 1, &kResetDevice);
}

unsigned long SerialProtocol::ResetCommunicationLayer()
{
    return WriteLocalOD(kControlIndex, kControlResetSub, 1, &kResetCommunication);
}

unsigned long SerialProtocol::SetSleepObjection(uint8_t objection)
{
    return WriteLocalOD(kControlIndex, kControlSleepObjectionSub, 1, &objection);
}

void SerialProtocol::WakeUp()
{
    uint8_t deviceType[kDeviceTypeSize];
    unsigned long length = sizeof deviceType;
    ReadLocalOD(kDeviceTypeIndex, 0, &length, deviceType);
}
