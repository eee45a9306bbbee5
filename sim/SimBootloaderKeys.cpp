// SPDX-License-Identifier: Apache-2.0
// The bootloader model's scenario keys (bootloader.KEY and config.KEY): its
// versions and identity, the application it starts, its timings, its faults
// and the stored configuration record it keeps.
#include "sim/SimBootloader.h"

#include "sim/SimBootRecord.h"
#include "sim/SimScenarioValues.h"

#include <string.h>

namespace
{

using SimBootRecord::kBitrates;
using SimBootRecord::kDefault;
using SimBootRecord::kLssDisabled;
using SimBootRecord::kLssEnabled;

// A number that fits the type of *out.
template <typename T> bool ParseUnsigned(const std::string& text, T* out)
{
    uint64_t value;
    if (!SimParseNumber(text, static_cast<T>(~T(0)), &value))
    {
        return false;
    }
    *out = static_cast<T>(value);
    return true;
}

// "<major>.<minor>" as major << shift | minor, each part below 1 << shift.
bool ParseVersion(const std::string& text, int shift, uint32_t* out)
{
    std::string word = SimTrim(text);
    size_t dot = word.find('.');
    if (dot == std::string::npos)
    {
        return false;
    }
    uint64_t major, minor;
    const uint64_t max = (1ull << shift) - 1;
    if (!SimParseNumber(word.substr(0, dot), max, &major) ||
        !SimParseNumber(word.substr(dot + 1), max, &minor))
    {
        return false;
    }
    *out = static_cast<uint32_t>(major << shift | minor);
    return true;
}

void RecomputeCheck(SimBootloaderConfig* config)
{
    config->storedConfig[3] = SimBootloader::ConfigCheckByte(config->storedConfig);
}

typedef bool (*KeyHandler)(SimBootloaderConfig* config, const std::string& value);

bool KeyRunning(SimBootloaderConfig* c, const std::string& v)
{
    return SimParseFlag(v, &c->running);
}
bool KeyVersion(SimBootloaderConfig* c, const std::string& v)
{
    return ParseVersion(v, 16, &c->version) || ParseUnsigned(v, &c->version);
}
bool KeyVendorId(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->vendorId);
}
bool KeyProductCode(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->productCode);
}
bool KeySerialNumber(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->serialNumber);
}
bool KeyHardwareSerial(SimBootloaderConfig* c, const std::string& v)
{
    std::vector<uint8_t> bytes;
    if (!SimParseBytes(v, &bytes) || bytes.size() != SIM_BOOT_HARDWARE_SERIAL_SIZE)
    {
        return false;
    }
    memcpy(c->hardwareSerial, bytes.data(), bytes.size());
    return true;
}
bool KeyApplication(SimBootloaderConfig* c, const std::string& v)
{
    if (SimTrim(v) == "none")
    {
        c->application = 0;
        return true;
    }
    std::vector<std::string> words = SimSplitWords(v);
    if (words.size() == 2)
    {
        uint16_t type;
        uint32_t version;
        if (!ParseUnsigned(words[0], &type) || !ParseVersion(words[1], 8, &version))
        {
            return false;
        }
        c->application = static_cast<uint32_t>(type) << 16 | version;
        return true;
    }
    return ParseUnsigned(v, &c->application);
}
bool KeyDeviceType(SimBootloaderConfig* c, const std::string& v)
{
    std::string text = SimTrim(v);
    std::vector<uint8_t> bytes;
    if (text.size() == 4)
    {
        bytes.assign(text.begin(), text.end()); // four letters
    }
    else if (!SimParseBytes(text, &bytes) || bytes.empty() || bytes.size() > 8)
    {
        return false;
    }
    c->deviceType = bytes;
    return true;
}
bool KeyNodeId(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->nodeId);
}
bool KeyStopDelay(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->stopDelayMs);
}
bool KeyMaxImageSize(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->maxImageSize);
}
bool KeyImageFolder(SimBootloaderConfig* c, const std::string& v)
{
    c->imageFolder = SimTrim(v);
    return !c->imageFolder.empty();
}
bool KeyFaultUnlock(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->faults.unlock);
}
bool KeyFaultStop(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->faults.stop);
}
bool KeyFaultErase(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->faults.erase);
}
bool KeyFaultVerify(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->faults.verify);
}
bool KeyFaultStart(SimBootloaderConfig* c, const std::string& v)
{
    return ParseUnsigned(v, &c->faults.start);
}
bool KeyFaultPiece(SimBootloaderConfig* c, const std::string& v)
{
    std::vector<std::string> words = SimSplitWords(v);
    return words.size() == 2 && ParseUnsigned(words[0], &c->faults.piece) && c->faults.piece > 0 &&
           ParseUnsigned(words[1], &c->faults.pieceError);
}
bool KeyFaultNeverStart(SimBootloaderConfig* c, const std::string& v)
{
    return SimParseFlag(v, &c->faults.neverStart);
}
bool KeyFaultNotify(SimBootloaderConfig* c, const std::string& v)
{
    std::vector<uint8_t> bytes;
    if (!SimParseBytes(v, &bytes) || bytes.empty() || bytes.size() > 29)
    {
        return false;
    }
    c->faults.notifyOverride = true;
    c->faults.notifyData = bytes;
    return true;
}
bool KeyConfigRecord(SimBootloaderConfig* c, const std::string& v)
{
    std::vector<uint8_t> bytes;
    if (!SimParseBytes(v, &bytes) || bytes.size() != SIM_BOOT_CONFIG_SIZE)
    {
        return false;
    }
    memcpy(c->storedConfig, bytes.data(), bytes.size());
    return true;
}
bool KeyConfigLss(SimBootloaderConfig* c, const std::string& v)
{
    std::string word = SimTrim(v);
    if (word == "enabled")
    {
        c->storedConfig[0] = kLssEnabled;
    }
    else if (word == "disabled")
    {
        c->storedConfig[0] = kLssDisabled;
    }
    else if (!ParseUnsigned(word, &c->storedConfig[0]))
    {
        return false;
    }
    RecomputeCheck(c);
    return true;
}
bool KeyConfigNodeId(SimBootloaderConfig* c, const std::string& v)
{
    uint8_t node = kDefault;
    if (SimTrim(v) != "default" && !ParseUnsigned(v, &node))
    {
        return false;
    }
    c->storedConfig[1] = node;
    RecomputeCheck(c);
    return true;
}
bool KeyConfigBitrate(SimBootloaderConfig* c, const std::string& v)
{
    uint8_t code = kDefault;
    if (SimTrim(v) != "default")
    {
        uint32_t kbps;
        if (!ParseUnsigned(v, &kbps))
        {
            return false;
        }
        bool found = false;
        for (const auto& rate : kBitrates)
        {
            if (rate.kbps == kbps)
            {
                code = rate.code;
                found = true;
            }
        }
        if (!found)
        {
            return false;
        }
    }
    c->storedConfig[2] = code;
    RecomputeCheck(c);
    return true;
}

