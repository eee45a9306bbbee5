// SPDX-License-Identifier: Apache-2.0
#include "sim/SimDevice.h"

#include "sim/SimNodeErrors.h"

#include <string.h>

#include <algorithm>

namespace
{
// Local object dictionary of the application firmware.
constexpr uint16_t kDeviceType = 0x1000;
constexpr uint16_t kIdentity = 0x1018;
constexpr uint16_t kInfo = 0x5F00;
constexpr uint8_t kInfoNodeId = 1;
constexpr uint8_t kInfoNodeState = 2;
constexpr uint8_t kInfoHardwareState = 3;
constexpr uint8_t kInfoHardwareMode = 4;
constexpr uint8_t kInfoHardwareSerial = 5;
constexpr uint16_t kManager = 0x5F01;
constexpr uint8_t kManagerControlRequest = 1; // 0x81 reset, 0x82 communication reset
constexpr uint8_t kManagerSleep = 2;
constexpr uint8_t kManagerControl = 4;
constexpr uint8_t kManagerHbProducer = 5;
constexpr uint8_t kManagerHbConsumer = 6;
constexpr uint8_t kManagerPdoUpdate = 7;
constexpr uint8_t kManagerPdoEvent = 8;
constexpr uint8_t kManagerPdoInhibit = 9;
constexpr uint8_t kManagerRescan = 10;
constexpr uint16_t kNodeStatus = 0x5F04;
constexpr uint16_t kNmt = 0x5F0A;
constexpr uint16_t kTransmit = 0x5F0B;
// Of a remote node: its producer heartbeat time, ms (0: no heartbeat).
constexpr uint16_t kProducerHeartbeat = 0x1017;
// Heartbeat and boot-up frames: identifier 0x700 + node, one byte, the
// state (0x00 boot-up).
constexpr uint32_t kHeartbeatBase = 0x700;
constexpr uint8_t kBootUpState = 0x00;

uint32_t HeartbeatPeriodMs(const SimNode& node)
{
    return node.od.Find(kProducerHeartbeat, 0) != nullptr ? node.od.GetU32(kProducerHeartbeat, 0)
                                                          : node.heartbeatMs;
}

constexpr uint8_t kRequestReset = 0x81;
constexpr uint8_t kRequestCommunicationReset = 0x82;
constexpr uint8_t kHardwareStateCanFd = 0x20;
constexpr uint8_t kMaxNodeId = 127;
constexpr size_t kMaxHardwareSerial = 30;
// Answers are cut to what the host's receiver takes (payload of 35 bytes).
constexpr size_t kMaxAnswerPayload = 35;
constexpr size_t kReadHeader = 6;
constexpr size_t kNodeReadHeader = 7;
constexpr size_t kTransmitHeader = 5;
constexpr size_t kMaxCanFdData = 64;
constexpr size_t kMaxCanData = 8;
constexpr uint64_t kXsdoPollMs = 5;

// Transmit PDOs of a remote node: communication parameters [0x1800 + k]
// (sub 1 the COB-ID), mapping parameters [0x1A00 + k] (sub 0 the count, then
// entries INDEX(16) SUB(8) BITS(8)).
constexpr uint16_t kTpdoCommFirst = 0x1800;
constexpr uint16_t kTpdoCommEnd = 0x1A00;
constexpr uint16_t kTpdoMapOffset = 0x0200;
constexpr uint8_t kPdoCobIdSub = 1;
constexpr uint32_t kMaxPdoMappings = 64;
constexpr uint32_t kCobIdInvalid = 0x80000000u;
constexpr uint32_t kCobIdExtendedFrame = 0x20000000u;
constexpr uint32_t kCanIdExtendedMask = 0x1FFFFFFFu;
constexpr uint32_t kCanIdBaseMask = 0x7FFu;
// Where a change goes when no transmit PDO of the node maps it.
constexpr uint32_t kDefaultTpdoBase = 0x180;

// One transmit PDO as it goes on the bus: the mapped entries' bytes in
// mapping order (an entry the node lacks counts as zeros, as a dummy
// mapping does). False when the PDO is invalid or does not map the entry.
bool TpdoFrame(const SimObjectDictionary& od, uint16_t comm, uint16_t index, uint8_t subIndex,
               uint32_t* id, std::vector<uint8_t>* data)
{
    uint32_t cobId = od.GetU32(comm, kPdoCobIdSub);
    if ((cobId & kCobIdInvalid) != 0)
    {
        return false;
    }
    uint16_t map = static_cast<uint16_t>(comm + kTpdoMapOffset);
    uint32_t count = std::min(od.GetU32(map, 0), kMaxPdoMappings);
    bool mapsEntry = false;
    data->clear();
    for (uint32_t m = 1; m <= count; ++m)
    {
        uint32_t mapping = od.GetU32(map, static_cast<uint8_t>(m));
        uint16_t mappedIndex = static_cast<uint16_t>(mapping >> 16);
        uint8_t mappedSub = static_cast<uint8_t>(mapping >> 8);
        size_t bytes = ((mapping & 0xFFu) + 7u) / 8u;
        mapsEntry = mapsEntry || (mappedIndex == index && mappedSub == subIndex);
        const SimEntry* entry = od.Find(mappedIndex, mappedSub);
        for (size_t b = 0; b < bytes && data->size() < kMaxCanData; ++b)
        {
            data->push_back(entry != nullptr && b < entry->value.size() ? entry->value[b] : 0);
        }
    }
    *id = (cobId & kCobIdExtendedFrame) != 0 ? (cobId & kCanIdExtendedMask)
                                             : (cobId & kCanIdBaseMask);
    return mapsEntry;
}

// NMT command specifiers and the status they lead to.
struct NmtCommand
{
    uint8_t specifier;
    uint8_t status;
    bool reset;
};
const NmtCommand kNmtCommands[] = {
    {0x01, SIM_STATUS_OPERATIONAL, false},
    {0x02, SIM_STATUS_STOPPED, false},
    {0x80, SIM_STATUS_PREOPERATIONAL, false},
    {0x81, SIM_STATUS_BOOT, true},
    {0x82, SIM_STATUS_BOOT, true},
};

struct NamedValue
{
    const char* name;
    uint8_t value;
};
const NamedValue kFirmwareTypes[] = {
    {"custom", SIM_FIRMWARE_CUSTOM},
    {"device", SIM_FIRMWARE_DEVICE},
    {"manager", SIM_FIRMWARE_MANAGER},
    {"carlink", SIM_FIRMWARE_CARLINK},
};
const NamedValue kHardwareTypes[] = {
    {"custom", 0}, {"tessel", 1}, {"tesselmini", 2}, {"tesselair", 3}, {"pcan-rs232", 4},
};
const NamedValue kRescanResults[] = {
    {"complete", SIM_RESCAN_COMPLETE},
    {"abort", SIM_RESCAN_ABORT},
    {"abort-at-start", SIM_RESCAN_ABORT_AT_START},
    {"no-end", SIM_RESCAN_NO_END},
    {"silent", SIM_RESCAN_SILENT},
};
const NamedValue kAccessNames[] = {
    {"rw", SIM_ACCESS_RW},
    {"ro", SIM_ACCESS_RO},
    {"wo", SIM_ACCESS_WO},
};

template <size_t N>
bool LookUp(const NamedValue (&table)[N], const std::string& word, uint32_t max, uint32_t* value)
{
    for (const NamedValue& entry : table)
    {
        if (word == entry.name)
        {
            *value = entry.value;
            return true;
        }
    }
    return SimScenario_Number(word, max, value);
}

bool Fail(std::string* error, const std::string& why)
{
    *error = why;
    return false;
}

bool Number(const SimWords& words, size_t at, uint32_t max, uint32_t* value, std::string* error,
            const char* what)
{
    if (at >= words.size() || !SimScenario_Number(words[at], max, value))
    {
        return Fail(error, std::string("expected ") + what +
                               (at < words.size() ? " instead of '" + words[at] + "'" : ""));
    }
    return true;
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Put16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

// An entry value "TYPE VALUE..." from words[at]: u8, u16, u24, u32 take one
// number, bytes takes hex bytes, str takes one text. The last word may be an
// access (rw, ro, wo).
bool ParseEntry(const SimWords& words, size_t at, SimEntry* entry, std::string* error)
{
    size_t end = words.size();
    entry->access = SIM_ACCESS_RW;
    for (const NamedValue& access : kAccessNames)
    {
        if (end > at + 1 && words[end - 1] == access.name)
        {
            entry->access = static_cast<SimAccess>(access.value);
            --end;
            break;
        }
    }
    if (at >= end)
    {
        return Fail(error, "expected a type (u8, u16, u24, u32, bytes, str)");
    }
    const std::string& type = words[at];
    static const struct
    {
        const char* name;
        size_t size;
    } kSizes[] = {{"u8", 1}, {"u16", 2}, {"u24", 3}, {"u32", 4}};
    for (const auto& size : kSizes)
    {
        if (type == size.name)
        {
            uint32_t value = 0;
            uint32_t max = size.size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size.size)) - 1);
            if (end != at + 2 || !Number(words, at + 1, max, &value, error, "one number"))
            {
                return Fail(error, "expected one number of " + type);
            }
            entry->value = SimBytesLE(value, size.size);
            entry->variableLength = false;
            entry->maxLength = size.size;
            return true;
        }
    }
    if (type == "bytes")
    {
        if (!SimScenario_Bytes(words, at + 1, end, &entry->value))
        {
            return Fail(error, "expected hexadecimal bytes");
        }
    }
    else if (type == "str")
    {
        if (end != at + 2)
        {
            return Fail(error, "expected one text (in quotes when it has blanks)");
        }
        entry->value.assign(words[at + 1].begin(), words[at + 1].end());
    }
    else
    {
        return Fail(error, "unknown type '" + type + "'");
    }
    // Byte strings take any length up to the one given.
    entry->variableLength = true;
    entry->maxLength = entry->value.size();
    return true;
}

