// SPDX-License-Identifier: Apache-2.0
// The network tool's CommandLine::Parse over arbitrary arguments and
// command files.
#include "CommandLineFuzz.h"

#include "tool/CommandLine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    commandline_fuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return commandline_fuzz::Run<CommandLine>("VORA", data, size);
}
