// SPDX-License-Identifier: Apache-2.0
#include "network/DeviceNames.h"

namespace
{

// Turns numeric codes into display names through small constant tables. NameOf searches the
// firmware and hardware tables by code, while the manager switch table is exported for its users
// to walk themselves.
struct CodeName
{
    uint8_t code;
    const char* name;
};

const CodeName FirmwareNames[] = {
    {FIRMWARE_CUSTOM, "Custom"},
    {FIRMWARE_DEVICE, "Quillon Device"},
    {FIRMWARE_MANAGER, "Quillon Manager"},
    {FIRMWARE_CARLINK, "Quillon Carlink"},
};

const CodeName HardwareNames[] = {
    {0, "Custom"}, {1, "Tessel"}, {2, "TesselMini"}, {3, "TesselAir"}, {4, "PCAN-RS232"},
};

// N is deduced from the array, so a row can be added without keeping a count.
template <unsigned N> const char* NameOf(const CodeName (&table)[N], uint8_t code)
{
    for (const CodeName& entry : table)
    {
        if (entry.code == code)
            return entry.name;
    }
    return "Unknown";
}

} // namespace

const ManagerSwitchName ManagerSwitchNames[] = {
    {0x01, "Keep nodes operational", "keep-op"},
    {0x02, "Automated heartbeat monitoring", "hb-mon"},
    {0x04, "Automated transmit PDO handling", "tpdo"},
    {0x08, "Automated receive PDO handling", "rpdo"},
    {0x10, "Local data caching", "cache"},
};

// The header declares the table without a size, so a row added without raising ManagerSwitchCount
// stops the build here.
static_assert(sizeof ManagerSwitchNames / sizeof ManagerSwitchNames[0] == ManagerSwitchCount,
              "switch table and its count disagree");

const char* FirmwareName(uint8_t type)
{
    return NameOf(FirmwareNames, type);
}

const char* HardwareName(uint8_t type)
{
    return NameOf(HardwareNames, type);
}
