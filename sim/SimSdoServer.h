// SPDX-License-Identifier: Apache-2.0
// The SDO server of one simulated remote node (CiA 301, server side).
//
// It serves the node's object dictionary through the read and write
// functions it is given and speaks the protocol over 8-byte frames: the
// request frames a client sends to CAN identifier 0x600 + node and the
// response frames the server sends to 0x580 + node. The simulator hands it
// the frames of 'C' packets and turns what it sends into 'V' packets.
//
// Transfers served (command byte 0 of each frame, ccs = the top three bits):
//   expedited download  0x2X (e set)  -> 0x60                 (written at once)
//   segmented download  0x21 / 0x20   -> 0x60, then segments 000tnnnc -> 001t0000
//   upload              0x40          -> 0x43|n<<2 with up to 4 bytes (expedited)
//                                        or 0x41 with the size, then segment
//                                        requests 011t0000 -> 000tnnnc
//   block download      0xC0|cc<<2|s<<1 -> 0xA0 (no CRC) with the sub-block size,
//                                        segments c|seq, sub-block ack 0xA2 ackseq blksize,
//                                        end 0xC1|n<<2 -> 0xA1
//   block upload        0xA0|cc<<2 with blksize, pst -> 0xC2 with the size (no CRC),
//                                        start 0xA3, segments c|seq, ack 0xA2 ackseq
//                                        blksize, end 0xC1|n<<2 from the server -> 0xA1
//   abort               0x80          (either side; the server ends the transfer silently)
//
// Choices beyond the protocol's fixed rules:
// - The server never offers a CRC; a client that asks for one (cc set) gets
//   a transfer without it, and the CRC field of the client's end frame is
//   not examined.
// - A block upload whose object is no longer than the client's protocol
//   switch threshold is answered as a normal upload (expedited when the
//   object has 1 to 4 bytes).
// - A block segment out of sequence aborts with 0x05040003 at once (the link
//   does not lose frames on its own, so a gap is a client fault worth seeing).
//   A client's acknowledgement of fewer segments than sent in a block upload
//   makes the server send again from the first segment not acknowledged.
// - A download is written to the object only when complete, in one write.
//   The initiate request of a segmented or block download is refused at
//   once when the object or sub-index does not exist (probed with a read).
// - An expedited download without a size takes the object's current length
//   when it is 1 to 4 bytes, otherwise 4 bytes. Reserved bits of command
//   bytes are ignored.
// - A new initiate request replaces a transfer that is still running.
// - Segments or end frames that fit no running transfer, and command
//   specifier 7, abort with 0x05040001; toggle faults with 0x05030000;
//   a download whose data do not add up to the announced size with
//   0x06070010; a download longer than kSimSdoMaxTransfer with 0x05040005;
//   a block size of 0 or above 127 with 0x05040002.
// - A transfer that stalls (no request for the time-out, 1000 ms unless set)
//   is aborted with 0x05040000 from Poll. A time-out of 0 never expires.
#ifndef VORA_SIM_SIMSDOSERVER_H
#define VORA_SIM_SIMSDOSERVER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Object access of the node behind the server; return 0 or a CiA 301 abort code.
typedef uint32_t (*SimSdoReadFn)(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                                 std::vector<uint8_t>* value);
typedef uint32_t (*SimSdoWriteFn)(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                                  const uint8_t* data, size_t length);
// One 8-byte response frame (data bytes of the CAN frame 0x580 + node) to send to the client.
typedef void (*SimSdoSendFn)(void* ctx, uint8_t node, const uint8_t frame[8]);

constexpr uint32_t kSimSdoMaxTransfer = 1024u * 1024u; // largest download the server buffers
constexpr uint32_t kSimSdoDefaultTimeoutMs = 1000u;
constexpr uint8_t kSimSdoMaxBlockSize = 127u;

class SimSdoServer
{
public:
    SimSdoServer(uint8_t node, SimSdoReadFn read, SimSdoWriteFn write, SimSdoSendFn send,
                 void* ctx);

    // One request frame (CAN 0x600 + node).
    void HandleRequest(const uint8_t frame[8]);
    // Keeps the clock; aborts a transfer that has stalled longer than the time-out.
    void Poll(uint64_t nowMs);
    void SetTimeoutMs(uint32_t ms);
    // Segments per sub-block that the server asks for in block downloads (1 to 127).
    void SetBlockSize(uint8_t segments);

    bool Busy() const;
    // The abort code of the last transfer that ended in an abort (sent or received), 0 if none.
    uint32_t LastAbort() const;

private:
    enum State
    {
        STATE_IDLE,
        STATE_DOWNLOAD,           // segmented download, expecting segments
        STATE_UPLOAD,             // segmented upload, expecting segment requests
        STATE_BLOCK_DOWNLOAD,     // receiving the segments of a sub-block
        STATE_BLOCK_DOWNLOAD_END, // all segments in, expecting the end frame
        STATE_BLOCK_UPLOAD_START, // initiate answered, expecting 0xA3
        STATE_BLOCK_UPLOAD_ACK,   // sub-block sent, expecting 0xA2
        STATE_BLOCK_UPLOAD_END    // end frame sent, expecting 0xA1
    };

    typedef void (SimSdoServer::*CommandHandler)(const uint8_t* frame);
    static const CommandHandler kCommandHandlers[8];

    void DownloadSegment(const uint8_t* frame);
    void InitiateDownload(const uint8_t* frame);
    void InitiateUpload(const uint8_t* frame);
    void UploadSegment(const uint8_t* frame);
    void ClientAbort(const uint8_t* frame);
    void BlockUpload(const uint8_t* frame);
    void BlockDownload(const uint8_t* frame);
    void InvalidCommand(const uint8_t* frame);

    void BlockDownloadSegment(const uint8_t* frame);
    void BlockUploadAck(const uint8_t* frame);
    void StartUpload(); // answers an upload initiate with value_ already read
    void SendSubBlock();
    void FinishDownload(uint8_t response);
    bool BeginDownload(bool sizeIndicated, const uint8_t* frame);

    void TakeMultiplexer(const uint8_t* frame);
    bool ObjectExists();
    void Send(uint8_t command, const uint8_t* data, size_t count);
    void SendWithMultiplexer(uint8_t command, uint32_t value);
    void Abort(uint32_t code);

    uint8_t node_;
    SimSdoReadFn read_;
    SimSdoWriteFn write_;
    SimSdoSendFn send_;
    void* ctx_;

    State state_ = STATE_IDLE;
    uint16_t index_ = 0;
    uint8_t subIndex_ = 0;
    std::vector<uint8_t> value_; // upload: the object's value; download: bytes received
    uint32_t size_ = 0;          // download: announced size
    bool sizeKnown_ = false;
    uint32_t offset_ = 0;                     // upload: bytes sent (confirmed in block mode)
    uint8_t toggle_ = 0;                      // segmented: 0x00 or 0x10 expected next
    uint8_t blockSize_ = kSimSdoMaxBlockSize; // download: asked of the client
    uint8_t clientBlockSize_ = 0;             // upload: granted by the client
    uint8_t sequence_ = 0;                    // block: last sequence number accepted / sent
    bool lastSent_ = false;                   // block upload: the last segment is in the sub-block
    uint32_t lastAbort_ = 0;

    uint32_t timeoutMs_ = kSimSdoDefaultTimeoutMs;
    uint64_t nowMs_ = 0;
    uint64_t lastActivityMs_ = 0;
    bool clockStarted_ = false;
};

#endif
