// SPDX-License-Identifier: Apache-2.0
// The scenario's `node N ...` lines: a remote node of the network, created by
// its first line, and its name, status, dictionary entries, PDO settings,
// process data, rescan outcome and heartbeat.
#ifndef VORA_SIM_SIMNODEKEYS_H
#define VORA_SIM_SIMNODEKEYS_H

#include "sim/SimScenarioWords.h"

#include <stdint.h>

#include <map>
#include <string>

struct SimNode;

// node N name|status|absent|device-type|identity|entry|remove|abort|tpdo|rpdo|process|rescan|
// heartbeat
bool SimNodeKeys_Apply(std::map<uint8_t, SimNode>* nodes, const SimWords& words,
                       std::string* error);

#endif