// A setting "KEY NAME NUMBER" that lands in one numeric field of a struct.
template <typename S, typename T> struct NumberField
{
    const char* name;
    T S::*field;
    uint32_t max;
};

enum FieldResult
{
    FIELD_UNKNOWN,
    FIELD_BAD,
    FIELD_SET
};

template <typename S, typename T, size_t N>
FieldResult SetNumberField(const NumberField<S, T> (&table)[N], S* target, const SimWords& words,
                           std::string* error)
{
    const std::string what = words.size() > 1 ? words[1] : "";
    for (const NumberField<S, T>& field : table)
    {
        if (what != field.name)
        {
            continue;
        }
        uint32_t v = 0;
        if (words.size() != 3 || !SimScenario_Number(words[2], field.max, &v))
        {
            Fail(error, "expected one number up to " + std::to_string(field.max));
            return FIELD_BAD;
        }
        target->*field.field = static_cast<T>(v);
        return FIELD_SET;
    }
    return FIELD_UNKNOWN;
}

// "INDEX SUB" at words[at].
bool ParseEntryAddress(const SimWords& words, size_t at, uint16_t* index, uint8_t* subIndex,
                       std::string* error)
{
    uint32_t i = 0;
    uint32_t s = 0;
    if (!Number(words, at, 0xFFFF, &i, error, "an index") ||
        !Number(words, at + 1, 0xFF, &s, error, "a sub-index"))
    {
        return false;
    }
    *index = static_cast<uint16_t>(i);
    *subIndex = static_cast<uint8_t>(s);
    return true;
}

// An entry address, or the word "any" for every entry; *at moves past it.
bool ParseEntryOrAny(const SimWords& words, size_t* at, bool* any, uint16_t* index,
                     uint8_t* subIndex, std::string* error)
{
    if (words.size() > *at && words[*at] == "any")
    {
        *any = true;
        ++*at;
        return true;
    }
    if (!ParseEntryAddress(words, *at, index, subIndex, error))
    {
        return false;
    }
    *at += 2;
    return true;
}
} // namespace

const SimDevice::Key SimDevice::kKeys[] = {
    {"device", &SimDevice::KeyDevice},     {"hardware", &SimDevice::KeyHardware},
    {"firmware", &SimDevice::KeyFirmware}, {"manager", &SimDevice::KeyManager},
    {"rescan", &SimDevice::KeyRescan},     {"local", &SimDevice::KeyLocal},
    {"node", &SimDevice::KeyNode},         {"fault", &SimDevice::KeyFault},
    {"at", &SimDevice::KeyEvent},          {"every", &SimDevice::KeyEvent},
    {"on", &SimDevice::KeyEvent},          {"link", &SimDevice::KeyLink},
};

SimDevice::SimDevice() : nodeId(0x7F) {}

SimDevice::~SimDevice() {}

void SimDevice::SetSend(SendFn fn, void* ctx)
{
    send = fn;
    sendCtx = ctx;
}

void SimDevice::SetCan(CanFn fn, void* ctx)
{
    can = fn;
    canCtx = ctx;
}

SimNode* SimDevice::Node(uint8_t id)
{
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}

bool SimDevice::ApplyLine(const SimWords& words, std::string* error)
{
    if (words[0].compare(0, 11, "bootloader.") == 0 || words[0].compare(0, 7, "config.") == 0)
    {
        return KeyBootloader(this, words, error);
    }
    if (words[0].compare(0, 5, "xsdo.") == 0)
    {
        return KeyXsdo(this, words, error);
    }
    for (const Key& key : kKeys)
    {
        if (words[0] == key.name)
        {
            return key.apply(this, words, error);
        }
    }
    return Fail(error, "unknown setting '" + words[0] + "'");
}

// device type|identity|node-id|state|info-fields ...
bool SimDevice::KeyDevice(SimDevice* self, const SimWords& words, std::string* error)
{
    Config& c = self->config;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "type")
    {
        if (!Number(words, 2, 0xFFFFFFFFu, &v, error, "a device type"))
        {
            return false;
        }
        c.deviceType = v;
        return true;
    }
    if (what == "identity")
    {
        if (words.size() < 5 || words.size() > 7)
        {
            return Fail(error, "expected 3 or 4 identity values");
        }
        c.identity.clear();
        for (size_t i = 2; i < words.size(); ++i)
        {
            if (!Number(words, i, 0xFFFFFFFFu, &v, error, "an identity value"))
            {
                return false;
            }
            c.identity.push_back(v);
        }
        return true;
    }
    static const NumberField<Config, uint8_t> kBytes[] = {
        {"node-id", &Config::nodeId, 0xFF},
        {"state", &Config::nodeState, 0xFF},
        {"info-fields", &Config::infoFields, 0xFF}};
    FieldResult result = SetNumberField(kBytes, &c, words, error);
    if (result != FIELD_UNKNOWN)
    {
        return result == FIELD_SET;
    }
    return Fail(error, "unknown device setting '" + what + "'");
}

// hardware type NAME|N ; hardware state BITS ; hardware serial HEX
bool SimDevice::KeyHardware(SimDevice* self, const SimWords& words, std::string* error)
{
    Config& c = self->config;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "type" && words.size() == 3 && LookUp(kHardwareTypes, words[2], 0xFF, &v))
    {
        c.hardwareType = static_cast<uint8_t>(v);
        return true;
    }
    if (what == "state" && words.size() == 3 && SimScenario_Number(words[2], 0xFF, &v))
    {
        c.hardwareState = static_cast<uint8_t>(v);
        return true;
    }
    if (what == "serial")
    {
        std::vector<uint8_t> bytes;
        if (!SimScenario_Bytes(words, 2, words.size(), &bytes) || bytes.empty() ||
            bytes.size() > kMaxHardwareSerial)
        {
            return Fail(error, "expected 1 to 30 hexadecimal bytes");
        }
        c.hardwareSerial = bytes;
        self->hardwareSerialGiven = true;
        if (bytes.size() == SIM_BOOT_HARDWARE_SERIAL_SIZE)
        {
            // One device, one serial number in both of its modes.
            memcpy(self->bootConfig.hardwareSerial, bytes.data(), bytes.size());
        }
        return true;
    }
    return Fail(error, "expected 'hardware type NAME', 'hardware state BITS' or "
                       "'hardware serial BYTES'");
}

// firmware type NAME|N ; firmware version MAJOR.MINOR
bool SimDevice::KeyFirmware(SimDevice* self, const SimWords& words, std::string* error)
{
    Config& c = self->config;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "type" && words.size() == 3 && LookUp(kFirmwareTypes, words[2], 0xFF, &v))
    {
        c.firmwareType = static_cast<uint8_t>(v);
        return true;
    }
    if (what == "version" && words.size() == 3)
    {
        size_t dot = words[2].find('.');
        uint32_t major = 0;
        uint32_t minor = 0;
        if (dot != std::string::npos && SimScenario_Number(words[2].substr(0, dot), 0xFF, &major) &&
            SimScenario_Number(words[2].substr(dot + 1), 0xFF, &minor))
        {
            c.firmwareMajor = static_cast<uint8_t>(major);
            c.firmwareMinor = static_cast<uint8_t>(minor);
            return true;
        }
    }
    return Fail(error, "expected 'firmware type NAME' or 'firmware version MAJOR.MINOR'");
}

