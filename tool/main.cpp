// SPDX-License-Identifier: Apache-2.0
// Entry of the network tool.
#include "common/ProgramEntry.h"
#include "tool/CommandLine.h"
#include "tool/Executer.h"

namespace
{
// Hands the banner and the arguments to the shared program entry, instantiated with this tool's
// types, and returns its result as exit status.
const ProgramBanner kBanner = {"VORA", 1, 80, 5535,
                               "Network tool for the VORA CANopen adapter on a serial port"};
} // namespace

int main(int argc, char** argv)
{
    return ProgramEntry_Run<CommandLine, Executer, _command>(kBanner, argc, argv, nullptr);
}
