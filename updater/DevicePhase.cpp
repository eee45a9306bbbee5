// SPDX-License-Identifier: Apache-2.0
#include "updater/DevicePhase.h"

namespace
{

// One line per phase, in the order of DevicePhase; the programming line,
// which names the offset, is written apart.
const char* const kInterruptedLines[PHASE_COUNT] = {
    "ERROR: Interrupted; the device runs its application\n",
    "ERROR: Interrupted while the bootloader started; the image is unchanged: VORAUpdater -i "
    "shows whether the device runs its application or waits in its bootloader\n",
    "ERROR: Interrupted; the device waits in its bootloader with its image unchanged: "
    "VORAUpdater -i starts the application again\n",
    "ERROR: Interrupted while erasing the flash; the device waits in its bootloader without "
    "an image: run the update again\n",
    nullptr,
    "ERROR: Interrupted before the image was verified and started; the device waits in its "
    "bootloader: run the update again\n",
    "ERROR: Interrupted while the device started its application: VORAUpdater -i shows what "
    "it holds\n",
};

} // namespace

// The programming phase is formatted here because its text carries a number; the other phases take
// a fixed text, indexed by the phase's value. A phase added to or moved within DevicePhase
// therefore needs the same change in kInterruptedLines.
void DevicePhase_ReportInterruption(FILE* out, const DeviceProgress& progress)
{
    if (progress.phase == PHASE_PROGRAMMING)
    {
        fprintf(out,
                "ERROR: Interrupted at offset 0x%8.8lX; the device waits in its bootloader with an "
                "incomplete image: run the update again\n",
                progress.offset);
        // The table holds a null pointer for this phase, which must not reach fputs.
        return;
    }
    // A value past the last phase would read beyond the table, so it falls back to entry 0;
    // PHASE_STARTING, 6, is the highest used as it stands.
    const unsigned phase = progress.phase < PHASE_COUNT ? progress.phase : PHASE_APPLICATION;
    fputs(kInterruptedLines[phase], out);
}
