// SPDX-License-Identifier: Apache-2.0
// The simulated VORA device: its application firmware with the local object
// dictionary, the CAN network behind it (remote nodes with their object
// dictionaries, statuses, NMT, rescans, process data), scripted events and
// per-entry faults. It sees whole packet payloads; framing, pacing and link
// faults belong to SimServer.
#ifndef VORA_SIM_SIMDEVICE_H
#define VORA_SIM_SIMDEVICE_H

#include "sim/SimBootloader.h"
#include "sim/SimObjectDictionary.h"
#include "sim/SimScenario.h"
#include "sim/SimSdoServer.h"
#include "sim/SimXsdoClient.h"

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Packet types of the link (first payload byte).
enum
{
    SIM_PACKET_READ = 'R',         // local read: request and answer
    SIM_PACKET_WRITE = 'W',        // local write
    SIM_PACKET_NODE_READ = 'U',    // remote read through the device
    SIM_PACKET_NODE_WRITE = 'S',   // remote write through the device
    SIM_PACKET_DATA = 'D',         // notification, device to host
    SIM_PACKET_XSDO_REQUEST = 'F', // device's SDO request to the host's server
    SIM_PACKET_XSDO_ANSWER = 'G',  // the host server's answer
    SIM_PACKET_SDO_REQUEST = 'C',  // the host client's SDO request frame
    SIM_PACKET_SDO_ANSWER = 'V'    // the device's answer frame for the host client
};

// Firmware types, byte 1 of [0x5F00,4].
enum SimFirmwareType
{
    SIM_FIRMWARE_CUSTOM = 0,
    SIM_FIRMWARE_DEVICE = 1,
    SIM_FIRMWARE_MANAGER = 2,
    SIM_FIRMWARE_CARLINK = 3
};

// Node status codes of [0x5F04,n].
enum SimNodeStatus
{
    SIM_STATUS_BOOT = 0x00,
    SIM_STATUS_STOPPED = 0x04,
    SIM_STATUS_OPERATIONAL = 0x05,
    SIM_STATUS_PREOPERATIONAL = 0x7F,
    SIM_STATUS_HEARTBEAT_LOST = 0x91,
    SIM_STATUS_SCAN_STARTED = 0x9F,
    SIM_STATUS_SCAN_COMPLETED = 0xA0,
    SIM_STATUS_SCAN_ABORTED = 0xA8,
    SIM_STATUS_UNSEEN = 0xFF
};

// How the device reacts to a request for a given entry.
struct SimFault
{
    enum Kind
    {
        ERROR,   // answer with the node error `error`, the request has no effect
        SILENCE, // no answer at all, the request has no effect
        TYPE,    // the answer goes out with the type letter `type`
        SHORT,   // the answer is cut to `length` payload bytes
        DELAY    // the answer goes out `delayMs` late
    };
    uint8_t node = 0; // 0: the device's own dictionary ('R'/'W'), else 'U'/'S'
    bool any = false; // every entry
    uint16_t index = 0;
    uint8_t subIndex = 0;
    int direction = 0; // 0 both, 'r' reads only, 'w' writes only
    Kind kind = ERROR;
    uint16_t error = 0;
    uint8_t type = 0;
    uint8_t length = 0;
    uint32_t delayMs = 0;
    uint32_t from = 1;  // first matching request it applies to (1-based)
    uint32_t times = 0; // how many requests, 0 = all from `from` on
    uint32_t seen = 0;  // matching requests so far
};

// A scripted event: what the device sends on its own, and when.
struct SimEvent
{
    enum Trigger
    {
        AT,    // `delayMs` after a program connects
        EVERY, // every `periodMs` while a program is connected
        ON     // `delayMs` after the answer to a matching request
    };
    enum Action
    {
        NOTIFY, // a 'D' packet: node, index, sub-index, data
        PACKET, // any payload, framed
        RAW     // bytes put on the wire as they are
    };
    Trigger trigger = AT;
    uint32_t delayMs = 0;
    uint32_t periodMs = 0;
    // ON: the request it follows: packet type and entry (node for 'U'/'S').
    uint8_t onType = 0;
    uint8_t onNode = 0;
    uint16_t onIndex = 0;
    uint8_t onSubIndex = 0;
    bool onAny = false;
    Action action = NOTIFY;
    std::vector<uint8_t> bytes; // payload of the packet (NOTIFY: built at parse time)
    uint64_t nextMs = 0;        // EVERY: next time, when armed
};

// Process data of a remote node that changes by itself.
struct SimProcessData
{
    uint16_t index = 0;
    uint8_t subIndex = 0;
    uint8_t size = 1;
    uint32_t periodMs = 1000;
    uint32_t step = 1;                        // counter step when no values are listed
    std::vector<std::vector<uint8_t>> values; // cycled through when given
    size_t nextValue = 0;
    uint64_t nextMs = 0;
};

