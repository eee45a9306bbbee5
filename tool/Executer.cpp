// SPDX-License-Identifier: Apache-2.0
// Run loop of the network tool and the commands it carries out itself: reset,
// delay, network management, the manager settings, dictionary access, the
// stored configuration and raw CAN transmission.
#include "tool/Executer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "common/MonotonicClock.h"
#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "common/Timer_Linux.h"
#include "network/DeviceRequests.h"
#include "network/FailureReport.h"
#include "tool/CommandLine.h"
#include "tool/ManagerTimings.h"

std::vector<Executer*> Executer::Instances;

namespace
{

// Entries of the device's own dictionary written or read here.
const uint16_t kManagerIndex = 0x5F01;
const uint8_t kManagerControlSub = 4; // byte 0: the switches
const uint16_t kDeviceInfoIndex = 0x5F00;
const uint8_t kHardwareStateSub = 3;
const uint8_t kHardwareCanFd = 0x20;
const uint16_t kCanTransmitIndex = 0x5F0B;
const uint8_t kCanTransmitSub = 0; // 32-bit id, length, data bytes
const uint16_t kConfigurationIndex = 0x5FFB;
const uint8_t kConfigurationSub = 0xB1; // storage, node, bit-rate code

// Capacity of every dictionary read of the commands here.
const unsigned kReadCapacity = 200;
// Values up to this many bytes are shown as one little-endian number.
const unsigned long kMaxNumberBytes = 4;
// Frames of classic CAN carry at most this many data bytes.
const unsigned kClassicCanMaxLength = 8;
// Message identifier (4 bytes) and length byte ahead of the CAN data.
const unsigned kCanRequestHead = 5;

// The longest sleep of a delay between two looks for a signal.
const unsigned long kDelaySliceMs = 100;

// Ids 0 to the last command have an entry in the dispatch table.
const unsigned kCommandIdCount = CMD_TX_CAN + 1;

// The five manager switches, ids 15 to 19 in order: bits of byte 0 of the
// manager control settings.
struct ManagerSwitch
{
    uint8_t bit;
    const char* name;
};

const ManagerSwitch kManagerSwitches[] = {
    {0x01, "keep nodes operational"},
    {0x02, "heartbeat monitoring"},
    {0x04, "transmit PDO handling"},
    {0x08, "receive PDO handling"},
    {0x10, "use cache"},
};

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Little-endian bytes of a number, as many as asked for, zeros beyond four.
void PutLittleEndian(uint32_t value, uint8_t* bytes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        bytes[i] = i < sizeof(value) ? static_cast<uint8_t>(value >> (8 * i)) : 0;
    }
}

} // namespace

const Executer::CommandHandler Executer::CommandHandlers[] = {
    nullptr,                        // 0: not a command
    &Executer::RunReset,            // reset
    &Executer::RunDelay,            // delay
    &Executer::RunMonitor,          // monitor
    &Executer::RunInfo,             // info
    &Executer::RunNmt,              // nmt
    &Executer::RunNetInfo,          // net-info
    &Executer::RunNodeInfo,         // node-info
    &Executer::RunNodeStatus,       // node-status
    &Executer::RunRescan,           // rescan
    &Executer::RunTimingSetting,    // hb-producer-time
    &Executer::RunTimingSetting,    // hb-consumer-time
    &Executer::RunTimingSetting,    // pdo-update-time
    &Executer::RunTimingSetting,    // pdo-event-time
    &Executer::RunTimingSetting,    // pdo-inhibit-time
    &Executer::RunManagerSwitch,    // keep-nodes-op
    &Executer::RunManagerSwitch,    // hb-monitoring
    &Executer::RunManagerSwitch,    // tpdo-handling
    &Executer::RunManagerSwitch,    // rpdo-handling
    &Executer::RunManagerSwitch,    // use-cache
    &Executer::RunRPDOs,            // rpdos
    &Executer::RunTPDOs,            // tpdos
    &Executer::RunWrite,            // write
    &Executer::RunRead,             // read
    &Executer::RunWrite,            // node-write
    &Executer::RunRead,             // node-read
    &Executer::RunLimitedMonitor,   // limited-monitor
    &Executer::RunSetConfiguration, // set-configuration
    &Executer::RunTxCan,            // tx-can
};

Executer::Executer() : monitoring(1), protocol(nullptr)
{
    memset(nodeStates, 0, sizeof(nodeStates));
    Instances.push_back(this);
}

