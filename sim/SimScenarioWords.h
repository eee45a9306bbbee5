// SPDX-License-Identifier: Apache-2.0
// The words of a scenario line: plain text, words separated by blanks, '#'
// starts a comment, "double quotes" keep a text with blanks together; and the
// number and byte conversions that every scenario key shares.
#ifndef VORA_SIM_SIMSCENARIOWORDS_H
#define VORA_SIM_SIMSCENARIOWORDS_H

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

#endif
