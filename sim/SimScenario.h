// SPDX-License-Identifier: Apache-2.0
// The scenario file of the simulator: one setting per line, read line by
// line; the words of each line (sim/SimScenarioWords.h) go to the device
// model (SimDevice::ApplyLine), which hands them to the scenario keys. The
// format is described in sim/README.md.
#ifndef VORA_SIM_SIMSCENARIO_H
#define VORA_SIM_SIMSCENARIO_H

#include "sim/SimScenarioWords.h"

#include <string>

class SimDevice;

// Reads a scenario file (or, with an empty path, nothing) into the device.
// Errors name the file and line.
bool SimScenario_LoadFile(const std::string& path, SimDevice* device, std::string* error);
// A whole scenario held in memory (the built-in default); errors name it
// and the line.
bool SimScenario_LoadText(const std::string& name, const std::string& text, SimDevice* device,
                          std::string* error);
// One line given on the command line.
bool SimScenario_ApplyText(const std::string& line, SimDevice* device, std::string* error);

#endif
