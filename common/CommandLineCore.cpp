// SPDX-License-Identifier: Apache-2.0
#include "common/CommandLineCore.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "common/ClosestOption.h"

namespace
{

// fgets reads a command file in pieces of at most this many characters less
// one; the rest of a longer line is read as a line of its own.
const size_t CommandFileLineBuffer = 256;

const char PortPrefix[] = "/dev/";

const char OpenFailureFormat[] = "ERROR: Failed to open command file %s\n";

// "-c -" reads the commands from standard input, named so in the messages.
const char StandardInputName[] = "-";
const char StandardInputLabel[] = "standard input";
// Standard input is read once and kept, since the default command parses
// the whole line a second time; a command file is never near this long.
const size_t MaxStandardInput = 1u << 20;

struct StandardInputCopy
{
    char* text;
    size_t size;
    bool taken;    // read already (or tried)
    bool complete; // read to its end within the limit
};

StandardInputCopy standardInput;

bool TakeStandardInput()
{
    if (standardInput.taken)
    {
        return standardInput.complete;
    }
    standardInput.taken = true;
    standardInput.text = static_cast<char*>(malloc(MaxStandardInput + 1));
    if (standardInput.text == nullptr)
    {
        return false;
    }
    size_t size = 0;
    while (size <= MaxStandardInput)
    {
        const size_t got = fread(standardInput.text + size, 1, MaxStandardInput + 1 - size, stdin);
        if (got == 0)
        {
            break;
        }
        size += got;
    }
    standardInput.size = size;
    standardInput.complete = size <= MaxStandardInput && ferror(stdin) == 0;
    return standardInput.complete;
}

// The kept copy of standard input as a stream; null (with the message) when
// it could not be read whole.
FILE* OpenStandardInput()
{
    if (!TakeStandardInput())
    {
        fprintf(stderr,
                standardInput.size > MaxStandardInput
                    ? "ERROR: Command file from standard input is longer than %zu bytes\n"
                    : "ERROR: Failed to read command file from standard input\n",
                MaxStandardInput);
        return nullptr;
    }
    // An empty buffer is no stream for fmemopen; /dev/null reads as empty.
    return standardInput.size == 0 ? fopen("/dev/null", "r")
                                   : fmemopen(standardInput.text, standardInput.size, "r");
}

dropt_option MakeOption(char shortName, const char* longName, const char* description,
                        const char* argDescription, dropt_option_handler handler, void* handlerData,
                        unsigned attributes, unsigned command)
{
    dropt_option option;
    memset(&option, 0, sizeof option);
    option.shortName = shortName;
    option.longName = longName;
    option.description = description;
    option.argDescription = argDescription;
    option.handler = handler;
    option.handlerData = handlerData;
    option.attr = attributes;
    option.command = command;
    return option;
}

// Only plain files are read: a folder has no lines, and a device or a pipe
// could block the start-up or never end (/dev/zero).
bool IsRegularFile(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

char* CopyToken(const char* token)
{
    const size_t size = strlen(token) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy != nullptr)
    {
        memcpy(copy, token, size);
    }
    return copy;
}

// Number of filled slots; the reader fills them from the first one on.
int CountTokens(char* const* slots, unsigned slotCount)
{
    unsigned count = 0;
    while (count < slotCount && slots[count] != nullptr)
    {
        ++count;
    }
    return static_cast<int>(count);
}

// The part of a command-file line that holds options: null for blank lines
// and for lines that do not start with a dash (comments). Cuts the trailing
// white space, line break and carriage return included.
char* OptionText(char* line)
{
    while (*line != '\0' && isspace(static_cast<unsigned char>(*line)))
    {
        ++line;
    }
    if (*line != '-')
    {
        return nullptr;
    }
    size_t length = strlen(line);
    while (length > 0 && isspace(static_cast<unsigned char>(line[length - 1])))
    {
        line[--length] = '\0';
    }
    return line;
}

// The hints under a parser error: the option that was probably meant, and
// for a command file the line that holds the failed option.
void PrintParseHints(dropt_context* context, const char* fileName, const unsigned* lines,
                     int failedToken)
{
    char* optionName = nullptr;
    dropt_get_error_details(context, &optionName, nullptr);
    if (dropt_get_error(context) == dropt_error_invalid_option)
    {
        const char* closest = ClosestOption::Find(dropt_get_options(context), optionName);
        if (closest != nullptr)
        {
            fprintf(stderr, "Hint: did you mean --%s?\n", closest);
        }
    }
    if (fileName != nullptr && failedToken >= 0)
    {
        fprintf(stderr, "Hint: the option is on line %u of %s\n", lines[failedToken], fileName);
    }
}

} // namespace

