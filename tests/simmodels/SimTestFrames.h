// SPDX-License-Identifier: Apache-2.0
// Byte strings written as hex text, so conversations read like bus logs.
#ifndef VORA_TESTS_SIMMODELS_SIMTESTFRAMES_H
#define VORA_TESTS_SIMMODELS_SIMTESTFRAMES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// "40 00 10 00" -> {0x40, 0x00, 0x10, 0x00}; spaces are optional.
Bytes Hex(const std::string& text);
// {0x40, 0x00} -> "40 00"
std::string ToHex(const uint8_t* data, size_t length);
std::string ToHex(const Bytes& bytes);
// n bytes 0, 1, 2, ... (wrapping), a payload whose every byte position shows.
Bytes Counting(size_t n, uint8_t first = 0);

#endif
