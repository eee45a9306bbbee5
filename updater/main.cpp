// Entry of the updater: banner, command line, default command, one run.
#include <stdio.h>
#include <stdlib.h>

#include "updater/CommandLine.h"
#include "updater/Executer.h"

namespace
{

const char ProgramName[] = "VORAUpdater";
const int VersionMajor = 1;
const int VersionMinor = 13;
const int VersionBuild = 5535;

// The rate of the -u option, chosen over any -b value.
const unsigned long SafeBaudRate = 115200;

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

// Parses the arguments, with "-i" appended when they name no command, and
// runs the list. The appended vector is handed back to the caller, since the
// port name may point into it for the rest of the run.
int ParseAndRun(CommandLine* commandLine, int argc, char** argv, char*** withInfo)
{
    if (!CommandLineCore::ParseWithDefaultInfo(*commandLine, argc, argv, withInfo))
    {
        return 1;
    }
    if (!InfoStandsAlone(commandLine->commandListHead))
    {
        return 1;
    }

    const unsigned long baud = commandLine->useSafeBaudRate ? SafeBaudRate : commandLine->baudRate;
    Executer* executer = new Executer();
    const bool completed =
        executer->Execute(commandLine->portName, baud, commandLine->commandListHead);
    delete executer;
    return completed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Line by line, so that progress and results keep their order with the
    // error lines and reach a pipe while a long programming still runs.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    printf("%s version %d.%.2d.%d\n", ProgramName, VersionMajor, VersionMinor, VersionBuild);
    printf("Firmware and configuration updater for the VORA CANopen adapter\n");

    CommandLine* commandLine = new CommandLine();
    char** withInfo = nullptr;
    const int status = ParseAndRun(commandLine, argc, argv, &withInfo);
    delete commandLine;
    free(withInfo);
    return status;
}
