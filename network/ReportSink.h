// SPDX-License-Identifier: Apache-2.0
// Where a report's lines go. The tool prints results on standard output and
// errors on standard error; the live view collects the same lines in a panel.
#ifndef VORA_NETWORK_REPORTSINK_H
#define VORA_NETWORK_REPORTSINK_H

#include <stdarg.h>

class SerialProtocol;

// Receives each whole line of a report, with its line end; error lines are
// those the tool sends to standard error.
typedef void (*ReportLineFunction)(bool error, const char* line, void* context);

struct ReportSink
{
    ReportLineFunction line;
    void* context;
};

// The tool's sink: standard output and standard error.
ReportSink StandardReportSink();

// One formatted line (or several) to the sink.
void ReportLine(const ReportSink& sink, bool error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The result report of a failed device operation into the sink: the
// caller's error line and, for a node error (0x1000), the device's code.
void ReportFailureTo(const ReportSink& sink, SerialProtocol& link, unsigned long result,
                     const char* format, ...) __attribute__((format(printf, 4, 5)));
void ReportFailureToV(const ReportSink& sink, SerialProtocol& link, unsigned long result,
                      const char* format, va_list arguments) __attribute__((format(printf, 4, 0)));

#endif