const struct
{
    const char* key;
    KeyHandler handler;
} kScenarioKeys[] = {
    {"bootloader.running", KeyRunning},
    {"bootloader.version", KeyVersion},
    {"bootloader.vendor-id", KeyVendorId},
    {"bootloader.product-code", KeyProductCode},
    {"bootloader.serial-number", KeySerialNumber},
    {"bootloader.hardware-serial", KeyHardwareSerial},
    {"bootloader.application", KeyApplication},
    {"bootloader.device-type", KeyDeviceType},
    {"bootloader.node-id", KeyNodeId},
    {"bootloader.stop-delay-ms", KeyStopDelay},
    {"bootloader.max-image-size", KeyMaxImageSize},
    {"bootloader.image-folder", KeyImageFolder},
    {"bootloader.fault.unlock", KeyFaultUnlock},
    {"bootloader.fault.stop", KeyFaultStop},
    {"bootloader.fault.erase", KeyFaultErase},
    {"bootloader.fault.piece", KeyFaultPiece},
    {"bootloader.fault.verify", KeyFaultVerify},
    {"bootloader.fault.start", KeyFaultStart},
    {"bootloader.fault.never-start", KeyFaultNeverStart},
    {"bootloader.fault.notify", KeyFaultNotify},
    {"config.record", KeyConfigRecord},
    {"config.lss", KeyConfigLss},
    {"config.node-id", KeyConfigNodeId},
    {"config.bitrate", KeyConfigBitrate},
};
} // namespace

bool SimBootloader::ApplyScenarioKey(SimBootloaderConfig* config, const char* key,
                                     const char* value)
{
    for (const auto& entry : kScenarioKeys)
    {
        if (strcmp(entry.key, key) == 0)
        {
            return entry.handler(config, value);
        }
    }
    return false;
}
