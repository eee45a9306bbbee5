// SPDX-License-Identifier: Apache-2.0
#include "sim/SimBootloader.h"

#include "common/Unlock.h"
#include "sim/SimBootRecord.h"
#include "sim/SimNodeErrors.h"

#include <string.h>

namespace
{
// Program control commands written to [0x1F51, p].
constexpr uint8_t kControlStop = 0x00;
constexpr uint8_t kControlStart = 0x01;
constexpr uint8_t kControlErase = 0x03;
constexpr uint8_t kControlVerify = 0x80;

constexpr uint16_t kProgramDataIndex = 0x1F50;
constexpr uint8_t kResetCommand = 0x81; // [0x5F01, 1]
constexpr uint8_t kConfigSubIndex = 0xB1;
constexpr uint8_t kBootloaderNodeState = 0xF1;
constexpr uint8_t kHardwareInitialized = 0x01;
constexpr uint8_t kInformationFields = 5;
constexpr uint8_t kIdentityEntries = 4;

using SimBootRecord::BitrateCodeValid;
using SimBootRecord::kBitrateDefaultRequest;
using SimBootRecord::kDefault;
using SimBootRecord::kLssDisabled;
using SimBootRecord::kLssEnabled;
using SimBootRecord::kMaxNodeId;
using SimBootRecord::kNodeIdDefaultRequest;

// Appends the low byte first: 0x12345678 becomes 78 56 34 12.
void PutLe32(std::vector<uint8_t>* value, uint32_t number)
{
    for (int i = 0; i < 4; ++i)
    {
        value->push_back(static_cast<uint8_t>(number >> (8 * i)));
    }
}

// Turns the program number in a sub-index, counted from 1, into an array index counted from 0. Sub
// 0 and numbers above SIM_BOOT_PROGRAMS give -1, which callers must test before indexing.
int ProgramSlot(uint8_t subIndex)
{
    return subIndex >= 1 && subIndex <= SIM_BOOT_PROGRAMS ? subIndex - 1 : -1;
}

} // namespace

// ---- object dictionary ----------------------------------------------------

const SimBootloader::Entry SimBootloader::kEntries[] = {
    {0x1000, false, -1, &SimBootloader::ReadDeviceType, nullptr},
    {0x1018, false, -1, &SimBootloader::ReadIdentity, nullptr},
    {kProgramDataIndex, true, -1, nullptr, &SimBootloader::WriteProgramData},
    {0x1F51, true, -1, &SimBootloader::ReadProgramControl, &SimBootloader::WriteProgramControl},
    {0x5F00, false, -1, &SimBootloader::ReadInformation, nullptr},
    {0x5F01, false, -1, nullptr, &SimBootloader::WriteManagerControl},
    {0x5FFB, true, kConfigSubIndex, &SimBootloader::ReadStoredConfig,
     &SimBootloader::WriteStoredConfig},
    {0x5FFD, true, 1, &SimBootloader::ReadApplication, nullptr},
};

// The configuration is copied, so later writes to the stored record or the node ID do not reach
// the caller's object.
SimBootloader::SimBootloader(const SimBootloaderConfig& config)
    : config_(config), running_(config.running)
{
}

// Image files stay open from one piece to the next and are closed here; slots never opened are
// null.
SimBootloader::~SimBootloader()
{
    for (FILE* file : files_)
    {
        if (file)
        {
            fclose(file);
        }
    }
}

bool SimBootloader::Running() const
{
    return running_;
}

const SimBootloaderConfig& SimBootloader::Config() const
{
    return config_;
}

// Changes the ID that ReadInformation reports; the stored record keeps its own.
void SimBootloader::SetNodeId(uint8_t nodeId)
{
    config_.nodeId = nodeId;
}

// Decides whether the bootloader answers for an entry. While it runs, each index in the table is
// its own and the handler judges the sub-index. While the application runs, just the entries
// marked inApplication remain, and applicationSub narrows them to one sub-index unless it is -1:
// 0x5FFD sub 1 is found, 0x5FFD sub 2 and 0x1000 are left to the application.
const SimBootloader::Entry* SimBootloader::Find(uint16_t index, uint8_t subIndex) const
{
    for (const Entry& entry : kEntries)
    {
        if (entry.index != index)
        {
            continue;
        }
        if (running_)
        {
            return &entry;
        }
        if (entry.inApplication && (entry.applicationSub < 0 || entry.applicationSub == subIndex))
        {
            return &entry;
        }
        return nullptr;
    }
    return nullptr;
}

