// SPDX-License-Identifier: Apache-2.0
// Consumers of the device's data-change notifications: the process-data
// monitor, which prints every change, and the node-status watcher of the
// rescan; and the interrupt handling that stops an unlimited monitor.
#include <signal.h>
#include <stdio.h>
#include <time.h>

#include "common/MonotonicClock.h"
#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "network/DataChangeText.h"
#include "tool/Executer.h"

namespace
{

// Entry [0x5F04, n] holds the status code of node n, one byte.
const int kNodeStatusIndex = 0x5F04;
const unsigned long kNodeStatusLength = 1;

// True once the time since start has reached the duration; also when the
// clock fails, so that a broken clock cannot hold the monitor forever.
bool HasElapsed(uint64_t start, uint32_t milliseconds)
{
    uint64_t now = 0;
    return !MonotonicMilliseconds(&now) || now - start >= milliseconds;
}

} // namespace

void Executer::NewDataHandler(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                              uint8_t* data, void* context)
{
    static_cast<Executer*>(context)->NewData(node, index, subIndex, length, data);
}

void Executer::WatchNodeStatusHandler(uint8_t node, int index, uint8_t subIndex,
                                      unsigned long length, uint8_t* data, void* context)
{
    static_cast<Executer*>(context)->WatchNodeStatus(node, index, subIndex, length, data);
}

void Executer::Monitor(uint32_t milliseconds)
{
    monitoring = 1;
    const bool unlimited = milliseconds == 0;
    if (unlimited)
    {
        // While it runs, the interrupt only stops the monitor and the run
        // goes on; everywhere else, and for the other signals, it ends the
        // run (with the disconnect line).
        SignalExit_Divert(SIGINT, CallMonitorInterruptHandlers);
    }
    protocol->RegisterDataCallback(NewDataHandler, this);
    if (unlimited)
    {
        while (monitoring && !protocol->ConnectionLost() && SignalExit_Caught() == 0)
        {
            protocol->Process();
        }
        SignalExit_Reclaim(SIGINT);
    }
    else
    {
        uint64_t start = 0;
        if (MonotonicMilliseconds(&start))
        {
            while (!HasElapsed(start, milliseconds) && !protocol->ConnectionLost() &&
                   SignalExit_Caught() == 0)
            {
                protocol->Process();
            }
        }
    }
    protocol->RegisterDataCallback(nullptr, nullptr);
}

void Executer::NewData(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                       uint8_t* data)
{
    char text[DATA_CHANGE_TEXT_SIZE];
    FormatDataChange(text, sizeof text, node, index, subIndex, length, data);
    puts(text);
    // Each change is shown as soon as it arrives, also through a pipe.
    fflush(stdout);
}

void Executer::WatchNodeStatus(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                               uint8_t* data)
{
    if (index != kNodeStatusIndex || subIndex == 0 || length != kNodeStatusLength)
    {
        return;
    }
    if (node < 1 || node > MaxNodes)
    {
        return;
    }
    nodeStates[node - 1] = data[0];
}

void Executer::StopMonitoring(int)
{
    monitoring = 0;
}

void Executer::CallMonitorInterruptHandlers(int signal)
{
    // Only flags are written here; nothing that could be interrupted halfway.
    for (Executer* executer : Instances)
    {
        executer->StopMonitoring(signal);
    }
}