Executer::~Executer()
{
    Instances.erase(std::remove(Instances.begin(), Instances.end(), this), Instances.end());
    delete protocol;
}

bool Executer::Execute(const char* port, unsigned long baud, _command* commands)
{
    protocol = new SerialProtocol();
    if (!protocol->Connect(port, baud))
    {
        fprintf(stderr, "ERROR: Failed to connect to %s\n", port);
        delete protocol;
        protocol = nullptr;
        return false;
    }
    printf("Connected to %s at %lu bps\n", port, baud);

    // The commands after a lost connection could not reach the device; after
    // a signal that ends the program they are not run.
    for (const _command* command = commands;
         command != nullptr && !protocol->ConnectionLost() && SignalExit_Caught() == 0;
         command = command->next)
    {
        RunCommand(command);
    }
    const bool lost = protocol->ReportConnectionLoss();

    protocol->Disconnect();
    printf("Disconnected from %s\n", port);
    delete protocol;
    protocol = nullptr;
    return !lost;
}

void Executer::RunCommand(const _command* command)
{
    static_assert(sizeof(CommandHandlers) / sizeof(CommandHandlers[0]) == kCommandIdCount,
                  "one handler per command id");
    const unsigned id = static_cast<unsigned>(command->command);
    if (id >= kCommandIdCount || CommandHandlers[id] == nullptr)
    {
        return;
    }
    (this->*CommandHandlers[id])(command);
}

void Executer::RunReset(const _command*)
{
    const unsigned long result = protocol->Reset();
    if (result != 0)
    {
        ReportFailure(*protocol, result, "ERROR: Failed to reset node: 0x%8.8lX\n", result);
        return;
    }
    printf("Reset node\n");
}

void Executer::RunDelay(const _command* command)
{
    const uint32_t milliseconds = command->duration.milliseconds;
    printf("Delaying for %u ms...\n", milliseconds);
    fflush(stdout);
    // In slices, so that a signal that comes between two looks at it ends
    // the delay within a slice, and by the clock, so that the slices add
    // up to the whole delay.
    uint64_t start = 0;
    if (!MonotonicMilliseconds(&start))
    {
        Timer::Sleep(milliseconds);
        return;
    }
    for (uint64_t now = start; now - start < milliseconds && SignalExit_Caught() == 0;)
    {
        const uint64_t left = milliseconds - (now - start);
        Timer::Sleep(left < kDelaySliceMs ? static_cast<unsigned long>(left) : kDelaySliceMs);
        if (!MonotonicMilliseconds(&now))
        {
            return;
        }
    }
}

void Executer::RunMonitor(const _command*)
{
    printf("Monitoring process data, press Ctrl-C to cancel...\n");
    fflush(stdout);
    Monitor(0);
    printf("Stopped monitoring process data\n");
}

void Executer::RunLimitedMonitor(const _command* command)
{
    const uint32_t milliseconds = command->duration.milliseconds;
    printf("Monitoring process data for %u ms...\n", milliseconds);
    fflush(stdout);
    if (milliseconds != 0)
    {
        Monitor(milliseconds);
    }
    printf("Stopped monitoring process data\n");
}

void Executer::RunInfo(const _command*)
{
    ShowInfo();
}

void Executer::RunNmt(const _command* command)
{
    const uint8_t node = command->nmt.nodeId;
    const uint8_t nmtCommand = command->nmt.nmtCommand;
    const unsigned long result = SendNmtCommand(*protocol, nmtCommand, node);
    if (result != 0)
    {
        ReportFailure(*protocol, result,
                      "ERROR: Failed to send network management message 0x%2.2X, 0x%2.2X: "
                      "0x%8.8lX\n",
                      node, nmtCommand, result);
        return;
    }
    printf("Sent network management message\n");
}

void Executer::RunNetInfo(const _command*)
{
    ShowNetInfo();
}

void Executer::RunNodeInfo(const _command* command)
{
    ShowNodeInfo(command->node.nodeId);
}

void Executer::RunNodeStatus(const _command*)
{
    ShowNodeStatus();
}

void Executer::RunRescan(const _command* command)
{
    RescanNode(command->node.nodeId);
}

void Executer::RunRPDOs(const _command* command)
{
    DisplayRPDOs(command->node.nodeId);
}

void Executer::RunTPDOs(const _command* command)
{
    DisplayTPDOs(command->node.nodeId);
}

