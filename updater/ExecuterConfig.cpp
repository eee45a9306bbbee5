// SPDX-License-Identifier: Apache-2.0
// The info command and the change of the stored basic configuration.
#include "updater/Executer.h"

#include <stdio.h>

#include "common/SerialProtocol.h"
#include "updater/StoredConfig.h"

void Executer::ShowInfo()
{
    printf("Show device info...\n");
    // A failed entry has printed why; the restart is tried all the same.
    GoToBootloader();
    const unsigned long result = StartApplication();
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Failed to reset device: 0x%8.8lX\n", result);
    }
}

void Executer::SetConfig(bool nodeGiven, uint8_t nodeId, bool bitrateGiven, uint8_t bitrateCode,
                         bool lssGiven, uint8_t lssMode)
{
    if (!nodeGiven && !bitrateGiven && !lssGiven)
    {
        return;
    }
    printf("Set configuration...\n");
    GoToBootloader();

    uint8_t record[STORED_CONFIG_READ_SIZE] = {0};
    unsigned long length = sizeof record;
    unsigned long result =
        protocol->ReadLocalOD(STORED_CONFIG_INDEX, STORED_CONFIG_SUB_INDEX, &length, record);
    if (result != SP_RESULT_OK || length != STORED_CONFIG_READ_SIZE)
    {
        Fail("ERROR: Unable to read old configuration: 0x%8.8lX\n", result);
        return;
    }

    // A record that does not add up is replaced whole, so that the fields not
    // given get their defaults instead of the garbage they hold.
    const bool keepOthers = StoredConfig_CheckByteMatches(record);
    if (nodeGiven || !keepOthers)
    {
        record[STORED_CONFIG_NODE_ID] = nodeId;
    }
    if (bitrateGiven || !keepOthers)
    {
        record[STORED_CONFIG_BITRATE] = bitrateCode;
    }
    if (lssGiven || !keepOthers)
    {
        record[STORED_CONFIG_LSS] = lssMode;
    }
    result = protocol->WriteLocalOD(STORED_CONFIG_INDEX, STORED_CONFIG_SUB_INDEX,
                                    STORED_CONFIG_WRITE_SIZE, record);
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Unable to write new configuration: 0x%8.8lX\n", result);
        return;
    }

    const struct
    {
        bool given;
        const char* line;
    } confirmations[] = {
        {nodeGiven, "New Node ID configured."},
        {bitrateGiven, "New CAN bitrate configured."},
        {lssGiven, "New LSS mode configured."},
    };
    for (const auto& confirmation : confirmations)
    {
        if (confirmation.given)
        {
            puts(confirmation.line);
        }
    }

    // The report again, now with the record as the device holds it.
    GoToBootloader();
    result = StartApplication();
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Failed to reset device: 0x%8.8lX\n", result);
    }
}