// Returns false when the application should answer, leaving the outputs untouched. True means the
// request was handled, with success or failure in nodeError.
bool SimBootloader::Read(uint16_t index, uint8_t subIndex, uint8_t* data, uint8_t* length,
                         uint8_t maxLength, uint16_t* nodeError)
{
    const Entry* entry = Find(index, subIndex);
    if (!entry)
    {
        if (!running_)
        {
            return false;
        }
        *length = 0;
        *nodeError = SIM_NODE_ERROR_NO_OBJECT;
        return true;
    }
    std::vector<uint8_t> value;
    // A null reader marks a write-only entry. Handlers return 0 or an SDO abort code, which is
    // turned into the node error the host sees.
    uint32_t code = entry->read ? (this->*entry->read)(subIndex, &value) : SIM_ABORT_WRITE_ONLY;
    *nodeError = SimNodeErrorFromAbort(code);
    // A failed read delivers no bytes, even if the handler had already put some into the vector.
    size_t count = code == 0 ? value.size() : 0;
    // A value longer than the caller's buffer is cut without an error.
    if (count > maxLength)
    {
        count = maxLength;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (count > 0)
    {
        memcpy(data, value.data(), count);
    }
    *length = static_cast<uint8_t>(count);
    return true;
}

// Follows the same contract as Read: false hands the write to the application, true means
// nodeError holds the outcome.
bool SimBootloader::Write(uint16_t index, uint8_t subIndex, const uint8_t* data, uint8_t length,
                          uint16_t* nodeError)
{
    const Entry* entry = Find(index, subIndex);
    if (!entry)
    {
        if (!running_)
        {
            return false;
        }
        *nodeError = SIM_NODE_ERROR_NO_OBJECT;
        return true;
    }
    uint32_t code =
        entry->write ? (this->*entry->write)(subIndex, data, length) : SIM_ABORT_READ_ONLY;
    *nodeError = SimNodeErrorFromAbort(code);
    return true;
}

uint32_t SimBootloader::ReadDeviceType(uint8_t subIndex, std::vector<uint8_t>* value)
{
    if (subIndex != 0)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    *value = config_.deviceType;
    return 0;
}

uint32_t SimBootloader::ReadIdentity(uint8_t subIndex, std::vector<uint8_t>* value)
{
    const uint32_t fields[] = {config_.vendorId, config_.productCode, config_.version,
                               config_.serialNumber};
    if (subIndex == 0)
    {
        value->push_back(kIdentityEntries);
        return 0;
    }
    if (subIndex > kIdentityEntries)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    // Sub 1 is the first field, hence the - 1. The array must hold kIdentityEntries fields, since
    // the check above relies on that constant.
    PutLe32(value, fields[subIndex - 1]);
    return 0;
}

uint32_t SimBootloader::ReadProgramControl(uint8_t subIndex, std::vector<uint8_t>* value)
{
    if (subIndex == 0)
    {
        value->push_back(SIM_BOOT_PROGRAMS);
        return 0;
    }
    if (ProgramSlot(subIndex) < 0)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    // Program 1 is the application, so it reads 1 while the application runs and 0 in the
    // bootloader; other programs read 0 in both states.
    value->push_back(subIndex == 1 && !running_ ? 1 : 0);
    return 0;
}

uint32_t SimBootloader::ReadInformation(uint8_t subIndex, std::vector<uint8_t>* value)
{
    switch (subIndex)
    {
        case 0: value->push_back(kInformationFields); return 0;
        case 1: value->push_back(config_.nodeId); return 0;
        case 2: value->push_back(kBootloaderNodeState); return 0;
        case 3: value->push_back(kHardwareInitialized); return 0;
        case 5:
            // The serial number is returned at its full fixed size, whatever its content.
            value->assign(config_.hardwareSerial,
                          config_.hardwareSerial + SIM_BOOT_HARDWARE_SERIAL_SIZE);
            return 0;
        default: return SIM_ABORT_NO_SUBINDEX;
    }
}

uint32_t SimBootloader::ReadStoredConfig(uint8_t subIndex, std::vector<uint8_t>* value)
{
    if (subIndex != kConfigSubIndex)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    value->assign(config_.storedConfig, config_.storedConfig + SIM_BOOT_CONFIG_SIZE);
    return 0;
}

uint32_t SimBootloader::ReadApplication(uint8_t subIndex, std::vector<uint8_t>* value)
{
    if (subIndex != 1)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    PutLe32(value, config_.application);
    return 0;
}

// ---- program download -----------------------------------------------------

uint32_t SimBootloader::CountPieceRequest(uint16_t index, uint8_t subIndex)
{
    // Numbers the requests for a piece from 1, starting over at each erase. This count is separate
    // from pieces_, which WriteProgramData keeps for the writes that reach it. The answer 0 can
    // mean "not a piece" because the counter is raised before it is returned.
    const int slot = ProgramSlot(subIndex);
    if (!running_ || index != kProgramDataIndex || slot < 0)
    {
        return 0;
    }
    return ++pieceRequests_[slot];
}

// Has two roles by state: in the bootloader it appends a piece to the program's image, and beside
// the running application it takes the unlock value that Stop requires.
uint32_t SimBootloader::WriteProgramData(uint8_t subIndex, const uint8_t* data, uint8_t length)
{
    const int slot = ProgramSlot(subIndex);
    if (slot < 0)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    if (!running_)
    {
        // While the application runs, program data 1 only takes the unlock.
        return slot == 0 ? Unlock(data, length) : SIM_ABORT_DEVICE_STATE;
    }
    // A program must be erased before it takes data. StartApplication drops the erased marks, so
    // each new stay in the bootloader needs its own erase.
    if (!erased_[slot])
    {
        return SIM_ABORT_DEVICE_STATE;
    }
    // Counted before the fault test, so the fault strikes once: with faults.piece = 3 the third
    // write fails, and its repetition counts as the fourth and goes through.
    ++pieces_[slot];
    if (config_.faults.piece != 0 && pieces_[slot] == config_.faults.piece)
    {
        // The scenario's error goes into the upper 16 bits of the abort code: 0x0601 becomes
        // 0x06010000.
        return static_cast<uint32_t>(config_.faults.pieceError) << 16;
    }
    // Tested before anything is stored, so a piece that is too long leaves the image as it was;
    // one that fills it exactly to maxImageSize is taken.
    if (images_[slot].size() + length > config_.maxImageSize)
    {
        return SIM_ABORT_CANNOT_STORE;
    }
    images_[slot].insert(images_[slot].end(), data, data + length);
    WriteImageFile(slot + 1, data, length, false);
    return 0;
}

uint32_t SimBootloader::Unlock(const uint8_t* data, uint8_t length)
{
    // Cleared before any check, so a failed attempt also cancels an earlier successful one.
    unlocked_ = false;
    if (config_.faults.unlock != 0)
    {
        return static_cast<uint32_t>(config_.faults.unlock) << 16;
    }
    // The length has to be right before the bytes below are read.
    if (length != UNLOCK_VALUE_SIZE)
    {
        return SIM_ABORT_LENGTH;
    }
    // The expected value depends on the serial number, so it differs with the device's
    // configuration. The host sends it low byte first.
    const uint32_t expected = Unlock_DeriveValue(config_.serialNumber);
    const uint32_t written = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                             static_cast<uint32_t>(data[2]) << 16 |
                             static_cast<uint32_t>(data[3]) << 24;
    if (written != expected)
    {
        return SIM_ABORT_CANNOT_STORE;
    }
    unlocked_ = true;
    return 0;
}

uint32_t SimBootloader::WriteProgramControl(uint8_t subIndex, const uint8_t* data, uint8_t length)
{
    const int slot = ProgramSlot(subIndex);
    if (slot < 0)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    if (length != 1)
    {
        return SIM_ABORT_LENGTH;
    }
    switch (data[0])
    {
        // Stop and start apply to program 1, the application; for another program they are out of
        // range.
        case kControlStop: return slot == 0 ? Stop() : SIM_ABORT_VALUE_RANGE;
        case kControlStart: return slot == 0 ? StartApplication() : SIM_ABORT_VALUE_RANGE;
        case kControlErase: return running_ ? Erase(slot) : SIM_ABORT_DEVICE_STATE;
        case kControlVerify:
            if (!running_)
            {
                return SIM_ABORT_DEVICE_STATE;
            }
            // Verification returns the scenario's chosen outcome, 0 being success; the image
            // itself is not examined.
            return static_cast<uint32_t>(config_.faults.verify) << 16;
        default: return SIM_ABORT_VALUE_RANGE;
    }
}

// Leaves the application for the bootloader, but not at once: it sets a time, and Poll makes the
// switch when that time has come. A repeated stop succeeds and does not move the time.
uint32_t SimBootloader::Stop()
{
    if (running_ || stopPending_)
    {
        return 0; // already stopped or stopping
    }
    if (config_.faults.stop != 0)
    {
        return static_cast<uint32_t>(config_.faults.stop) << 16;
    }
    if (!unlocked_)
    {
        return SIM_ABORT_DEVICE_STATE;
    }
    // An unlock is good for one stop; the next needs a new one.
    unlocked_ = false;
    // With neverStart the host still gets success, but no switch is scheduled and the application
    // keeps running.
    if (!config_.faults.neverStart)
    {
        stopPending_ = true;
        stopAtMs_ = nowMs_ + config_.stopDelayMs;
        // Before the first Poll there is no real time to count from; false here tells Poll to set
        // the deadline itself.
        stopTimed_ = clockStarted_;
    }
    return 0;
}

// Empties the image and opens the program for data. Both piece counters restart, so piece numbers
// and the piece fault count from this erase; the image file is cut to zero length as well.
uint32_t SimBootloader::Erase(int slot)
{
    if (config_.faults.erase != 0)
    {
        return static_cast<uint32_t>(config_.faults.erase) << 16;
    }
    images_[slot].clear();
    erased_[slot] = true;
    pieces_[slot] = 0;
    pieceRequests_[slot] = 0;
    WriteImageFile(slot + 1, nullptr, 0, true);
    return 0;
}

// Leaves the bootloader at once, without waiting for Poll. The images stay readable through Image,
// and the start is flagged for TakeApplicationStart to report.
uint32_t SimBootloader::StartApplication()
{
    if (!running_)
    {
        return 0; // the application runs already
    }
    if (config_.faults.start != 0)
    {
        return static_cast<uint32_t>(config_.faults.start) << 16;
    }
    running_ = false;
    unlocked_ = false;
    erased_[0] = erased_[1] = false;
    applicationStarted_ = true;
    return 0;
}

uint32_t SimBootloader::WriteManagerControl(uint8_t subIndex, const uint8_t* data, uint8_t length)
{
    if (subIndex != 1)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    if (length != 1)
    {
        return SIM_ABORT_LENGTH;
    }
    if (data[0] != kResetCommand)
    {
        return SIM_ABORT_VALUE_RANGE;
    }
    // The entry is not marked inApplication, so this is reached while the bootloader runs: a reset
    // there means starting the application. Beside the running application the same write goes to
    // SimApplication::Control.
    return StartApplication();
}

void SimBootloader::WriteImageFile(int program, const uint8_t* data, size_t length, bool truncate)
{
    if (config_.imageFolder.empty())
    {
        return;
    }
    // A reference to the stored handle, so that opening and closing below update files_ itself.
    FILE*& file = files_[program - 1];
    // The file is opened on an erase, or when no handle is held, for instance after a failed open.
    // Otherwise the piece goes to the open file.
    if (truncate || !file)
    {
        if (file)
        {
            fclose(file);
        }
        std::string path = config_.imageFolder + "/program" + std::to_string(program) + ".bin";
        // An erase opens with "wb" and discards old content, while a piece uses "ab" and keeps it.
        // After a failure the handle is null, so the old one is not closed twice and the next call
        // tries again.
        file = fopen(path.c_str(), truncate ? "wb" : "ab");
        if (!file)
        {
            fprintf(stderr, "VORAsim: cannot write %s\n", path.c_str());
            return;
        }
    }
    if (length > 0)
    {
        fwrite(data, 1, length, file);
    }
    // Flushed after each call, so another program can see the pieces received so far.
    fflush(file);
}

// ---- stored configuration -------------------------------------------------

uint8_t SimBootloader::ConfigCheckByte(const uint8_t record[3])
{
    // Chosen so that the four bytes of the record add up to 0 modulo 256: for 5A FF FF the sum is
    // 0x258, the check byte A8, and the total 0x300.
    return static_cast<uint8_t>(0u - record[0] - record[1] - record[2]);
}

bool SimBootloader::ConfigValid(const uint8_t record[SIM_BOOT_CONFIG_SIZE])
{
    return ConfigCheckByte(record) == record[3];
}

// Takes the three fields, replaces requests for a default by the stored form, checks them against
// the present record and stores them with a fresh check byte.
uint32_t SimBootloader::WriteStoredConfig(uint8_t subIndex, const uint8_t* data, uint8_t length)
{
    if (subIndex != kConfigSubIndex)
    {
        return SIM_ABORT_NO_SUBINDEX;
    }
    // The host sends no check byte, hence one byte less than the record.
    if (length != SIM_BOOT_CONFIG_SIZE - 1)
    {
        return SIM_ABORT_LENGTH;
    }
    uint8_t lss = data[0];
    uint8_t node = data[1];
    uint8_t bitrate = data[2];
    if (lss == kDefault)
    {
        lss = kLssDisabled;
    }
    // A node ID of 0xA5 is stored as 0xFF, which is no node number, so ConfiguredNodeId then gives
    // its fallback. The bit rate works alike with 0x5A.
    if (node == kNodeIdDefaultRequest)
    {
        node = kDefault;
    }
    if (bitrate == kBitrateDefaultRequest)
    {
        bitrate = kDefault;
    }
    // A field may keep what the device holds, even a value it would not take
    // anew: the updater rewrites all three fields when it changes one.
    const uint8_t* stored = config_.storedConfig;
    const bool lssOk = lss == kLssEnabled || lss == kLssDisabled || lss == stored[0];
    const bool nodeOk = node == kDefault || (node >= 1 && node <= kMaxNodeId) || node == stored[1];
    const bool bitrateOk = bitrate == kDefault || BitrateCodeValid(bitrate) || bitrate == stored[2];
    // The fields are judged together before the first one is stored, so a refused write leaves the
    // record whole.
    if (!lssOk || !nodeOk || !bitrateOk)
    {
        return SIM_ABORT_VALUE_RANGE;
    }
    config_.storedConfig[0] = lss;
    config_.storedConfig[1] = node;
    config_.storedConfig[2] = bitrate;
    // Computed last, over the new fields; without it ConfigValid would reject the record and the
    // fallbacks would apply.
    config_.storedConfig[3] = ConfigCheckByte(config_.storedConfig);
    return 0;
}

const uint8_t* SimBootloader::StoredConfig() const
{
    return config_.storedConfig;
}

// The stored ID counts when the check byte fits and the ID is 1 to 127; a damaged record, 0 or
// 0xFF gives the fallback.
uint8_t SimBootloader::ConfiguredNodeId(uint8_t fallback) const
{
    const uint8_t node = config_.storedConfig[1];
    return ConfigValid(config_.storedConfig) && node >= 1 && node <= kMaxNodeId ? node : fallback;
}

// Code 5 and the default 0xFF are not in the bit-rate table and give the fallback, as does a wrong
// check byte.
uint8_t SimBootloader::ConfiguredBitrateCode(uint8_t fallback) const
{
    const uint8_t code = config_.storedConfig[2];
    return ConfigValid(config_.storedConfig) && BitrateCodeValid(code) ? code : fallback;
}

bool SimBootloader::ConfiguredLss(bool fallback) const
{
    const uint8_t lss = config_.storedConfig[0];
    // A field that is neither the enabled nor the disabled code says nothing about LSS, so the
    // fallback decides.
    if (!ConfigValid(config_.storedConfig) || (lss != kLssEnabled && lss != kLssDisabled))
    {
        return fallback;
    }
    return lss == kLssEnabled;
}

// ---- time and images --------------------------------------------------------

void SimBootloader::Poll(uint64_t nowMs, NotifyFn notify, void* ctx)
{
    // The time is kept even when nothing is pending, since Stop has no clock of its own: polled at
    // 1000 with a delay of 500, a stop falls due at 1500.
    nowMs_ = nowMs;
    clockStarted_ = true;
    if (!stopPending_)
    {
        return;
    }
    if (!stopTimed_)
    {
        // The stop came before the first poll: its delay counts from now.
        stopAtMs_ = nowMs + config_.stopDelayMs;
        stopTimed_ = true;
    }
    if (nowMs < stopAtMs_)
    {
        return;
    }
    // The state changes before the callback, so code called from it already finds the bootloader
    // running and no stop pending.
    stopPending_ = false;
    running_ = true;
    // The bootloader announces itself with its device type, entry 0x1000 sub 0, unless the
    // scenario supplies other data for the notification.
    const std::vector<uint8_t>& data =
        config_.faults.notifyOverride ? config_.faults.notifyData : config_.deviceType;
    if (notify)
    {
        notify(ctx, 0x1000, 0, data.data(), static_cast<uint8_t>(data.size()));
    }
}

uint64_t SimBootloader::NextEventMs() const
{
    // UINT64_MAX stands for no pending event, so a caller can take the minimum with other
    // deadlines.
    return stopPending_ ? stopAtMs_ : UINT64_MAX;
}

// Reading clears the flag, so each start is reported once.
bool SimBootloader::TakeApplicationStart()
{
    const bool started = applicationStarted_;
    applicationStarted_ = false;
    return started;
}

const std::vector<uint8_t>& SimBootloader::Image(int program) const
{
    // A static empty vector gives an invalid program number something to refer to after the
    // return.
    static const std::vector<uint8_t> kNone;
    return program >= 1 && program <= SIM_BOOT_PROGRAMS ? images_[program - 1] : kNone;
}
