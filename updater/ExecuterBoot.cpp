// SPDX-License-Identifier: Apache-2.0
// Bootloader entry and the device report that every entry ends with.
#include "updater/Executer.h"

#include <stdio.h>
#include <string.h>

#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "common/Timer_Linux.h"
#include "common/Unlock.h"
#include "updater/BootloaderEntries.h"
#include "updater/StoredConfig.h"

namespace
{

const uint8_t BootSignature[DEVICE_TYPE_SIZE] = {'b', 'o', 'o', 't'};

// From the stop request to the bootloader's notification.
const uint16_t BootloaderStartMs = 2000;

const uint32_t ApplicationTypeShift = 16;
const uint32_t ApplicationMajorShift = 8;
const uint32_t ApplicationVersionMask = 0xFF;
const uint32_t BootloaderMajorShift = 16;
const uint32_t BootloaderMinorMask = 0xFFFF;

struct ApplicationName
{
    uint32_t type;
    const char* name;
};

const ApplicationName ApplicationNames[] = {
    {1, " (Quillon BEDS Device)"},
    {2, " (Quillon Manager)"},
};

const char* NameOfApplication(uint32_t type)
{
    for (const ApplicationName& entry : ApplicationNames)
    {
        if (entry.type == type)
        {
            return entry.name;
        }
    }
    return " (unknown)";
}

struct LssName
{
    uint8_t mode;
    const char* name;
};

const LssName LssNames[] = {
    {StoredLssEnabled, "enabled"},
    {StoredLssDisabled, "disabled"},
};

const char* NameOfLss(uint8_t mode)
{
    for (const LssName& entry : LssNames)
    {
        if (entry.mode == mode)
        {
            return entry.name;
        }
    }
    return "invalid";
}

uint32_t LittleEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WatchODHandler(uint8_t node, int index, uint8_t subIndex, unsigned long length, uint8_t* data,
                    void* context)
{
    static_cast<Executer*>(context)->WatchOD(node, index, subIndex, length, data);
}

void PrintStoredConfig(const uint8_t record[STORED_CONFIG_READ_SIZE])
{
    printf("Stored configuration:");
    if (!StoredConfig_CheckByteMatches(record))
    {
        printf(" default/invalid\n");
        return;
    }
    const uint8_t nodeId = record[STORED_CONFIG_NODE_ID];
    printf("\n  Node ID:              ");
    if (nodeId == StoredDefault)
    {
        printf("default");
    }
    else
    {
        printf("%d (0x%2.2X)", nodeId, nodeId);
    }
    const uint8_t code = record[STORED_CONFIG_BITRATE];
    unsigned kbps = 0;
    printf("\n  CAN bitrate:          ");
    if (code == StoredDefault)
    {
        printf("default");
    }
    else if (StoredConfig_KbpsOfCode(code, &kbps))
    {
        printf("%u kbps", kbps);
    }
    else
    {
        printf("invalid");
    }
    printf("\n  LSS:                  %s\n", NameOfLss(record[STORED_CONFIG_LSS]));
}

void PrintApplication(uint32_t word)
{
    if (word == 0)
    {
        printf("No application found.\n");
        return;
    }
    const uint32_t type = word >> ApplicationTypeShift;
    printf("Application found:\n  Type:                 0x%2.2X%s", type, NameOfApplication(type));
    printf("\n  Version:              %u.%u\n",
           (word >> ApplicationMajorShift) & ApplicationVersionMask, word & ApplicationVersionMask);
}

} // namespace

void Executer::WatchOD(uint8_t, int index, uint8_t subIndex, unsigned long length, uint8_t* data)
{
    if (index == DEVICE_TYPE_INDEX && subIndex == 0 && length == DEVICE_TYPE_SIZE &&
        memcmp(data, BootSignature, DEVICE_TYPE_SIZE) == 0)
    {
        bootloaderRunning = 1;
    }
}

bool Executer::ReadExactly(uint16_t index, uint8_t subIndex, unsigned long size,
                           unsigned long capacity, uint8_t* data, const char* what)
{
    unsigned long length = capacity;
    const unsigned long result = protocol->ReadLocalOD(index, subIndex, &length, data);
    // A read of the wrong size reports the result 0 it had.
    if (result != SP_RESULT_OK || length != size)
    {
        Fail("ERROR: Unable to read %s: 0x%8.8lX\n", what, result);
        return false;
    }
    return true;
}

unsigned long Executer::WriteByte(uint16_t index, uint8_t subIndex, uint8_t value)
{
    return protocol->WriteLocalOD(index, subIndex, 1, &value);
}

unsigned long Executer::StartApplication()
{
    const DeviceProgress before = progress;
    EnterPhase(PHASE_STARTING, 0);
    const unsigned long result = WriteByte(PROGRAM_CONTROL_INDEX, PROGRAM_FIRMWARE, ProgramStart);
    if (result == SP_RESULT_OK)
    {
        EnterPhase(PHASE_APPLICATION, 0);
    }
    else if (SignalExit_Caught() == 0)
    {
        // Refused, or never heard of: the device stays where it was.
        progress = before;
    }
    return result;
}

// A phase is entered only while no signal has come: after one, nothing more
// is sent, so the device stays where the run has left it.
void Executer::EnterPhase(DevicePhase phase, unsigned long offset)
{
    if (SignalExit_Caught() == 0)
    {
        progress = DeviceProgress{phase, offset};
    }
}

// The bootloader runs, or was asked to start (`asked`): a flash already
// begun keeps its further phase.
void Executer::NoteBootloader(bool asked)
{
    if (progress.phase == PHASE_APPLICATION || progress.phase == PHASE_STOPPING ||
        progress.phase == PHASE_STARTING)
    {
        EnterPhase(asked ? PHASE_STOPPING : PHASE_BOOTLOADER, 0);
    }
}

