// SPDX-License-Identifier: Apache-2.0
// The PDO configuration list: the scan and its lines.
#include "network/PdoReport.h"

#include "common/SerialProtocol.h"
#include "network/DeviceReads.h"

namespace
{

// What differs between the receive and the transmit list.
struct PdoKind
{
    const char* name; // "RPDO" or "TPDO"
    // PDO n has its communication parameter at this base + n - 1, and its mapping parameter at the
    // same offset from mappingBase.
    uint16_t communicationBase;
    uint16_t mappingBase;
    bool hasTimes; // transmit PDOs carry an inhibit time and an event time
};

const PdoKind ReceivePdos = {"RPDO", 0x1400, 0x1600, false};
const PdoKind TransmitPdos = {"TPDO", 0x1800, 0x1A00, true};

// With 512 PDOs the last receive parameter is 0x1400 + 511 = 0x15FF, just below the mapping base
// 0x1600. A larger limit would read mapping entries as communication parameters.
const unsigned MaxPdos = 512;

// Sub-indices of the communication parameter.
enum : uint8_t
{
    PDO_COB_ID = 1,            // 4 bytes
    PDO_TRANSMISSION_TYPE = 2, // 1 byte
    PDO_INHIBIT_TIME = 3,      // 2 bytes, units of 100 us
    PDO_EVENT_TIME = 5,        // 2 bytes, ms
    PDO_MAPPING_COUNT = 0      // of the mapping parameter, 1 byte
};

// One unit is 100 us, so a raw inhibit time of 25 is shown as 2.50 ms.
const double InhibitUnitsPerMs = 10.0;

// Walks the PDO numbers upwards and prints one line per PDO, followed by its mapping lines. An
// unreadable detail costs that PDO or mapping an error line, but the scan goes on.
void DisplayPdos(SerialProtocol& link, uint8_t node, const PdoKind& kind, const ReportSink& sink)
{
    const DictionaryTarget device = {false, 0};
    uint32_t ownId;
    unsigned long result = ReadNumber(link, device, OD_DEVICE_INFO, DEVICE_INFO_NODE_ID, 1, ownId);
    if (result != 0)
    {
        ReportFailureTo(sink, link, result, "ERROR: Unable to get VORA node ID: 0x%8.8lX\n",
                        result);
        return;
    }
    // The device's own ID is read first because the scan addresses another node through the
    // device; its own number is refused before the first PDO read.
    if (node == ownId)
    {
        ReportLine(sink, true, "ERROR: Cannot read %ss of VORA device\n", kind.name);
        return;
    }

    const DictionaryTarget other = {true, node};
    for (unsigned n = 1; n <= MaxPdos; ++n)
    {
        // For n = 3 a receive PDO uses 0x1402 and 0x1602, a transmit PDO 0x1802 and 0x1A02.
        const uint16_t communication = static_cast<uint16_t>(kind.communicationBase + n - 1);
        const uint16_t mapping = static_cast<uint16_t>(kind.mappingBase + n - 1);

        // The first PDO whose COB-ID cannot be read ends the list.
        uint32_t cobId;
        if (ReadNumber(link, other, communication, PDO_COB_ID, 4, cobId) != 0)
            return;

        uint32_t transmissionType;
        result = ReadNumber(link, other, communication, PDO_TRANSMISSION_TYPE, 1, transmissionType);
        if (result != 0)
        {
            ReportFailureTo(sink, link, result,
                            "ERROR: Found %s at [0x%4.4X] but failed to read transmission type\n",
                            kind.name, communication);
            continue;
        }

        // Times that cannot be read are shown as 0.
        uint32_t inhibitTime = 0;
        uint32_t eventTime = 0;
        if (kind.hasTimes)
        {
            // A failed time read gives no error line and does not drop the PDO, unlike the
            // transmission type and the mapping count.
            if (ReadNumber(link, other, communication, PDO_INHIBIT_TIME, 2, inhibitTime) != 0)
                inhibitTime = 0;
            if (ReadNumber(link, other, communication, PDO_EVENT_TIME, 2, eventTime) != 0)
                eventTime = 0;
        }

        uint32_t mappings;
        // Read before the PDO's line is printed, since the count is part of it; on failure the
        // error line stands in its place.
        result = ReadNumber(link, other, mapping, PDO_MAPPING_COUNT, 1, mappings);
        if (result != 0)
        {
            ReportFailureTo(sink, link, result,
                            "ERROR: Found %s at [0x%4.4X] but failed to read number of mappings\n",
                            kind.name, communication);
            continue;
        }

        if (kind.hasTimes)
        {
            ReportLine(
                sink, false,
                "%s %u: 0x%8.8X, transmission type %d, inhibit time %.2f ms, event time %d ms, "
                "%d mappings\n",
                kind.name, n, cobId, static_cast<int>(transmissionType),
                inhibitTime / InhibitUnitsPerMs, static_cast<int>(eventTime),
                static_cast<int>(mappings));
        }
        else
        {
            ReportLine(sink, false, "%s %u: 0x%8.8X, transmission type %d, %d mappings\n",
                       kind.name, n, cobId, static_cast<int>(transmissionType),
                       static_cast<int>(mappings));
        }

        // Mapping entries start at sub 1, as sub 0 holds the count. A count of 0 prints no mapping
        // lines, and a one-byte count keeps m within the cast to uint8_t.
        for (unsigned m = 1; m <= mappings; ++m)
        {
            uint32_t entry;
            result = ReadNumber(link, other, mapping, static_cast<uint8_t>(m), 4, entry);
            if (result != 0)
            {
                ReportFailureTo(
                    sink, link, result,
                    "ERROR: Found %s at [0x%4.4X] but failed to read mapping entry %u\n", kind.name,
                    communication, m);
                continue;
            }
            // An entry packs index (16 bits), sub-index (8) and length in bits (8): 0x60410010
            // prints as [0x6041,0x00], 16 bits.
            ReportLine(sink, false, "  Mapping %u: [0x%4.4X,0x%2.2X], %u bits\n", m, entry >> 16,
                       (entry >> 8) & 0xFF, entry & 0xFF);
        }
    }
}

} // namespace

void ListPdos(SerialProtocol& link, uint8_t node, PdoDirection direction, const ReportSink& sink)
{
    // A direction other than PDO_TRANSMIT selects the receive list.
    DisplayPdos(link, node, direction == PDO_TRANSMIT ? TransmitPdos : ReceivePdos, sink);
}
