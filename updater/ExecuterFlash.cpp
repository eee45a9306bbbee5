// SPDX-License-Identifier: Apache-2.0
// Programming an image through the bootloader's program-download entries.
#include "updater/Executer.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/MonotonicClock.h"
#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "updater/BootloaderEntries.h"
#include "updater/ImageFile.h"
#include "updater/ProgrammingLine.h"

namespace
{

// The largest data count of one local write.
const unsigned long PieceSize = SP_MAX_WRITE_DATA;
// One progress dot per 32 pieces.
const unsigned long DotEvery = 32 * PieceSize;

// An unfinished line is shown while the device works on it.
void Show(const char* text)
{
    fputs(text, stdout);
    fflush(stdout);
}

} // namespace

void Executer::WriteBinaryData(int program, uint8_t* data, unsigned long length)
{
    if (program != PROGRAM_FIRMWARE && program != PROGRAM_DATA)
    {
        Fail("ERROR: Invalid program number %d for writing to VORA device\n", program);
        return;
    }
    if (!GoToBootloader())
    {
        return;
    }
    const uint8_t sub = static_cast<uint8_t>(program);

    Show("Erasing flash...");
    EnterPhase(PHASE_ERASING, 0);
    unsigned long result = WriteByte(PROGRAM_CONTROL_INDEX, sub, ProgramErase);
    if (result != SP_RESULT_OK)
    {
        // Cut short, the open line ends before the line that says so.
        if (SignalExit_Caught() != 0)
        {
            printf("\n");
        }
        Fail("ERROR: Failed to erase flash: 0x%8.8lX\n", result);
        return;
    }
    // Whatever the link threw away on the way here belongs to the entry.
    if (!InStep(AnswerStepRequest{STEP_ENTRY, 0}))
    {
        printf("\n");
        return;
    }
    printf("done.\n");

    AnswerStepRequest last = {STEP_ERASE, 0};
    unsigned long silenceMs = 0;
    if (!Program(sub, data, length, &last, &silenceMs))
    {
        return;
    }

    result = WriteByte(PROGRAM_CONTROL_INDEX, sub, ProgramVerify);
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Verification failed: 0x%8.8lX\n", result);
        return;
    }
    // A verification whose answer was the last piece's has its own behind
    // it: the start is not sent on a refusal never seen.
    if (!InStep(last) || !QuietAndInStep(AnswerStepRequest{STEP_VERIFY, 0}, silenceMs))
    {
        return;
    }
    result = StartApplication();
    if (result != SP_RESULT_OK)
    {
        Fail("ERROR: Failed to start application: 0x%8.8lX\n", result);
        return;
    }
    // A start whose answer stood in for the verification's, or one that is
    // answered twice, shows now.
    if (!InStep(AnswerStepRequest{STEP_VERIFY, 0}) ||
        !QuietAndInStep(AnswerStepRequest{STEP_START, 0}, silenceMs))
    {
        return;
    }
    printf("Update completed.\n");
}

bool Executer::Program(uint8_t sub, const uint8_t* data, unsigned long length,
                       AnswerStepRequest* last, unsigned long* silenceMs)
{
    // A terminal gets a progress line instead of the dots; pipes and files
    // keep the dots.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    ProgrammingLine line(stdout, terminal, terminal ? ProgrammingLine_Columns(STDOUT_FILENO) : 0,
                         DotEvery);
    // A line the receiver prints of its own does not land inside this one.
    protocol->RegisterDiagnosticCallback(ProgrammingLine_BreakHandler, &line);
    uint64_t start = 0;
    MonotonicMilliseconds(&start);
    unsigned long pieces = 0;
    uint16_t nodeError = 0;
    line.Begin(length, FlashProgress_SteadyClock, nullptr);
    bool kept = true;
    for (unsigned long offset = 0; offset < length && kept; offset += PieceSize)
    {
        // The bytes from offset on are not acknowledged yet.
        EnterPhase(PHASE_PROGRAMMING, offset);
        line.Piece(offset);
        const unsigned long rest = length - offset;
        const unsigned long piece = rest < PieceSize ? rest : PieceSize;
        const unsigned long result =
            protocol->WriteLocalOD(PROGRAM_DATA_INDEX, sub, piece, data + offset);
        if (result != SP_RESULT_OK)
        {
            protocol->RegisterDiagnosticCallback(nullptr, nullptr);
            line.Failed();
            Fail("ERROR: Failed to program at offset 0x%8.8lX: 0x%8.8lX\n", offset, result);
            return false;
        }
        ++pieces;
        line.Written(offset + piece);
        kept = !LostStep(&nodeError);
        if (kept)
        {
            *last = AnswerStepRequest{STEP_PIECE, offset};
        }
    }
    uint64_t end = start;
    MonotonicMilliseconds(&end);
    *silenceMs = AnswerStep_SilenceMs(end - start, pieces);
    // The last piece's answer, if it was another's, has its own behind it.
    if (kept)
    {
        protocol->AwaitSilence(*silenceMs);
        kept = !LostStep(&nodeError);
    }
    protocol->RegisterDiagnosticCallback(nullptr, nullptr);
    if (!kept)
    {
        // The line ends first, then says why.
        line.Failed();
        ReportLossOfStep(*last, nodeError);
        return false;
    }
    EnterPhase(PHASE_PROGRAMMED, length);
    line.Done();
    return true;
}

void Executer::SetFirmware(const char* path)
{
    printf("Firmware file to write: %s\n", path);
    FlashFile(PROGRAM_FIRMWARE, path);
}

void Executer::SetObjectDictionary(const char* path)
{
    printf("Data file to write: %s\n", path);
    FlashFile(PROGRAM_DATA, path);
}

void Executer::FlashFile(int program, const char* path)
{
    uint8_t* data = nullptr;
    unsigned long size = 0;
    switch (ImageFile_Load(path, &data, &size))
    {
        case IMAGE_LOADED: break;
        case IMAGE_OPEN_FAILED: Fail("ERROR: Failed to open file %s\n", path); return;
        case IMAGE_IS_FOLDER: Fail("ERROR: %s is a folder, not an image file\n", path); return;
        case IMAGE_NO_MEMORY: Fail("ERROR: Failed to allocate memory\n"); return;
        case IMAGE_READ_FAILED: Fail("ERROR: Failed to read file %s\n", path); return;
    }
    WriteBinaryData(program, data, size);
    free(data);
}
