// SPDX-License-Identifier: Apache-2.0
#include "common/SignalExit.h"

#include <signal.h>
#include <string.h>

namespace
{

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Status of a run that a signal ended, above the signal number.
const int kSignalStatusBase = 128;

volatile sig_atomic_t caught = 0;

void NoteSignal(int signal)
{
    // The first one tells why the run ends; a second Ctrl-C while the
    // program unwinds changes nothing.
    if (caught == 0)
    {
        caught = signal;
    }
}

void Route(int signal, SignalExitHandler handler)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read that waits for the device must end at the
    // signal instead of waiting on.
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

} // namespace

void SignalExit_Install()
{
    for (int signal : kEndingSignals)
    {
        Route(signal, NoteSignal);
    }
}

int SignalExit_Caught()
{
    return caught;
}

int SignalExit_Status()
{
    return caught == 0 ? 0 : kSignalStatusBase + caught;
}

void SignalExit_Divert(int signal, SignalExitHandler handler)
{
    Route(signal, handler);
}

void SignalExit_Reclaim(int signal)
{
    Route(signal, NoteSignal);
}
