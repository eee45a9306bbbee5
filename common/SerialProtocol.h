// SPDX-License-Identifier: Apache-2.0
// Request/response access to the VORA device over the serial link.
//
// Every packet on the link, in both directions, is framed as
//   0x11, n, n payload bytes, CRC low, CRC high
// with the CRC (see CRC.h) over the length byte and the payload. The first
// payload byte is the packet type. Each request first takes in what already
// waits on the port (a response among it is stale and dropped, and a packet
// still cut off is dropped), then sends one packet and takes in what arrives
// until the response is there or commandTimeout seconds after sending, on
// the monotonic clock; notifications and SDO frames that arrive meanwhile
// are dispatched as they come. Every wait on the port is a poll with its
// time-out; while the answer is promptly due, the terminal gathers the
// smallest answer the request takes before it wakes the program, so that an
// answer at wire pace costs one wake and one read. A late answer of a
// request that ran into its time-out is dropped, and on a connection whose
// device echoes the request's address in its answers, an answer with
// another address too (AnswerEcho.h).
#ifndef VORA_COMMON_SERIALPROTOCOL_H
#define VORA_COMMON_SERIALPROTOCOL_H

#include "common/AnswerEcho.h"
#include "common/xsdo.h"

#include <stdint.h>

class SerialPort;
class Timer;

enum
{
    PACKET_PAYLOAD_SIZE = 36,
    // Frame = start byte, length byte, payload, two CRC bytes.
    PACKET_FRAME_OVERHEAD = 4,
    PACKET_FRAME_SIZE = PACKET_PAYLOAD_SIZE + PACKET_FRAME_OVERHEAD,
    PACKET_START_BYTE = 0x11,
    // The receiver accepts payloads of 0 to PACKET_MAX_RX_PAYLOAD bytes.
    PACKET_MAX_RX_PAYLOAD = 35,
    // Bytes taken off the port with one read: several whole frames, so that
    // a burst of notifications costs one system call, not one per byte.
    PACKET_RX_BUFFER_SIZE = 256,
    // Room for the reason of a lost connection (an error's text, cut short).
    PACKET_LOSS_REASON_SIZE = 64
};

// Packet types (first payload byte).
enum
{
    PACKET_TYPE_READ_LOCAL = 'R',   // both directions
    PACKET_TYPE_WRITE_LOCAL = 'W',  // both directions
    PACKET_TYPE_READ_REMOTE = 'U',  // both directions
    PACKET_TYPE_WRITE_REMOTE = 'S', // both directions
    PACKET_TYPE_DATA_CHANGE = 'D',  // device to host
    PACKET_TYPE_SDO_REQUEST = 'F',  // device to host: request for the host's SDO server
    PACKET_TYPE_SDO_ANSWER = 'G',   // host to device: the server's answer
    PACKET_TYPE_SDO_CLIENT = 'C',   // host to device: request of the host's SDO client
    PACKET_TYPE_SDO_RESPONSE = 'V'  // device to host: response for the host's SDO client
};

// Result codes of the request operations.
enum : unsigned long
{
    SP_RESULT_OK = 0,
    SP_RESULT_TOO_MUCH_DATA = 0x10,       // write of more than 31 bytes, nothing sent;
                                          // or an SDO client transfer did not start
    SP_RESULT_NODE_ERROR = 0x1000,        // see GetLastNodeError()
    SP_RESULT_NOT_SENT = 0x20000000,      // no port, or the frame was not written whole
    SP_RESULT_TIMEOUT = 0x40000000,       // no response within commandTimeout seconds
    SP_RESULT_WRONG_RESPONSE = 0x80000000 // the response was not of the request's type
                                          // (or too short to be one), or could not be
                                          // tied to the request (AnswerEcho.h)
};

enum
{
    SP_MAX_WRITE_DATA = 31,
    SP_DEFAULT_COMMAND_TIMEOUT = 6
};

// Faults the link has met since it was created, for a view that shows the
// health of the line; the programs' behaviour does not depend on them.
struct LinkErrorCounts
{
    unsigned long crcFailures;    // complete frames whose CRC did not match
    unsigned long droppedPackets; // frames refused for their length or type, or cut off
    unsigned long timeouts;       // requests that got no response in time
};

