// SPDX-License-Identifier: Apache-2.0
#include "network/FailureReport.h"

#include "common/SignalExit.h"
#include "network/ReportSink.h"

#include <stdarg.h>

void ReportFailure(SerialProtocol& link, unsigned long result, const char* format, ...)
{
    if (SignalExit_Caught() != 0)
    {
        return;
    }
    // A variadic function cannot pass on its own "..." directly, so the arguments travel as a
    // va_list, which must be ended here.
    va_list arguments;
    va_start(arguments, format);
    ReportFailureToV(StandardReportSink(), link, result, format, arguments);
    va_end(arguments);
}
