// SPDX-License-Identifier: Apache-2.0
// Entry of the live view of the network.
#include "top/TopCommandLine.h"
#include "top/TopRun.h"

#include <locale.h>

int main(int argc, char** argv)
{
    // Vendor names and the frame of the panel follow the terminal's encoding.
    setlocale(LC_ALL, "");
    TopCommandLine commandLine;
    if (!commandLine.Parse(argc, argv))
        return commandLine.showHelp || commandLine.showHelpAll ? 0 : 1;
    return RunTop(commandLine.portName, commandLine.BaudRate());
}
