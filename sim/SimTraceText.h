// SPDX-License-Identifier: Apache-2.0
// The small texts the simulator's logs and reports are made of: printf into
// a string, and bytes as hex pairs.
#ifndef VORA_SIM_SIMTRACETEXT_H
#define VORA_SIM_SIMTRACETEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// printf into a string, for the short texts of the logs (up to 95 characters).
__attribute__((format(printf, 1, 2))) std::string SimTrace_Format(const char* format, ...);
// "12 34 56" for the bytes.
std::string SimTrace_Hex(const uint8_t* data, size_t length);

#endif