// What a rescan request for a node produces.
enum SimRescanResult
{
    SIM_RESCAN_COMPLETE,       // scan started, scan completed
    SIM_RESCAN_ABORT,          // scan started, scan aborted
    SIM_RESCAN_ABORT_AT_START, // scan aborted only
    SIM_RESCAN_NO_END,         // scan started, nothing more
    SIM_RESCAN_SILENT          // nothing at all
};

struct SimNode
{
    uint8_t id = 0;
    std::string name;
    uint8_t status = SIM_STATUS_PREOPERATIONAL;
    bool answers = true; // false: listed with its status but never answers
    SimObjectDictionary od;
    std::vector<SimProcessData> process;
    SimRescanResult rescan = SIM_RESCAN_COMPLETE;
    uint32_t heartbeatMs = 0; // heartbeat producer time on the CAN log
    uint64_t nextHeartbeatMs = 0;
};

class SimDevice
{
public:
    // Everything the device sends goes through here: a payload to be framed,
    // or (raw) bytes to go on the wire unframed.
    typedef void (*SendFn)(void* ctx, const uint8_t* data, size_t length, bool raw);
    // A frame on the simulated CAN bus, for the bus log (length up to 64).
    typedef void (*CanFn)(void* ctx, uint32_t id, const uint8_t* data, size_t length);

    SimDevice();
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // One scenario line, already split into words; false with *error set.
    bool ApplyLine(const SimWords& words, std::string* error);
    // Builds the application from the settings; call after the scenario.
    void Start(uint64_t nowMs);

    // Where the bootloader writes the programmed images (before Start).
    void SetImageFolder(const std::string& folder);
    // Where the report of the device's own SDO requests ('F'/'G') is written
    // when a program disconnects and by WriteXsdoReport.
    void SetXsdoReportPath(const std::string& path);
    void WriteXsdoReport() const;
    std::string XsdoReport() const;

    void SetSend(SendFn fn, void* ctx);
    void SetCan(CanFn fn, void* ctx);

    // A program opened or closed the port: timed events start with a
    // connection, and nothing is sent while nobody listens.
    void Connected(uint64_t nowMs);
    void Disconnected();
    bool IsConnected() const { return connected; }

    // One packet from the host (payload, type byte first).
    void HandlePacket(const uint8_t* payload, size_t length, uint64_t nowMs);
    // Time-driven behaviour; returns the time of the next event (or UINT64_MAX).
    uint64_t Poll(uint64_t nowMs);

    // Inspection for tests.
    SimObjectDictionary& Local() { return local; }
    SimNode* Node(uint8_t id);
    SimBootloader* Bootloader() { return boot.get(); }
    uint8_t NodeId() const { return nodeId; }
    uint32_t ResetCount() const { return resets; }
    // Settings of the link layer ("link ..." lines), kept for SimServer.
    const std::vector<SimWords>& LinkLines() const { return linkLines; }

private:
    struct Pending
    {
        uint64_t dueMs;
        uint64_t order;
        std::vector<uint8_t> bytes;
        bool raw;
        uint8_t statusNode; // when not 0: the node whose status becomes `status` then
        uint8_t status;
    };

    struct Config
    {
        uint32_t deviceType = 0x00000000;
        std::vector<uint32_t> identity{0x00000000, 0x00000001, 0x00010000, 0x00000001};
        uint8_t nodeId = 0x7F;
        uint8_t nodeState = SIM_STATUS_OPERATIONAL;
        uint8_t infoFields = 5;
        uint8_t hardwareState = 0x01;
        uint8_t hardwareType = 1;
        uint8_t firmwareType = SIM_FIRMWARE_MANAGER;
        uint8_t firmwareMajor = 1;
        uint8_t firmwareMinor = 0;
        uint8_t managerControl[4] = {0x1E, 0x00, 0x7F, 0x00};
        uint16_t heartbeatProducerMs = 1000;
        uint16_t heartbeatConsumerMs = 1500;
        uint8_t pdoUpdateMs = 10;
        uint16_t pdoEventMs = 100;
        uint16_t pdoInhibit = 0;
        uint32_t rescanStartMs = 20;
        uint32_t rescanCompleteMs = 100;
        uint32_t nmtResetMs = 20; // boot-up after an NMT reset
        uint32_t absentAnswerMs = 0;
        std::vector<uint8_t> hardwareSerial{0x56, 0x4F, 0x52, 0x41, 0x00, 0x01,
                                            0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    };
    struct LocalOverride
    {
        uint16_t index;
        uint8_t subIndex;
        bool remove;
        SimEntry entry;
    };

