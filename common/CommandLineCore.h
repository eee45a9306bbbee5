// SPDX-License-Identifier: Apache-2.0
// The command-line front end that the network tool and the updater share:
// the parse sequence (command line, help, command file, port check), the
// command-file reader, the command-list handling and the option entries both
// tables hold. Each program's CommandLine keeps the fields itself (its main
// and executer read them directly) and hands itself to these functions; the
// program supplies only its option table, its records and ParseCommand.
#ifndef VORA_COMMON_COMMANDLINECORE_H
#define VORA_COMMON_COMMANDLINECORE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "dropt/dropt.h"

class CommandLineCore
{
public:
    // Token slots of a command file; tokens beyond the last slot are dropped.
    static const unsigned CommandFileSlots = 1000;
    // Rate used when the command line names none, in bits per second.
    static const uint32_t DefaultBaudRate = 921600;

    // The whole parse of one program's command line. Line is the program's
    // CommandLine: it has the fields portName, showHelp, showHelpAll,
    // commandFileName, commandFileArgs and optionTable, and FreeCommandList.
    // True only when the options were understood, no help was asked for and
    // the port name is usable.
    template <class Line>
    static bool Parse(Line& line, const char* programName, int argc, char** argv)
    {
        line.FreeCommandList();
        FinishedWithCommandFile(line.commandFileArgs, CommandFileSlots);
        line.showHelp = false;
        line.showHelpAll = false;
        line.portName = nullptr;
        line.commandFileName = nullptr;

        dropt_context* context = dropt_new_context(line.optionTable, &line);
        if (context == nullptr)
        {
            return false;
        }
        const Request request = {programName, &line.showHelp, &line.showHelpAll,
                                 &line.commandFileName, line.commandFileArgs};
        const bool parsed = ParseWithContext(context, request, argc, argv);
        dropt_free_context(context);
        return parsed && CheckPortName(line.portName);
    }

    // The default command of both programs: when the arguments name no
    // command, says so and parses again with "-i" appended. The longer
    // vector goes to *appended (null when none was needed); the caller frees
    // it, and not before the command line, since the port name may point
    // into it. True when the last parse succeeded.
    template <class Line>
    static bool ParseWithDefaultInfo(Line& line, int argc, char** argv, char*** appended)
    {
        *appended = nullptr;
        if (!line.Parse(argc, argv))
        {
            return false;
        }
        if (line.commandListHead != nullptr)
        {
            return true;
        }
        printf("No commands specified, assuming '-i' for info...\n");
        *appended = AppendInfoOption(argc, argv);
        if (*appended == nullptr)
        {
            fprintf(stderr, "ERROR: Out of memory\n");
            return false;
        }
        return line.Parse(argc + 1, *appended);
    }
    // The arguments followed by "-i" and the terminating null entry, in a
    // vector from malloc; null when there is no memory.
    static char** AppendInfoOption(int argc, char** argv);

    // Reads a command file into the slots: option lines only, split at
    // spaces, in file order. False (with a message) when it cannot be read.
    static bool ParseCommandFile(const char* path, char** slots, unsigned slotCount);
    // Frees the tokens of a command file and empties their slots.
    static void FinishedWithCommandFile(char** slots, unsigned slotCount);

    // Appends a zero-filled record with the given id to a singly linked list
    // of records (fields command and next). Null when there is no memory.
    template <class Record, class Id>
    static Record* AppendRecord(Record*& head, Record*& tail, Id id)
    {
        Record* record = static_cast<Record*>(calloc(1, sizeof(Record)));
        if (record == nullptr)
        {
            return nullptr;
        }
        record->command = id;
        record->next = nullptr;
        if (tail == nullptr)
        {
            head = record;
        }
        else
        {
            tail->next = record;
        }
        tail = record;
        return record;
    }

    template <class Record> static void FreeRecords(Record*& head, Record*& tail)
    {
        while (head != nullptr)
        {
            Record* next = head->next;
            free(head);
            head = next;
        }
        tail = nullptr;
    }

    // The entries both option tables hold, bound to the program's fields.
    static dropt_option HelpOption(bool* showHelp);
    static dropt_option QuestionMarkHelpOption(bool* showHelp);
    static dropt_option HelpAllOption(bool* showHelpAll);
    static dropt_option PortOption(const char** portName);
    static dropt_option SafeBaudRateOption(bool* useSafeBaudRate);
    static dropt_option BaudRateOption(uint32_t* baudRate);
    static dropt_option CommandFileOption(const char** commandFileName);
    // A group heading of the help text.
    static dropt_option Heading(const char* title, unsigned attributes);
    // The entry that ends a table.
    static dropt_option Terminator();
    // An option whose value goes to the program's command handler.
    static dropt_option CommandOption(char shortName, const char* longName,
                                      const char* argDescription, dropt_option_handler handler,
                                      unsigned attributes, unsigned command,
                                      const char* description);

private:
    // What the parse sequence reads and writes of the program's fields.
    struct Request
    {
        const char* programName;
        const bool* showHelp;
        const bool* showHelpAll;
        const char* const* commandFileName;
        char** commandFileArgs;
    };

    // The parse of the arguments, the help output and the command file.
    static bool ParseWithContext(dropt_context* context, const Request& request, int argc,
                                 char** argv);
    static void PrintHelp(dropt_context* context, const char* programName, bool showHidden);
    static bool ReadCommandFile(dropt_context* context, const char* name, char** slots);
    // The reading of ParseCommandFile from an open stream, which it closes;
    // lines (when not null) gets each token's line number.
    static bool ReadCommandTokens(FILE* file, const char* path, char** slots, unsigned slotCount,
                                  unsigned* lines);
    static bool CheckPortName(const char* portName);
};

#endif
