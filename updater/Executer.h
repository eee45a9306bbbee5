// SPDX-License-Identifier: Apache-2.0
// The updater's run: one connection, the command list in order, then the
// configuration changes of the whole list in one step. Every command enters
// the device's bootloader first and ends by starting the application again.
#ifndef VORA_UPDATER_EXECUTER_H
#define VORA_UPDATER_EXECUTER_H

#include <stdint.h>

#include "updater/AnswerStep.h"
#include "updater/CommandLine.h"
#include "updater/DevicePhase.h"

class SerialProtocol;

class Executer
{
public:
    Executer();
    ~Executer();

    // True when the run reached its end and every command did what it was
    // asked. False when the port could not be opened or a node ID or bit
    // rate was refused (the run then stops without closing the connection
    // or printing the disconnect line); when a command failed (its lines say
    // why; the run goes on, then ends with the disconnect line); when the
    // connection was lost, or a signal ended the run (the run ends after the
    // command that met it, skips the configuration step and prints the
    // disconnect line; after a signal a line says where that leaves the
    // device).
    bool Execute(const char* port, unsigned long baud, _command* commands);

    // Enters the bootloader unless it runs already, then prints the device
    // report. True when the bootloader runs and the whole report was printed.
    bool GoToBootloader();
    // The data-change watcher of the bootloader wait.
    void WatchOD(uint8_t node, int index, uint8_t subIndex, unsigned long length, uint8_t* data);

    // Program 1 the firmware, 2 the data image.
    void WriteBinaryData(int program, uint8_t* data, unsigned long length);
    void SetFirmware(const char* path);
    void SetObjectDictionary(const char* path);

    // The info command: the report from the bootloader, then a restart.
    void ShowInfo();
    // Stores the given fields of the basic configuration; nothing at all
    // when none is given.
    void SetConfig(bool nodeGiven, uint8_t nodeId, bool bitrateGiven, uint8_t bitrateCode,
                   bool lssGiven, uint8_t lssMode);

    SerialProtocol* protocol;
    int32_t bootloaderRunning;

private:
    Executer(const Executer&);
    Executer& operator=(const Executer&);

    // A failed step's line on standard error, and the run's exit status
    // becomes 1. Nothing is printed once a signal is ending the run: the
    // step was cut short, and the line of the interruption says so.
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool EnterBootloader();
    void NoteBootloader(bool asked);
    void EnterPhase(DevicePhase phase, unsigned long offset);
    bool PrintDeviceReport();
    // A report read that must deliver exactly `size` bytes; otherwise the
    // line "ERROR: Unable to read <what>: <result>" (result 0 when only the
    // size was wrong).
    bool ReadExactly(uint16_t index, uint8_t subIndex, unsigned long size, unsigned long capacity,
                     uint8_t* data, const char* what);
    unsigned long WriteByte(uint16_t index, uint8_t subIndex, uint8_t value);
    // Writes 1 to [0x1F51, 1]; the result code.
    unsigned long StartApplication();
    // Loads the image file whole and programs it.
    void FlashFile(int program, const char* path);
    // After a request that succeeded: true while the link has thrown no
    // answer away since the last look. Otherwise the lines of the loss of
    // step, told against `before` (the request whose answer it most likely
    // was), the run's status becomes 1, and false.
    bool InStep(const AnswerStepRequest& before);
    // The two halves of InStep, for a caller that ends a line in between.
    bool LostStep(uint16_t* nodeError);
    void ReportLossOfStep(const AnswerStepRequest& before, uint16_t nodeError);
    // The pieces of the image, each acknowledged in step, then the silence
    // wait; *last is the last request answered in step, *silenceMs the wait
    // the pieces' round trips call for. False (its lines printed) on a
    // failure.
    bool Program(uint8_t sub, const uint8_t* data, unsigned long length, AnswerStepRequest* last,
                 unsigned long* silenceMs);
    // Takes in what the device still sends for the silence wait, then looks
    // as InStep does.
    bool QuietAndInStep(const AnswerStepRequest& before, unsigned long silenceMs);

    // Some command of this run failed.
    bool failed;
    DeviceProgress progress;
    AnswerStep answers;
};

#endif
