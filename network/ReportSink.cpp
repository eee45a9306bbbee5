// SPDX-License-Identifier: Apache-2.0
#include "network/ReportSink.h"

#include "common/SerialProtocol.h"

#include <stdarg.h>
#include <stdio.h>

namespace
{
// The longest report line is well below this; longer text is cut.
const unsigned LineCapacity = 256;

// fputs adds no line end, so the text must bring its own. The context goes unused, which is why
// StandardReportSink can pass nullptr.
void StandardLine(bool error, const char* line, void*)
{
    fputs(line, error ? stderr : stdout);
}

__attribute__((format(printf, 3, 0))) void FormatTo(const ReportSink& sink, bool error,
                                                    const char* format, va_list arguments)
{
    // The buffer lives only for this call: a sink that keeps the line must copy the text, not the
    // pointer.
    char line[LineCapacity];
    vsnprintf(line, sizeof line, format, arguments);
    sink.line(error, line, sink.context);
}
} // namespace

ReportSink StandardReportSink()
{
    const ReportSink sink = {StandardLine, nullptr};
    return sink;
}

void ReportLine(const ReportSink& sink, bool error, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatTo(sink, error, format, arguments);
    va_end(arguments);
}

void ReportFailureTo(const ReportSink& sink, SerialProtocol& link, unsigned long result,
                     const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ReportFailureToV(sink, link, result, format, arguments);
    va_end(arguments);
}

// Formatting uses up the va_list, so the caller may only end it afterwards. The node error code is
// asked of the link, not taken from the result, and comes as a second error line.
void ReportFailureToV(const ReportSink& sink, SerialProtocol& link, unsigned long result,
                      const char* format, va_list arguments)
{
    FormatTo(sink, true, format, arguments);
    if (result == SP_RESULT_NODE_ERROR)
    {
        ReportLine(sink, true, "ERROR: Node error: 0x%4.4X\n", link.GetLastNodeError());
    }
}
