// SPDX-License-Identifier: Apache-2.0
// VORAsim: the VORA device on a pseudo-terminal.
#include "sim/SimDefaultScenario.h"
#include "sim/SimDevice.h"
#include "sim/SimScenario.h"
#include "sim/SimServer.h"
#include "sim/SimTrace.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>

#include <string>
#include <vector>

namespace
{
// Shared between the signal handler and server.Run, which gets its address. A handler may write a
// volatile sig_atomic_t without tearing the value, and volatile makes the reader fetch it from
// memory again instead of keeping an old copy.
volatile sig_atomic_t stopRequested = 0;

// Does nothing but set the flag, because few library functions may be called inside a signal
// handler. Writing the report and returning are left to main, once server.Run has come back.
void OnSignal(int)
{
    stopRequested = 1;
}

// Nothing ties this text to the parser: an option added to or renamed in main has to be changed
// here by hand. VORA_SIM_DESCRIPTION is joined to the neighbouring literals by the compiler, so it
// must expand to a string literal.
const char kHelp[] =
    "Usage: VORAsim [options] [scenario-file]\n"
    "\n"
    "Simulates the VORA device (application firmware, bootloader and the CAN\n"
    "network behind it) on a pseudo-terminal. The first line on standard output\n"
    "is the port to give the programs (-p); the simulator then serves any number\n"
    "of program runs one after another until it gets SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  -h, --help              show this text and exit\n"
    "  -t, --trace FILE        log every packet in both directions, one line each\n"
    "                          (\"-\" for standard error)\n"
    "  -l, --can-log FILE      log the simulated CAN bus in candump -L form\n"
    "  -i, --images DIR        write the programmed images there (program1.bin,\n"
    "                          program2.bin)\n"
    "  -x, --xsdo-report FILE  write the outcome of the device's own SDO requests\n"
    "                          there, after every request and answer and when a\n"
    "                          program disconnects\n"
    "  -b, --bitrate N|port    pace every byte at N bit/s (10 bits a byte); 'port'\n"
    "                          takes the rate the program set; 0 (default) unpaced\n"
    "  -T, --turnaround-us N   the device's delay before each packet it sends\n"
    "  -u, --usb-latency-ms N  pass the device's bytes through a USB serial bridge\n"
    "                          with a latency timer of N ms (1 to 255; 0 none)\n"
    "      --empty             serve the bare device (a manager with node ID 0x7F\n"
    "                          and no nodes) instead of the default scenario\n"
    "  -e, --set LINE          one more scenario line, applied after the file\n"
    "                          (may be repeated)\n"
    "      --check             read the scenario, report the first error, exit\n"
    "\n"
    "Scenario file: one setting per line, '#' starts a comment, numbers in C\n"
    "notation (0x7F or 127), BYTES as hex pairs (\"12 34\" or \"1234\"), a TEXT\n"
    "with blanks in double quotes; later lines override earlier ones. Without a\n"
    "scenario file VORAsim serves its built-in default scenario, the text of the\n"
    "shipped default.scn: a manager with an I/O module (node 2), a servo drive\n"
    "(3) and a temperature sensor (4). Copy that file to change it; --empty\n"
    "starts from the bare device instead.\n"
    "\n"
    "  device type N | identity VENDOR PRODUCT REVISION [SERIAL]\n"
    "  device node-id N | state CODE | info-fields N\n"
    "  device echo yes|no|stops N              no: answers leave the request's\n"
    "                                          address out (zeros after the type);\n"
    "                                          stops N: from the N-th answer on\n"
    "  hardware type custom|tessel|tesselmini|tesselair|pcan-rs232|N\n"
    "  hardware state BITS | serial BYTES\n"
    "  firmware type custom|device|manager|carlink|N | version MAJOR.MINOR\n"
    "  manager switches BITS | nodes N | control B0 B1 B2 B3\n"
    "  manager hb-producer MS | hb-consumer MS | pdo-update MS | pdo-event MS\n"
    "  manager pdo-inhibit N100US\n"
    "  rescan start-ms MS | complete-ms MS | nmt-reset-ms MS | absent-ms MS\n"
    "  local INDEX SUB TYPE VALUE [rw|ro|wo]   TYPE: u8 u16 u24 u32 bytes str\n"
    "  local INDEX SUB remove\n"
    "  node N [name TEXT | status CODE | absent | heartbeat MS]\n"
    "  node N device-type X | identity V P R [S]\n"
    "  node N entry INDEX SUB TYPE VALUE [ACCESS] | remove INDEX SUB\n"
    "  node N tpdo K COBID TYPE [inhibit X] [event MS] [map M...]\n"
    "  node N rpdo K COBID TYPE [map M...]\n"
    "  node N process INDEX SUB SIZE every MS [step S | values V...]\n"
    "  node N rescan complete|abort|abort-at-start|no-end|silent\n"
    "  fault local|node N  INDEX SUB|any [read|write] KIND [from K] [times N]\n"
    "        KIND: error CODE | silence | type LETTER | short LENGTH | delay MS\n"
    "              | twice (the answer goes out two times)\n"
    "              | late (held back past the program's time-out, until its\n"
    "              next request, and sent ahead of that request's answer)\n"
    "              | twice late [MS] (sent, and a copy as late, MS after it)\n"
    "              | echo INDEX SUB (repeats that address instead of its own)\n"
    "              | cut BYTES (the frame stops after BYTES bytes)\n"
    "  fault piece K KIND [times N]            the K-th piece after an erase\n"
    "  at MS ACTION | every MS ACTION          (counted from a program's open)\n"
    "  on read|write INDEX SUB [after MS] ACTION\n"
    "  on node-read|node-write N INDEX SUB [after MS] ACTION   (any: every entry)\n"
    "        ACTION: notify NODE INDEX SUB [BYTES] | packet BYTES | raw BYTES\n"
    "              | hangup (at and on only: the port closes, VORAsim exits)\n"
    "  link bitrate N|port | turnaround-us N | slow MS | hangup after N\n"
    "  link usb-latency-ms N                   (bytes held until N ms or 62 bytes)\n"
    "  link noise at|every K [BYTES] | crc at|every K | drop at|every K\n"
    "  link cut at|every K                     (K counts the device's packets)\n"
    "  sdo timeout-ms MS | block-size N        the remote nodes' SDO servers\n"
    "  xsdo.upload AT-MS CHANNEL INDEX,SUB     the device's own SDO requests ('F')\n"
    "  xsdo.download AT-MS CHANNEL INDEX,SUB BYTES | xsdo.download-segmented ...\n"
    "  xsdo.raw AT-MS CHANNEL BYTES(8) | xsdo.answer-timeout-ms MS\n"
    "\n"
    "Bootloader and stored configuration (\"KEY = VALUE\" or \"KEY VALUE\"):\n"
    "  bootloader.running yes|no               bootloader.version MAJOR.MINOR\n"
    "  bootloader.vendor-id N | product-code N | serial-number N\n"
    "  bootloader.hardware-serial BYTES(12)    bootloader.node-id N\n"
    "  bootloader.application none|WORD|TYPE MAJOR.MINOR\n"
    "  bootloader.device-type TEXT|BYTES       bootloader.stop-delay-ms MS\n"
    "  bootloader.max-image-size N             bootloader.image-folder DIR\n"
    "  bootloader.fault.unlock|stop|erase|verify|start NODE-ERROR\n"
    "  bootloader.fault.piece K NODE-ERROR     bootloader.fault.never-start yes|no\n"
    "  bootloader.fault.notify BYTES           (data of the b,o,o,t notification)\n"
    "  config.record BYTES(4) | config.lss enabled|disabled|N\n"
    "  config.node-id default|N | config.bitrate default|KBITS\n"
    "\n"
    "The full description is " VORA_SIM_DESCRIPTION " (sim/README.md in the sources).\n";

// Fetches the value of the option at argv[*i], which Is must have matched already. "--trace=a.log"
// yields "a.log" and leaves *i alone; "-t a.log" yields the same and moves *i on by one, so that
// main's loop does not read the value as an argument of its own. On false the message is already
// printed and the caller just returns 1.
bool TakeValue(int argc, char** argv, int* i, std::string* value)
{
    const char* arg = argv[*i];
    const char* eq = strchr(arg, '=');
    // The split is at the first '=', so "--set=xsdo.answer-timeout-ms=200" gives
    // "xsdo.answer-timeout-ms=200". Nothing after the '=' counts as an empty value, not as a
    // missing one.
    if (arg[1] == '-' && eq != nullptr)
    {
        *value = eq + 1;
        return true;
    }
    // The next argument is taken whatever it looks like: "-t -" passes "-", and "-t -l" would take
    // "-l" as the file name. Only the end of the arguments is an error, for instance a lone "-t",
    // where *i is 1 and argc is 2.
    if (*i + 1 >= argc)
    {
        fprintf(stderr, "VORAsim: %s needs a value\n", arg);
        return false;
    }
    *value = argv[++*i];
    return true;
}

// The short name must match as a whole, so "-t=x" is no match. The long name must be followed by
// the end or by '='.
bool Is(const char* arg, const char* shortName, const char* longName)
{
    // For "--trace" n is 7: "--trace=x" has '=' at position 7 and matches, "--tracer" has 'r'
    // there and does not. Reading arg[n] stays inside the string because the n characters before
    // it were just found equal.
    size_t n = strlen(longName);
    return strcmp(arg, shortName) == 0 ||
           (strncmp(arg, longName, n) == 0 && (arg[n] == '\0' || arg[n] == '='));
}
} // namespace

