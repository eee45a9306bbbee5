// SPDX-License-Identifier: Apache-2.0
// One fuzz run of a program's command line, shared by the network tool's and
// the updater's targets: the arguments and, when the input has a second
// part, a command file named with -c. The parse runs as main runs it: once,
// and again with "-i" appended when the first parse gave no command.
//
// Input: argument texts split at zero bytes; a 0xFF byte ends them, and what
// follows is the command file's content.
#ifndef VORA_TESTS_FUZZ_COMMANDLINEFUZZ_H
#define VORA_TESTS_FUZZ_COMMANDLINEFUZZ_H

#include "FuzzBytes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace commandline_fuzz
{
inline const std::string& CommandFilePath()
{
    static const std::string path = "/tmp/vora-fuzz-" + std::to_string(getpid()) + ".cmd";
    return path;
}

inline bool WriteCommandFile(const std::vector<uint8_t>& content)
{
    FILE* file = fopen(CommandFilePath().c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = content.empty() || fwrite(content.data(), content.size(), 1, file) == 1;
    return fclose(file) == 0 && written;
}

inline void RemoveCommandFile()
{
    unlink(CommandFilePath().c_str());
}

inline void Initialize()
{
    atexit(RemoveCommandFile);
    // Help texts are not what is looked at. The refusals on standard error
    // stay, since the sanitizers report there too (the fuzz runner closes
    // it for the target with -close_fd_mask).
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return;
    // "-c -" reads standard input: an empty one, so that no input waits on
    // the terminal the fuzzer was started from.
    if (freopen("/dev/null", "r", stdin) == nullptr)
        return;
}

// Reads every byte of every record, so a record shorter than its type or a
// list that does not end is seen.
template <class Record> void WalkRecords(const Record* head)
{
    unsigned sum = 0;
    unsigned count = 0;
    for (const Record* record = head; record != nullptr; record = record->next)
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
        for (size_t i = 0; i < sizeof(Record); ++i)
            sum += bytes[i];
        if (++count > 100000)
            abort();
    }
    if (sum == 1)
        fputc(0, stdout);
}

template <class Line> int Run(const char* programName, const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    std::vector<std::string> texts{programName};
    for (const std::string& text : SplitArguments(in.Until(0xFF)))
        texts.push_back(text);
    if (!in.Empty())
    {
        if (!WriteCommandFile(in.Rest()))
            return 0;
        texts.push_back("-c");
        texts.push_back(CommandFilePath());
    }

    Line* line = new Line();
    ArgVector args(texts);
    bool parsed = line->Parse(args.Count(), args.Data());
    if (parsed && line->commandListHead == nullptr)
    {
        texts.push_back("-i");
        ArgVector withInfo(texts);
        parsed = line->Parse(withInfo.Count(), withInfo.Data());
        // The port name may point into the vector: check it before it goes.
        // The list may still be empty: "-i" after a word that ends the
        // options is not seen.
        if (parsed && (line->portName == nullptr || strncmp(line->portName, "/dev/", 5) != 0))
            abort();
        WalkRecords(line->commandListHead);
        delete line;
        return 0;
    }
    if (parsed && (line->portName == nullptr || strncmp(line->portName, "/dev/", 5) != 0))
        abort();
    WalkRecords(line->commandListHead);
    delete line;
    return 0;
}
} // namespace commandline_fuzz

#endif
