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

// What each of kEndingSignals goes back to when a diverted handler is done:
// the note, or nothing when the program was started with the signal ignored.
SignalExitHandler found[sizeof kEndingSignals / sizeof kEndingSignals[0]];

SignalExitHandler* FoundFor(int signal)
{
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
    {
        if (kEndingSignals[i] == signal)
        {
            return &found[i];
        }
    }
    return nullptr;
}

} // namespace

void SignalExit_Install()
{
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
    {
        const int signal = kEndingSignals[i];
        struct sigaction before;
        // A program started with a signal ignored (nohup, a background job of
        // a script) keeps ignoring it. A closed pipe is caught all the same:
        // ignored, a monitor would write into it for ever.
        const bool ignored = sigaction(signal, nullptr, &before) == 0 &&
                             before.sa_handler == SIG_IGN && signal != SIGPIPE;
        found[i] = ignored ? SIG_IGN : NoteSignal;
        Route(signal, found[i]);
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
    const SignalExitHandler* before = FoundFor(signal);
    Route(signal, before != nullptr && *before != nullptr ? *before : NoteSignal);
}
