// SPDX-License-Identifier: Apache-2.0
// The updater's CommandLine::Parse over arbitrary arguments and command
// files.
#include "CommandLineFuzz.h"

#include "updater/CommandLine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    commandline_fuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return commandline_fuzz::Run<CommandLine>("VORAUpdater", data, size);
}
