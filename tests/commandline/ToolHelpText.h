// SPDX-License-Identifier: Apache-2.0
// The network tool's help texts, as -h and --help-all print them after the
// banner.
#ifndef VORA_TESTS_TOOLHELPTEXT_H
#define VORA_TESTS_TOOLHELPTEXT_H

#include <string>

namespace tool_help
{

// Builds the two complete help outputs from four raw string pieces, so wording common to both is
// kept in one place. The short text joins the first and third pieces, and the full text puts the
// undocumented ones in between and at the end. Line breaks and indentation inside the literals are
// part of the expected output, so reformatting them changes the strings. Each piece ends with an
// empty line and starts directly with text, which leaves exactly one blank line at every join.
inline const std::string UsageAndFirstEntry = R"(Usage: VORA [options]

Options:
Basic Parameters:

  -h, --help
      Shows this help

)";

// Kept apart because these entries belong in the middle of the basic parameters, between -h and
// -p, so they cannot simply be appended to the short help.
inline const std::string HiddenHelpEntries = R"(  -?  Shows this help

  --help-all
      Shows this help and undocumented help. UNDOCUMENTED

)";

// Starts without a heading of its own: -p continues the "Basic Parameters:" group opened in the
// first piece, whether or not the hidden entries come between them.
inline const std::string DocumentedEntries = R"(  -p, --port <name or number>
      Serial port to use. May only be used once. MANDATORY

  -u, --usesafebaudrate
      Use safe lower baudrate 115200 Baud on serial port instead of default 921600 Baud

  --reset
      Resets VORA device

  -i, --info
      Displays information about VORA device

  -m, --monitor
      Monitors changes to process data. Continues until Ctrl-C is pressed

  --limited-monitor <milliseconds>
      Monitors changes to process data for a limited time

  -s, --node-status
      Displays status of seen nodes

  --set-configuration <nodeid|defaults>[,<bitrate_kbps>,enable|disable]
      Sets the basic VORA configuration

Local Object Dictionary Access Parameters:

  -w, --write <index>,<subindex>,<bytesize>,<value>
      Write to object dictionary of VORA device

  -r, --read <index>,<subindex>
      Read from object dictionary of VORA device

Remote Access Parameters (Manager Only):

  -n, --nmt <nodeid>|all,<command>|op|preop|stop|reset|resetcom
      Sends a network management message

  --node-write <nodeid>,<index>,<subindex>,<bytesize>,<value>
      Write to object dictionary of node

  --node-read <nodeid>,<index>,<subindex>
      Read from object dictionary of node

  --net-info
      Displays information about the network

  --node-info <nodeid>
      Displays information about a node

  --rpdos <nodeid>
      Displays receive PDOs of a node

  --tpdos <nodeid>
      Displays transmit PDOs of a node

  --rescan <nodeid>
      Rescans a node

Manager Configuration Parameters:

  --keep-nodes-op yes|no
      Enables/disables keep nodes operational

  --hb-producer-time <milliseconds>
      Sets the default heartbeat producer time

  --hb-consumer-time <milliseconds>
      Sets the default heartbeat consumer time

  --hb-monitoring yes|no
      Enables/disables heartbeat monitoring

  --pdo-update-time <milliseconds>
      Sets the PDO update time

  --pdo-event-time <milliseconds>
      Sets the PDO transmission event time

  --pdo-inhibit-time <multiple 100us>
      Sets the PDO transmission inhibit time

  --tpdo-handling yes|no
      Enables/disables PDOs received by devices (their TPDOs)

  --rpdo-handling yes|no
      Enables/disables PDOs sent to devices (their RPDOs)

  --use-cache yes|no
      Enables/disables local caching

Flow Control and Scripting:

  -d, --delay <milliseconds>
      Delays for a period of time

  -c, --command-file <filename>
      File containing command line options. This is processed after all other options. May only be used once

)";

// Brings its own heading, since the whole group is absent from the short help.
inline const std::string HiddenTail = R"(Miscellaneous:

  -b, --baudrate <baudrate_kbps>
      Sets baudrate to use. May only be used once. If omitted a default speed is used. UNDOCUMENTED

  --tx-can <msgid>,<length>[,<byte>[,<byte>]]
      Transmits a CAN message. UNDOCUMENTED

)";

// The pieces must stay defined above the joined texts: these strings are built at start-up in
// order of definition, and joining one that is not yet constructed would be undefined behaviour.
inline const std::string Help = UsageAndFirstEntry + DocumentedEntries;
inline const std::string HelpAll =
    UsageAndFirstEntry + HiddenHelpEntries + DocumentedEntries + HiddenTail;

} // namespace tool_help

#endif