bool Executer::GoToBootloader()
{
    uint8_t deviceType[DEVICE_TYPE_SIZE] = {0};
    unsigned long length = sizeof deviceType;
    const unsigned long result = protocol->ReadLocalOD(DEVICE_TYPE_INDEX, 0, &length, deviceType);
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Unable to get VORA device type: 0x%8.8lX\n", result);
        return false;
    }
    const bool running =
        length == DEVICE_TYPE_SIZE && memcmp(deviceType, BootSignature, DEVICE_TYPE_SIZE) == 0;
    if (!running && !EnterBootloader())
    {
        return false;
    }
    NoteBootloader(false);
    printf("Bootloader is running.\n");
    return PrintDeviceReport();
}

// From the application into the bootloader: pre-operational, unlock, stop,
// then wait for the bootloader's own notification.
bool Executer::EnterBootloader()
{
    uint8_t nodeId = 0;
    unsigned long length = sizeof nodeId;
    unsigned long result = protocol->ReadLocalOD(INFO_INDEX, INFO_NODE_ID_SUB, &length, &nodeId);
    // The node ID goes back into the network-management message: a node ID
    // never read would be 0, which addresses every node on the bus. An
    // answer without the byte fails the read with a line of its own.
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Unable to get VORA node ID: 0x%8.8lX\n", result);
        return false;
    }
    if (length != sizeof nodeId)
    {
        Fail("ERROR: Unable to get VORA node ID: the answer holds %lu of %lu bytes\n", length,
             static_cast<unsigned long>(sizeof nodeId));
        return false;
    }
    // Best effort: the stop below works from any state.
    const uint8_t nmt[2] = {NmtEnterPreOperational, nodeId};
    protocol->WriteLocalOD(NMT_INDEX, NMT_SUB, sizeof nmt, nmt);

    uint8_t serialNumber[IDENTITY_VALUE_SIZE] = {0};
    length = sizeof serialNumber;
    result = protocol->ReadLocalOD(IDENTITY_INDEX, IDENTITY_SERIAL_SUB, &length, serialNumber);
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Unable to get VORA serial number: 0x%8.8lX\n", result);
        return false;
    }

    // Bytes the device did not send count as zero, as in every other number read.
    uint8_t unlock[UNLOCK_VALUE_SIZE];
    Unlock_DeriveBytes(serialNumber, unlock);
    result = protocol->WriteLocalOD(PROGRAM_DATA_INDEX, PROGRAM_FIRMWARE, sizeof unlock, unlock);
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Failed to unlock VORA device: 0x%8.8lX\n", result);
        return false;
    }

    bootloaderRunning = 0;
    protocol->RegisterDataCallback(WatchODHandler, this);
    // Once the stop is on its way, the application may be gone.
    NoteBootloader(true);
    result = WriteByte(PROGRAM_CONTROL_INDEX, PROGRAM_FIRMWARE, ProgramStop);
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Failed to start bootloader: 0x%8.8lX\n", result);
        protocol->RegisterDataCallback(nullptr, nullptr);
        return false;
    }

    printf("Waiting for bootloader to start...\n");
    Timer timer;
    const uint16_t deadline = static_cast<uint16_t>(timer.GetTime() + BootloaderStartMs);
    while (!timer.IsTimeExpired(deadline) && bootloaderRunning == 0 &&
           !protocol->ConnectionLost() && SignalExit_Caught() == 0)
    {
        protocol->Process();
    }
    protocol->RegisterDataCallback(nullptr, nullptr);
    if (protocol->ConnectionLost() || SignalExit_Caught() != 0)
    {
        failed = true;
        return false; // said so already, or will say so when the run ends
    }
    if (bootloaderRunning == 0)
    {
        Fail("ERROR: Bootloader took too long to start, giving up\n");
        return false;
    }
    return true;
}

bool Executer::PrintDeviceReport()
{
    uint8_t value[IDENTITY_VALUE_SIZE];
    if (!ReadExactly(IDENTITY_INDEX, IDENTITY_VERSION_SUB, IDENTITY_VALUE_SIZE, sizeof value, value,
                     "bootloader version"))
    {
        return false;
    }
    const uint32_t version = LittleEndian32(value);
    printf("Bootloader version:     %lu.%lu\n",
           static_cast<unsigned long>(version >> BootloaderMajorShift),
           static_cast<unsigned long>(version & BootloaderMinorMask));

    uint8_t serial[HARDWARE_SERIAL_CAPACITY];
    if (!ReadExactly(INFO_INDEX, INFO_HARDWARE_SERIAL_SUB, HARDWARE_SERIAL_SIZE, sizeof serial,
                     serial, "serial number"))
    {
        return false;
    }
    printf("Hardware serial number: ");
    for (int i = 0; i < HARDWARE_SERIAL_SIZE; ++i)
    {
        printf("%2.2X", serial[i]);
    }
    printf("\n");

    uint8_t application[APPLICATION_SIZE];
    if (!ReadExactly(APPLICATION_INDEX, APPLICATION_SUB, APPLICATION_SIZE, sizeof application,
                     application, "application version"))
    {
        return false;
    }

    uint8_t record[STORED_CONFIG_READ_SIZE];
    if (!ReadExactly(STORED_CONFIG_INDEX, STORED_CONFIG_SUB_INDEX, STORED_CONFIG_READ_SIZE,
                     sizeof record, record, "configuration"))
    {
        return false;
    }
    PrintStoredConfig(record);
    PrintApplication(LittleEndian32(application));
    return true;
}