// manager switches|nodes|control|hb-producer|hb-consumer|pdo-update|pdo-event|pdo-inhibit
bool SimDevice::KeyManager(SimDevice* self, const SimWords& words, std::string* error)
{
    Config& c = self->config;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "control")
    {
        std::vector<uint8_t> bytes;
        if (!SimScenario_Bytes(words, 2, words.size(), &bytes) || bytes.size() != 4)
        {
            return Fail(error, "expected 4 hexadecimal bytes");
        }
        memcpy(c.managerControl, bytes.data(), 4);
        return true;
    }
    if (words.size() != 3)
    {
        return Fail(error, "expected one value");
    }
    if (what == "switches" || what == "nodes")
    {
        if (!Number(words, 2, 0xFF, &v, error, "a byte value"))
        {
            return false;
        }
        c.managerControl[what == "switches" ? 0 : 2] = static_cast<uint8_t>(v);
        return true;
    }
    static const NumberField<Config, uint16_t> kTimes[] = {
        {"hb-producer", &Config::heartbeatProducerMs, 0xFFFF},
        {"hb-consumer", &Config::heartbeatConsumerMs, 0xFFFF},
        {"pdo-event", &Config::pdoEventMs, 0xFFFF},
        {"pdo-inhibit", &Config::pdoInhibit, 0xFFFF}};
    static const NumberField<Config, uint8_t> kBytes[] = {
        {"pdo-update", &Config::pdoUpdateMs, 0xFF}};
    FieldResult result = SetNumberField(kTimes, &c, words, error);
    if (result == FIELD_UNKNOWN)
    {
        result = SetNumberField(kBytes, &c, words, error);
    }
    if (result != FIELD_UNKNOWN)
    {
        return result == FIELD_SET;
    }
    return Fail(error, "unknown manager setting '" + what + "'");
}

// rescan start-ms MS ; rescan complete-ms MS ; rescan nmt-reset-ms MS ; rescan absent-ms MS
bool SimDevice::KeyRescan(SimDevice* self, const SimWords& words, std::string* error)
{
    static const NumberField<Config, uint32_t> kTimes[] = {
        {"start-ms", &Config::rescanStartMs, 600000},
        {"complete-ms", &Config::rescanCompleteMs, 600000},
        {"nmt-reset-ms", &Config::nmtResetMs, 600000},
        {"absent-ms", &Config::absentAnswerMs, 600000}};
    FieldResult result = SetNumberField(kTimes, &self->config, words, error);
    if (result != FIELD_UNKNOWN)
    {
        return result == FIELD_SET;
    }
    return Fail(error, "unknown rescan setting '" + (words.size() > 1 ? words[1] : "") + "'");
}

// local INDEX SUB TYPE VALUE [ACCESS] ; local INDEX SUB remove
bool SimDevice::KeyLocal(SimDevice* self, const SimWords& words, std::string* error)
{
    LocalOverride o{};
    if (!ParseEntryAddress(words, 1, &o.index, &o.subIndex, error))
    {
        return false;
    }
    if (words.size() == 4 && words[3] == "remove")
    {
        o.remove = true;
    }
    else if (!ParseEntry(words, 3, &o.entry, error))
    {
        return false;
    }
    self->overrides.push_back(o);
    return true;
}

SimNode* SimDevice::NodeFor(const SimWords& words, std::string* error)
{
    uint32_t id = 0;
    if (!Number(words, 1, kMaxNodeId, &id, error, "a node ID (1 to 127)") || id == 0)
    {
        Fail(error, "expected a node ID (1 to 127)");
        return nullptr;
    }
    SimNode& node = nodes[static_cast<uint8_t>(id)];
    if (node.id == 0)
    {
        node.id = static_cast<uint8_t>(id);
        // A node without settings still answers the mandatory entries.
        node.od.SetU32(kDeviceType, 0, 0, 4, SIM_ACCESS_RO);
        node.od.SetU32(kIdentity, 0, 4, 1, SIM_ACCESS_RO);
        for (uint8_t sub = 1; sub <= 4; ++sub)
        {
            node.od.SetU32(kIdentity, sub, 0, 4, SIM_ACCESS_RO);
        }
    }
    return &node;
}

// node N name|status|absent|device-type|identity|entry|remove|tpdo|rpdo|process|rescan|heartbeat
bool SimDevice::KeyNode(SimDevice* self, const SimWords& words, std::string* error)
{
    SimNode* node = self->NodeFor(words, error);
    if (node == nullptr)
    {
        return false;
    }
    const std::string what = words.size() > 2 ? words[2] : "";
    uint32_t v = 0;
    if (what.empty())
    {
        return true;
    }
    if (what == "name" && words.size() == 4)
    {
        node->name = words[3];
        return true;
    }
    if (what == "status")
    {
        if (words.size() != 4 || !Number(words, 3, 0xFF, &v, error, "a status code"))
        {
            return Fail(error, "expected one status code");
        }
        node->status = static_cast<uint8_t>(v);
        return true;
    }
    if (what == "absent" && words.size() == 3)
    {
        node->answers = false;
        return true;
    }
    if (what == "heartbeat")
    {
        if (words.size() != 4 || !Number(words, 3, 60000, &v, error, "milliseconds"))
        {
            return Fail(error, "expected the heartbeat time in ms");
        }
        node->heartbeatMs = v;
        // The producer heartbeat time a program reads and may change.
        node->od.SetU32(kProducerHeartbeat, 0, v, 2);
        return true;
    }
    if (what == "device-type")
    {
        if (words.size() != 4 || !Number(words, 3, 0xFFFFFFFFu, &v, error, "a device type"))
        {
            return Fail(error, "expected one device type");
        }
        node->od.SetU32(kDeviceType, 0, v, 4, SIM_ACCESS_RO);
        return true;
    }
    if (what == "identity")
    {
        if (words.size() < 6 || words.size() > 7)
        {
            return Fail(error, "expected 3 or 4 identity values");
        }
        for (uint8_t sub = 1; sub <= 4; ++sub)
        {
            node->od.Remove(kIdentity, sub);
        }
        uint8_t count = static_cast<uint8_t>(words.size() - 3);
        for (uint8_t sub = 1; sub <= count; ++sub)
        {
            if (!Number(words, 2 + sub, 0xFFFFFFFFu, &v, error, "an identity value"))
            {
                return false;
            }
            node->od.SetU32(kIdentity, sub, v, 4, SIM_ACCESS_RO);
        }
        node->od.SetU32(kIdentity, 0, count, 1, SIM_ACCESS_RO);
        return true;
    }
    if (what == "entry" || what == "remove")
    {
        uint16_t index = 0;
        uint8_t sub = 0;
        if (!ParseEntryAddress(words, 3, &index, &sub, error))
        {
            return false;
        }
        if (what == "remove")
        {
            if (words.size() != 5)
            {
                return Fail(error, "expected 'node N remove INDEX SUB'");
            }
            node->od.Remove(index, sub);
            return true;
        }
        SimEntry entry;
        if (!ParseEntry(words, 5, &entry, error))
        {
            return false;
        }
        node->od.Put(index, sub, entry);
        return true;
    }
    if (what == "tpdo" || what == "rpdo")
    {
        // node N tpdo K COBID TYPE [inhibit X] [event Y] [map M...]
        bool transmit = what == "tpdo";
        uint32_t number = 0;
        uint32_t cobId = 0;
        uint32_t type = 0;
        if (!Number(words, 3, 512, &number, error, "a PDO number (1 to 512)") || number == 0 ||
            !Number(words, 4, 0xFFFFFFFFu, &cobId, error, "a COB-ID") ||
            !Number(words, 5, 0xFF, &type, error, "a transmission type"))
        {
            return Fail(error, "expected 'node N " + what + " K COBID TYPE ...'");
        }
        uint16_t comm = static_cast<uint16_t>((transmit ? 0x1800 : 0x1400) + number - 1);
        uint16_t map = static_cast<uint16_t>((transmit ? 0x1A00 : 0x1600) + number - 1);
        node->od.SetU32(comm, 0, transmit ? 5 : 2, 1, SIM_ACCESS_RO);
        node->od.SetU32(comm, 1, cobId, 4);
        node->od.SetU32(comm, 2, type, 1);
        if (transmit)
        {
            node->od.SetU32(comm, 3, 0, 2);
            node->od.SetU32(comm, 5, 0, 2);
        }
        std::vector<uint32_t> mappings;
        for (size_t i = 6; i < words.size(); ++i)
        {
            if (transmit && (words[i] == "inhibit" || words[i] == "event") &&
                Number(words, i + 1, 0xFFFF, &v, error, "a 16-bit time"))
            {
                node->od.SetU32(comm, words[i] == "inhibit" ? 3 : 5, v, 2);
                ++i;
            }
            else if (words[i] == "map")
            {
                for (++i; i < words.size(); ++i)
                {
                    if (!Number(words, i, 0xFFFFFFFFu, &v, error, "a mapping entry"))
                    {
                        return false;
                    }
                    mappings.push_back(v);
                }
            }
            else
            {
                return Fail(error, "unexpected '" + words[i] + "' in the PDO settings");
            }
        }
        if (mappings.size() > 64)
        {
            return Fail(error, "at most 64 mapping entries");
        }
        for (uint8_t sub = 0; sub <= 64; ++sub)
        {
            node->od.Remove(map, sub);
        }
        node->od.SetU32(map, 0, static_cast<uint32_t>(mappings.size()), 1);
        for (size_t m = 0; m < mappings.size(); ++m)
        {
            node->od.SetU32(map, static_cast<uint8_t>(m + 1), mappings[m], 4);
        }
        return true;
    }
    if (what == "process")
    {
        // node N process INDEX SUB SIZE every MS [step S | values V...]
        SimProcessData data;
        uint32_t size = 0;
        if (!ParseEntryAddress(words, 3, &data.index, &data.subIndex, error) ||
            !Number(words, 5, 4, &size, error, "a size of 1 to 4 bytes") || size == 0 ||
            words.size() < 8 || words[6] != "every" ||
            !Number(words, 7, 600000, &data.periodMs, error, "milliseconds") || data.periodMs == 0)
        {
            return Fail(error, "expected 'node N process INDEX SUB SIZE every MS [step S | "
                               "values V...]'");
        }
        data.size = static_cast<uint8_t>(size);
        if (words.size() > 8)
        {
            if (words[8] == "step" && words.size() == 10)
            {
                if (!Number(words, 9, 0xFFFFFFFFu, &data.step, error, "a step"))
                {
                    return false;
                }
            }
            else if (words[8] == "values" && words.size() > 9)
            {
                for (size_t i = 9; i < words.size(); ++i)
                {
                    if (!Number(words, i, 0xFFFFFFFFu, &v, error, "a value"))
                    {
                        return false;
                    }
                    data.values.push_back(SimBytesLE(v, size));
                }
            }
            else
            {
                return Fail(error, "expected 'step S' or 'values V...'");
            }
        }
        if (node->od.Find(data.index, data.subIndex) == nullptr)
        {
            node->od.SetU32(data.index, data.subIndex, 0, size, SIM_ACCESS_RO);
        }
        node->process.push_back(data);
        return true;
    }
    if (what == "rescan")
    {
        if (words.size() != 4 || !LookUp(kRescanResults, words[3], 0, &v))
        {
            return Fail(error, "expected complete, abort, abort-at-start, no-end or silent");
        }
        node->rescan = static_cast<SimRescanResult>(v);
        return true;
    }
    return Fail(error, "unknown node setting '" + what + "'");
}

