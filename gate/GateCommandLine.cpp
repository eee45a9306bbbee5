// SPDX-License-Identifier: Apache-2.0
#include "gate/GateCommandLine.h"

#include "common/ProgramEntry.h"

#include <stdio.h>
#include <string.h>

namespace
{
// Builds the table of options the gateway accepts, has the shared parser fill this object's
// members through it, and then checks the values the parser cannot judge. The constructor stores
// the addresses of the members in the table, Parse resets the gateway's own values and runs the
// shared sequence, and CheckValues has the last word. The settings are meant to be used only after
// Parse has returned true.
const char ProgramName[] = "VORAgate";

dropt_option ValueOption(const char* longName, const char* argDescription,
                         dropt_option_handler handler, void* destination, const char* description)
{
    dropt_option option;
    // Fields of the option that are not set below stay zero or null.
    memset(&option, 0, sizeof option);
    option.longName = longName;
    option.description = description;
    option.argDescription = argDescription;
    option.handler = handler;
    option.handlerData = destination;
    return option;
}

dropt_option FlagOption(const char* longName, bool* destination, const char* description)
{
    dropt_option option =
        ValueOption(longName, nullptr, dropt_handle_bool, destination, description);
    return option;
}
} // namespace

GateCommandLine::GateCommandLine()
    : portName(nullptr), baudRate(CommandLineCore::DefaultBaudRate), useSafeBaudRate(false),
      showHelp(false), showHelpAll(false), commandFileName(nullptr), commandFileArgs(),
      socketPath(nullptr), tcpEndpoint(nullptr), useStdio(false), maxClients(DefaultMaxClients)
{
    typedef CommandLineCore Core;
    // The entries point at members of this very object, so it has to stay in place while the table
    // is used. OptionCount must equal the number of entries before the terminator, now ten.
    const dropt_option table[OptionCount + 1] = {
        Core::HelpOption(&showHelp),
        Core::QuestionMarkHelpOption(&showHelp),
        Core::HelpAllOption(&showHelpAll),
        Core::PortOption(&portName),
        Core::SafeBaudRateOption(&useSafeBaudRate),
        Core::BaudRateOption(&baudRate),
        ValueOption("socket", "<path>", dropt_handle_string, &socketPath,
                    "Unix socket to serve. Default: /run/vora-gate/<port>.sock when "
                    "/run/vora-gate is writable, else $XDG_RUNTIME_DIR/vora-gate/<port>.sock "
                    "(<port>: the port's file name)"),
        ValueOption("tcp", "[<address>:]<port>", dropt_handle_string, &tcpEndpoint,
                    "Also serve TCP, on 127.0.0.1 unless an address is given. No "
                    "authentication"),
        FlagOption("stdio", &useStdio,
                   "Serve one client on standard input and output instead of a socket"),
        ValueOption("max-clients", "<n>", dropt_handle_uint, &maxClients,
                    "Clients served at once, 1 to 1000 (default 64); more are refused"),
        Core::Terminator(),
    };
    memcpy(optionTable, table, sizeof optionTable);
}

GateCommandLine::~GateCommandLine()
{
    CommandLineCore::FinishedWithCommandFile(commandFileArgs, CommandLineCore::CommandFileSlots);
}

bool GateCommandLine::Parse(int argc, char** argv)
{
    // A second Parse must not inherit values from the first.
    socketPath = nullptr;
    tcpEndpoint = nullptr;
    useStdio = false;
    maxClients = DefaultMaxClients;
    // The values are checked only if the shared sequence succeeded, so a help request does not
    // also produce a complaint about them.
    return CommandLineCore::Parse(*this, ProgramName, argc, argv) && CheckValues();
}

bool GateCommandLine::CheckValues() const
{
    // Both ends are allowed: 1 and 1000 pass, 0 and 1001 are refused.
    if (maxClients < 1 || maxClients > MostClients)
    {
        fprintf(stderr, "ERROR: --max-clients must be 1 to %u, not %u\n", MostClients, maxClients);
        return false;
    }
    if (useStdio && (socketPath != nullptr || tcpEndpoint != nullptr))
    {
        fprintf(stderr, "ERROR: --stdio serves one client alone: leave out --socket and --tcp\n");
        return false;
    }
    // Null means that the option was not given and the default path applies; an empty string was
    // given and names nothing.
    if (socketPath != nullptr && socketPath[0] == '\0')
    {
        fprintf(stderr, "ERROR: --socket needs a path\n");
        return false;
    }
    return true;
}

// The safe rate wins even when a baud rate was given too.
unsigned long GateCommandLine::BaudRate() const
{
    return useSafeBaudRate ? PROGRAM_SAFE_BAUD_RATE : baudRate;
}

void GateCommandLine::FreeCommandList() {}
