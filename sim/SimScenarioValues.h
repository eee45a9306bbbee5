// SPDX-License-Identifier: Apache-2.0
// Value syntax shared by the scenario keys of the simulator's models.
//   number: decimal, or hexadecimal with 0x (e.g. 1000, 0x5F00)
//   bytes:  hex pairs, spaces optional (e.g. "4C 05 04 AB", "4C0504AB")
//   flag:   yes|no, on|off, true|false, 1|0
// Every parser accepts surrounding blanks and refuses anything else,
// including trailing text and out-of-range numbers.
#ifndef VORA_SIM_SIMSCENARIOVALUES_H
#define VORA_SIM_SIMSCENARIOVALUES_H

#include <stdint.h>

#include <string>
#include <vector>

bool SimParseNumber(const std::string& text, uint64_t max, uint64_t* value);
bool SimParseBytes(const std::string& text, std::vector<uint8_t>* bytes);
bool SimParseFlag(const std::string& text, bool* value);
// The text split at blanks.
std::vector<std::string> SimSplitWords(const std::string& text);
std::string SimTrim(const std::string& text);

#endif
