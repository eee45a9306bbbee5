// SPDX-License-Identifier: Apache-2.0
// The signals that end a program before its work is done: the interrupt
// (Ctrl-C), termination, the hang-up of the terminal and a pipe whose reader
// has gone. The handler only notes which signal came. The program's waits
// look at that note and unwind, so that the port is given back as it was
// found (exclusive mode cleared, serial flags put back, lock released) and
// every line is written by the program itself, in its order, never from the
// handler. Blocking calls are not restarted after the signal: a read, poll
// or sleep that it meets ends at once, and a wait that has not started yet
// ends at its next look at the note.
//
// A program installs the handlers once it holds something to give back
// (before it opens the port); it then ends with SignalExit_Status().
#ifndef VORA_COMMON_SIGNALEXIT_H
#define VORA_COMMON_SIGNALEXIT_H

// Installs the handler for every signal that ends a program.
void SignalExit_Install();

// The first such signal that came since the handlers were installed; 0 while
// none did.
int SignalExit_Caught();

// The exit status that tells a script which signal ended the run: 128 plus
// its number, as a shell shows for a program the signal killed; 0 while no
// signal came.
int SignalExit_Status();

// Hands one of these signals to another handler (the unlimited monitor takes
// the interrupt for itself) until SignalExit_Reclaim gives it back.
typedef void (*SignalExitHandler)(int signal);
void SignalExit_Divert(int signal, SignalExitHandler handler);
void SignalExit_Reclaim(int signal);

#endif