// Answers the link threw away since Connect: a response taken in by the
// drain before a request, one dropped by the stale-answer check, one of
// another type than its request's, or one that came while no request waited.
struct DiscardedAnswers
{
    unsigned long count;
    unsigned long withNodeError; // of them, those that carried a nonzero node error
    uint16_t lastNodeError;      // the node error of the last such one (0 if none)
    uint8_t lastType;            // packet type of the last thrown-away answer
};

// Called just before the receiver prints one of its own lines on standard
// output, so that a program can end a line of its own first.
typedef void (*DiagnosticCallback)(void* context);

struct _Packet
{
    unsigned long payloadLength;
    uint8_t payload[PACKET_PAYLOAD_SIZE];
};

// Receives every data-change notification ('D' packet): node ID, index,
// sub-index, number of data bytes, the data, and the registered context.
typedef void (*DataChangeCallback)(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                                   uint8_t* data, void* context);

class SerialProtocol
{
public:
    SerialProtocol();
    ~SerialProtocol();

    // Opens the port (SerialPort prints why when it cannot); nothing is sent.
    // The name must stay valid while connected: a lost connection names it.
    bool Connect(const char* port, unsigned long baud);
    void Disconnect();

    // True once the port has gone away during the connection: a read or a
    // write failed with EIO, ENXIO or ENODEV, or poll saw a hang-up or an
    // error on it. The link then closed the port; every request fails at
    // once with 0x20000000 and Process() does nothing but pause a
    // millisecond, so a loop that polls it does not spin. Callers that wait
    // end their wait when this turns true. Cleared by the next Connect.
    bool ConnectionLost();
    // Why: the error's text ("Input/output error") or what poll saw
    // ("hung up"); "" while the connection stands.
    const char* ConnectionLossReason();
    // Once per loss, prints "ERROR: Lost the connection to <port> (<reason>)"
    // on standard error; true when the connection is lost. The programs call
    // it when the command that met the loss has ended, so that the line
    // does not cut into a line of the command's own.
    bool ReportConnectionLoss();

    uint8_t GetCommandTimeout();
    // 0 restores the default of 6 s.
    void SetCommandTimeout(uint8_t seconds);

    // A null callback stops the delivery of notifications. A notification
    // too short to carry its address (under 5 payload bytes) is dropped.
    void RegisterDataCallback(DataChangeCallback callback, void* context);

    // Feeds at most one byte to the receiver, dispatches the packet it
    // completes, then polls the SDO client. The byte comes from the
    // receiver's buffer; only an empty buffer is refilled, with one read of
    // everything that is waiting after a poll of up to 0.5 s for the first
    // byte. A packet whose next byte is 2 s overdue is dropped. While an
    // SDO client transfer runs it takes only a byte that is already there,
    // instead of waiting for one.
    void Process();
    // As Process(), but only with a byte that is already there (buffered or
    // waiting on the port): never blocks. False, with nothing done (not even
    // the SDO poll), when no byte was there. Drains what has arrived:
    //     while (link.ProcessWaiting()) {}
    bool ProcessWaiting();
    // Bytes taken off the port wait in the receiver's buffer (read with an
    // earlier answer): ProcessWaiting has work without the port's word.
    bool InputBuffered() const;
    // One poll of every SDO client channel, without touching the port: the
    // paced frames and time-outs of running transfers, for a program that
    // waits in its own poll and drains the port with ProcessWaiting().
    // True while a transfer runs on any channel.
    bool ServeSdoClient();

    // *length: capacity of data on entry, bytes delivered on success.
    unsigned long ReadLocalOD(uint16_t index, uint8_t subIndex, unsigned long* length,
                              uint8_t* data);
    unsigned long WriteLocalOD(uint16_t index, uint8_t subIndex, unsigned long length,
                               const uint8_t* data);
    unsigned long ReadRemoteOD(uint8_t node, uint16_t index, uint8_t subIndex,
                               unsigned long* length, uint8_t* data);
    unsigned long WriteRemoteOD(uint8_t node, uint16_t index, uint8_t subIndex,
                                unsigned long length, const uint8_t* data);

