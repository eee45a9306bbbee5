// SPDX-License-Identifier: Apache-2.0
#include "updater/Executer.h"

#include <stdarg.h>
#include <stdio.h>

#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "updater/BootloaderEntries.h"
#include "updater/StoredConfig.h"

namespace
{

const uint32_t MinNodeId = 1;
const uint32_t MaxNodeId = 127;
// LSS values as typed; anything above is refused when the list has run.
const uint8_t LssTypedDisabled = 0;
const uint8_t LssTypedEnabled = 1;

// The configuration changes gathered over the whole list; a later record of
// the same kind replaces an earlier value.
struct PendingConfig
{
    // Each value counts only while its flag is set, so a value that was never typed can be told
    // from one typed as a default.
    bool nodeGiven;
    uint8_t nodeId;
    bool bitrateGiven;
    uint8_t bitrateCode;
    bool lssGiven;
    uint8_t lss;
};

// One step of the walk; false stops the run at once.
typedef bool (*RecordStep)(Executer& executer, const _command& record, PendingConfig& pending);

// SetObjectDictionary returns nothing, so a failed flash cannot stop the walk from here; it shows
// in the run's result only through `failed`.
bool FlashData(Executer& executer, const _command& record, PendingConfig&)
{
    executer.SetObjectDictionary(record.filePath);
    return true;
}

bool FlashFirmware(Executer& executer, const _command& record, PendingConfig&)
{
    executer.SetFirmware(record.filePath);
    return true;
}

bool TakeNodeId(Executer&, const _command& record, PendingConfig& pending)
{
    const uint32_t number = record.number;
    // The check runs on the full 32-bit number, before the cast below: 257 would otherwise be
    // stored as node ID 1. DefaultsNodeId is let through whether or not it lies in the range.
    if ((number < MinNodeId || number > MaxNodeId) && number != DefaultsNodeId)
    {
        fprintf(stderr, "ERROR: Node ID %u is out of range\n", number);
        return false;
    }
    pending.nodeGiven = true;
    pending.nodeId = static_cast<uint8_t>(number);
    return true;
}

bool TakeBitrate(Executer&, const _command& record, PendingConfig& pending)
{
    uint8_t code = 0;
    // Refused during the walk, not before it: commands that stand earlier in the list have already
    // run, later ones and the configuration step do not.
    if (!StoredConfig_CodeOfKbps(record.number, &code))
    {
        fprintf(stderr, "ERROR: CAN bitrate %u kbps is not supported\n", record.number);
        return false;
    }
    pending.bitrateGiven = true;
    pending.bitrateCode = code;
    return true;
}

bool TakeLss(Executer&, const _command& record, PendingConfig& pending)
{
    pending.lssGiven = true;
    pending.lss = record.lssSetting;
    return true;
}

bool Info(Executer& executer, const _command&, PendingConfig&)
{
    executer.ShowInfo();
    return true;
}

struct WalkEntry
{
    COMMANDS command;
    RecordStep step;
};

const WalkEntry WalkSteps[] = {
    {CMD_FLASHDATA, FlashData}, {CMD_FLASHFIRMWARE, FlashFirmware},
    {CMD_NODE_ID, TakeNodeId},  {CMD_BITRATE, TakeBitrate},
    {CMD_LSS, TakeLss},         {CMD_INFO, Info},
};

RecordStep StepOf(COMMANDS command)
{
    for (const WalkEntry& entry : WalkSteps)
    {
        if (entry.command == command)
        {
            return entry.step;
        }
    }
    // Execute passes over a record whose command has no step.
    return nullptr;
}

// The one configuration step after the walk.
void ApplyConfig(Executer& executer, const PendingConfig& pending)
{
    // Taken only when both defaults were typed and no LSS option was; one default alone goes
    // through the general call at the end. pending.lss still has its initial StoredLssDisabled
    // here, as TakeLss never ran.
    if (pending.nodeGiven && pending.nodeId == DefaultsNodeId && pending.bitrateGiven &&
        pending.bitrateCode == DefaultsBitrateCode && !pending.lssGiven)
    {
        executer.SetConfig(true, DefaultsNodeId, true, DefaultsBitrateCode, false, pending.lss);
        printf("EEPROM memory initialized with value: 0x%02X\n", pending.lss);
        return;
    }
    if (pending.lssGiven)
    {
        if (pending.lss != LssTypedDisabled && pending.lss != LssTypedEnabled)
        {
            printf("ERROR: parsing command line: Invalid value for option -l: 0x%02X\n",
                   pending.lss);
            // Drops the whole step: with node ID 5 and LSS 2 typed, the node ID is not stored
            // either.
            return;
        }
        // The typed 0 or 1 is translated, as SetConfig takes the stored form of the mode.
        const uint8_t mode = pending.lss == LssTypedEnabled ? StoredLssEnabled : StoredLssDisabled;
        executer.SetConfig(pending.nodeGiven, pending.nodeId, pending.bitrateGiven,
                           pending.bitrateCode, true, mode);
        return;
    }
    executer.SetConfig(pending.nodeGiven, pending.nodeId, pending.bitrateGiven, pending.bitrateCode,
                       false, StoredLssDisabled);
}

} // namespace