bool CommandLineCore::ParseCommandFile(const char* path, char** slots, unsigned slotCount)
{
    FinishedWithCommandFile(slots, slotCount);
    FILE* file = IsRegularFile(path) ? fopen(path, "r") : nullptr;
    if (file == nullptr)
    {
        fprintf(stderr, OpenFailureFormat, path);
        return false;
    }
    return ReadCommandTokens(file, path, slots, slotCount, nullptr);
}

bool CommandLineCore::ReadCommandTokens(FILE* file, const char* path, char** slots,
                                        unsigned slotCount, unsigned* lines)
{
    char line[CommandFileLineBuffer];
    unsigned used = 0;
    unsigned lineNumber = 1;
    bool dropped = false;
    bool outOfMemory = false;
    while (!outOfMemory && !dropped && fgets(line, sizeof line, file) != nullptr)
    {
        // A piece without a line break is the start of a longer line.
        const unsigned pieceLine = lineNumber;
        if (strchr(line, '\n') != nullptr)
        {
            ++lineNumber;
        }
        char* text = OptionText(line);
        if (text == nullptr)
        {
            continue;
        }
        for (char* token = strtok(text, " "); token != nullptr; token = strtok(nullptr, " "))
        {
            if (used == slotCount)
            {
                dropped = true;
                break;
            }
            slots[used] = CopyToken(token);
            if (slots[used] == nullptr)
            {
                outOfMemory = true;
                break;
            }
            if (lines != nullptr)
            {
                lines[used] = pieceLine;
            }
            ++used;
        }
    }
    const bool readFailed = ferror(file) != 0;
    fclose(file);

    if (outOfMemory || readFailed)
    {
        fprintf(stderr,
                outOfMemory ? "ERROR: Not enough memory for command file %s\n"
                            : "ERROR: Failed to read command file %s\n",
                path);
        FinishedWithCommandFile(slots, slotCount);
        return false;
    }
    if (dropped)
    {
        fprintf(stderr, "WARNING: Only the first %u words of command file %s are used\n", slotCount,
                path);
    }
    return true;
}

void CommandLineCore::FinishedWithCommandFile(char** slots, unsigned slotCount)
{
    for (unsigned i = 0; i < slotCount; ++i)
    {
        free(slots[i]);
        slots[i] = nullptr;
    }
}

bool CommandLineCore::ParseWithContext(dropt_context* context, const Request& request, int argc,
                                       char** argv)
{
    // The arguments after the program name, up to the first null entry.
    int count = 0;
    if (argv != nullptr)
    {
        while (count + 1 < argc && argv[count + 1] != nullptr)
        {
            ++count;
        }
    }
    if (count > 0)
    {
        dropt_parse(context, count, argv + 1);
    }
    if (dropt_get_error(context) != dropt_error_none)
    {
        fprintf(stderr, "ERROR: parsing command line: %s\n", dropt_get_error_message(context));
        PrintParseHints(context, nullptr, nullptr, -1);
        return false;
    }
    if (argc < 2)
    {
        printf("Nothing to do. Use -h to get some help.\n");
        return false;
    }
    if (*request.showHelp || *request.showHelpAll)
    {
        PrintHelp(context, request.programName, !*request.showHelp);
        return false;
    }
    if (*request.commandFileName != nullptr &&
        !ReadCommandFile(context, *request.commandFileName, request.commandFileArgs))
    {
        return false;
    }
    return true;
}

void CommandLineCore::PrintHelp(dropt_context* context, const char* programName, bool showHidden)
{
    printf("Usage: %s [options]\n\nOptions:\n", programName);
    dropt_print_help(stdout, context, nullptr, showHidden);
}

