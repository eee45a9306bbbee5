// SPDX-License-Identifier: Apache-2.0
// The line after a failed open of the serial port that says what to do: the
// group to join when access was refused, the ports that exist when the name
// was wrong. Both programs print it under the open failure itself.
#ifndef VORA_COMMON_PORTHINTS_H
#define VORA_COMMON_PORTHINTS_H

#include <stdio.h>

class PortHints
{
public:
    // The hint for the open failure with this errno, on standard error;
    // nothing for failures without one.
    static void AfterOpenFailure(int error);
    // The same into a stream, with the ports looked up under devFolder
    // (normally "/dev") so that a test can give its own.
    static void Write(FILE* stream, int error, const char* devFolder);
};

#endif
