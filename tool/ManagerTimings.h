// SPDX-License-Identifier: Apache-2.0
// The five timing settings of the manager, ids 10 to 14 in order: where each
// lives in the device's dictionary and how many bytes it holds. The command
// grammar refuses a time the entry cannot hold; the executer writes it.
#ifndef VORA_TOOL_MANAGERTIMINGS_H
#define VORA_TOOL_MANAGERTIMINGS_H

#include <stdint.h>

#include "tool/CommandLine.h"

struct ManagerTiming
{
    uint8_t subIndex; // of the manager settings entry 0x5F01
    uint8_t bytes;    // the entry's size: the time must fit in it
    bool tenths;      // given in units of 100 us, shown in ms with one decimal
    const char* name;
};

// The setting of a timing command (CMD_HB_PRODUCER_TIME to
// CMD_PDO_INHIBIT_TIME); null for any other id.
const ManagerTiming* FindManagerTiming(COMMANDS command);

// The largest time the setting's entry holds.
uint32_t ManagerTimingLimit(const ManagerTiming& timing);

#endif
