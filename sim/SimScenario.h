// SPDX-License-Identifier: Apache-2.0
// The scenario file of the simulator: plain text, one setting per line,
// words separated by blanks, '#' starts a comment, "double quotes" keep a
// text with blanks together. The words of each line go to the device model
// (SimDevice::ApplyLine); this file holds the tokenizer and the value
// conversions that every key shares. The format is described in
// sim/README.md.
#ifndef VORA_SIM_SIMSCENARIO_H
#define VORA_SIM_SIMSCENARIO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<std::string> SimWords;

// Splits one line into words; false with *error set for an unclosed quote.
bool SimScenario_Split(const std::string& line, SimWords* words, std::string* error);

// A number in C notation (0x1F hexadecimal, 17 decimal) within [0, max].
bool SimScenario_Number(const std::string& word, uint32_t max, uint32_t* value);

// Hexadecimal bytes: each word is one or more pairs of hex digits, with or
// without a 0x in front ("12 34", "1234" and "0x12 0x34" are the same).
bool SimScenario_Bytes(const SimWords& words, size_t first, size_t end,
                       std::vector<uint8_t>* bytes);

class SimDevice;

// Reads a scenario file (or, with an empty path, nothing) into the device.
// Errors name the file and line.
bool SimScenario_LoadFile(const std::string& path, SimDevice* device, std::string* error);
// One line given on the command line.
bool SimScenario_ApplyText(const std::string& line, SimDevice* device, std::string* error);

#endif
