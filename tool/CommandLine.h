// SPDX-License-Identifier: Apache-2.0
// The network tool's command line: its option table, the command records
// built from the command options, and the argument grammar of every command.
// The parse sequence, the command-file reader and the list handling are the
// ones shared with the updater (common/CommandLineCore).
#ifndef VORA_TOOL_COMMANDLINE_H
#define VORA_TOOL_COMMANDLINE_H

#include <stdint.h>

#include "common/CommandLineCore.h"
#include "dropt/dropt.h"
#include "network/DeviceRequests.h"

// Command ids; an option's id is the command field of its table entry.
enum COMMANDS : uint32_t
{
    CMD_NONE = 0,
    CMD_RESET = 1,
    CMD_DELAY = 2,
    CMD_MONITOR = 3,
    CMD_INFO = 4,
    CMD_NMT = 5,
    CMD_NET_INFO = 6,
    CMD_NODE_INFO = 7,
    CMD_NODE_STATUS = 8,
    CMD_RESCAN = 9,
    CMD_HB_PRODUCER_TIME = 10,
    CMD_HB_CONSUMER_TIME = 11,
    CMD_PDO_UPDATE_TIME = 12,
    CMD_PDO_EVENT_TIME = 13,
    CMD_PDO_INHIBIT_TIME = 14,
    CMD_KEEP_NODES_OP = 15,
    CMD_HB_MONITORING = 16,
    CMD_TPDO_HANDLING = 17,
    CMD_RPDO_HANDLING = 18,
    CMD_USE_CACHE = 19,
    CMD_RPDOS = 20,
    CMD_TPDOS = 21,
    CMD_WRITE = 22,
    CMD_READ = 23,
    CMD_NODE_WRITE = 24,
    CMD_NODE_READ = 25,
    CMD_LIMITED_MONITOR = 26,
    CMD_SET_CONFIGURATION = 27,
    CMD_TX_CAN = 28,
};

// Parameter layouts of the records, chosen by the command id.

// delay, the heartbeat and PDO times, limited-monitor.
struct DurationParameters
{
    // Milliseconds; pdo-inhibit-time counts in units of 100 us.
    uint32_t milliseconds;
};

// node-info, rescan, rpdos, tpdos.
struct NodeParameters
{
    uint8_t nodeId; // 1 to 127
};

// keep-nodes-op, hb-monitoring, tpdo-handling, rpdo-handling, use-cache.
struct SwitchParameters
{
    uint8_t enable; // 1 = yes, 0 = no
};

// nmt.
struct NmtParameters
{
    uint8_t nodeId;     // 0 = all nodes
    uint8_t nmtCommand; // CANopen NMT command specifier
};

// Zero bytes behind value in an object-access record: a write of more than
// four bytes sends value (little-endian) and then these.
const unsigned ObjectAccessSpareBytes = 52;

// write, read, node-write, node-read.
struct ObjectAccessParameters
{
    uint8_t nodeId; // remote commands only, 0 in local ones
    uint16_t index;
    uint8_t subIndex;
    uint32_t size;  // byte count of a write
    uint32_t value; // value of a write; the spare bytes follow
    uint8_t spare[ObjectAccessSpareBytes];
};

// set-configuration.
struct ConfigurationParameters
{
    uint8_t nodeId;
    uint8_t bitrateCode; // index of the CiA 305 bit-timing table
    uint8_t storage;     // LSS storage: 'L' enabled, 'Z' disabled
};

// The three values that ask for a return to the default configuration.
const uint8_t DefaultsNodeId = 0xA5;
const uint8_t DefaultsBitrateCode = 0x5A;
const uint8_t DefaultsStorage = 0xFF;
// Storage values of set-configuration.
const uint8_t StorageEnabled = 0x4C;  // 'L'
const uint8_t StorageDisabled = 0x5A; // 'Z'

// Longest data field of a CAN-FD frame.
const unsigned CanMaxData = 64;

// tx-can.
struct CanMessageParameters
{
    uint8_t data[CanMaxData];
    uint16_t messageId; // 11-bit identifier
    uint8_t length;     // 0 to 8, 12, 16, 20, 24, 32, 48 or 64
};

// One parsed command. Allocated zero-filled, so every parameter the command
// does not set is 0; linked in command-line order.
struct _command
{
    COMMANDS command;
    _command* next;
    union
    {
        DurationParameters duration;
        NodeParameters node;
        SwitchParameters switchSetting;
        NmtParameters nmt;
        ObjectAccessParameters objectAccess;
        ConfigurationParameters configuration;
        CanMessageParameters canMessage;
    };
};

class CommandLine
{
public:
    // Entries of the option table before its terminating entry.
    static const unsigned OptionCount = 41;

    CommandLine();
    ~CommandLine();

    // Parses the arguments (argv[0] is the program name, the vector ends
    // with a null entry) and then the command file. The argument texts must
    // be writable: command values are cut into fields in place. True when
    // the run may go on.
    bool Parse(int argc, char** argv);

    static dropt_error ParseCommandHandler(dropt_context* context, const dropt_option* option,
                                           const char* optionArgument, void* handlerData);
    dropt_error ParseCommand(dropt_context* context, const dropt_option* option,
                             const char* optionArgument, void* handlerData);

    _command* AddCommandToList(COMMANDS command);
    void FreeCommandList();
    bool ParseCommandFile(const char* path, char** slots, unsigned slotCount);
    void FinishedWithCommandFile(char** slots, unsigned slotCount);

    const char* portName;
    uint32_t baudRate;
    bool useSafeBaudRate;
    _command* commandListHead;
    _command* commandListTail;
    bool showHelp;
    bool showHelpAll;
    const char* commandFileName;
    char* commandFileArgs[CommandLineCore::CommandFileSlots];
    dropt_option optionTable[OptionCount + 1];

private:
    // The table points at this object's fields.
    CommandLine(const CommandLine&);
    CommandLine& operator=(const CommandLine&);
};

#endif
