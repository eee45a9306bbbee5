// SPDX-License-Identifier: Apache-2.0
// The result report of a failed device operation, the same for every command
// and report of the tool: the caller's line, and for a node error the code the
// device gave on a second line.
#ifndef VORA_NETWORK_FAILUREREPORT_H
#define VORA_NETWORK_FAILUREREPORT_H

class SerialProtocol;

// Prints the caller's line on standard error and, when the result is a node
// error (0x1000), the link's last node error code on a second line. Nothing
// once a signal is ending the run: the operation did not fail, it was cut
// short, and the run ends with its disconnect line.
void ReportFailure(SerialProtocol& link, unsigned long result, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