void Executer::RunTimingSetting(const _command* command)
{
    const ManagerTiming& setting = *FindManagerTiming(command->command);
    const uint32_t milliseconds = command->duration.milliseconds;
    uint8_t bytes[sizeof(milliseconds)];
    PutLittleEndian(milliseconds, bytes, setting.bytes);
    const unsigned long result =
        protocol->WriteLocalOD(kManagerIndex, setting.subIndex, setting.bytes, bytes);
    if (result != 0)
    {
        ReportFailure(*protocol, result, "ERROR: Failed to set %s: 0x%8.8lX\n", setting.name,
                      result);
        return;
    }
    // The whole number is shown, also when only its low bytes were sent.
    if (setting.tenths)
    {
        printf("Set %s to %.1f ms\n", setting.name, milliseconds / 10.0);
    }
    else
    {
        printf("Set %s to %u ms\n", setting.name, milliseconds);
    }
}

void Executer::RunManagerSwitch(const _command* command)
{
    const ManagerSwitch& managerSwitch = kManagerSwitches[command->command - CMD_KEEP_NODES_OP];
    const bool enable = command->switchSetting.enable == 1;

    uint8_t settings[4] = {0, 0, 0, 0};
    unsigned long length = sizeof(settings);
    unsigned long result =
        protocol->ReadLocalOD(kManagerIndex, kManagerControlSub, &length, settings);
    // Every byte goes back to the device: one that was never read would
    // overwrite the other switches or the number of nodes. A short answer is
    // a failed read with a line of its own, and nothing is written.
    if (result != 0)
    {
        ReportFailure(*protocol, result,
                      "ERROR: Failed to read manager control settings: 0x%8.8lX\n", result);
        return;
    }
    if (length != sizeof(settings))
    {
        ReportFailure(*protocol, result,
                      "ERROR: Failed to read manager control settings: the answer holds %lu of "
                      "%lu bytes\n",
                      length, static_cast<unsigned long>(sizeof(settings)));
        return;
    }
    settings[0] = static_cast<uint8_t>(settings[0] & ~managerSwitch.bit);
    if (enable)
    {
        settings[0] = static_cast<uint8_t>(settings[0] | managerSwitch.bit);
    }
    result = protocol->WriteLocalOD(kManagerIndex, kManagerControlSub, sizeof(settings), settings);
    if (result != 0)
    {
        ReportFailure(*protocol, result,
                      "ERROR: Failed to write manager control settings: 0x%8.8lX\n", result);
        return;
    }
    printf("Set %s setting to %s\n", managerSwitch.name, YesNo(enable));
}

void Executer::RunWrite(const _command* command)
{
    const bool remote = command->command == CMD_NODE_WRITE;
    const uint8_t node = command->objectAccess.nodeId;
    const uint16_t index = command->objectAccess.index;
    const uint8_t subIndex = command->objectAccess.subIndex;
    const uint32_t size = command->objectAccess.size;
    const uint32_t value = command->objectAccess.value;

    // The value, then zeros: built here so that no size, however large,
    // makes the write read beyond the record.
    // Larger writes are refused by the link before it reads any byte.
    uint8_t bytes[SP_MAX_WRITE_DATA];
    PutLittleEndian(value, bytes, std::min<uint32_t>(size, sizeof(bytes)));

    if (remote)
    {
        const unsigned long result = protocol->WriteRemoteOD(node, index, subIndex, size, bytes);
        if (result != 0)
        {
            ReportFailure(*protocol, result,
                          "ERROR: Failed to write to node 0x%2.2X object dictionary "
                          "[0x%4.4X,0x%2.2X]: 0x%8.8lX\n",
                          node, index, subIndex, result);
            return;
        }
        printf("Wrote 0x%8.8X to node 0x%2.2X object dictionary [0x%4.4X,0x%2.2X]\n", value, node,
               index, subIndex);
        return;
    }
    const unsigned long result = protocol->WriteLocalOD(index, subIndex, size, bytes);
    if (result != 0)
    {
        ReportFailure(*protocol, result,
                      "ERROR: Failed to write to local object dictionary [0x%4.4X,0x%2.2X]: "
                      "0x%8.8lX\n",
                      index, subIndex, result);
        return;
    }
    printf("Wrote 0x%8.8X to local object dictionary [0x%4.4X,0x%2.2X]\n", value, index, subIndex);
}

