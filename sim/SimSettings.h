// SPDX-License-Identifier: Apache-2.0
// What a scenario describes: the application firmware's settings and the
// entries it overrides, the remote nodes of the network with their
// dictionaries, process data and rescan outcomes, the per-entry faults, the
// scripted events, the bootloader's and the device's own SDO requests'
// settings, and the link layer's lines. The scenario keys fill it in; the
// device model's rooms run on it (the nodes, faults and events also carry
// their running state).
#ifndef VORA_SIM_SIMSETTINGS_H
#define VORA_SIM_SIMSETTINGS_H

#include "sim/SimBootloader.h"
#include "sim/SimEvents.h"
#include "sim/SimFaults.h"
#include "sim/SimObjectDictionary.h"
#include "sim/SimScenarioWords.h"
#include "sim/SimSdoServer.h"
#include "sim/SimXsdoClient.h"

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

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

// The application firmware's settings, as the scenario gives them.
struct SimApplicationConfig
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
    // false: the answers leave the bytes after their type zero instead of
    // repeating the request's address there.
    bool echo = true;
    // When not 0: the answer of this number (1-based, over the whole run) and
    // every later one leave those bytes zero, as if the echo stopped midway.
    uint32_t echoStopsAt = 0;
    std::vector<uint8_t> hardwareSerial{0x56, 0x4F, 0x52, 0x41, 0x00, 0x01,
                                        0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
};
// A `local` line: an entry of the application's dictionary replaced or
// removed after the firmware has built it.
struct SimLocalOverride
{
    uint16_t index;
    uint8_t subIndex;
    bool remove;
    SimEntry entry;
};

struct SimSettings
{
    SimApplicationConfig application;
    std::vector<SimLocalOverride> overrides;
    bool hardwareSerialGiven = false;
    std::map<uint8_t, SimNode> nodes;
    uint32_t sdoTimeoutMs = kSimSdoDefaultTimeoutMs;
    uint8_t sdoBlockSize = kSimSdoMaxBlockSize;
    std::vector<SimFault> faults;
    std::vector<SimEvent> events;
    std::vector<SimWords> linkLines;
    SimBootloaderConfig boot;
    bool bootIdentityGiven = false; // bootloader.vendor-id/product-code/serial-number seen
    SimXsdoConfig xsdo;
};

#endif
