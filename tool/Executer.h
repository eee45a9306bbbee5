// SPDX-License-Identifier: Apache-2.0
// The network tool's executer: opens the one connection of a run, carries out
// the command list in order over it and closes it again. The command work is
// split over several sources by area (configuration and dictionary access,
// device report, network and node reports, PDO lists, process-data monitor);
// they all share this one class.
#ifndef VORA_TOOL_EXECUTER_H
#define VORA_TOOL_EXECUTER_H

#include <signal.h>
#include <stdint.h>

#include <vector>

class SerialProtocol;
struct _command;

class Executer
{
public:
    Executer();
    ~Executer();

    // Runs every record of the list on one connection. False when the
    // connection could not be opened, or when it was lost (the run then ends
    // after the command that noticed it, with the disconnect line); failed
    // commands do not count.
    bool Execute(const char* port, unsigned long baud, _command* commands);

    // Device report (command info).
    void ShowInfo();

    // Network and node reports.
    void ShowNetInfo();
    void ShowNodeInfo(uint8_t node);
    void ShowNodeStatus();
    void RescanNode(uint8_t node);

    // PDO configuration lists of another node.
    void DisplayRPDOs(uint8_t node);
    void DisplayTPDOs(uint8_t node);

    // Process-data monitor: 0 ms runs until the interrupt signal.
    void Monitor(uint32_t milliseconds);
    void NewData(uint8_t node, int index, uint8_t subIndex, unsigned long length, uint8_t* data);
    void WatchNodeStatus(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                         uint8_t* data);
    void StopMonitoring(int signal);
    // Interrupt-signal handler: stops the monitor of every live executer.
    static void CallMonitorInterruptHandlers(int signal);
    // Data-change callbacks of the link; the context is the Executer. The
    // rescan registers the status watcher, the monitor the printer.
    static void NewDataHandler(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                               uint8_t* data, void* context);
    static void WatchNodeStatusHandler(uint8_t node, int index, uint8_t subIndex,
                                       unsigned long length, uint8_t* data, void* context);

    // Every executer that exists, in order of construction; walked by the
    // interrupt handler, so it is only changed outside a monitor.
    static std::vector<Executer*> Instances;

    // Number of node IDs a CANopen network can hold (1 to 127).
    static const unsigned MaxNodes = 127;

    // Written by the interrupt handler, read by the monitor loop on every pass.
    volatile sig_atomic_t monitoring;
    // The link of the current run; null outside Execute. Owned.
    SerialProtocol* protocol;
    // Last status code notified for node n at entry n - 1.
    uint8_t nodeStates[MaxNodes];

private:
    // One command of the list; the handler of its id reads its parameters.
    void RunCommand(const _command* command);

    void RunReset(const _command* command);
    void RunDelay(const _command* command);
    void RunMonitor(const _command* command);
    void RunLimitedMonitor(const _command* command);
    void RunInfo(const _command* command);
    void RunNmt(const _command* command);
    void RunNetInfo(const _command* command);
    void RunNodeInfo(const _command* command);
    void RunNodeStatus(const _command* command);
    void RunRescan(const _command* command);
    void RunTimingSetting(const _command* command);
    void RunManagerSwitch(const _command* command);
    void RunRPDOs(const _command* command);
    void RunTPDOs(const _command* command);
    void RunWrite(const _command* command);
    void RunRead(const _command* command);
    void RunSetConfiguration(const _command* command);
    void RunTxCan(const _command* command);

    typedef void (Executer::*CommandHandler)(const _command* command);
    static const CommandHandler CommandHandlers[];

    Executer(const Executer&);
    Executer& operator=(const Executer&);
};

#endif
