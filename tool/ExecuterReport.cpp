// SPDX-License-Identifier: Apache-2.0
// The device report (command info): the VORA device's own state, hardware,
// firmware, manager settings and identity, read entry by entry.
#include "common/SerialProtocol.h"
#include "network/DeviceNames.h"
#include "network/DeviceReads.h"
#include "network/FailureReport.h"
#include "network/NodeStates.h"
#include "tool/Executer.h"

#include <stdio.h>
#include <string.h>

namespace
{

// Prints the device's own report, one dictionary entry after another. ShowInfo reads the number of
// information fields first and gives up if that fails; after that a failed read is reported and
// the next entry is still tried. Two results steer later steps: the field count decides whether
// the serial number is read, and the firmware code decides whether the manager settings are. The
// reads go over the link of the current run, so protocol must be set before the call.
struct CodeName
{
    uint8_t code;
    const char* name;
};

// Bits of the hardware state in the order they are listed; CAN-FD support
// (0x20) has its own line.
const CodeName HardwareStateWords[] = {
    {0x01, " initialized"},      {0x02, " CAN-error"},        {0x04, " error-passive"},
    {0x08, " rx-queue-overrun"}, {0x10, " tx-queue-overrun"}, {0x40, " tx-busy"},
    {0x80, " BUS-OFF"},
};
const uint8_t HardwareStateCanFd = 0x20;

// The serial number entry is only there from this many information fields on.
const uint32_t SerialNumberMinFields = 5;
const unsigned long SerialNumberCapacity = 30;

const char* YesNo(bool set)
{
    return set ? "yes" : "no";
}

} // namespace

void Executer::ShowInfo()
{
    SerialProtocol& link = *protocol;
    // {false, 0} addresses the adapter itself; ShowNodeInfo uses {true, node} to reach another
    // node.
    const DictionaryTarget device = {false, 0};
    // Stays false when the hardware mode cannot be read, which also leaves out the manager
    // settings below.
    bool manager = false;
    uint32_t value;

    uint32_t fields;
    unsigned long result = ReadNumber(link, device, OD_DEVICE_INFO, DEVICE_INFO_COUNT, 1, fields);
    if (result != 0)
    {
        ReportFailure(*protocol, result,
                      "ERROR: Unable to get number of information fields: 0x%8.8lX\n", result);
        // Without the count there is no telling whether the serial number entry exists, so this is
        // the one failure that ends the report.
        return;
    }

    result = ReadNumber(link, device, OD_DEVICE_INFO, DEVICE_INFO_NODE_ID, 1, value);
    if (result != 0)
        ReportFailure(*protocol, result, "ERROR: Unable to get node ID: 0x%8.8lX\n", result);
    else
        printf("Node ID: 0x%2.2X\n", value);

    result = ReadNumber(link, device, OD_DEVICE_INFO, DEVICE_INFO_STATE, 1, value);
    if (result != 0)
        ReportFailure(*protocol, result, "ERROR: Unable to get node state: 0x%8.8lX\n", result);
    else
        printf("State: %s\n", ParseNodeState(static_cast<uint8_t>(value)));

    result = ReadNumber(link, device, OD_DEVICE_INFO, DEVICE_INFO_HW_STATE, 1, value);
    if (result != 0)
    {
        ReportFailure(*protocol, result, "ERROR: Unable to get node hardware state: 0x%8.8lX\n",
                      result);
    }
    else
    {
        printf("Hardware state:");
        if (value == 0)
            printf(" none");
        // Bits are tested one by one, so several words can follow each other: 0x22 adds "
        // CAN-error" here and gives "yes" on the CAN-FD line.
        for (const CodeName& bit : HardwareStateWords)
        {
            if (value & bit.code)
                printf("%s", bit.name);
        }
        printf("\n");
        printf("Supports CAN-FD: %s\n", YesNo(value & HardwareStateCanFd));
    }

    result = ReadNumber(link, device, OD_DEVICE_INFO, DEVICE_INFO_HW_MODE, 4, value);
    if (result != 0)
    {
        ReportFailure(*protocol, result, "ERROR: Unable to get node hardware mode: 0x%8.8lX\n",
                      result);
    }
    else
    {
        // The four bytes, lowest first, are hardware, firmware, major and minor version:
        // 0x50010203 gives hardware 0x03, firmware 0x02 and version 1.80.
        const uint8_t hardware = value & 0xFF;
        const uint8_t firmware = (value >> 8) & 0xFF;
        printf("Firmware: %s version %d.%d\n", FirmwareName(firmware),
               static_cast<int>((value >> 16) & 0xFF), static_cast<int>(value >> 24));
        printf("Hardware: %s\n", HardwareName(hardware));
        manager = firmware == FIRMWARE_MANAGER;
    }

    if (fields >= SerialNumberMinFields)
    {
        uint8_t serial[SerialNumberCapacity];
        // Holds the buffer's size going into the read and bounds the printing afterwards.
        unsigned long length = sizeof serial;
        result = link.ReadLocalOD(OD_DEVICE_INFO, DEVICE_INFO_SERIAL, &length, serial);
        if (result != 0)
        {
            ReportFailure(*protocol, result,
                          "ERROR: Failed to read hardware serial number: 0x%8.8lX\n", result);
        }
        else
        {
            printf("Hardware serial number: 0x");
            // The second test keeps a length above the capacity from reading past the array.
            for (unsigned long i = 0; i < length && i < sizeof serial; ++i)
                printf("%2.2X", serial[i]);
            printf("\n");
        }
    }

    if (manager)
    {
        result = ReadNumber(link, device, OD_MANAGER, MANAGER_SETTINGS, 4, value);
        if (result != 0)
        {
            ReportFailure(*protocol, result,
                          "ERROR: Failed to read manager control settings: 0x%8.8lX\n", result);
        }
        else
        {
            for (unsigned i = 0; i < ManagerSwitchCount; ++i)
                printf("%s: %s\n", ManagerSwitchNames[i].line,
                       YesNo(value & ManagerSwitchNames[i].bit));
            // The byte number counts from the lowest byte, so a 2 would shift by 16 bits.
            printf("Number of nodes supported: %d\n",
                   static_cast<int>((value >> (8 * MANAGER_NODES_SUPPORTED_BYTE)) & 0xFF));
        }
    }

    ShowIdentity(link, device);
}
