// SPDX-License-Identifier: Apache-2.0
#include "network/DeviceRequests.h"

#include "common/SerialProtocol.h"
#include "network/DeviceReads.h"

namespace
{
// Each NMT request is a write to this one entry of the device's own dictionary.
const uint16_t NmtIndex = 0x5F0A;
const uint8_t NmtSub = 1; // byte 0 the NMT command, byte 1 node (0 = all)
} // namespace

unsigned long SendNmtCommand(SerialProtocol& link, uint8_t command, uint8_t node)
{
    // Array order is wire order: NMT_START for node 5 goes out as 01 05.
    const uint8_t bytes[] = {command, node};
    return link.WriteLocalOD(NmtIndex, NmtSub, sizeof(bytes), bytes);
}

unsigned long RequestRescan(SerialProtocol& link, uint8_t node)
{
    // The result covers this write, not the outcome of the scan.
    return link.WriteLocalOD(OD_MANAGER, MANAGER_RESCAN, 1, &node);
}