    unsigned long Reset();
    unsigned long ResetCommunicationLayer();
    unsigned long SetSleepObjection(uint8_t objection);
    void WakeUp();

    // SDO server callbacks (upload start and refill; download start and
    // data); each call replaces the earlier pair.
    void RegisterReadCallbacks(XSDO_StartCallback uploadStart, XSDO_RefillCallback uploadRefill);
    void RegisterWriteCallbacks(XSDO_StartCallback downloadStart, XSDO_DataCallback downloadData);
    // Receives the end of every SDO client transfer.
    void RegisterSDORequestCallbacks(SDOCLNT_CompletionFunction completion);

    // Start an SDO client transfer with node 1 to 16 and return at once
    // (0, or 0x10 when it did not start); it runs on later Process() calls
    // and ends through the completion callback. The buffer must stay valid
    // until then; *length (the read's capacity) is not updated.
    unsigned long ReadRemoteODExtended(uint8_t node, uint16_t index, uint8_t subIndex,
                                       unsigned long* length, uint8_t* data);
    unsigned long WriteRemoteODExtended(uint8_t node, uint16_t index, uint8_t subIndex,
                                        unsigned long length, const uint8_t* data);

    // After ReadRemoteODExtended has completed: the number of bytes it
    // delivered into the buffer. 0 for a node without a channel.
    unsigned long GetRemoteODExtendedLength(uint8_t node);

    // How the transfers started from now on run: the SDO time-out in
    // milliseconds (0: the client's own default; below 32768, as every
    // Timer duration) and whether one of 29 bytes or more may go as a block
    // transfer (otherwise it goes segmented, of any size). Until called,
    // the client's defaults: 150 ms and block transfers.
    void SetRemoteODExtendedOptions(uint16_t timeoutMs, bool allowBlock);
    // After a transfer of the node that the server aborted (completion
    // status 128): the server's abort code; 0 otherwise.
    uint32_t GetRemoteODExtendedServerAbort(uint8_t node);
    // Ends the node's running transfer at once: an abort frame with the code
    // goes to the node, and the completion reports the code. Nothing when
    // no transfer runs there.
    void AbortRemoteODExtended(uint8_t node, uint32_t code);

    // The SDO client's send path: one 'C' packet per request frame.
    void SdoClientSend(uint8_t channel, const uint8_t* frame);
    static void SdoClientSendCallback(uint8_t channel, const uint8_t* frame, void* context);

    // Node error of the last response that reported one; not cleared by
    // later successful operations.
    uint16_t GetLastNodeError();

    const LinkErrorCounts& GetErrorCounts() const;

    // Every answer no request took, counted since Connect.
    const DiscardedAnswers& GetDiscardedAnswers() const;

    // Takes in what arrives for up to `ms` milliseconds, dispatching
    // notifications and SDO frames as Process() does; returns how many
    // responses arrived (each is also counted as discarded). Returns early
    // only on a lost connection. For a caller that must know the line is
    // quiet.
    unsigned long AwaitSilence(unsigned long ms);

    // Receiver diagnostics (the receiver's own lines on standard output) go
    // through one place; the callback runs just before one is printed. A
    // null callback restores the default (nothing runs).
    void RegisterDiagnosticCallback(DiagnosticCallback callback, void* context);

    // The open port's descriptor (-1 when none), for a program that waits on
    // the port and its own input together before it calls Process().
    int GetDescriptor() const;

    // Frames and writes one packet; true when the whole frame went out.
    bool SendPacket(_Packet* packet);
    // Advances the receiver by at most one byte; true with *packet filled
    // only when that byte completed a packet with a good CRC.
    bool GetPacket(_Packet* packet);

private:
    // Receiver states; the handler table in the source follows this order.
    enum
    {
        RX_HUNTING = 0,  // waiting for the start byte 0x11
        RX_LENGTH = 1,   // next byte is the payload length
        RX_PAYLOAD = 2,  // collecting rxRemaining more payload bytes
        RX_CRC_LOW = 3,  // next byte is the CRC's low byte
        RX_CRC_HIGH = 4, // next byte is the CRC's high byte
        RX_STATE_COUNT
    };
    typedef bool (SerialProtocol::*RxHandler)(uint8_t byte, _Packet* packet);
    static const RxHandler rxHandlers[RX_STATE_COUNT];

