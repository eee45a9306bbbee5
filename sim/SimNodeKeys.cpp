// SPDX-License-Identifier: Apache-2.0
#include "sim/SimNodeKeys.h"

#include "sim/SimEntries.h"
#include "sim/SimKeyParse.h"
#include "sim/SimSettings.h"

namespace
{

using SimOd::kDeviceType;
using SimOd::kIdentity;
using SimOd::kProducerHeartbeat;

// PDO parameters of a remote node: communication [base + K - 1], mapping
// [base + K - 1] with the count at sub 0 and up to 64 entries.
constexpr uint16_t kRpdoCommBase = 0x1400;
constexpr uint16_t kRpdoMapBase = 0x1600;
constexpr uint16_t kTpdoCommBase = 0x1800;
constexpr uint16_t kTpdoMapBase = 0x1A00;
constexpr uint32_t kMaxPdoNumber = 512;
constexpr size_t kMaxPdoMappings = 64;

const SimNamedValue kRescanResults[] = {
    {"complete", SIM_RESCAN_COMPLETE},
    {"abort", SIM_RESCAN_ABORT},
    {"abort-at-start", SIM_RESCAN_ABORT_AT_START},
    {"no-end", SIM_RESCAN_NO_END},
    {"silent", SIM_RESCAN_SILENT},
};

SimNode* NodeFor(std::map<uint8_t, SimNode>* nodes, const SimWords& words, std::string* error)
{
    uint32_t id = 0;
    if (!SimKey_Number(words, 1, SimOd::kMaxNodeId, &id, error, "a node ID (1 to 127)") || id == 0)
    {
        SimKey_Fail(error, "expected a node ID (1 to 127)");
        return nullptr;
    }
    SimNode& node = (*nodes)[static_cast<uint8_t>(id)];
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

bool Unknown(const std::string& what, std::string* error)
{
    return SimKey_Fail(error, "unknown node setting '" + what + "'");
}

// Every setting reads words[3...]; words[2] (`what`) names it.
typedef bool (*NodeKeyFn)(SimNode* node, const SimWords& words, const std::string& what,
                          std::string* error);

bool KeyName(SimNode* node, const SimWords& words, const std::string& what, std::string* error)
{
    if (words.size() != 4)
    {
        return Unknown(what, error);
    }
    node->name = words[3];
    return true;
}

bool KeyStatus(SimNode* node, const SimWords& words, const std::string&, std::string* error)
{
    uint32_t v = 0;
    if (words.size() != 4 || !SimKey_Number(words, 3, 0xFF, &v, error, "a status code"))
    {
        return SimKey_Fail(error, "expected one status code");
    }
    node->status = static_cast<uint8_t>(v);
    return true;
}

bool KeyAbsent(SimNode* node, const SimWords& words, const std::string& what, std::string* error)
{
    if (words.size() != 3)
    {
        return Unknown(what, error);
    }
    node->answers = false;
    return true;
}

bool KeyHeartbeat(SimNode* node, const SimWords& words, const std::string&, std::string* error)
{
    uint32_t v = 0;
    if (words.size() != 4 || !SimKey_Number(words, 3, 60000, &v, error, "milliseconds"))
    {
        return SimKey_Fail(error, "expected the heartbeat time in ms");
    }
    node->heartbeatMs = v;
    // The producer heartbeat time a program reads and may change.
    node->od.SetU32(kProducerHeartbeat, 0, v, 2);
    return true;
}

bool KeyDeviceType(SimNode* node, const SimWords& words, const std::string&, std::string* error)
{
    uint32_t v = 0;
    if (words.size() != 4 || !SimKey_Number(words, 3, 0xFFFFFFFFu, &v, error, "a device type"))
    {
        return SimKey_Fail(error, "expected one device type");
    }
    node->od.SetU32(kDeviceType, 0, v, 4, SIM_ACCESS_RO);
    return true;
}

bool KeyIdentity(SimNode* node, const SimWords& words, const std::string&, std::string* error)
{
    if (words.size() < 6 || words.size() > 7)
    {
        return SimKey_Fail(error, "expected 3 or 4 identity values");
    }
    for (uint8_t sub = 1; sub <= 4; ++sub)
    {
        node->od.Remove(kIdentity, sub);
    }
    uint8_t count = static_cast<uint8_t>(words.size() - 3);
    for (uint8_t sub = 1; sub <= count; ++sub)
    {
        uint32_t v = 0;
        if (!SimKey_Number(words, 2 + sub, 0xFFFFFFFFu, &v, error, "an identity value"))
        {
            return false;
        }
        node->od.SetU32(kIdentity, sub, v, 4, SIM_ACCESS_RO);
    }
    node->od.SetU32(kIdentity, 0, count, 1, SIM_ACCESS_RO);
    return true;
}

// node N entry INDEX SUB TYPE VALUE [ACCESS] ; node N remove INDEX SUB
bool KeyEntry(SimNode* node, const SimWords& words, const std::string& what, std::string* error)
{
    uint16_t index = 0;
    uint8_t sub = 0;
    if (!SimKey_EntryAddress(words, 3, &index, &sub, error))
    {
        return false;
    }
    if (what == "remove")
    {
        if (words.size() != 5)
        {
            return SimKey_Fail(error, "expected 'node N remove INDEX SUB'");
        }
        node->od.Remove(index, sub);
        return true;
    }
    SimEntry entry;
    if (!SimKey_EntryValue(words, 5, &entry, error))
    {
        return false;
    }
    node->od.Put(index, sub, entry);
    return true;
}

// node N abort INDEX SUB [read|write] CODE: the entry answers with the abort
// code (made, empty and writable, when the node has none there); CODE 0
// takes the abort away.
bool KeyAbort(SimNode* node, const SimWords& words, const std::string&, std::string* error)
{
    uint16_t index = 0;
    uint8_t sub = 0;
    if (!SimKey_EntryAddress(words, 3, &index, &sub, error))
    {
        return false;
    }
    size_t at = 5;
    bool reads = true;
    bool writes = true;
    if (words.size() > at && (words[at] == "read" || words[at] == "write"))
    {
        reads = words[at] == "read";
        writes = !reads;
        ++at;
    }
    uint32_t code = 0;
    if (words.size() != at + 1 || !SimScenario_Number(words[at], 0xFFFFFFFFu, &code))
    {
        return SimKey_Fail(error, "expected 'node N abort INDEX SUB [read|write] CODE'");
    }
    SimEntry* entry = node->od.Find(index, sub);
    if (entry == nullptr)
    {
        node->od.SetVariable(index, sub, {}, 0, SIM_ACCESS_RW);
        entry = node->od.Find(index, sub);
    }
    if (reads)
    {
        entry->readAbort = code;
    }
    if (writes)
    {
        entry->writeAbort = code;
    }
    return true;
}

// node N tpdo K COBID TYPE [inhibit X] [event Y] [map M...] ; node N rpdo K COBID TYPE [map M...]
bool KeyPdo(SimNode* node, const SimWords& words, const std::string& what, std::string* error)
{
    bool transmit = what == "tpdo";
    uint32_t number = 0;
    uint32_t cobId = 0;
    uint32_t type = 0;
    uint32_t v = 0;
    if (!SimKey_Number(words, 3, kMaxPdoNumber, &number, error, "a PDO number (1 to 512)") ||
        number == 0 || !SimKey_Number(words, 4, 0xFFFFFFFFu, &cobId, error, "a COB-ID") ||
        !SimKey_Number(words, 5, 0xFF, &type, error, "a transmission type"))
    {
        return SimKey_Fail(error, "expected 'node N " + what + " K COBID TYPE ...'");
    }
    uint16_t comm = static_cast<uint16_t>((transmit ? kTpdoCommBase : kRpdoCommBase) + number - 1);
    uint16_t map = static_cast<uint16_t>((transmit ? kTpdoMapBase : kRpdoMapBase) + number - 1);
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
            SimKey_Number(words, i + 1, 0xFFFF, &v, error, "a 16-bit time"))
        {
            node->od.SetU32(comm, words[i] == "inhibit" ? 3 : 5, v, 2);
            ++i;
        }
        else if (words[i] == "map")
        {
            for (++i; i < words.size(); ++i)
            {
                if (!SimKey_Number(words, i, 0xFFFFFFFFu, &v, error, "a mapping entry"))
                {
                    return false;
                }
                mappings.push_back(v);
            }
        }
        else
        {
            return SimKey_Fail(error, "unexpected '" + words[i] + "' in the PDO settings");
        }
    }
    if (mappings.size() > kMaxPdoMappings)
    {
        return SimKey_Fail(error, "at most 64 mapping entries");
    }
    for (uint8_t sub = 0; sub <= kMaxPdoMappings; ++sub)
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

// node N process INDEX SUB SIZE every MS [step S | values V...]
bool KeyProcess(SimNode* node, const SimWords& words, const std::string&, std::string* error)
{
    SimProcessData data;
    uint32_t size = 0;
    uint32_t v = 0;
    if (!SimKey_EntryAddress(words, 3, &data.index, &data.subIndex, error) ||
        !SimKey_Number(words, 5, 4, &size, error, "a size of 1 to 4 bytes") || size == 0 ||
        words.size() < 8 || words[6] != "every" ||
        !SimKey_Number(words, 7, 600000, &data.periodMs, error, "milliseconds") ||
        data.periodMs == 0)
    {
        return SimKey_Fail(error, "expected 'node N process INDEX SUB SIZE every MS [step S | "
                                  "values V...]'");
    }
    data.size = static_cast<uint8_t>(size);
    if (words.size() > 8)
    {
        if (words[8] == "step" && words.size() == 10)
        {
            if (!SimKey_Number(words, 9, 0xFFFFFFFFu, &data.step, error, "a step"))
            {
                return false;
            }
        }
        else if (words[8] == "values" && words.size() > 9)
        {
            for (size_t i = 9; i < words.size(); ++i)
            {
                if (!SimKey_Number(words, i, 0xFFFFFFFFu, &v, error, "a value"))
                {
                    return false;
                }
                data.values.push_back(SimBytesLE(v, size));
            }
        }
        else
        {
            return SimKey_Fail(error, "expected 'step S' or 'values V...'");
        }
    }
    if (node->od.Find(data.index, data.subIndex) == nullptr)
    {
        node->od.SetU32(data.index, data.subIndex, 0, size, SIM_ACCESS_RO);
    }
    node->process.push_back(data);
    return true;
}

bool KeyRescan(SimNode* node, const SimWords& words, const std::string&, std::string* error)
{
    uint32_t v = 0;
    if (words.size() != 4 || !SimKey_LookUp(kRescanResults, words[3], 0, &v))
    {
        return SimKey_Fail(error, "expected complete, abort, abort-at-start, no-end or silent");
    }
    node->rescan = static_cast<SimRescanResult>(v);
    return true;
}

struct NodeKey
{
    const char* name;
    NodeKeyFn apply;
};

const NodeKey kNodeKeys[] = {
    {"name", KeyName},
    {"status", KeyStatus},
    {"absent", KeyAbsent},
    {"heartbeat", KeyHeartbeat},
    {"device-type", KeyDeviceType},
    {"identity", KeyIdentity},
    {"entry", KeyEntry},
    {"remove", KeyEntry},
    {"abort", KeyAbort},
    {"tpdo", KeyPdo},
    {"rpdo", KeyPdo},
    {"process", KeyProcess},
    {"rescan", KeyRescan},
};

} // namespace

bool SimNodeKeys_Apply(std::map<uint8_t, SimNode>* nodes, const SimWords& words, std::string* error)
{
    SimNode* node = NodeFor(nodes, words, error);
    if (node == nullptr)
    {
        return false;
    }
    const std::string what = words.size() > 2 ? words[2] : "";
    if (what.empty())
    {
        return true;
    }
    const NodeKey* key = SimKey_Find(kNodeKeys, what);
    return key != nullptr ? key->apply(node, words, what, error) : Unknown(what, error);
}
