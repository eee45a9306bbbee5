// SPDX-License-Identifier: Apache-2.0
// The gateway's command line: the port and its rate as the other programs
// take them, where to serve (a Unix socket, TCP, standard input and output)
// and how many clients at once; the shared parse sequence does the work.
#ifndef VORA_GATE_GATECOMMANDLINE_H
#define VORA_GATE_GATECOMMANDLINE_H

#include <stdint.h>

#include "common/CommandLineCore.h"
#include "dropt/dropt.h"

class GateCommandLine
{
public:
    static const unsigned OptionCount = 10;
    // Clients served at once unless --max-clients says otherwise, and the
    // most it may say: every client costs a descriptor and its queues.
    static const uint32_t DefaultMaxClients = 64;
    static const uint32_t MostClients = 1000;

    GateCommandLine();
    ~GateCommandLine();

    // True when the gateway may start; false after the help or a refused
    // command line (said why).
    bool Parse(int argc, char** argv);
    // The rate to open the port with: -u wins over -b.
    unsigned long BaudRate() const;

    // The parse sequence's interface; the gateway has no command records.
    void FreeCommandList();

    const char* portName;
    uint32_t baudRate;
    bool useSafeBaudRate;
    bool showHelp;
    bool showHelpAll;
    const char* commandFileName;
    char* commandFileArgs[CommandLineCore::CommandFileSlots];
    const char* socketPath;  // null: the default path
    const char* tcpEndpoint; // "[ADDRESS:]PORT", null: no TCP
    bool useStdio;
    uint32_t maxClients;
    dropt_option optionTable[OptionCount + 1];

private:
    bool CheckValues() const;

    GateCommandLine(const GateCommandLine&);
    GateCommandLine& operator=(const GateCommandLine&);
};

#endif
