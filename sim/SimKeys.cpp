// SPDX-License-Identifier: Apache-2.0
#include "sim/SimKeys.h"

#include "sim/SimKeyParse.h"
#include "sim/SimNodeKeys.h"
#include "sim/SimScenarioValues.h"
#include "sim/SimSettings.h"

#include <string.h>

namespace
{

// Applies one scenario line, already split into words, to the settings. SimKeys_Apply picks a
// handler by the first word, and the handler checks the remaining words and stores the result in
// SimSettings, or sets the error text and returns false. Node, fault and event lines go on to
// their own parsers, and link lines are only collected. The application and the bootloader model
// share a hardware serial number, which makes the order of those lines matter.
constexpr size_t kMaxHardwareSerial = 30;

// SimKey_LookUp also takes a plain number up to 255, so a type without a name here can still be
// set.
const SimNamedValue kFirmwareTypes[] = {
    {"custom", SIM_FIRMWARE_CUSTOM},
    {"device", SIM_FIRMWARE_DEVICE},
    {"manager", SIM_FIRMWARE_MANAGER},
    {"carlink", SIM_FIRMWARE_CARLINK},
};
const SimNamedValue kHardwareTypes[] = {
    {"custom", 0}, {"tessel", 1}, {"tesselmini", 2}, {"tesselair", 3}, {"pcan-rs232", 4},
};

// device type|identity|node-id|state|info-fields|echo ...
bool KeyDevice(SimSettings* self, const SimWords& words, std::string* error)
{
    SimApplicationConfig& c = self->application;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "type")
    {
        if (!SimKey_Number(words, 2, 0xFFFFFFFFu, &v, error, "a device type"))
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
            return SimKey_Fail(error, "expected 3 or 4 identity values");
        }
        // A later identity line replaces the earlier values instead of adding to them.
        c.identity.clear();
        for (size_t i = 2; i < words.size(); ++i)
        {
            if (!SimKey_Number(words, i, 0xFFFFFFFFu, &v, error, "an identity value"))
            {
                return false;
            }
            c.identity.push_back(v);
        }
        return true;
    }
    if (what == "echo")
    {
        // A zero or unreadable N falls through to the next check, where the four words fail, so
        // the general echo message replaces the one from SimKey_Number.
        if (words.size() == 4 && words[2] == "stops" &&
            SimKey_Number(words, 3, 0xFFFFFFFFu, &v, error, "an answer") && v > 0)
        {
            c.echo = true;
            c.echoStopsAt = v;
            return true;
        }
        if (words.size() != 3 || !SimParseFlag(words[2], &c.echo))
        {
            return SimKey_Fail(error, "expected device echo yes|no|stops N");
        }
        // A plain yes or no must clear this, or the N of an earlier "device echo stops N" would
        // stay in force.
        c.echoStopsAt = 0;
        return true;
    }
    static const SimKeyNumberField<SimApplicationConfig, uint8_t> kBytes[] = {
        {"node-id", &SimApplicationConfig::nodeId, 0xFF},
        {"state", &SimApplicationConfig::nodeState, 0xFF},
        {"info-fields", &SimApplicationConfig::infoFields, 0xFF}};
    // The result has three states: an unknown name goes on to the message below, while a bad
    // number returns with the error text that the helper has already set.
    SimKeyFieldResult result = SimKey_SetNumberField(kBytes, &c, words, error);
    if (result != SIM_FIELD_UNKNOWN)
    {
        return result == SIM_FIELD_SET;
    }
    return SimKey_Fail(error, "unknown device setting '" + what + "'");
}

