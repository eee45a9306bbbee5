// SPDX-License-Identifier: Apache-2.0
#include "updater/ProgrammingLine.h"

#include <sys/ioctl.h>

namespace
{

// Keeps one output line current from Begin, through Piece and Written, to Done or Failed. Off a
// terminal the text only grows; on one, Draw overwrites it in place and Restore swaps in the label
// and dots. Both ways share the dot count, from which an interrupted line is rebuilt, and the
// broken flag, which tells the next output to start the line again.
const char Label[] = "Programming";
// Back to the start of the line, then clear what is left of it (ECMA-48 EL).
const char LineStart[] = "\r";
const char EraseToEnd[] = "\x1b[K";

} // namespace

unsigned ProgrammingLine_Columns(int fd)
{
    winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
    {
        return 0;
    }
    return size.ws_col;
}

ProgrammingLine::ProgrammingLine(FILE* stream, bool onTerminal, unsigned terminalColumns,
                                 unsigned long bytesPerDot)
    : out(stream), terminal(onTerminal), columns(terminalColumns), dotBytes(bytesPerDot), dots(0),
      open(false), broken(false)
{
}

void ProgrammingLine_BreakHandler(void* context)
{
    static_cast<ProgrammingLine*>(context)->Break();
}

void ProgrammingLine::Begin(unsigned long total, FlashClock clock, void* clockContext)
{
    dots = 0;
    open = true;
    broken = false;
    if (!terminal)
    {
        fputs(Label, out);
        fflush(out);
        return;
    }
    progress.Start(total, clock, clockContext);
    progress.Advance(0);
    Draw();
}

void ProgrammingLine::Piece(unsigned long offset)
{
    // With 992 bytes per dot, offsets 0, 992 and 1984 count and 500 does not; zero turns dots off
    // and avoids a division by zero.
    if (dotBytes == 0 || offset % dotBytes != 0)
    {
        return;
    }
    if (!terminal)
    {
        // Must precede the increment: Resume replays the earlier dots, and this piece's dot
        // follows.
        Resume();
        fputc('.', out);
        fflush(out);
    }
    ++dots;
}

void ProgrammingLine::Written(unsigned long done)
{
    if (terminal && progress.Advance(done))
    {
        Draw();
    }
}

void ProgrammingLine::Done()
{
    if (terminal)
    {
        Restore();
    }
    // Does nothing after Restore, which has cleared the broken flag.
    Resume();
    fputs("done.\n", out);
    fflush(out);
    open = false;
}

void ProgrammingLine::Failed()
{
    if (terminal)
    {
        Restore();
    }
    Resume();
    fputc('\n', out);
    fflush(out);
    open = false;
}

void ProgrammingLine::Break()
{
    // A second break before new output would only add an empty line.
    if (!open || broken)
    {
        return;
    }
    if (terminal)
    {
        Restore();
    }
    fputc('\n', out);
    fflush(out);
    // Set last, because Restore clears it.
    broken = true;
}

void ProgrammingLine::Resume()
{
    if (!broken)
    {
        return;
    }
    broken = false;
    fputs(Label, out);
    for (unsigned long i = 0; i < dots; ++i)
    {
        fputc('.', out);
    }
}

void ProgrammingLine::Draw()
{
    char text[FlashProgressTextSize];
    size_t length = progress.Format(text, sizeof text);
    // A line as wide as the terminal would wrap, and the carriage return
    // would then reach only its last row.
    if (columns > 0 && length >= columns)
    {
        // At 80 columns, 80 or more characters become 79.
        length = columns - 1;
    }
    fputs(LineStart, out);
    fwrite(text, 1, length, out);
    fputs(EraseToEnd, out);
    fflush(out);
    broken = false;
}

// Leaves flushing to its callers, which still have the line's ending to write.
void ProgrammingLine::Restore()
{
    broken = false;
    fputs(LineStart, out);
    fputs(EraseToEnd, out);
    fputs(Label, out);
    for (unsigned long i = 0; i < dots; ++i)
    {
        fputc('.', out);
    }
}