// fault local INDEX SUB|any [read|write] KIND ARG [from K] [times N]
// fault node N INDEX SUB|any [read|write] KIND ARG [from K] [times N]
bool SimDevice::KeyFault(SimDevice* self, const SimWords& words, std::string* error)
{
    SimFault fault;
    size_t at = 1;
    uint32_t v = 0;
    if (words.size() > at && words[at] == "node")
    {
        if (!Number(words, at + 1, kMaxNodeId, &v, error, "a node ID") || v == 0)
        {
            return Fail(error, "expected a node ID (1 to 127)");
        }
        fault.node = static_cast<uint8_t>(v);
        at += 2;
    }
    else if (words.size() > at && words[at] == "local")
    {
        ++at;
    }
    else
    {
        return Fail(error, "expected 'fault local ...' or 'fault node N ...'");
    }
    if (!ParseEntryOrAny(words, &at, &fault.any, &fault.index, &fault.subIndex, error))
    {
        return false;
    }
    if (words.size() > at && (words[at] == "read" || words[at] == "write"))
    {
        fault.direction = words[at][0];
        ++at;
    }
    const std::string kind = words.size() > at ? words[at] : "";
    ++at;
    if (kind == "error" && Number(words, at, 0xFFFF, &v, error, "a node error"))
    {
        fault.kind = SimFault::ERROR;
        fault.error = static_cast<uint16_t>(v);
        ++at;
    }
    else if (kind == "silence")
    {
        fault.kind = SimFault::SILENCE;
    }
    else if (kind == "type" && words.size() > at && words[at].size() == 1)
    {
        fault.kind = SimFault::TYPE;
        fault.type = static_cast<uint8_t>(words[at][0]);
        ++at;
    }
    else if (kind == "short" && Number(words, at, 34, &v, error, "a payload length"))
    {
        fault.kind = SimFault::SHORT;
        fault.length = static_cast<uint8_t>(v);
        ++at;
    }
    else if (kind == "delay" && Number(words, at, 600000, &v, error, "milliseconds"))
    {
        fault.kind = SimFault::DELAY;
        fault.delayMs = v;
        ++at;
    }
    else
    {
        return Fail(error, "expected error CODE, silence, type LETTER, short N or delay MS");
    }
    while (at < words.size())
    {
        if ((words[at] == "from" || words[at] == "times") &&
            Number(words, at + 1, 0xFFFFFFFFu, &v, error, "a count"))
        {
            (words[at] == "from" ? fault.from : fault.times) = v;
            at += 2;
        }
        else
        {
            return Fail(error, "unexpected '" + words[at] + "' (expected from K or times N)");
        }
    }
    self->faults.push_back(fault);
    return true;
}

// at MS ACTION ; every MS ACTION ; on TYPE ENTRY [after MS] ACTION
// ACTION: notify NODE INDEX SUB [BYTES] | packet BYTES | raw BYTES
bool SimDevice::KeyEvent(SimDevice* self, const SimWords& words, std::string* error)
{
    SimEvent event;
    uint32_t v = 0;
    size_t at = 1;
    if (words[0] == "at" || words[0] == "every")
    {
        if (!Number(words, 1, 0x7FFFFFFF, &v, error, "milliseconds"))
        {
            return false;
        }
        event.trigger = words[0] == "at" ? SimEvent::AT : SimEvent::EVERY;
        (event.trigger == SimEvent::AT ? event.delayMs : event.periodMs) = v;
        if (event.trigger == SimEvent::EVERY && v == 0)
        {
            return Fail(error, "a period of at least 1 ms");
        }
        at = 2;
    }
    else
    {
        // on read|write INDEX SUB ; on node-read|node-write NODE INDEX SUB ; on any
        event.trigger = SimEvent::ON;
        const std::string type = words.size() > 1 ? words[1] : "";
        static const struct
        {
            const char* name;
            uint8_t type;
            bool node;
        } kTypes[] = {{"read", SIM_PACKET_READ, false},
                      {"write", SIM_PACKET_WRITE, false},
                      {"node-read", SIM_PACKET_NODE_READ, true},
                      {"node-write", SIM_PACKET_NODE_WRITE, true}};
        at = 2;
        bool known = false;
        for (const auto& t : kTypes)
        {
            if (type == t.name)
            {
                known = true;
                event.onType = t.type;
                if (t.node)
                {
                    if (!Number(words, at, kMaxNodeId, &v, error, "a node ID"))
                    {
                        return false;
                    }
                    event.onNode = static_cast<uint8_t>(v);
                    ++at;
                }
                if (!ParseEntryOrAny(words, &at, &event.onAny, &event.onIndex, &event.onSubIndex,
                                     error))
                {
                    return false;
                }
            }
        }
        if (!known)
        {
            return Fail(error, "expected on read|write|node-read|node-write ...");
        }
        if (words.size() > at && words[at] == "after")
        {
            if (!Number(words, at + 1, 0x7FFFFFFF, &event.delayMs, error, "milliseconds"))
            {
                return false;
            }
            at += 2;
        }
    }
    const std::string action = words.size() > at ? words[at] : "";
    ++at;
    if (action == "notify")
    {
        uint32_t node = 0;
        uint16_t index = 0;
        uint8_t sub = 0;
        std::vector<uint8_t> data;
        if (!Number(words, at, 0xFF, &node, error, "a node ID") ||
            !ParseEntryAddress(words, at + 1, &index, &sub, error))
        {
            return false;
        }
        if (!SimScenario_Bytes(words, at + 3, words.size(), &data) || data.size() > 30)
        {
            return Fail(error, "expected up to 30 hexadecimal data bytes");
        }
        event.action = SimEvent::NOTIFY;
        event.bytes = {SIM_PACKET_DATA, static_cast<uint8_t>(node)};
        Put16(&event.bytes, index);
        event.bytes.push_back(sub);
        event.bytes.insert(event.bytes.end(), data.begin(), data.end());
    }
    else if (action == "packet" || action == "raw")
    {
        // A packet may be empty (a frame of length 0); raw bytes may not.
        if (!SimScenario_Bytes(words, at, words.size(), &event.bytes) ||
            (action == "raw" && event.bytes.empty()) || event.bytes.size() > 255)
        {
            return Fail(error, "expected up to 255 hexadecimal bytes (at least 1 for raw)");
        }
        event.action = action == "packet" ? SimEvent::PACKET : SimEvent::RAW;
    }
    else
    {
        return Fail(error, "expected notify, packet or raw");
    }
    self->events.push_back(event);
    return true;
}

// link ... lines are the link layer's (SimServer); they are checked there.
bool SimDevice::KeyLink(SimDevice* self, const SimWords& words, std::string* error)
{
    if (words.size() < 2)
    {
        return Fail(error, "expected a link setting");
    }
    self->linkLines.push_back(words);
    return true;
}

