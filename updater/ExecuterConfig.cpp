// SPDX-License-Identifier: Apache-2.0
// The info command and the change of the stored basic configuration.
#include "updater/Executer.h"

#include <stdio.h>

#include "common/MonotonicClock.h"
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
    // The record must be the answer to this read, not a late one of the entry.
    if (!InStep(AnswerStepRequest{STEP_ENTRY, 0}))
    {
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
    uint64_t sent = 0;
    MonotonicMilliseconds(&sent);
    result = protocol->WriteLocalOD(STORED_CONFIG_INDEX, STORED_CONFIG_SUB_INDEX,
                                    STORED_CONFIG_WRITE_SIZE, record);
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Unable to write new configuration: 0x%8.8lX\n", result);
        return;
    }
    uint64_t answered = sent;
    MonotonicMilliseconds(&answered);
    const unsigned long silenceMs = AnswerStep_SilenceMs(answered - sent, 1);
    // The lines below confirm what the device stored: its answer must be
    // the write's own, with nothing behind it.
    if (!InStep(AnswerStepRequest{STEP_CONFIG_READ, 0}) ||
        !QuietAndInStep(AnswerStepRequest{STEP_CONFIG_WRITE, 0}, silenceMs))
    {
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
        return;
    }
    QuietAndInStep(AnswerStepRequest{STEP_RESTART, 0}, silenceMs);
}
