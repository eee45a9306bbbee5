// SPDX-License-Identifier: Apache-2.0
// The live view's command line: the port and its rate, as the network tool
// takes them, and the help. There are no commands; the shared parse
// sequence of the tool and the updater does the work.
#ifndef VORA_TOP_TOPCOMMANDLINE_H
#define VORA_TOP_TOPCOMMANDLINE_H

#include <stdint.h>

#include "common/CommandLineCore.h"
#include "dropt/dropt.h"

class TopCommandLine
{
public:
    static const unsigned OptionCount = 6;

    TopCommandLine();
    ~TopCommandLine();

    // True when the view may start; false after the help or a refused
    // command line (the parser has said why).
    bool Parse(int argc, char** argv);
    // The rate to open the port with: -u wins over -b.
    unsigned long BaudRate() const;

    // The parse sequence's interface; the view has no command records.
    void FreeCommandList();

    const char* portName;
    uint32_t baudRate;
    bool useSafeBaudRate;
    bool showHelp;
    bool showHelpAll;
    const char* commandFileName;
    char* commandFileArgs[CommandLineCore::CommandFileSlots];
    dropt_option optionTable[OptionCount + 1];

private:
    TopCommandLine(const TopCommandLine&);
    TopCommandLine& operator=(const TopCommandLine&);
};

#endif