// bootloader.KEY [=] VALUE and config.KEY [=] VALUE: the bootloader model's
// settings, in its own value syntax.
std::string SimDevice::JoinValue(const SimWords& words)
{
    size_t first = words.size() > 1 && words[1] == "=" ? 2 : 1;
    std::string value;
    for (size_t i = first; i < words.size(); ++i)
    {
        value += (i == first ? "" : " ") + words[i];
    }
    return value;
}

// xsdo.KEY [=] VALUE: the script of the device's own SDO requests.
bool SimDevice::KeyXsdo(SimDevice* self, const SimWords& words, std::string* error)
{
    if (!SimXsdoClient::ApplyScenarioKey(&self->xsdoConfig, words[0].c_str(),
                                         JoinValue(words).c_str()))
    {
        return Fail(error, "unknown xsdo setting or bad value for '" + words[0] + "'");
    }
    return true;
}

void SimDevice::SetXsdoReportPath(const std::string& path)
{
    xsdoReportPath = path;
}

std::string SimDevice::XsdoReport() const
{
    return xsdo ? xsdo->Report() : std::string();
}

void SimDevice::WriteXsdoReport() const
{
    if (xsdoReportPath.empty() || !xsdo)
    {
        return;
    }
    FILE* file = fopen(xsdoReportPath.c_str(), "w");
    if (file != nullptr)
    {
        fputs(xsdo->Report().c_str(), file);
        fclose(file);
    }
}

bool SimDevice::KeyBootloader(SimDevice* self, const SimWords& words, std::string* error)
{
    std::string value = JoinValue(words);
    if (!SimBootloader::ApplyScenarioKey(&self->bootConfig, words[0].c_str(), value.c_str()))
    {
        return Fail(error, "unknown bootloader setting or bad value for '" + words[0] + "'");
    }
    static const char* const kIdentityKeys[] = {"bootloader.vendor-id", "bootloader.product-code",
                                                "bootloader.serial-number"};
    for (const char* key : kIdentityKeys)
    {
        self->bootIdentityGiven = self->bootIdentityGiven || words[0] == key;
    }
    if (words[0] == "bootloader.hardware-serial" && !self->hardwareSerialGiven)
    {
        self->config.hardwareSerial.assign(self->bootConfig.hardwareSerial,
                                           self->bootConfig.hardwareSerial +
                                               SIM_BOOT_HARDWARE_SERIAL_SIZE);
    }
    return true;
}

void SimDevice::SetImageFolder(const std::string& folder)
{
    bootConfig.imageFolder = folder;
}

void SimDevice::Start(uint64_t nowMs)
{
    (void)nowMs;
    if (!bootIdentityGiven)
    {
        // The bootloader reports the identity of the device it belongs to.
        const std::vector<uint32_t>& id = config.identity;
        bootConfig.vendorId = id.size() > 0 ? id[0] : 0;
        bootConfig.productCode = id.size() > 1 ? id[1] : 0;
        bootConfig.serialNumber = id.size() > 3 ? id[3] : 0;
    }
    if (!hardwareSerialGiven)
    {
        config.hardwareSerial.assign(bootConfig.hardwareSerial,
                                     bootConfig.hardwareSerial + SIM_BOOT_HARDWARE_SERIAL_SIZE);
    }
    boot.reset(new SimBootloader(bootConfig));
    StartApplication();
}

// The application starts (power-up, reset, or leaving the bootloader) with
// the node ID of the stored configuration when it holds a valid one.
void SimDevice::StartApplication()
{
    nodeId = boot->ConfiguredNodeId(config.nodeId);
    boot->SetNodeId(nodeId);
    BuildApplication();
}

void SimDevice::BootNotify(void* ctx, uint16_t index, uint8_t subIndex, const uint8_t* data,
                           uint8_t length)
{
    SimDevice* self = static_cast<SimDevice*>(ctx);
    self->Notify(self->nodeId, index, subIndex, std::vector<uint8_t>(data, data + length), 0);
}

// The application firmware's dictionary, rebuilt on every (re)start.
void SimDevice::BuildApplication()
{
    const Config& c = config;
    local.Clear();
    local.SetU32(kDeviceType, 0, c.deviceType, 4, SIM_ACCESS_RO);
    local.SetU32(kIdentity, 0, static_cast<uint32_t>(c.identity.size()), 1, SIM_ACCESS_RO);
    for (size_t i = 0; i < c.identity.size(); ++i)
    {
        local.SetU32(kIdentity, static_cast<uint8_t>(i + 1), c.identity[i], 4, SIM_ACCESS_RO);
    }
    local.SetU32(kInfo, 0, c.infoFields, 1, SIM_ACCESS_RO);
    local.SetU32(kInfo, kInfoNodeId, nodeId, 1, SIM_ACCESS_RO);
    local.SetU32(kInfo, kInfoNodeState, c.nodeState, 1, SIM_ACCESS_RO);
    local.SetU32(kInfo, kInfoHardwareState, c.hardwareState, 1, SIM_ACCESS_RO);
    local.Set(kInfo, kInfoHardwareMode,
              {c.hardwareType, c.firmwareType, c.firmwareMajor, c.firmwareMinor}, SIM_ACCESS_RO);
    local.Set(kInfo, kInfoHardwareSerial, c.hardwareSerial, SIM_ACCESS_RO);
    local.SetU32(kManager, 0, kManagerRescan, 1, SIM_ACCESS_RO);
    local.SetU32(kManager, kManagerControlRequest, 0, 1, SIM_ACCESS_WO);
    local.SetU32(kManager, kManagerSleep, 0, 1);
    local.Set(kManager, kManagerControl,
              std::vector<uint8_t>(c.managerControl, c.managerControl + 4));
    local.SetU32(kManager, kManagerHbProducer, c.heartbeatProducerMs, 2);
    local.SetU32(kManager, kManagerHbConsumer, c.heartbeatConsumerMs, 2);
    local.SetU32(kManager, kManagerPdoUpdate, c.pdoUpdateMs, 1);
    local.SetU32(kManager, kManagerPdoEvent, c.pdoEventMs, 2);
    local.SetU32(kManager, kManagerPdoInhibit, c.pdoInhibit, 2);
    local.SetU32(kManager, kManagerRescan, 0, 1, SIM_ACCESS_WO);
    local.SetU32(kNodeStatus, 0, kMaxNodeId, 1, SIM_ACCESS_RO);
    for (uint8_t n = 1; n <= kMaxNodeId; ++n)
    {
        const SimNode* node = Node(n);
        local.SetU32(kNodeStatus, n,
                     node != nullptr ? node->status : static_cast<uint8_t>(SIM_STATUS_UNSEEN), 1,
                     SIM_ACCESS_RO);
    }
    local.SetU32(kNmt, 0, 1, 1, SIM_ACCESS_RO);
    local.SetU32(kNmt, 1, 0, 2, SIM_ACCESS_WO);
    local.SetVariable(kTransmit, 0, {}, kTransmitHeader + kMaxCanFdData, SIM_ACCESS_WO);
    for (const LocalOverride& o : overrides)
    {
        if (o.remove)
        {
            local.Remove(o.index, o.subIndex);
        }
        else
        {
            local.Put(o.index, o.subIndex, o.entry);
        }
    }
}

void SimDevice::Connected(uint64_t nowMs)
{
    connected = true;
    connectedAtMs = nowMs;
    if (!xsdoConfig.transfers.empty())
    {
        xsdo.reset(new SimXsdoClient(xsdoConfig));
        xsdo->Start(nowMs);
    }
    for (SimEvent& event : events)
    {
        if (event.trigger == SimEvent::AT)
        {
            Send(event.bytes, event.action == SimEvent::RAW, nowMs + event.delayMs);
        }
        else if (event.trigger == SimEvent::EVERY)
        {
            event.nextMs = nowMs + event.periodMs;
        }
    }
    for (auto& entry : nodes)
    {
        for (SimProcessData& data : entry.second.process)
        {
            data.nextMs = nowMs + data.periodMs;
        }
    }
}

void SimDevice::Disconnected()
{
    // Queued packets are dropped when they fall due; status changes still happen.
    connected = false;
    WriteXsdoReport();
}

void SimDevice::Send(const std::vector<uint8_t>& bytes, bool raw, uint64_t dueMs, uint64_t order)
{
    pending.push_back(
        Pending{dueMs, order == UINT64_MAX ? pendingOrder++ : order, bytes, raw, 0, 0});
}

void SimDevice::SendNow(const std::vector<uint8_t>& bytes, bool raw)
{
    if (connected && send != nullptr)
    {
        send(sendCtx, bytes.data(), bytes.size(), raw);
    }
}

void SimDevice::Notify(uint8_t node, uint16_t index, uint8_t subIndex,
                       const std::vector<uint8_t>& data, uint64_t dueMs)
{
    std::vector<uint8_t> payload{SIM_PACKET_DATA, node};
    Put16(&payload, index);
    payload.push_back(subIndex);
    payload.insert(payload.end(), data.begin(), data.end());
    Send(payload, false, dueMs);
}

