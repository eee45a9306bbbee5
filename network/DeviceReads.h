// SPDX-License-Identifier: Apache-2.0
// Reads shared by the tool's reports (and by any other program over the same
// link): numbers from the device's own object dictionary or from another
// node's, the number of nodes the manager supports, and the device-type and
// identity block that both the device report and the node report print.
// They need only the link; failures are reported in the tool's uniform way.
#ifndef VORA_NETWORK_DEVICEREADS_H
#define VORA_NETWORK_DEVICEREADS_H

#include <stdint.h>

class SerialProtocol;

// Whose object dictionary is read: the device's own, or that of another node
// through the device.
struct DictionaryTarget
{
    bool remote;
    uint8_t node; // only for remote
};

// Entries of the object dictionaries that the reports read.
enum : uint16_t
{
    OD_DEVICE_TYPE = 0x1000, // sub 0, 4 bytes
    OD_IDENTITY = 0x1018,    // sub 0 entry count, subs 1 to 4: 4 bytes each
    OD_DEVICE_INFO = 0x5F00, // device information fields
    OD_MANAGER = 0x5F01,     // manager settings and requests
    OD_NODE_STATUS = 0x5F04  // sub n: status code of node n
};

enum : uint8_t
{
    DEVICE_INFO_COUNT = 0,    // number of information fields
    DEVICE_INFO_NODE_ID = 1,  // the device's own node ID
    DEVICE_INFO_STATE = 2,    // the device's own node state
    DEVICE_INFO_HW_STATE = 3, // hardware state bits
    DEVICE_INFO_HW_MODE = 4,  // hardware type, firmware type, version
    DEVICE_INFO_SERIAL = 5,   // hardware serial number, up to 30 bytes
    MANAGER_SETTINGS = 4,     // byte 0 switches, byte 2 nodes supported
    MANAGER_RESCAN = 0x0A,    // node ID to rescan
    MANAGER_NODES_SUPPORTED_BYTE = 2
};

// Reads an entry of 1 to 4 bytes as a little-endian number. Bytes the device
// did not deliver count as zero, so a short answer never leaves the value
// undefined. Returns the result code of the read.
unsigned long ReadNumber(SerialProtocol& link, const DictionaryTarget& target, uint16_t index,
                         uint8_t subIndex, unsigned long size, uint32_t& value);

// Highest node ID the manager visits: byte 2 of the manager settings (0
// when the read failed). Returns the result code of the read.
unsigned long ReadNodesSupported(SerialProtocol& link, unsigned& count);

// Prints the device type and the identity entries of the target; a failed
// read or an identity count other than 3 or 4 ends the block with its error
// line. The device's own block is unindented; another node's is headed by
// its number and the identity lines line up under the device type.
void ShowIdentity(SerialProtocol& link, const DictionaryTarget& target);

#endif