    bool RxHunting(uint8_t byte, _Packet* packet);
    bool RxLength(uint8_t byte, _Packet* packet);
    bool RxPayload(uint8_t byte, _Packet* packet);
    bool RxCrcLow(uint8_t byte, _Packet* packet);
    bool RxCrcHigh(uint8_t byte, _Packet* packet);
    void PrintDumpLine();
    bool Refill(int waitMs, unsigned long wakeCount);
    void ExpireStartedPacket(uint64_t now);
    void DropStartedPacket();
    unsigned long MissingBytes(unsigned long hunting) const;
    uint64_t PromptAnswerUs(unsigned long requestFrame, unsigned long answerFrame) const;
    bool AwaitAnswerBytes(uint64_t deadline, uint64_t promptUntil, unsigned long answerFrame);
    void NoteReadFailure(int error);
    void NoteEndOfFile();
    bool NoteFailure(int error);
    void LoseConnection(const char* reason);

    // Runs the registered callback before a receiver line is printed.
    void BeforeDiagnostic();
    // Counts an answer that no request takes.
    void Discard(const _Packet* packet);

    void Dispatch(_Packet* packet);
    void HandleDataChange(_Packet* packet);
    void HandleResponse(const _Packet* packet);
    void HandleSdoRequest(const _Packet* packet);
    void HandleSdoResponse(const _Packet* packet);
    bool InputPending();
    bool SdoClientFree(uint8_t node);
    void ApplyExtendedOptions(SDOCLIENT* client);
    void DropWaitingInput();

    // Sends request and waits for the response; on SP_RESULT_OK the
    // response is in `response`, at least minLength bytes long, with a zero
    // node error at nodeErrorOffset.
    unsigned long Exchange(_Packet* request, unsigned long minLength,
                           unsigned long nodeErrorOffset);
    unsigned long Read(_Packet* request, unsigned long dataOffset, unsigned long* length,
                       uint8_t* data);
    unsigned long Write(_Packet* request, unsigned long headerLength, unsigned long length,
                        const uint8_t* data);

    DataChangeCallback dataCallback;
    void* dataCallbackContext;
    bool responseReady;
    // A request was sent and waits for its answer: only then is a response
    // kept for Exchange, any other is discarded as it arrives.
    bool awaitingResponse;
    uint8_t commandTimeout;
    _Packet response;

    _Packet rxPacket;
    int fd;
    int rxState;
    unsigned long rxRemaining;
    uint16_t rxCrc;
    // Monotonic microseconds by which the next byte of a started packet is due.
    uint64_t rxDeadlineUs;
    // Bytes read from the port and not yet fed to the receiver:
    // rxBuffer[rxBufferStart] to rxBuffer[rxBufferEnd - 1].
    uint8_t rxBuffer[PACKET_RX_BUFFER_SIZE];
    unsigned long rxBufferStart;
    unsigned long rxBufferEnd;
    // When a read last left the port empty (monotonic microseconds).
    uint64_t quietSinceUs;
    // The rate of the connection, for the time an answer takes on the wire.
    unsigned long lineBaud;
    // The port of the connection, for the line that reports its loss.
    const char* portName;
    bool connectionLost;
    bool lossReported;
    char lossReason[PACKET_LOSS_REASON_SIZE];

    XSDO* xsdo;
    SDOCLNT* sdoClient;
    uint16_t extendedTimeoutMs;
    bool extendedBlockAllowed;
    Timer* timer;
    uint8_t txBuffer[PACKET_FRAME_SIZE];
    SerialPort* serialPort;
    uint16_t lastNodeError;
    LinkErrorCounts errorCounts;
    DiscardedAnswers discarded;
    DiagnosticCallback diagnosticCallback;
    void* diagnosticContext;
    AnswerEcho echo;
};

#endif