void SimDevice::Can(uint32_t id, const std::vector<uint8_t>& data)
{
    if (can != nullptr)
    {
        can(canCtx, id, data.data(), data.size());
    }
}

void SimDevice::ProcessFrames(const SimNode& node, uint16_t index, uint8_t subIndex)
{
    const std::map<uint32_t, SimEntry>& entries = node.od.Entries();
    auto end = entries.lower_bound(static_cast<uint32_t>(kTpdoCommEnd) << 8);
    bool sent = false;
    for (auto it = entries.lower_bound(static_cast<uint32_t>(kTpdoCommFirst) << 8); it != end; ++it)
    {
        uint32_t id = 0;
        std::vector<uint8_t> frame;
        if ((it->first & 0xFFu) == kPdoCobIdSub &&
            TpdoFrame(node.od, static_cast<uint16_t>(it->first >> 8), index, subIndex, &id, &frame))
        {
            Can(id, frame);
            sent = true;
        }
    }
    const SimEntry* value = node.od.Find(index, subIndex);
    if (!sent && value != nullptr)
    {
        Can(kDefaultTpdoBase + node.id, value->value);
    }
}

uint64_t SimDevice::Poll(uint64_t nowMs)
{
    uint64_t next = UINT64_MAX;
    if (connected)
    {
        for (SimEvent& event : events)
        {
            if (event.trigger == SimEvent::EVERY)
            {
                if (event.nextMs <= nowMs)
                {
                    SendNow(event.bytes, event.action == SimEvent::RAW);
                    event.nextMs += event.periodMs;
                    if (event.nextMs <= nowMs)
                    {
                        event.nextMs = nowMs + event.periodMs;
                    }
                }
                next = std::min(next, event.nextMs);
            }
        }
        for (auto& entry : nodes)
        {
            SimNode& node = entry.second;
            for (SimProcessData& data : node.process)
            {
                if (data.nextMs <= nowMs)
                {
                    data.nextMs = nowMs + data.periodMs;
                    SimEntry* value = node.od.Find(data.index, data.subIndex);
                    // Process data only flow while the node is operational.
                    if (value != nullptr && node.status == SIM_STATUS_OPERATIONAL &&
                        !boot->Running())
                    {
                        if (!data.values.empty())
                        {
                            value->value = data.values[data.nextValue];
                            data.nextValue = (data.nextValue + 1) % data.values.size();
                        }
                        else
                        {
                            uint32_t counter =
                                node.od.GetU32(data.index, data.subIndex) + data.step;
                            value->value = SimBytesLE(counter, data.size);
                        }
                        Notify(node.id, data.index, data.subIndex, value->value, nowMs);
                        ProcessFrames(node, data.index, data.subIndex);
                    }
                }
                next = std::min(next, data.nextMs);
            }
        }
    }
    for (auto& server : sdoServers)
    {
        server.second->Poll(nowMs);
    }
    boot->Poll(nowMs, &SimDevice::BootNotify, this);
    next = std::min(next, boot->NextEventMs());
    if (connected && xsdo)
    {
        uint8_t request[SIM_XSDO_REQUEST_SIZE];
        uint8_t length = 0;
        bool changed = false;
        while (xsdo->NextRequest(nowMs, request, &length))
        {
            SendNow(std::vector<uint8_t>(request, request + length), false);
            changed = true;
        }
        if (changed)
        {
            WriteXsdoReport();
        }
        if (!xsdo->Done())
        {
            // Start times and answer time-outs of the script are looked at
            // every few milliseconds.
            next = std::min<uint64_t>(next, nowMs + kXsdoPollMs);
        }
    }
    if (boot->TakeApplicationStart())
    {
        StartApplication();
    }
    for (auto& entry : nodes)
    {
        SimNode& node = entry.second;
        const uint32_t periodMs = HeartbeatPeriodMs(node);
        if (periodMs != 0 && node.answers)
        {
            if (node.nextHeartbeatMs <= nowMs)
            {
                Can(kHeartbeatBase + node.id,
                    {node.status == SIM_STATUS_OPERATIONAL || node.status == SIM_STATUS_STOPPED ||
                             node.status == SIM_STATUS_PREOPERATIONAL
                         ? node.status
                         : static_cast<uint8_t>(SIM_STATUS_PREOPERATIONAL)});
                node.nextHeartbeatMs = nowMs + periodMs;
            }
            next = std::min(next, node.nextHeartbeatMs);
        }
    }
    // Due packets go out in the order they were queued.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b)
                     { return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order; });
    size_t done = 0;
    while (done < pending.size() && pending[done].dueMs <= nowMs)
    {
        Pending item = pending[done++];
        SimNode* node = item.statusNode != 0 ? Node(item.statusNode) : nullptr;
        if (node != nullptr)
        {
            if (node->status == SIM_STATUS_BOOT && item.status == SIM_STATUS_PREOPERATIONAL)
            {
                // The end of a node's initialisation: its boot-up message,
                // and its heartbeats count from there.
                Can(kHeartbeatBase + node->id, {kBootUpState});
                node->nextHeartbeatMs = item.dueMs + HeartbeatPeriodMs(*node);
            }
            node->status = item.status;
            local.SetU32(kNodeStatus, node->id, item.status, 1, SIM_ACCESS_RO);
        }
        SendNow(item.bytes, item.raw);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(done));
    if (!pending.empty())
    {
        next = std::min(next, pending.front().dueMs);
    }
    return next;
}

SimFault* SimDevice::MatchFault(uint8_t node, uint16_t index, uint8_t subIndex, int direction)
{
    for (SimFault& fault : faults)
    {
        if (fault.node != node || (fault.direction != 0 && fault.direction != direction) ||
            (!fault.any && (fault.index != index || fault.subIndex != subIndex)))
        {
            continue;
        }
        uint32_t count = ++fault.seen;
        if (count >= fault.from && (fault.times == 0 || count < fault.from + fault.times))
        {
            return &fault;
        }
    }
    return nullptr;
}

void SimDevice::RunTriggers(uint8_t type, uint8_t node, uint16_t index, uint8_t subIndex,
                            uint64_t nowMs)
{
    for (const SimEvent& event : events)
    {
        if (event.trigger == SimEvent::ON && event.onType == type && event.onNode == node &&
            (event.onAny || (event.onIndex == index && event.onSubIndex == subIndex)))
        {
            Send(event.bytes, event.action == SimEvent::RAW, nowMs + event.delayMs);
        }
    }
}

void SimDevice::Answer(std::vector<uint8_t> answer, const SimFault* fault, uint64_t nowMs,
                       uint64_t order)
{
    uint64_t due = nowMs;
    if (fault != nullptr)
    {
        switch (fault->kind)
        {
            case SimFault::SILENCE: return;
            case SimFault::TYPE: answer[0] = fault->type; break;
            case SimFault::SHORT:
                answer.resize(std::min<size_t>(answer.size(), fault->length));
                break;
            case SimFault::DELAY: due += fault->delayMs; break;
            case SimFault::ERROR: break;
        }
    }
    if (answer.size() > kMaxAnswerPayload)
    {
        answer.resize(kMaxAnswerPayload);
    }
    Send(answer, false, due, order);
}

void SimDevice::HandlePacket(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    if (length == 0)
    {
        return;
    }
    switch (payload[0])
    {
        case SIM_PACKET_READ: HandleRead(payload, length, nowMs); break;
        case SIM_PACKET_WRITE: HandleWrite(payload, length, nowMs); break;
        case SIM_PACKET_NODE_READ: HandleNodeRead(payload, length, nowMs); break;
        case SIM_PACKET_NODE_WRITE: HandleNodeWrite(payload, length, nowMs); break;
        case SIM_PACKET_SDO_REQUEST: HandleSdoRequest(payload, length, nowMs); break;
        case SIM_PACKET_XSDO_ANSWER:
            if (xsdo)
            {
                xsdo->HandleAnswer(payload, static_cast<uint8_t>(length));
                WriteXsdoReport();
            }
            break;
        default: break;
    }
    Poll(nowMs);
}

// 'R' index(2) sub -> 'R' index(2) sub error(2) data
void SimDevice::HandleRead(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = pendingOrder++;
    uint8_t head[4] = {SIM_PACKET_READ, 0, 0, 0};
    memcpy(head, payload, std::min<size_t>(length, 4));
    uint16_t index = Get16(head + 1);
    uint8_t sub = head[3];
    std::vector<uint8_t> answer(head, head + 4);
    std::vector<uint8_t> value;
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    if (length < 4)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else
    {
        fault = MatchFault(0, index, sub, 'r');
        nodeError = fault != nullptr && fault->kind == SimFault::ERROR
                        ? fault->error
                        : LocalRead(index, sub, &value);
    }
    Put16(&answer, nodeError);
    if (nodeError == SIM_NODE_ERROR_NONE)
    {
        value.resize(std::min(value.size(), kMaxAnswerPayload - kReadHeader));
        answer.insert(answer.end(), value.begin(), value.end());
    }
    Answer(answer, fault, nowMs, order);
    if (fault == nullptr || fault->kind != SimFault::SILENCE)
    {
        RunTriggers(SIM_PACKET_READ, 0, index, sub, nowMs);
    }
}

