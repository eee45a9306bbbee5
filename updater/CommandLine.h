// SPDX-License-Identifier: Apache-2.0
// The updater's command line: its option table, its command records and the
// handling of the command options' values. The parse sequence, the
// command-file reader and the list handling are the ones shared with the
// network tool (common/CommandLineCore).
#ifndef VORA_UPDATER_COMMANDLINE_H
#define VORA_UPDATER_COMMANDLINE_H

#include <stdint.h>

#include "common/CommandLineCore.h"
#include "dropt/dropt.h"

// Command ids; an option's id is the command field of its table entry.
enum COMMANDS : uint32_t
{
    CMD_NONE = 0,
    CMD_FLASHDATA = 1,
    CMD_FLASHFIRMWARE = 2,
    CMD_NODE_ID = 3,
    CMD_BITRATE = 4,
    CMD_LSS = 5,
    CMD_INFO = 6,
};

// Room for an absolute path of the platform's longest length.
const unsigned CommandParameterSize = 4096;

// One parsed command, allocated zero-filled and linked in command-line order.
struct _command
{
    COMMANDS command;
    _command* next;
    union
    {
        // flashdata, flashfirmware: the image file's absolute path; for a
        // file that cannot be found, its name made absolute as far as it
        // goes (the command then reports the file it cannot open).
        char filePath[CommandParameterSize];
        // node-id, bitrate: the number as typed (bit rate in kbit/s).
        uint32_t number;
        // lss: the value as typed, 0 to 255.
        uint8_t lssSetting;
    };
};

class CommandLine
{
public:
    // Entries of the option table before its terminating entry.
    static const unsigned OptionCount = 13;

    CommandLine();
    ~CommandLine();

    // Parses the arguments (argv[0] is the program name, the vector ends
    // with a null entry) and then the command file. True when the run may
    // go on.
    bool Parse(int argc, char** argv);

    static dropt_error ParseCommandHandler(dropt_context* context, const dropt_option* option,
                                           const char* optionArgument, void* handlerData);
    dropt_error ParseCommand(dropt_context* context, const dropt_option* option,
                             const char* optionArgument, void* handlerData);

    _command* AddCommandToList(COMMANDS command);
    void FreeCommandList();
    bool ParseCommandFile(const char* path, char** slots, unsigned slotCount);
    void FinishedWithCommandFile(char** slots, unsigned slotCount);

    const char* portName;
    uint32_t baudRate;
    bool useSafeBaudRate;
    _command* commandListHead;
    _command* commandListTail;
    bool showHelp;
    bool showHelpAll;
    const char* commandFileName;
    char* commandFileArgs[CommandLineCore::CommandFileSlots];
    dropt_option optionTable[OptionCount + 1];

private:
    // The table points at this object's fields.
    CommandLine(const CommandLine&);
    CommandLine& operator=(const CommandLine&);
};

#endif
