// SPDX-License-Identifier: Apache-2.0
#include "sim/SimTraceText.h"

#include <stdarg.h>
#include <stdio.h>

// Formats through a 96-byte buffer, cutting longer output at 95 characters; the hex helper makes
// one call per byte, so its own result has no such limit.
std::string SimTrace_Format(const char* format, ...)
{
    char text[96];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string SimTrace_Hex(const uint8_t* data, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
    {
        text += SimTrace_Format(i == 0 ? "%02X" : " %02X", static_cast<unsigned>(data[i]));
    }
    return text;
}
