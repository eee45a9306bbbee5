// SPDX-License-Identifier: Apache-2.0
#include "network/DeviceReads.h"

#include "common/SerialProtocol.h"
#include "common/VendorIds.h"
#include "network/FailureReport.h"

#include <stdio.h>
#include <string.h>

namespace
{

enum : uint8_t
{
    IDENTITY_COUNT = 0,
    IDENTITY_VENDOR = 1,
    IDENTITY_MIN_ENTRIES = 3, // vendor, product code, revision
    IDENTITY_MAX_ENTRIES = 4  // and the serial number
};

const unsigned long NumberSize = 4;

// Labels of identity entries 2 to 4; entry 1 is printed with the vendor's name.
const char* const IdentityLabels[] = {
    nullptr, nullptr, "Product code", "Revision number", "Serial number",
};

// Another node's identity lines line up under the text after "Node 0xNN: ".
const char NodeIndent[] = "           ";

} // namespace

unsigned long ReadNumber(SerialProtocol& link, const DictionaryTarget& target, uint16_t index,
                         uint8_t subIndex, unsigned long size, uint32_t& value)
{
    uint8_t bytes[NumberSize];
    memset(bytes, 0, sizeof bytes);
    unsigned long length = size < NumberSize ? size : NumberSize;
    const unsigned long result =
        target.remote ? link.ReadRemoteOD(target.node, index, subIndex, &length, bytes)
                      : link.ReadLocalOD(index, subIndex, &length, bytes);
    value = 0;
    for (unsigned long i = NumberSize; i-- > 0;)
    {
        value = (value << 8) | bytes[i];
    }
    return result;
}

unsigned long ReadNodesSupported(SerialProtocol& link, unsigned& count)
{
    uint32_t settings;
    const DictionaryTarget device = {false, 0};
    const unsigned long result =
        ReadNumber(link, device, OD_MANAGER, MANAGER_SETTINGS, 4, settings);
    count = (settings >> (8 * MANAGER_NODES_SUPPORTED_BYTE)) & 0xFF;
    return result;
}

void ShowIdentity(SerialProtocol& link, const DictionaryTarget& target)
{
    // What the error lines say is being read, and what heads the lines.
    char subject[16] = "";
    char head[16] = "";
    const char* indent = "";
    if (target.remote)
    {
        snprintf(subject, sizeof subject, "node 0x%2.2X ", target.node);
        snprintf(head, sizeof head, "Node 0x%2.2X: ", target.node);
        indent = NodeIndent;
    }

    uint32_t deviceType;
    unsigned long result = ReadNumber(link, target, OD_DEVICE_TYPE, 0, 4, deviceType);
    if (result != 0)
    {
        ReportFailure(link, result, "ERROR: Unable to get %sdevice type: 0x%8.8lX\n", subject,
                      result);
        return;
    }
    printf("%sDevice type 0x%8.8X\n", head, deviceType);

    // The number shown in the length error is the count the device reported
    // (0 when it could not be read): it tells why the identity was refused.
    uint32_t entries;
    result = ReadNumber(link, target, OD_IDENTITY, IDENTITY_COUNT, 1, entries);
    if (result != 0 || entries < IDENTITY_MIN_ENTRIES || entries > IDENTITY_MAX_ENTRIES)
    {
        ReportFailure(link, result,
                      "ERROR: Unable to get %sidentity length information (%d): 0x%8.8lX\n",
                      subject, static_cast<int>(result == 0 ? entries : 0), result);
        return;
    }

    for (uint8_t subIndex = IDENTITY_VENDOR; subIndex <= entries; ++subIndex)
    {
        uint32_t value;
        result = ReadNumber(link, target, OD_IDENTITY, subIndex, 4, value);
        if (result != 0)
        {
            ReportFailure(link, result,
                          "ERROR: Unable to get %sidentity information (%d): 0x%8.8lX\n", subject,
                          subIndex, result);
            return;
        }
        if (subIndex == IDENTITY_VENDOR)
        {
            printf("%sVendor %s (0x%8.8X)\n", indent, VendorIds::GetVendor(value), value);
        }
        else
        {
            printf("%s%s 0x%8.8X\n", indent, IdentityLabels[subIndex], value);
        }
    }
}
