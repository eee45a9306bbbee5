// SPDX-License-Identifier: Apache-2.0
// How far the updater has taken the device: from its application into the
// bootloader, through erasing and programming, and back. A run that ends
// before a step is done (a signal) tells the user where that leaves the
// device and what to do, in one line.
#ifndef VORA_UPDATER_DEVICEPHASE_H
#define VORA_UPDATER_DEVICEPHASE_H

#include <stdio.h>

enum DevicePhase
{
    PHASE_APPLICATION = 0, // the application runs (or the stop was not sent)
    PHASE_STOPPING,        // the stop was sent; the bootloader has not said that it runs
    PHASE_BOOTLOADER,      // the bootloader runs, the image unchanged
    PHASE_ERASING,         // the erase was sent: the image may be gone
    PHASE_PROGRAMMING,     // pieces are being written; the offset of the next
    PHASE_PROGRAMMED,      // every piece was written, not yet verified and started
    PHASE_STARTING,        // the start of the application was sent
    PHASE_COUNT
};

struct DeviceProgress
{
    DevicePhase phase;
    unsigned long offset; // PHASE_PROGRAMMING: the first byte not yet acknowledged
};

// "ERROR: Interrupted ..." for the progress, with its line end.
void DevicePhase_ReportInterruption(FILE* out, const DeviceProgress& progress);

#endif