// hardware type NAME|N ; hardware state BITS ; hardware serial HEX
bool KeyHardware(SimSettings* self, const SimWords& words, std::string* error)
{
    SimApplicationConfig& c = self->application;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    // A known setting with a bad value is not reported here; it runs past the other branches to
    // the common message at the end.
    if (what == "type" && words.size() == 3 && SimKey_LookUp(kHardwareTypes, words[2], 0xFF, &v))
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
            return SimKey_Fail(error, "expected 1 to 30 hexadecimal bytes");
        }
        c.hardwareSerial = bytes;
        // Remembered so that a later bootloader.hardware-serial line changes only the bootloader's
        // copy and leaves this one alone.
        self->hardwareSerialGiven = true;
        // The bootloader's field has a fixed size, so only a serial of exactly that size is
        // copied. With any other length the bootloader keeps the serial it has. A copy made here
        // also replaces one set by an earlier bootloader.hardware-serial line.
        if (bytes.size() == SIM_BOOT_HARDWARE_SERIAL_SIZE)
        {
            // One device, one serial number in both of its modes.
            memcpy(self->boot.hardwareSerial, bytes.data(), bytes.size());
        }
        return true;
    }
    return SimKey_Fail(error, "expected 'hardware type NAME', 'hardware state BITS' or "
                              "'hardware serial BYTES'");
}

// firmware type NAME|N ; firmware version MAJOR.MINOR
bool KeyFirmware(SimSettings* self, const SimWords& words, std::string* error)
{
    SimApplicationConfig& c = self->application;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "type" && words.size() == 3 && SimKey_LookUp(kFirmwareTypes, words[2], 0xFF, &v))
    {
        c.firmwareType = static_cast<uint8_t>(v);
        return true;
    }
    if (what == "version" && words.size() == 3)
    {
        // Both parts are whole numbers, not a decimal fraction: "1.10" is major 1, minor 10. They
        // are stored only when both are good, so a bad minor does not leave a new major behind.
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
    return SimKey_Fail(error, "expected 'firmware type NAME' or 'firmware version MAJOR.MINOR'");
}

// manager switches|nodes|control|hb-producer|hb-consumer|pdo-update|pdo-event|pdo-inhibit
bool KeyManager(SimSettings* self, const SimWords& words, std::string* error)
{
    SimApplicationConfig& c = self->application;
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    // Handled before the word count check below, because the four bytes may be spread over several
    // words.
    if (what == "control")
    {
        std::vector<uint8_t> bytes;
        if (!SimScenario_Bytes(words, 2, words.size(), &bytes) || bytes.size() != 4)
        {
            return SimKey_Fail(error, "expected 4 hexadecimal bytes");
        }
        memcpy(c.managerControl, bytes.data(), 4);
        return true;
    }
    if (words.size() != 3)
    {
        return SimKey_Fail(error, "expected one value");
    }
    if (what == "switches" || what == "nodes")
    {
        if (!SimKey_Number(words, 2, 0xFF, &v, error, "a byte value"))
        {
            return false;
        }
        // "switches" is byte 0 and "nodes" byte 2 of the same four bytes that "control" sets. Each
        // changes its own byte only, so it can refine an earlier control line, while a later
        // control line overwrites both.
        c.managerControl[what == "switches" ? 0 : 2] = static_cast<uint8_t>(v);
        return true;
    }
    static const SimKeyNumberField<SimApplicationConfig, uint16_t> kTimes[] = {
        {"hb-producer", &SimApplicationConfig::heartbeatProducerMs, 0xFFFF},
        {"hb-consumer", &SimApplicationConfig::heartbeatConsumerMs, 0xFFFF},
        {"pdo-event", &SimApplicationConfig::pdoEventMs, 0xFFFF},
        {"pdo-inhibit", &SimApplicationConfig::pdoInhibit, 0xFFFF}};
    // A table of its own, since the field type is part of the table's type and this field is a
    // single byte wide.
    static const SimKeyNumberField<SimApplicationConfig, uint8_t> kBytes[] = {
        {"pdo-update", &SimApplicationConfig::pdoUpdateMs, 0xFF}};
    SimKeyFieldResult result = SimKey_SetNumberField(kTimes, &c, words, error);
    // The second table is tried only when the first does not know the name. A bad number in the
    // first must stay an error and not turn into an unknown setting.
    if (result == SIM_FIELD_UNKNOWN)
    {
        result = SimKey_SetNumberField(kBytes, &c, words, error);
    }
    if (result != SIM_FIELD_UNKNOWN)
    {
        return result == SIM_FIELD_SET;
    }
    return SimKey_Fail(error, "unknown manager setting '" + what + "'");
}

