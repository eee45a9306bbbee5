// SPDX-License-Identifier: Apache-2.0
// The scenario keys: one scenario line, already split into words, read into
// the settings of the device model. The first word picks the key from a
// table; the application's, the link's, the bootloader's and the SDO keys are
// read here, the `node` lines in SimNodeKeys, the `fault` lines in SimFaults
// and the event lines in SimEvents.
#ifndef VORA_SIM_SIMKEYS_H
#define VORA_SIM_SIMKEYS_H

#include "sim/SimScenarioWords.h"

#include <string>

struct SimSettings;

// False with *error set when the line is not understood.
bool SimKeys_Apply(SimSettings* settings, const SimWords& words, std::string* error);

#endif