// Runs in a fixed order: read the arguments, fill the device from the scenario, apply the extra
// lines, derive the link settings, open the logs, then serve until a signal comes. A failure on
// the way prints one message to standard error and returns 1, so standard output carries nothing
// but the help or the port name.
int main(int argc, char** argv)
{
    std::string tracePath;
    std::string canPath;
    std::string imageDir;
    std::string xsdoReport;
    std::string scenario;
    // Scenario lines made from -b, -T, -u and -e, kept in the order given. They wait here because
    // the arguments are read before the scenario is loaded, and they must come after it to
    // override it.
    std::vector<std::string> extraLines;
    bool checkOnly = false;
    bool empty = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        std::string value;
        // Help takes effect when the loop reaches it: an error in an earlier argument is reported
        // instead, and later arguments are not looked at.
        if (Is(arg, "-h", "--help"))
        {
            fputs(kHelp, stdout);
            return 0;
        }
        else if (strcmp(arg, "--check") == 0)
        {
            checkOnly = true;
        }
        else if (strcmp(arg, "--empty") == 0)
        {
            empty = true;
        }
        else if (Is(arg, "-t", "--trace"))
        {
            // A repeated -t replaces the earlier path, unlike -e, which adds a line each time.
            if (!TakeValue(argc, argv, &i, &tracePath))
            {
                return 1;
            }
        }
        else if (Is(arg, "-l", "--can-log"))
        {
            if (!TakeValue(argc, argv, &i, &canPath))
            {
                return 1;
            }
        }
        else if (Is(arg, "-i", "--images"))
        {
            if (!TakeValue(argc, argv, &i, &imageDir))
            {
                return 1;
            }
        }
        else if (Is(arg, "-x", "--xsdo-report"))
        {
            if (!TakeValue(argc, argv, &i, &xsdoReport))
            {
                return 1;
            }
        }
        else if (Is(arg, "-b", "--bitrate"))
        {
            if (!TakeValue(argc, argv, &i, &value))
            {
                return 1;
            }
            // The value is not checked here. "-b 9600" becomes the line "link bitrate 9600" and
            // takes the same path as a line of a scenario file, so a bad value is reported later,
            // with that line and not with the option.
            extraLines.push_back("link bitrate " + value);
        }
        else if (Is(arg, "-T", "--turnaround-us"))
        {
            if (!TakeValue(argc, argv, &i, &value))
            {
                return 1;
            }
            extraLines.push_back("link turnaround-us " + value);
        }
        else if (Is(arg, "-u", "--usb-latency-ms"))
        {
            if (!TakeValue(argc, argv, &i, &value))
            {
                return 1;
            }
            extraLines.push_back("link usb-latency-ms " + value);
        }
        else if (Is(arg, "-e", "--set"))
        {
            if (!TakeValue(argc, argv, &i, &value))
            {
                return 1;
            }
            extraLines.push_back(value);
        }
        else if (arg[0] == '-' && arg[1] != '\0')
        {
            fprintf(stderr, "VORAsim: unknown option %s (see --help)\n", arg);
            return 1;
        }
        else if (scenario.empty())
        {
            // A lone "-" arrives here too, since the option test above asks for a second
            // character. An empty argument leaves scenario empty and so counts as no file given.
            scenario = arg;
        }
        else
        {
            fprintf(stderr, "VORAsim: only one scenario file\n");
            return 1;
        }
    }

    // Checked after the loop so that the order of the two arguments does not matter.
    if (empty && !scenario.empty())
    {
        fprintf(stderr, "VORAsim: --empty takes no scenario file\n");
        return 1;
    }

    // No scenario file: the default scenario, unless the bare device is asked for.
    SimDevice device;
    std::string error;
    // With --empty the || stops at once and the device stays as constructed. Otherwise one of the
    // two loaders runs, and error is filled for the message below.
    const bool loaded =
        empty || (scenario.empty() ? SimScenario_LoadText(kSimDefaultScenarioName,
                                                          kSimDefaultScenario, &device, &error)
                                   : SimScenario_LoadFile(scenario, &device, &error));
    if (!loaded)
    {
        fprintf(stderr, "VORAsim: %s\n", error.c_str());
        return 1;
    }
    // The first line that fails ends the program. The message quotes the line itself, as there is
    // no file position to give.
    for (const std::string& line : extraLines)
    {
        if (!SimScenario_ApplyText(line, &device, &error))
        {
            fprintf(stderr, "VORAsim: %s: %s\n", line.c_str(), error.c_str());
            return 1;
        }
    }
    // Built only now, so that link lines from the scenario and those from -b, -T, -u and -e are
    // both in the device's list.
    SimLinkConfig link;
    for (const SimWords& words : device.LinkLines())
    {
        if (!SimLink_ApplyLine(&link, words, &error))
        {
            fprintf(stderr, "VORAsim: link %s: %s\n", words[1].c_str(), error.c_str());
            return 1;
        }
    }
    // Placed after the link lines because they can be wrong as well, and before the logs are
    // opened and the port is created, so a check leaves neither behind.
    if (checkOnly)
    {
        return 0;
    }
    // Comes after the scenario, so -i wins over a folder set there; without -i the scenario's
    // setting is left alone.
    if (!imageDir.empty())
    {
        device.SetImageFolder(imageDir);
    }
    device.SetXsdoReportPath(xsdoReport);

    SimTrace trace;
    // Each log is opened only when its path was given. This happens before the port is announced,
    // so a bad path shows up before a program can connect.
    if ((!tracePath.empty() && !trace.OpenPackets(tracePath)) ||
        (!canPath.empty() && !trace.OpenCan(canPath)))
    {
        fprintf(stderr, "VORAsim: cannot open the log file\n");
        return 1;
    }

    // Zeroing the structure leaves sa_flags without SA_RESTART: a blocking read or write that the
    // signal interrupts returns with EINTR instead of resuming, which gives the caller a chance to
    // see the flag.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Without this, writing to a pipe whose reader has gone, such as standard output after a
    // script took the port name, would kill the process. Now the write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);

    // Paced bytes are due every few microseconds; the default timer slack of
    // the poll wake-ups would stretch the gaps.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    // The server is given the addresses of device and trace. Both are declared before it and are
    // therefore destroyed after it.
    SimServer server(&device, &trace, link);
    std::string port;
    if (!server.Open(&port, &error))
    {
        fprintf(stderr, "VORAsim: %s\n", error.c_str());
        return 1;
    }
    // The device's start time is taken from the server's clock, turned from nanoseconds into whole
    // milliseconds: 2500000000 becomes 2500.
    device.Start(server.NowNs() / 1000000ull);
    // Printed only once the port is open and the device started, so a script may connect as soon
    // as it reads the line.
    printf("%s\n", port.c_str());
    // Standard output to a pipe is buffered in blocks; without the flush the reader would not get
    // the line while the server runs.
    fflush(stdout);
    server.Run(&stopRequested);
    // Written once more after the run, in normal code rather than in the handler, where file
    // output is not allowed.
    device.WriteXsdoReport();
    return 0;
}