// rescan start-ms MS ; rescan complete-ms MS ; rescan nmt-reset-ms MS ; rescan absent-ms MS
bool KeyRescan(SimSettings* self, const SimWords& words, std::string* error)
{
    // Each delay may be up to 600000 ms, which is ten minutes.
    static const SimKeyNumberField<SimApplicationConfig, uint32_t> kTimes[] = {
        {"start-ms", &SimApplicationConfig::rescanStartMs, 600000},
        {"complete-ms", &SimApplicationConfig::rescanCompleteMs, 600000},
        {"nmt-reset-ms", &SimApplicationConfig::nmtResetMs, 600000},
        {"absent-ms", &SimApplicationConfig::absentAnswerMs, 600000}};
    SimKeyFieldResult result = SimKey_SetNumberField(kTimes, &self->application, words, error);
    if (result != SIM_FIELD_UNKNOWN)
    {
        return result == SIM_FIELD_SET;
    }
    return SimKey_Fail(error,
                       "unknown rescan setting '" + (words.size() > 1 ? words[1] : "") + "'");
}

// local INDEX SUB TYPE VALUE [ACCESS] ; local INDEX SUB remove
bool KeyLocal(SimSettings* self, const SimWords& words, std::string* error)
{
    // Built in a local object and appended only when the whole line is good, so a bad line leaves
    // no partial override in the list.
    SimLocalOverride o{};
    if (!SimKey_EntryAddress(words, 1, &o.index, &o.subIndex, error))
    {
        return false;
    }
    // "remove" counts only as the last of exactly four words. With more words after it, it is read
    // as a value type and refused as unknown.
    if (words.size() == 4 && words[3] == "remove")
    {
        o.remove = true;
    }
    else if (!SimKey_EntryValue(words, 3, &o.entry, error))
    {
        return false;
    }
    // Overrides are kept in line order, and a second line for the same address is added beside the
    // first, not merged with it.
    self->overrides.push_back(o);
    return true;
}

// link ... lines are the link layer's (SimServer); they are checked there.
bool KeyLink(SimSettings* self, const SimWords& words, std::string* error)
{
    if (words.size() < 2)
    {
        return SimKey_Fail(error, "expected a link setting");
    }
    // The whole line is kept, the word "link" included, so the words keep their positions for the
    // later check.
    self->linkLines.push_back(words);
    return true;
}

// bootloader.KEY [=] VALUE and config.KEY [=] VALUE: the bootloader model's
// settings, in its own value syntax.
std::string JoinValue(const SimWords& words)
{
    // The '=' is optional, so "KEY = a b" and "KEY a b" both give "a b". A key with no value gives
    // an empty string, which is left to the model's own parser to judge.
    size_t first = words.size() > 1 && words[1] == "=" ? 2 : 1;
    std::string value;
    for (size_t i = first; i < words.size(); ++i)
    {
        value += (i == first ? "" : " ") + words[i];
    }
    return value;
}

// xsdo.KEY [=] VALUE: the script of the device's own SDO requests.
bool KeyXsdo(SimSettings* self, const SimWords& words, std::string* error)
{
    // The key goes over in full, with its "xsdo." prefix.
    if (!SimXsdoClient::ApplyScenarioKey(&self->xsdo, words[0].c_str(), JoinValue(words).c_str()))
    {
        return SimKey_Fail(error, "unknown xsdo setting or bad value for '" + words[0] + "'");
    }
    return true;
}

