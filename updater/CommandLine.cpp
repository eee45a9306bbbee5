// SPDX-License-Identifier: Apache-2.0
#include "updater/CommandLine.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static_assert(PATH_MAX <= CommandParameterSize, "an absolute path fits into a record");

namespace
{

const char ProgramName[] = "VORAUpdater";

// Largest value the lss option stores; 2 and above are refused at run time.
const uint32_t MaxLssSetting = 255;

COMMANDS CommandOf(const dropt_option* option)
{
    return static_cast<COMMANDS>(option->command);
}

// Appends text behind the characters of a path buffer of
// CommandParameterSize; false, with the buffer unchanged, when it does not fit.
bool AppendToPath(char* path, const char* text)
{
    const size_t used = strlen(path);
    const size_t length = strlen(text);
    if (length >= CommandParameterSize - used)
    {
        return false;
    }
    memcpy(path + used, text, length + 1);
    return true;
}

// The name of an image file that realpath could not resolve, as an absolute
// path, so that the later open failure names the file as every other image
// is named: its folder resolved with the file's own name behind it, or, when
// the folder cannot be resolved either, the name joined to the current
// directory as it stands. (What realpath leaves behind names the first part
// of the path that is missing, not the file.) An empty name, or one too long
// for that, stays as typed.
void NameMissingFile(const char* name, char* path)
{
    memset(path, 0, CommandParameterSize);
    char absolute[CommandParameterSize] = {0};
    const bool joined = name[0] != '\0' &&
                        (name[0] == '/' || (getcwd(absolute, sizeof absolute) != nullptr &&
                                            AppendToPath(absolute, "/"))) &&
                        AppendToPath(absolute, name);
    if (!joined)
    {
        memcpy(path, name, strnlen(name, CommandParameterSize - 1));
        return;
    }

    char* slash = strrchr(absolute, '/');
    const char* fileName = slash + 1;
    char folder[CommandParameterSize] = {0};
    // The folder part, up to the last slash; the root is kept whole.
    memcpy(folder, absolute, slash == absolute ? 1 : static_cast<size_t>(slash - absolute));
    if (*fileName != '\0' && realpath(folder, path) != nullptr &&
        (strcmp(path, "/") == 0 || AppendToPath(path, "/")) && AppendToPath(path, fileName))
    {
        return;
    }
    memcpy(path, absolute, sizeof absolute);
}

// flashdata, flashfirmware: the path is fixed now, against the directory
// the program was started in. Whether the file exists is found out when the
// command runs.
dropt_error ParseImageFile(CommandLine& line, dropt_context* context, const dropt_option* option,
                           const char* argument)
{
    const char* name = nullptr;
    const dropt_error code = dropt_handle_string(context, option, argument, &name);
    if (code != dropt_error_none)
    {
        return code;
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record == nullptr)
    {
        return dropt_error_out_of_memory;
    }
    if (realpath(name, record->filePath) == nullptr)
    {
        NameMissingFile(name, record->filePath);
    }
    return dropt_error_none;
}

// node-id, bitrate: stored as typed; Execute checks the range.
dropt_error ParseNumber(CommandLine& line, dropt_context* context, const dropt_option* option,
                        const char* argument)
{
    uint32_t number = 0;
    const dropt_error code = dropt_handle_uint(context, option, argument, &number);
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record == nullptr)
    {
        return dropt_error_out_of_memory;
    }
    record->number = number;
    return code;
}

dropt_error ParseLss(CommandLine& line, dropt_context* context, const dropt_option* option,
                     const char* argument)
{
    uint32_t setting = 0;
    const dropt_error code = dropt_handle_uint(context, option, argument, &setting);
    if (code != dropt_error_none)
    {
        return code;
    }
    _command* record = line.AddCommandToList(CommandOf(option));
    if (record == nullptr)
    {
        return dropt_error_out_of_memory;
    }
    if (setting > MaxLssSetting)
    {
        return dropt_error_invalid_option;
    }
    record->lssSetting = static_cast<uint8_t>(setting);
    return dropt_error_none;
}

// info: the value is not looked at, so --info=0 adds the command as well.
dropt_error ParseInfo(CommandLine& line, dropt_context*, const dropt_option* option, const char*)
{
    return line.AddCommandToList(CommandOf(option)) != nullptr ? dropt_error_none
                                                               : dropt_error_out_of_memory;
}