// 'W' index(2) sub data -> 'W' index(2) sub error(2)
void SimDevice::HandleWrite(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = pendingOrder++;
    uint8_t head[4] = {SIM_PACKET_WRITE, 0, 0, 0};
    memcpy(head, payload, std::min<size_t>(length, 4));
    uint16_t index = Get16(head + 1);
    uint8_t sub = head[3];
    std::vector<uint8_t> answer(head, head + 4);
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    if (length < 4)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else
    {
        fault = MatchFault(0, index, sub, 'w');
        if (fault != nullptr && fault->kind == SimFault::ERROR)
        {
            nodeError = fault->error;
        }
        else if (fault == nullptr || fault->kind != SimFault::SILENCE)
        {
            nodeError = LocalWrite(index, sub, payload + 4, length - 4, nowMs);
        }
    }
    Put16(&answer, nodeError);
    Answer(answer, fault, nowMs, order);
    if (fault == nullptr || fault->kind != SimFault::SILENCE)
    {
        RunTriggers(SIM_PACKET_WRITE, 0, index, sub, nowMs);
    }
}

// The device reaches a node on the bus with an SDO transfer; the bus log
// shows the expedited or segmented exchange that this takes.
void SimDevice::LogRemoteAccess(uint8_t node, bool write, uint16_t index, uint8_t subIndex,
                                const std::vector<uint8_t>& value, uint16_t nodeError)
{
    if (can == nullptr)
    {
        return;
    }
    const uint32_t request = 0x600u + node;
    const uint32_t response = 0x580u + node;
    auto frame = [&](uint8_t command, uint32_t data)
    {
        std::vector<uint8_t> f{command, static_cast<uint8_t>(index & 0xFF),
                               static_cast<uint8_t>(index >> 8), subIndex};
        std::vector<uint8_t> d = SimBytesLE(data, 4);
        f.insert(f.end(), d.begin(), d.end());
        return f;
    };
    auto bytesOf = [&](size_t from, size_t count)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < count && from + i < value.size(); ++i)
        {
            v |= static_cast<uint32_t>(value[from + i]) << (8 * i);
        }
        return v;
    };
    const bool expedited = value.size() <= 4;
    const uint8_t unused = static_cast<uint8_t>((4 - value.size()) << 2);
    if (write)
    {
        Can(request, expedited ? frame(static_cast<uint8_t>(0x23 | unused), bytesOf(0, 4))
                               : frame(0x21, static_cast<uint32_t>(value.size())));
    }
    else
    {
        Can(request, frame(0x40, 0));
    }
    if (nodeError != SIM_NODE_ERROR_NONE)
    {
        if (nodeError != SIM_NODE_ERROR_TIMEOUT)
        {
            Can(response, frame(0x80, static_cast<uint32_t>(nodeError) << 16));
        }
        return;
    }
    if (expedited)
    {
        Can(response,
            write ? frame(0x60, 0) : frame(static_cast<uint8_t>(0x43 | unused), bytesOf(0, 4)));
        return;
    }
    Can(response, write ? frame(0x60, 0) : frame(0x41, static_cast<uint32_t>(value.size())));
    uint8_t toggle = 0;
    for (size_t offset = 0; offset < value.size(); offset += 7)
    {
        size_t count = std::min<size_t>(7, value.size() - offset);
        bool last = offset + count >= value.size();
        std::vector<uint8_t> segment(8, 0);
        segment[0] = static_cast<uint8_t>(toggle | ((7 - count) << 1) | (last ? 1 : 0));
        memcpy(segment.data() + 1, value.data() + offset, count);
        std::vector<uint8_t> ack{
            static_cast<uint8_t>(toggle | (write ? 0x20 : 0x60)), 0, 0, 0, 0, 0, 0, 0};
        if (write)
        {
            Can(request, segment);
            Can(response, ack);
        }
        else
        {
            Can(request, ack);
            Can(response, segment);
        }
        toggle ^= 0x10;
    }
}

// 'U' node index(2) sub -> 'U' node index(2) sub error(2) data
void SimDevice::HandleNodeRead(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = pendingOrder++;
    uint8_t head[5] = {SIM_PACKET_NODE_READ, 0, 0, 0, 0};
    memcpy(head, payload, std::min<size_t>(length, 5));
    uint8_t id = head[1];
    uint16_t index = Get16(head + 2);
    uint8_t sub = head[4];
    std::vector<uint8_t> answer(head, head + 5);
    std::vector<uint8_t> value;
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    uint64_t due = nowMs;
    SimNode* node = Node(id);
    if (length < 5)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else if ((fault = MatchFault(id, index, sub, 'r')) != nullptr && fault->kind == SimFault::ERROR)
    {
        nodeError = fault->error;
    }
    else if (boot->Running())
    {
        nodeError = SIM_NODE_ERROR_REFUSED; // no network while the bootloader runs
    }
    else if (node == nullptr || !node->answers || node->status == SIM_STATUS_STOPPED)
    {
        // Nobody answers the device's SDO request: it gives up after its time-out.
        nodeError = SIM_NODE_ERROR_TIMEOUT;
        due += config.absentAnswerMs;
    }
    else
    {
        nodeError = node->od.Read(index, sub, &value);
    }
    if (length >= 5 && (fault == nullptr || fault->kind != SimFault::SILENCE))
    {
        LogRemoteAccess(id, false, index, sub, value, nodeError);
    }
    Put16(&answer, nodeError);
    if (nodeError == SIM_NODE_ERROR_NONE)
    {
        value.resize(std::min(value.size(), kMaxAnswerPayload - kNodeReadHeader));
        answer.insert(answer.end(), value.begin(), value.end());
    }
    Answer(answer, fault, due, order);
    if (fault == nullptr || fault->kind != SimFault::SILENCE)
    {
        RunTriggers(SIM_PACKET_NODE_READ, id, index, sub, due);
    }
}

// 'S' node index(2) sub data -> 'S' node index(2) sub error(2)
void SimDevice::HandleNodeWrite(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = pendingOrder++;
    uint8_t head[5] = {SIM_PACKET_NODE_WRITE, 0, 0, 0, 0};
    memcpy(head, payload, std::min<size_t>(length, 5));
    uint8_t id = head[1];
    uint16_t index = Get16(head + 2);
    uint8_t sub = head[4];
    std::vector<uint8_t> answer(head, head + 5);
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    uint64_t due = nowMs;
    SimNode* node = Node(id);
    if (length < 5)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else if ((fault = MatchFault(id, index, sub, 'w')) != nullptr && fault->kind == SimFault::ERROR)
    {
        nodeError = fault->error;
    }
    else if (fault != nullptr && fault->kind == SimFault::SILENCE)
    {
        return;
    }
    else if (boot->Running())
    {
        nodeError = SIM_NODE_ERROR_REFUSED;
    }
    else if (node == nullptr || !node->answers || node->status == SIM_STATUS_STOPPED)
    {
        nodeError = SIM_NODE_ERROR_TIMEOUT;
        due += config.absentAnswerMs;
    }
    else
    {
        nodeError = node->od.Write(index, sub, payload + 5, length - 5);
    }
    if (length >= 5)
    {
        LogRemoteAccess(id, true, index, sub, std::vector<uint8_t>(payload + 5, payload + length),
                        nodeError);
    }
    Put16(&answer, nodeError);
    Answer(answer, fault, due, order);
    RunTriggers(SIM_PACKET_NODE_WRITE, id, index, sub, due);
}

uint16_t SimDevice::LocalRead(uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value)
{
    uint8_t data[255];
    uint8_t length = 0;
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    if (boot->Read(index, subIndex, data, &length, sizeof data, &nodeError))
    {
        value->assign(data, data + length);
        return nodeError;
    }
    return local.Read(index, subIndex, value);
}

uint16_t SimDevice::LocalWrite(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t length,
                               uint64_t nowMs)
{
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    if (boot->Write(index, subIndex, data, static_cast<uint8_t>(length), &nodeError))
    {
        return nodeError;
    }
    // The entries with an effect check their value before it is stored.
    nodeError = local.Write(index, subIndex, data, length);
    if (nodeError != SIM_NODE_ERROR_NONE)
    {
        return nodeError;
    }
    // A scenario may have given these entries other sizes: the effects look
    // only at the bytes they have.
    if (index == kManager && subIndex == kManagerControlRequest)
    {
        return length < 1 ? static_cast<uint16_t>(SIM_NODE_ERROR_LENGTH)
                          : ControlWrite(data[0], nowMs);
    }
    if (index == kManager && subIndex == kManagerRescan)
    {
        return length < 1 ? static_cast<uint16_t>(SIM_NODE_ERROR_LENGTH)
                          : RescanWrite(data[0], nowMs);
    }
    if (index == kNmt && subIndex == 1)
    {
        return length < 2 ? static_cast<uint16_t>(SIM_NODE_ERROR_LENGTH)
                          : NmtWrite(data, length, nowMs);
    }
    if (index == kTransmit && subIndex == 0)
    {
        return TransmitWrite(data, length);
    }
    return SIM_NODE_ERROR_NONE;
}

