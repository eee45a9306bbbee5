// SPDX-License-Identifier: Apache-2.0
#include "tool/ManagerTimings.h"

namespace
{

// Finds a timing command's row by its distance from the first timing id, so the rows must stay in
// id order: id 12 gives row 2.
const ManagerTiming Timings[] = {
    {5, 2, false, "heartbeat producer time"},
    {6, 2, false, "heartbeat consumer time"},
    {7, 1, false, "PDO update time"},
    {8, 2, false, "PDO transmission event time"},
    {9, 2, true, "PDO transmission inhibit time"},
};

const unsigned BitsPerByte = 8;

} // namespace

const ManagerTiming* FindManagerTiming(COMMANDS command)
{
    if (command < CMD_HB_PRODUCER_TIME || command > CMD_PDO_INHIBIT_TIME)
    {
        return nullptr;
    }
    return &Timings[command - CMD_HB_PRODUCER_TIME];
}

uint32_t ManagerTimingLimit(const ManagerTiming& timing)
{
    // One byte gives 255, two give 65535; the 64-bit shift would also hold for four.
    return static_cast<uint32_t>((uint64_t(1) << (BitsPerByte * timing.bytes)) - 1);
}
