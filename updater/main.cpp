// SPDX-License-Identifier: Apache-2.0
// Entry of the updater.
#include <stdio.h>

#include "common/ProgramEntry.h"
#include "updater/CommandLine.h"
#include "updater/Executer.h"

namespace
{

const ProgramBanner kBanner = {"VORAUpdater", 1, 13, 5535,
                               "Firmware and configuration updater for the VORA CANopen adapter"};

// The info command only reads, and restarts the device in between; an
// action in the same run would work on a device the report no longer shows.
bool InfoStandsAlone(const _command* list)
{
    bool info = false;
    for (const _command* record = list; record != nullptr; record = record->next)
    {
        info = info || record->command == CMD_INFO;
    }
    for (const _command* record = list; info && record != nullptr; record = record->next)
    {
        if (record->command != CMD_INFO && record->command != CMD_NONE)
        {
            fprintf(stderr, "ERROR: Combining '-i'/info with another action is not supported.\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return ProgramEntry_Run<CommandLine, Executer, _command>(kBanner, argc, argv, InfoStandsAlone);
}
