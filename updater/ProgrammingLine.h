// SPDX-License-Identifier: Apache-2.0
// The "Programming" line of a flash. Not on a terminal it is written as it
// grows: "Programming", one dot per 992 bytes as the pieces go, then "done."
// or the line end before an error. On a terminal a progress line (percent,
// bytes, rate, time left) is rewritten in place instead, and at the end
// replaced by the very text the other way ends with, so the final screen
// reads the same either way.
#ifndef VORA_UPDATER_PROGRAMMINGLINE_H
#define VORA_UPDATER_PROGRAMMINGLINE_H

#include <stdio.h>

#include "updater/FlashProgress.h"

class ProgrammingLine
{
public:
    // `terminal`: draw the progress line on `out` (a terminal of `columns`
    // columns, 0 when unknown) rather than a dot for every piece that starts
    // at a multiple of `dotBytes`.
    ProgrammingLine(FILE* out, bool terminal, unsigned columns, unsigned long dotBytes);

    void Begin(unsigned long total, FlashClock clock, void* clockContext);
    // Before the piece at `offset` is sent.
    void Piece(unsigned long offset);
    // After it was written: the bytes done so far.
    void Written(unsigned long done);
    // Every piece written: "done." ends the line.
    void Done();
    // A piece was refused: the line ends as it stands, before the error.
    void Failed();
    // Another line comes (the receiver's own): the line ends as it stands,
    // and the next output of the line starts it again with what it shows so
    // far. Nothing before Begin or after Done and Failed.
    void Break();

private:
    ProgrammingLine(const ProgrammingLine&);
    ProgrammingLine& operator=(const ProgrammingLine&);

    void Draw();
    // Clears the progress line and writes "Programming" and the dots so far.
    void Restore();
    // After a break, not on a terminal: "Programming" and the dots so far.
    void Resume();

    FILE* out;
    bool terminal;
    unsigned columns;
    unsigned long dotBytes;
    unsigned long dots;
    bool open;   // between Begin and Done or Failed
    bool broken; // ended by Break; the next output starts it again
    FlashProgress progress;
};

// The width of the terminal on `fd`, 0 when it cannot be told.
unsigned ProgrammingLine_Columns(int fd);

// A link diagnostic callback: breaks the ProgrammingLine its context points to.
void ProgrammingLine_BreakHandler(void* context);

#endif