bool CommandLineCore::ReadCommandFile(dropt_context* context, const char* name, char** slots)
{
    FinishedWithCommandFile(slots, CommandFileSlots);
    char resolved[PATH_MAX];
    const char* shownName = resolved;
    FILE* file = nullptr;
    if (strcmp(name, StandardInputName) == 0)
    {
        shownName = StandardInputLabel;
        file = OpenStandardInput();
        if (file == nullptr)
        {
            return false;
        }
    }
    else
    {
        // Nothing to open under a name that does not resolve; the name as
        // typed is the one the user recognises.
        if (realpath(name, resolved) == nullptr)
        {
            fprintf(stderr, OpenFailureFormat, name);
            return false;
        }
        file = IsRegularFile(resolved) ? fopen(resolved, "r") : nullptr;
        if (file == nullptr)
        {
            fprintf(stderr, OpenFailureFormat, resolved);
            return false;
        }
    }
    unsigned lines[CommandFileSlots];
    if (!ReadCommandTokens(file, shownName, slots, CommandFileSlots, lines))
    {
        return false;
    }
    const int count = CountTokens(slots, CommandFileSlots);
    char** next = count > 0 ? dropt_parse(context, count, slots) : slots;
    if (dropt_get_error(context) != dropt_error_none)
    {
        fprintf(stderr, "ERROR: parsing command file: %s\n", dropt_get_error_message(context));
        // The parse stops behind the option that failed.
        const int failed = next != nullptr ? static_cast<int>(next - slots) - 1 : -1;
        PrintParseHints(context, shownName, lines, failed < count ? failed : count - 1);
        return false;
    }
    return true;
}

bool CommandLineCore::CheckPortName(const char* portName)
{
    if (portName == nullptr)
    {
        printf("No port name specified. Use -p\n");
        return false;
    }
    if (strstr(portName, PortPrefix) != portName)
    {
        fprintf(stderr, "ERROR: Port name is invalid. Use '/dev/<name>'\n");
        return false;
    }
    return true;
}

dropt_option CommandLineCore::HelpOption(bool* showHelp)
{
    return MakeOption('h', "help", "Shows this help", nullptr, dropt_handle_bool, showHelp,
                      dropt_attr_halt, 0);
}

dropt_option CommandLineCore::QuestionMarkHelpOption(bool* showHelp)
{
    return MakeOption('?', nullptr, "Shows this help", nullptr, dropt_handle_bool, showHelp,
                      dropt_attr_halt | dropt_attr_hidden, 0);
}

dropt_option CommandLineCore::HelpAllOption(bool* showHelpAll)
{
    return MakeOption('\0', "help-all", "Shows this help and undocumented help. UNDOCUMENTED",
                      nullptr, dropt_handle_bool, showHelpAll, dropt_attr_halt | dropt_attr_hidden,
                      0);
}

dropt_option CommandLineCore::PortOption(const char** portName)
{
    return MakeOption('p', "port", "Serial port to use. May only be used once. MANDATORY",
                      "<name or number>", dropt_handle_string, portName, 0, 0);
}

dropt_option CommandLineCore::SafeBaudRateOption(bool* useSafeBaudRate)
{
    return MakeOption(
        'u', "usesafebaudrate",
        "Use safe lower baudrate 115200 Baud on serial port instead of default 921600 Baud",
        nullptr, dropt_handle_bool, useSafeBaudRate, 0, 0);
}

dropt_option CommandLineCore::BaudRateOption(uint32_t* baudRate)
{
    return MakeOption('b', "baudrate",
                      "Sets baudrate to use. May only be used once. If omitted a default speed "
                      "is used. UNDOCUMENTED",
                      "<baudrate_kbps>", dropt_handle_uint, baudRate, dropt_attr_hidden, 0);
}

dropt_option CommandLineCore::CommandFileOption(const char** commandFileName)
{
    return MakeOption('c', "command-file",
                      "File containing command line options. This is processed after all other "
                      "options. May only be used once",
                      "<filename>", dropt_handle_string, commandFileName, 0, 0);
}

dropt_option CommandLineCore::Heading(const char* title, unsigned attributes)
{
    return MakeOption('\0', nullptr, title, nullptr, dropt_handle_bool, nullptr, attributes, 0);
}

dropt_option CommandLineCore::Terminator()
{
    return MakeOption('\0', nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

dropt_option CommandLineCore::CommandOption(char shortName, const char* longName,
                                            const char* argDescription,
                                            dropt_option_handler handler, unsigned attributes,
                                            unsigned command, const char* description)
{
    return MakeOption(shortName, longName, description, argDescription, handler, nullptr,
                      attributes, command);
}

// Writable, because the command parser may cut option values in place.
static char InfoOption[] = "-i";

char** CommandLineCore::AppendInfoOption(int argc, char** argv)
{
    char** vector = static_cast<char**>(malloc((static_cast<size_t>(argc) + 2) * sizeof(char*)));
    if (vector == nullptr)
    {
        return nullptr;
    }
    for (int i = 0; i < argc; ++i)
    {
        vector[i] = argv[i];
    }
    vector[argc] = InfoOption;
    vector[argc + 1] = nullptr;
    return vector;
}
