// SPDX-License-Identifier: Apache-2.0
// The hint line a program prints under a failed open of a port on this
// machine: which ports exist depends on what is plugged in here, so tests
// of other behaviour take the line as it is (PortHintsTest fixes its text).
#ifndef VORA_TESTS_COMMON_PORTHINTTEXT_H
#define VORA_TESTS_COMMON_PORTHINTTEXT_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/PortHints.h"

inline std::string PortHintText(int error)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (stream == nullptr)
    {
        return "(no memory for the hint)";
    }
    PortHints::Write(stream, error, "/dev");
    fclose(stream);
    std::string hint(text, size);
    free(text);
    return hint;
}

#endif