typedef dropt_error (*ValueParser)(CommandLine& line, dropt_context* context,
                                   const dropt_option* option, const char* argument);

struct CommandValue
{
    COMMANDS command;
    ValueParser parse;
};

const CommandValue CommandValues[] = {
    {CMD_FLASHDATA, ParseImageFile},
    {CMD_FLASHFIRMWARE, ParseImageFile},
    {CMD_NODE_ID, ParseNumber},
    {CMD_BITRATE, ParseNumber},
    {CMD_LSS, ParseLss},
    {CMD_INFO, ParseInfo},
};

} // namespace

CommandLine::CommandLine()
    : portName(nullptr), baudRate(CommandLineCore::DefaultBaudRate), useSafeBaudRate(false),
      commandListHead(nullptr), commandListTail(nullptr), showHelp(false), showHelpAll(false),
      commandFileName(nullptr), commandFileArgs()
{
    typedef CommandLineCore Core;
    const dropt_option_handler command = ParseCommandHandler;
    const dropt_option table[OptionCount + 1] = {
        Core::HelpOption(&showHelp),
        Core::QuestionMarkHelpOption(&showHelp),
        Core::HelpAllOption(&showHelpAll),
        Core::PortOption(&portName),
        Core::SafeBaudRateOption(&useSafeBaudRate),
        Core::BaudRateOption(&baudRate),
        Core::CommandOption('f', "flashfirmware", "<firmwarefile>", command, 0, CMD_FLASHFIRMWARE,
                            "Programs the firmware"),
        Core::CommandOption('d', "flashdata", "<binaryedsfile>", command, 0, CMD_FLASHDATA,
                            "Programs the data, e.g. containing a binary object dictionary "
                            "definition. Needs to be supported by the firmware"),
        Core::CommandOption('n', "node-id", "<node_id>", command, 0, CMD_NODE_ID,
                            "Configures CANopen node ID. Must be between 1-127."),
        Core::CommandOption('r', "bitrate", "<can_bitrate>", command, 0, CMD_BITRATE,
                            "Configures CAN bitrate in kbps. Possible values: 20, 50, 125, 250, "
                            "500, 1000."),
        Core::CommandOption('l', "lss", "<0|1>", command, 0, CMD_LSS,
                            "Configures disable (0) or enable (1) CANopen LSS support."),
        Core::CommandOption('i', "info", nullptr, command, 0, CMD_INFO,
                            "Shows information about the VORA device"),
        Core::CommandFileOption(&commandFileName),
        Core::Terminator(),
    };
    memcpy(optionTable, table, sizeof optionTable);
}

CommandLine::~CommandLine()
{
    FreeCommandList();
    FinishedWithCommandFile(commandFileArgs, CommandLineCore::CommandFileSlots);
}

bool CommandLine::Parse(int argc, char** argv)
{
    return CommandLineCore::Parse(*this, ProgramName, argc, argv);
}

dropt_error CommandLine::ParseCommandHandler(dropt_context* context, const dropt_option* option,
                                             const char* optionArgument, void* handlerData)
{
    CommandLine* line = static_cast<CommandLine*>(dropt_get_tag(context));
    return line->ParseCommand(context, option, optionArgument, handlerData);
}

dropt_error CommandLine::ParseCommand(dropt_context* context, const dropt_option* option,
                                      const char* optionArgument, void*)
{
    for (const CommandValue& value : CommandValues)
    {
        if (value.command == CommandOf(option))
        {
            return value.parse(*this, context, option, optionArgument);
        }
    }
    return dropt_error_unknown;
}

_command* CommandLine::AddCommandToList(COMMANDS command)
{
    return CommandLineCore::AppendRecord(commandListHead, commandListTail, command);
}

void CommandLine::FreeCommandList()
{
    CommandLineCore::FreeRecords(commandListHead, commandListTail);
}

bool CommandLine::ParseCommandFile(const char* path, char** slots, unsigned slotCount)
{
    return CommandLineCore::ParseCommandFile(path, slots, slotCount);
}

void CommandLine::FinishedWithCommandFile(char** slots, unsigned slotCount)
{
    CommandLineCore::FinishedWithCommandFile(slots, slotCount);
}