// Serves both the "bootloader." and "config." prefixes. The model parses the value first, and only
// after it accepts the line are the flag and the shared serial brought up to date.
bool KeyBootloader(SimSettings* self, const SimWords& words, std::string* error)
{
    std::string value = JoinValue(words);
    if (!SimBootloader::ApplyScenarioKey(&self->boot, words[0].c_str(), value.c_str()))
    {
        return SimKey_Fail(error, "unknown bootloader setting or bad value for '" + words[0] + "'");
    }
    static const char* const kIdentityKeys[] = {"bootloader.vendor-id", "bootloader.product-code",
                                                "bootloader.serial-number"};
    for (const char* key : kIdentityKeys)
    {
        // Once one of the three identity keys has been seen the flag stays set, whatever
        // bootloader lines follow.
        self->bootIdentityGiven = self->bootIdentityGiven || words[0] == key;
    }
    // Without an earlier "hardware serial" line, the application takes over the bootloader's
    // serial, so that the device shows one serial in both modes. The bytes are read back from the
    // boot settings, after the model has parsed them.
    if (words[0] == "bootloader.hardware-serial" && !self->hardwareSerialGiven)
    {
        self->application.hardwareSerial.assign(
            self->boot.hardwareSerial, self->boot.hardwareSerial + SIM_BOOT_HARDWARE_SERIAL_SIZE);
    }
    return true;
}

// sdo timeout-ms MS ; sdo block-size N: the SDO servers of all remote nodes.
bool KeySdo(SimSettings* self, const SimWords& words, std::string* error)
{
    uint32_t v = 0;
    const std::string what = words.size() > 1 ? words[1] : "";
    if (words.size() == 3 && what == "timeout-ms" && SimScenario_Number(words[2], 600000, &v))
    {
        self->sdoTimeoutMs = v;
        return true;
    }
    // Zero is turned away here although it is within the number's range; it ends in the message
    // below, which names 1 to 127.
    if (words.size() == 3 && what == "block-size" && SimScenario_Number(words[2], 127, &v) && v > 0)
    {
        self->sdoBlockSize = static_cast<uint8_t>(v);
        return true;
    }
    return SimKey_Fail(error, "expected 'sdo timeout-ms MS' or 'sdo block-size N' (1 to 127)");
}

bool KeyNode(SimSettings* self, const SimWords& words, std::string* error)
{
    return SimNodeKeys_Apply(&self->nodes, words, error);
}

bool KeyFault(SimSettings* self, const SimWords& words, std::string* error)
{
    return SimFaults_Key(&self->faults, words, error);
}

// Handles "at", "every" and "on" alike; the first word is passed along with the rest, so the event
// parser can tell them apart.
bool KeyEvent(SimSettings* self, const SimWords& words, std::string* error)
{
    return SimEvents_Key(&self->events, words, error);
}

typedef bool (*KeyFn)(SimSettings* self, const SimWords& words, std::string* error);

// One row of the dispatch tables. `name` is a whole first word in kKeys and only its beginning in
// kPrefixedKeys.
struct Key
{
    const char* name;
    KeyFn apply;
};

const Key kKeys[] = {
    {"device", KeyDevice},   {"hardware", KeyHardware}, {"firmware", KeyFirmware},
    {"manager", KeyManager}, {"rescan", KeyRescan},     {"local", KeyLocal},
    {"node", KeyNode},       {"fault", KeyFault},       {"at", KeyEvent},
    {"every", KeyEvent},     {"on", KeyEvent},          {"link", KeyLink},
    {"sdo", KeySdo},
};

// Keys named by their first part: "bootloader.vendor-id", "xsdo.1.index".
const Key kPrefixedKeys[] = {
    {"bootloader.", KeyBootloader},
    {"config.", KeyBootloader},
    {"xsdo.", KeyXsdo},
};

} // namespace

// The line must have at least one word, since words[0] is read without a check.
bool SimKeys_Apply(SimSettings* settings, const SimWords& words, std::string* error)
{
    for (const Key& key : kPrefixedKeys)
    {
        // Compares only the first strlen(name) characters: "config.x" matches "config.", while a
        // bare "config" is too short, goes on to the exact names and is refused there.
        if (words[0].compare(0, strlen(key.name), key.name) == 0)
        {
            return key.apply(settings, words, error);
        }
    }
    const Key* key = SimKey_Find(kKeys, words[0]);
    return key != nullptr ? key->apply(settings, words, error)
                          : SimKey_Fail(error, "unknown setting '" + words[0] + "'");
}