void Executer::RunRead(const _command* command)
{
    const bool remote = command->command == CMD_NODE_READ;
    const uint8_t node = command->objectAccess.nodeId;
    const uint16_t index = command->objectAccess.index;
    const uint8_t subIndex = command->objectAccess.subIndex;

    uint8_t data[kReadCapacity];
    unsigned long length = sizeof(data);
    const unsigned long result = remote
                                     ? protocol->ReadRemoteOD(node, index, subIndex, &length, data)
                                     : protocol->ReadLocalOD(index, subIndex, &length, data);
    if (result != 0)
    {
        if (remote)
        {
            ReportFailure(*protocol, result,
                          "ERROR: Failed to read from node 0x%2.2X object dictionary "
                          "[0x%4.4X,0x%2.2X]: 0x%8.8lX\n",
                          node, index, subIndex, result);
        }
        else
        {
            ReportFailure(*protocol, result,
                          "ERROR: Failed to read from local object dictionary "
                          "[0x%4.4X,0x%2.2X]: 0x%8.8lX\n",
                          index, subIndex, result);
        }
        return;
    }
    if (length == 0)
    {
        if (remote)
        {
            fprintf(stderr,
                    "ERROR: No data read from node 0x%2.2X object dictionary "
                    "[0x%4.4X,0x%2.2X]\n",
                    node, index, subIndex);
        }
        else
        {
            fprintf(stderr, "ERROR: No data read from local object dictionary [0x%4.4X,0x%2.2X]\n",
                    index, subIndex);
        }
        return;
    }

    if (remote)
    {
        printf("Read from node 0x%2.2X object dictionary [0x%4.4X,0x%2.2X]: ", node, index,
               subIndex);
    }
    else
    {
        printf("Read from local object dictionary [0x%4.4X,0x%2.2X]: ", index, subIndex);
    }
    length = std::min<unsigned long>(length, sizeof(data));
    if (length <= kMaxNumberBytes)
    {
        unsigned long number = 0;
        for (unsigned long i = length; i-- > 0;)
        {
            number = (number << 8) | data[i];
        }
        // Two hex digits per byte received: 0x12, 0x1234, 0x123456, 0x12345678.
        printf("0x%.*lX\n", static_cast<int>(2 * length), number);
        return;
    }
    printf("0x");
    for (unsigned long i = 0; i < length; ++i)
    {
        printf("%2.2X ", data[i]);
    }
    printf("\n");
}

void Executer::RunSetConfiguration(const _command* command)
{
    uint8_t bytes[] = {command->configuration.storage, command->configuration.nodeId,
                       command->configuration.bitrateCode};
    const unsigned long result =
        protocol->WriteLocalOD(kConfigurationIndex, kConfigurationSub, sizeof(bytes), bytes);
    if (result != 0)
    {
        ReportFailure(*protocol, result, "ERROR: Failed to set new configuration: 0x%8.8lX\n",
                      result);
        return;
    }
    printf("New configuration set. Reset the VORA device to activate, e.g. using --reset\n");
}

void Executer::RunTxCan(const _command* command)
{
    const uint16_t messageId = command->canMessage.messageId;
    const unsigned length = std::min<unsigned>(command->canMessage.length, CanMaxData);

    uint8_t hardwareState = 0;
    unsigned long stateLength = sizeof(hardwareState);
    unsigned long result =
        protocol->ReadLocalOD(kDeviceInfoIndex, kHardwareStateSub, &stateLength, &hardwareState);
    if (result != 0)
    {
        ReportFailure(*protocol, result, "ERROR: Unable to get node hardware state: 0x%8.8lX\n",
                      result);
        return;
    }
    if ((hardwareState & kHardwareCanFd) == 0 && length > kClassicCanMaxLength)
    {
        fprintf(stderr, "ERROR: Invalid CAN message 0x%8.8X length %u. CAN-FD not supported\n",
                messageId, length);
        return;
    }

    uint8_t request[kCanRequestHead + CanMaxData];
    PutLittleEndian(messageId, request, sizeof(uint32_t));
    request[sizeof(uint32_t)] = static_cast<uint8_t>(length);
    memcpy(request + kCanRequestHead, command->canMessage.data, length);
    result = protocol->WriteLocalOD(kCanTransmitIndex, kCanTransmitSub, kCanRequestHead + length,
                                    request);
    if (result != 0)
    {
        ReportFailure(*protocol, result,
                      "ERROR: Failed to request transmission of CAN message 0x%8.8X: 0x%8.8lX\n",
                      messageId, result);
        return;
    }
    printf("Requested transmission of CAN message 0x%8.8X\n", messageId);
}