uint16_t SimDevice::ControlWrite(uint8_t value, uint64_t nowMs)
{
    (void)nowMs;
    if (value == kRequestReset)
    {
        // The manager settings are stored; everything else starts afresh.
        ++resets;
        std::vector<std::pair<uint8_t, SimEntry>> kept;
        for (uint8_t sub = kManagerControl; sub <= kManagerPdoInhibit; ++sub)
        {
            const SimEntry* entry = local.Find(kManager, sub);
            if (entry != nullptr)
            {
                kept.emplace_back(sub, *entry);
            }
        }
        StartApplication();
        for (const auto& entry : kept)
        {
            local.Put(kManager, entry.first, entry.second);
        }
        return SIM_NODE_ERROR_NONE;
    }
    if (value == kRequestCommunicationReset)
    {
        return SIM_NODE_ERROR_NONE;
    }
    return SIM_NODE_ERROR_NO_SUBINDEX; // value out of range
}

void SimDevice::SetNodeStatus(SimNode* node, uint8_t status, uint64_t dueMs)
{
    std::vector<uint8_t> payload{SIM_PACKET_DATA, node->id};
    Put16(&payload, kNodeStatus);
    payload.push_back(node->id);
    payload.push_back(status);
    pending.push_back(Pending{dueMs, pendingOrder++, payload, false, node->id, status});
}

// [0x5F0A,1]: command specifier, node ID (0 = all nodes).
uint16_t SimDevice::NmtWrite(const uint8_t* data, size_t length, uint64_t nowMs)
{
    (void)length;
    const NmtCommand* command = nullptr;
    for (const NmtCommand& c : kNmtCommands)
    {
        if (c.specifier == data[0])
        {
            command = &c;
        }
    }
    if (command == nullptr || data[1] > kMaxNodeId)
    {
        return SIM_NODE_ERROR_NO_SUBINDEX;
    }
    Can(0x000, {data[0], data[1]});
    uint8_t target = data[1];
    if (target == 0 || target == nodeId)
    {
        SimEntry* own = local.Find(kInfo, kInfoNodeState);
        if (own != nullptr)
        {
            own->value = {command->reset ? static_cast<uint8_t>(SIM_STATUS_PREOPERATIONAL)
                                         : command->status};
        }
    }
    for (auto& entry : nodes)
    {
        SimNode& node = entry.second;
        if ((target != 0 && target != node.id) || !node.answers)
        {
            continue;
        }
        if (command->reset)
        {
            // The node boots and reports itself pre-operational.
            SetNodeStatus(&node, SIM_STATUS_BOOT, nowMs);
            SetNodeStatus(&node, SIM_STATUS_PREOPERATIONAL, nowMs + config.nmtResetMs);
        }
        else if (node.status != command->status)
        {
            SetNodeStatus(&node, command->status, nowMs);
        }
    }
    return SIM_NODE_ERROR_NONE;
}

// [0x5F0B,0]: identifier (4 bytes), data length, data.
uint16_t SimDevice::TransmitWrite(const uint8_t* data, size_t length)
{
    if (length < kTransmitHeader || length != kTransmitHeader + data[4])
    {
        return SIM_NODE_ERROR_LENGTH;
    }
    bool fd = (local.GetU32(kInfo, kInfoHardwareState) & kHardwareStateCanFd) != 0;
    static const uint8_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
    size_t count = data[4];
    bool valid = count <= kMaxCanData ||
                 (fd && std::find(std::begin(kFdLengths), std::end(kFdLengths), count) !=
                            std::end(kFdLengths));
    uint32_t id = static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) |
                  (static_cast<uint32_t>(data[3]) << 24);
    if (!valid || id > 0x1FFFFFFFu)
    {
        return SIM_NODE_ERROR_NO_SUBINDEX;
    }
    Can(id, std::vector<uint8_t>(data + kTransmitHeader, data + length));
    return SIM_NODE_ERROR_NONE;
}

// [0x5F01,10]: the node to scan again.
uint16_t SimDevice::RescanWrite(uint8_t id, uint64_t nowMs)
{
    if (id == 0 || id > kMaxNodeId)
    {
        return SIM_NODE_ERROR_NO_SUBINDEX;
    }
    SimNode* node = Node(id);
    SimRescanResult result = node == nullptr || !node->answers ? SIM_RESCAN_ABORT : node->rescan;
    if (node == nullptr)
    {
        // A node the device has never seen gets its status entry all the same.
        node = &nodes[id];
        node->id = id;
        node->answers = false;
        node->status = SIM_STATUS_UNSEEN;
    }
    const uint64_t started = nowMs + config.rescanStartMs;
    const uint64_t ended = started + config.rescanCompleteMs;
    switch (result)
    {
        case SIM_RESCAN_COMPLETE:
            SetNodeStatus(node, SIM_STATUS_SCAN_STARTED, started);
            SetNodeStatus(node, SIM_STATUS_SCAN_COMPLETED, ended);
            break;
        case SIM_RESCAN_ABORT:
            SetNodeStatus(node, SIM_STATUS_SCAN_STARTED, started);
            SetNodeStatus(node, SIM_STATUS_SCAN_ABORTED, ended);
            break;
        case SIM_RESCAN_ABORT_AT_START:
            SetNodeStatus(node, SIM_STATUS_SCAN_ABORTED, started);
            break;
        case SIM_RESCAN_NO_END: SetNodeStatus(node, SIM_STATUS_SCAN_STARTED, started); break;
        case SIM_RESCAN_SILENT: break;
    }
    Can(0x600u + id, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0});
    return SIM_NODE_ERROR_NONE;
}

// sdo timeout-ms MS ; sdo block-size N: the SDO servers of all remote nodes.
bool SimDevice::KeySdo(SimDevice* self, const SimWords& words, std::string* error)
{
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (words.size() == 3 && what == "timeout-ms" && SimScenario_Number(words[2], 600000, &v))
    {
        self->sdoTimeoutMs = v;
        return true;
    }
    if (words.size() == 3 && what == "block-size" && SimScenario_Number(words[2], 127, &v) && v > 0)
    {
        self->sdoBlockSize = static_cast<uint8_t>(v);
        return true;
    }
    return Fail(error, "expected 'sdo timeout-ms MS' or 'sdo block-size N' (1 to 127)");
}

// 'C' channel frame(8): the host's SDO client talks to the server of the
// node whose ID is the channel number; the answers go back as 'V' packets.
// A node that is absent, stopped or unknown does not answer at all.
void SimDevice::HandleSdoRequest(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    if (length < 10)
    {
        return;
    }
    uint8_t id = payload[1];
    Can(0x600u + id, std::vector<uint8_t>(payload + 2, payload + 10));
    SimNode* node = Node(id);
    if (node == nullptr || !node->answers || node->status == SIM_STATUS_STOPPED || boot->Running())
    {
        return;
    }
    std::unique_ptr<SimSdoServer>& server = sdoServers[id];
    if (!server)
    {
        server.reset(new SimSdoServer(id, &SimDevice::SdoRead, &SimDevice::SdoWrite,
                                      &SimDevice::SdoSend, this));
        server->SetTimeoutMs(sdoTimeoutMs);
        server->SetBlockSize(sdoBlockSize);
    }
    server->Poll(nowMs);
    server->HandleRequest(payload + 2);
}

uint32_t SimDevice::SdoRead(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                            std::vector<uint8_t>* value)
{
    SimNode* n = static_cast<SimDevice*>(ctx)->Node(node);
    return n == nullptr ? static_cast<uint32_t>(SIM_ABORT_NO_OBJECT)
                        : n->od.ReadAbort(index, subIndex, value);
}

uint32_t SimDevice::SdoWrite(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                             const uint8_t* data, size_t length)
{
    SimNode* n = static_cast<SimDevice*>(ctx)->Node(node);
    return n == nullptr ? static_cast<uint32_t>(SIM_ABORT_NO_OBJECT)
                        : n->od.WriteAbort(index, subIndex, data, length);
}

void SimDevice::SdoSend(void* ctx, uint8_t node, const uint8_t frame[8])
{
    SimDevice* self = static_cast<SimDevice*>(ctx);
    std::vector<uint8_t> payload{SIM_PACKET_SDO_ANSWER, node};
    payload.insert(payload.end(), frame, frame + 8);
    self->Can(0x580u + node, std::vector<uint8_t>(frame, frame + 8));
    self->SendNow(payload, false);
}
