// SPDX-License-Identifier: Apache-2.0
// The updater's help texts, as -h and --help-all print them after the
// banner.
#ifndef VORA_TESTS_UPDATERHELPTEXT_H
#define VORA_TESTS_UPDATERHELPTEXT_H

#include <string>

namespace updater_help
{

// The raw string starts right after the parenthesis, so there is no leading newline. Each part
// ends with a blank line, which lets the parts be joined without separators.
inline const std::string HelpHead = R"(Usage: VORAUpdater [options]

Options:
  -h, --help
      Shows this help

)";

// Goes into HelpAll only, as does HiddenRate; -h must not show either of them.
inline const std::string HiddenHelp = R"(  -?  Shows this help

  --help-all
      Shows this help and undocumented help. UNDOCUMENTED

)";

inline const std::string PortAndRate = R"(  -p, --port <name or number>
      Serial port to use. May only be used once. MANDATORY

  -u, --usesafebaudrate
      Use safe lower baudrate 115200 Baud on serial port instead of default 921600 Baud

)";

inline const std::string HiddenRate = R"(  -b, --baudrate <baudrate_kbps>
      Sets baudrate to use. May only be used once. If omitted a default speed is used. UNDOCUMENTED

)";

// The listed bitrates are fewer than those the updater writes: 10 is accepted as well, as
// UpdaterConfigTest shows.
inline const std::string Commands = R"(  -f, --flashfirmware <firmwarefile>
      Programs the firmware

  -d, --flashdata <binaryedsfile>
      Programs the data, e.g. containing a binary object dictionary definition. Needs to be supported by the firmware

  -n, --node-id <node_id>
      Configures CANopen node ID. Must be between 1-127.

  -r, --bitrate <can_bitrate>
      Configures CAN bitrate in kbps. Possible values: 20, 50, 125, 250, 500, 1000.

  -l, --lss <0|1>
      Configures disable (0) or enable (1) CANopen LSS support.

  -i, --info
      Shows information about the VORA device

  -c, --command-file <filename>
      File containing command line options. This is processed after all other options. May only be used once

)";

// The order of the parts is the order of the printed options, and the tests compare the text
// exactly. The parts must stay defined above, since these strings are built from them at start-up.
inline const std::string Help = HelpHead + PortAndRate + Commands;
inline const std::string HelpAll = HelpHead + HiddenHelp + PortAndRate + HiddenRate + Commands;
} // namespace updater_help

#endif
