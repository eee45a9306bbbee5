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
    // As in the tool, the help ends the run with status 1.
    if (!commandLine.Parse(argc, argv))
        return 1;
    return RunTop(commandLine.portName, commandLine.BaudRate());
}
