// SPDX-License-Identifier: Apache-2.0
#include "tool/FailureReport.h"

#include "common/SerialProtocol.h"

#include <stdarg.h>
#include <stdio.h>

// Prints the caller's formatted message to stderr and, when the result is SP_RESULT_NODE_ERROR,
// adds a line with the link's last node error.
void ReportFailure(SerialProtocol& link, unsigned long result, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (result == SP_RESULT_NODE_ERROR)
    {
        fprintf(stderr, "ERROR: Node error: 0x%4.4X\n", link.GetLastNodeError());
    }
}
