// Entry of the network tool: banner, command line, default command, one run.
#include <stdio.h>
#include <stdlib.h>

#include "tool/CommandLine.h"
#include "tool/Executer.h"

namespace
{

const char kProgramName[] = "VORA";
const int kVersionMajor = 1;
const int kVersionMinor = 80;
const int kVersionBuild = 5535;

// The rate of the -u option, chosen over any -b value.
const unsigned long kSafeBaudRate = 115200;

// Parses the arguments, with "-i" appended when they name no command, and
// runs the list. The appended vector is handed back to the caller, since the
// port name may point into it for the rest of the run.
int ParseAndRun(CommandLine* commandLine, int argc, char** argv, char*** withInfo)
{
    if (!CommandLineCore::ParseWithDefaultInfo(*commandLine, argc, argv, withInfo))
    {
        return 1;
    }

    const unsigned long baud = commandLine->useSafeBaudRate ? kSafeBaudRate : commandLine->baudRate;
    Executer* executer = new Executer();
    const bool connected =
        executer->Execute(commandLine->portName, baud, commandLine->commandListHead);
    delete executer;
    return connected ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Line by line, so that progress and results keep their order with the
    // error lines and reach a pipe while a long command still runs.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    printf("%s version %d.%.2d.%d\n", kProgramName, kVersionMajor, kVersionMinor, kVersionBuild);
    printf("Network tool for the VORA CANopen adapter on a serial port\n");

    CommandLine* commandLine = new CommandLine();
    char** withInfo = nullptr;
    const int status = ParseAndRun(commandLine, argc, argv, &withInfo);
    delete commandLine;
    free(withInfo);
    return status;
}