    typedef bool (*KeyFn)(SimDevice* self, const SimWords& words, std::string* error);
    struct Key
    {
        const char* name;
        KeyFn apply;
    };
    static const Key kKeys[];

    // Scenario keys.
    static bool KeyDevice(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyHardware(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyFirmware(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyManager(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyRescan(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyLocal(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyNode(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyFault(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyEvent(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyLink(SimDevice* self, const SimWords& words, std::string* error);

    void BuildApplication();
    // order: the place among packets due at the same time (default: last).
    void Send(const std::vector<uint8_t>& bytes, bool raw, uint64_t dueMs,
              uint64_t order = UINT64_MAX);
    void SendNow(const std::vector<uint8_t>& bytes, bool raw);
    void Notify(uint8_t node, uint16_t index, uint8_t subIndex, const std::vector<uint8_t>& data,
                uint64_t dueMs);
    void Can(uint32_t id, const std::vector<uint8_t>& data);
    // The CAN frames of a change of [index, subIndex] of a remote node.
    void ProcessFrames(const SimNode& node, uint16_t index, uint8_t subIndex);
    SimFault* MatchFault(uint8_t node, uint16_t index, uint8_t subIndex, int direction);
    void RunTriggers(uint8_t type, uint8_t node, uint16_t index, uint8_t subIndex, uint64_t nowMs);

    void HandleRead(const uint8_t* payload, size_t length, uint64_t nowMs);
    void HandleWrite(const uint8_t* payload, size_t length, uint64_t nowMs);
    void HandleNodeRead(const uint8_t* payload, size_t length, uint64_t nowMs);
    void HandleNodeWrite(const uint8_t* payload, size_t length, uint64_t nowMs);
    void HandleSdoRequest(const uint8_t* payload, size_t length, uint64_t nowMs);
    static uint32_t SdoRead(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                            std::vector<uint8_t>* value);
    static uint32_t SdoWrite(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                             const uint8_t* data, size_t length);
    static void SdoSend(void* ctx, uint8_t node, const uint8_t frame[8]);
    static bool KeySdo(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyBootloader(SimDevice* self, const SimWords& words, std::string* error);
    static bool KeyXsdo(SimDevice* self, const SimWords& words, std::string* error);
    static std::string JoinValue(const SimWords& words);
    static void BootNotify(void* ctx, uint16_t index, uint8_t subIndex, const uint8_t* data,
                           uint8_t length);
    void StartApplication();
    // The answer keeps the place `order` taken before the request had its
    // effects, so that it goes out ahead of the notifications they cause.
    void Answer(std::vector<uint8_t> answer, const SimFault* fault, uint64_t nowMs, uint64_t order);

    uint16_t LocalRead(uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value);
    uint16_t LocalWrite(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t length,
                        uint64_t nowMs);
    uint16_t ControlWrite(uint8_t value, uint64_t nowMs);
    uint16_t NmtWrite(const uint8_t* data, size_t length, uint64_t nowMs);
    uint16_t TransmitWrite(const uint8_t* data, size_t length);
    uint16_t RescanWrite(uint8_t node, uint64_t nowMs);
    void SetNodeStatus(SimNode* node, uint8_t status, uint64_t dueMs);
    void LogRemoteAccess(uint8_t node, bool write, uint16_t index, uint8_t subIndex,
                         const std::vector<uint8_t>& value, uint16_t nodeError);

    SimNode* NodeFor(const SimWords& words, std::string* error);

    Config config;
    SimBootloaderConfig bootConfig;
    SimXsdoConfig xsdoConfig;
    std::unique_ptr<SimXsdoClient> xsdo; // a fresh script for every connection
    std::string xsdoReportPath;
    std::unique_ptr<SimBootloader> boot;
    bool bootIdentityGiven = false; // bootloader.vendor-id/product-code/serial-number seen
    bool hardwareSerialGiven = false;
    std::vector<LocalOverride> overrides;
    std::map<uint8_t, SimNode> nodes;
    std::map<uint8_t, std::unique_ptr<SimSdoServer>> sdoServers;
    uint32_t sdoTimeoutMs = kSimSdoDefaultTimeoutMs;
    uint8_t sdoBlockSize = kSimSdoMaxBlockSize;
    std::vector<SimFault> faults;
    std::vector<SimEvent> events;
    std::vector<SimWords> linkLines;
    std::vector<Pending> pending;
    uint64_t pendingOrder = 0;

    SimObjectDictionary local;
    uint8_t nodeId;
    uint32_t resets = 0;
    bool connected = false;
    uint64_t connectedAtMs = 0;

    SendFn send = nullptr;
    void* sendCtx = nullptr;
    CanFn can = nullptr;
    void* canCtx = nullptr;
};

#endif
