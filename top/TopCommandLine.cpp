// SPDX-License-Identifier: Apache-2.0
#include "top/TopCommandLine.h"

#include "common/ProgramEntry.h"

#include <string.h>

namespace
{
const char ProgramName[] = "VORAtop";
} // namespace

TopCommandLine::TopCommandLine()
    : portName(nullptr), baudRate(CommandLineCore::DefaultBaudRate), useSafeBaudRate(false),
      showHelp(false), showHelpAll(false), commandFileName(nullptr), commandFileArgs()
{
    typedef CommandLineCore Core;
    // The entries point at this object's own members, so parsing fills them directly and the table
    // is valid only while the object lives.
    const dropt_option table[OptionCount + 1] = {
        Core::HelpOption(&showHelp),
        Core::QuestionMarkHelpOption(&showHelp),
        Core::HelpAllOption(&showHelpAll),
        Core::PortOption(&portName),
        Core::SafeBaudRateOption(&useSafeBaudRate),
        Core::BaudRateOption(&baudRate),
        Core::Terminator(),
    };
    // An array member cannot be assigned, so the finished table is copied; both have OptionCount +
    // 1 entries, the last being the terminator.
    memcpy(optionTable, table, sizeof optionTable);
}

TopCommandLine::~TopCommandLine()
{
    CommandLineCore::FinishedWithCommandFile(commandFileArgs, CommandLineCore::CommandFileSlots);
}

bool TopCommandLine::Parse(int argc, char** argv)
{
    return CommandLineCore::Parse(*this, ProgramName, argc, argv);
}

unsigned long TopCommandLine::BaudRate() const
{
    // The flag wins whatever baudRate holds, regardless of the order of the options.
    return useSafeBaudRate ? PROGRAM_SAFE_BAUD_RATE : baudRate;
}

void TopCommandLine::FreeCommandList() {}
