// SPDX-License-Identifier: Apache-2.0
// Runs a program's CommandLine::Parse on an argument vector and collects the
// result and everything it printed, for comparing whole outputs.
#ifndef VORA_TESTS_COMMANDLINERUN_H
#define VORA_TESTS_COMMANDLINERUN_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

struct ParseOutcome
{
    bool result;
    std::string out;
    std::string err;
};

inline bool operator==(const ParseOutcome& a, const ParseOutcome& b)
{
    return a.result == b.result && a.out == b.out && a.err == b.err;
}

inline std::ostream& operator<<(std::ostream& os, const ParseOutcome& o)
{
    return os << "{" << (o.result ? "true" : "false") << ", out \"" << o.out << "\", err \""
              << o.err << "\"}";
}

// Writable copies of the arguments with the program name in front and the
// closing null entry, alive as long as the object (the parsed fields point
// into them).
class ArgumentVector
{
public:
    ArgumentVector(const std::string& program, const std::vector<std::string>& args)
    {
        texts.push_back(std::vector<char>(program.begin(), program.end()));
        for (const std::string& arg : args)
        {
            texts.push_back(std::vector<char>(arg.begin(), arg.end()));
        }
        for (std::vector<char>& text : texts)
        {
            text.push_back('\0');
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
    }

    int argc() const { return static_cast<int>(texts.size()); }
    char** argv() { return pointers.data(); }

private:
    std::list<std::vector<char>> texts;
    std::vector<char*> pointers;
};

// Parses on a given CommandLine; the argument vectors are kept for as long
// as the runner lives.
template <class Line> class ParseRunner
{
public:
    explicit ParseRunner(const char* programName) : program(programName) {}

    ParseOutcome Run(Line& line, const std::vector<std::string>& args)
    {
        vectors.emplace_back(program, args);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool result = line.Parse(vectors.back().argc(), vectors.back().argv());
        fflush(stdout);
        fflush(stderr);
        ParseOutcome outcome;
        outcome.result = result;
        outcome.err = testing::internal::GetCapturedStderr();
        outcome.out = testing::internal::GetCapturedStdout();
        return outcome;
    }

private:
    std::string program;
    std::list<ArgumentVector> vectors;
};

// A folder of its own for the files a test writes, removed afterwards.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cmdline-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr)
        {
            path = std::filesystem::canonical(name.data());
        }
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    // Writes the bytes as they are (no line-end translation).
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::filesystem::path file = path / name;
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

    std::filesystem::path path;
};

#endif
