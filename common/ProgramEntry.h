// SPDX-License-Identifier: Apache-2.0
// The entry both programs share: banner and notice line, the command line
// (with "-i" appended when it names no command), an optional check of the
// whole list, and one run of the executer over it.
#ifndef VORA_COMMON_PROGRAMENTRY_H
#define VORA_COMMON_PROGRAMENTRY_H

#include <stdio.h>
#include <stdlib.h>

#include "common/CommandLineCore.h"
#include "common/SignalExit.h"

struct ProgramBanner
{
    const char* name;
    int versionMajor;
    int versionMinor;
    int versionBuild;
    const char* notice; // the fixed line printed after the version
};

// The rate of the -u option, chosen over any -b value.
constexpr unsigned long PROGRAM_SAFE_BAUD_RATE = 115200;

// Line is the program's CommandLine, Exec its Executer; listAccepted (may be
// null) refuses a list whose commands do not go together, with its own
// message. Returns the exit status: 128 + the signal number when a signal
// ended the run (the executer unwinds and gives the port back first); 1 when
// the command line is refused, the run could not start or the executer
// reports a failed run (the updater's refused configuration value or failed
// command, a connection lost during the run); 0 otherwise.
template <class Line, class Exec, class List>
int ProgramEntry_Run(const ProgramBanner& banner, int argc, char** argv,
                     bool (*listAccepted)(const List* list))
{
    // Line by line, so that progress and results keep their order with the
    // error lines and reach a pipe while a long command still runs.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    printf("%s version %d.%.2d.%d\n", banner.name, banner.versionMajor, banner.versionMinor,
           banner.versionBuild);
    printf("%s\n", banner.notice);

    Line* commandLine = new Line();
    // The port name may point into the appended vector, so it lives as long
    // as the command line.
    char** withInfo = nullptr;
    int status = 1;
    if (CommandLineCore::ParseWithDefaultInfo(*commandLine, argc, argv, &withInfo) &&
        (listAccepted == nullptr || listAccepted(commandLine->commandListHead)))
    {
        const unsigned long baud =
            commandLine->useSafeBaudRate ? PROGRAM_SAFE_BAUD_RATE : commandLine->baudRate;
        // From here on the program holds the port: a signal must not end it
        // before the port is given back.
        SignalExit_Install();
        Exec* executer = new Exec();
        const bool completed =
            executer->Execute(commandLine->portName, baud, commandLine->commandListHead);
        delete executer;
        status = SignalExit_Caught() != 0 ? SignalExit_Status() : completed ? 0 : 1;
    }
    delete commandLine;
    free(withInfo);
    return status;
}

#endif