Executer::Executer()
    : protocol(nullptr), bootloaderRunning(0), failed(false), progress{PHASE_APPLICATION, 0}
{
}

Executer::~Executer()
{
    // A run that stopped early keeps its connection until here.
    delete protocol;
}

// Connects, walks the records in order, applies the gathered configuration once, then reports and
// disconnects. Failures inside a command are collected in `failed`, so only a refused value ends
// the walk through a step's result.
bool Executer::Execute(const char* port, unsigned long baud, _command* commands)
{
    // A run that returned early left its connection object here; it is freed before the pointer is
    // replaced.
    delete protocol;
    protocol = new SerialProtocol();
    if (!protocol->Connect(port, baud))
    {
        fprintf(stderr, "ERROR: Failed to connect to %s\n", port);
        return false;
    }
    printf("Connected to %s at %lu bps\n", port, baud);
    failed = false;
    progress = DeviceProgress{PHASE_APPLICATION, 0};
    // Sets the baseline after connecting, so answers discarded before this point are not held
    // against the first request.
    answers.Start(protocol->GetDiscardedAnswers());

    PendingConfig pending = {false, StoredDefault, false, StoredDefault, false, StoredLssDisabled};
    // The records after a lost connection, and the configuration step, could
    // not reach the device; after a signal they are not run.
    for (const _command* record = commands;
         record != nullptr && !protocol->ConnectionLost() && SignalExit_Caught() == 0;
         record = record->next)
    {
        const RecordStep step = StepOf(record->command);
        if (step != nullptr && !step(*this, *record, pending))
        {
            return false;
        }
    }
    // Asked again because the last record may have lost the connection or met a signal, which the
    // loop condition does not tell apart from the end of the list.
    if (!protocol->ConnectionLost() && SignalExit_Caught() == 0)
    {
        ApplyConfig(*this, pending);
    }
    // Read once, so the printed line and the returned result agree even if a signal arrives during
    // the disconnect.
    const bool interrupted = SignalExit_Caught() != 0;
    if (interrupted)
    {
        DevicePhase_ReportInterruption(stderr, progress);
    }
    const bool lost = protocol->ReportConnectionLoss();

    protocol->Disconnect();
    printf("Disconnected from %s\n", port);
    delete protocol;
    // Keeps the destructor from deleting the object a second time.
    protocol = nullptr;
    return !lost && !failed && !interrupted;
}

// Looking also moves the baseline: an answer counted here is not counted by the next call, so the
// caller must act on the result at once.
bool Executer::LostStep(uint16_t* nodeError)
{
    return answers.TakeNew(protocol->GetDiscardedAnswers(), nodeError) != 0;
}

void Executer::ReportLossOfStep(const AnswerStepRequest& before, uint16_t nodeError)
{
    // Set before the signal check, so the run counts as failed even when no line is printed.
    failed = true;
    if (SignalExit_Caught() == 0)
    {
        AnswerStep_Report(stderr, before, nodeError);
    }
}

bool Executer::InStep(const AnswerStepRequest& before)
{
    uint16_t nodeError = 0;
    if (!LostStep(&nodeError))
    {
        return true;
    }
    ReportLossOfStep(before, nodeError);
    return false;
}

bool Executer::QuietAndInStep(const AnswerStepRequest& before, unsigned long silenceMs)
{
    // The wait must come before the look, or an answer arriving during the silence would be
    // charged to a later request.
    protocol->AwaitSilence(silenceMs);
    return InStep(before);
}

// Prints the format as given, so the caller supplies the "ERROR: " prefix and the line end.
void Executer::Fail(const char* format, ...)
{
    failed = true;
    if (SignalExit_Caught() != 0)
    {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}
