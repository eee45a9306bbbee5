// SPDX-License-Identifier: Apache-2.0
// The receiver and the dispatch: arbitrary bytes from the device through
// GetPacket and Process, with the SDO engines bound, client transfers
// running on the first channels and a data callback registered.
//
// Input: a byte whose low four bits start a client transfer on channels 1
// to 4 (two bytes each: kind and size), the application's behaviour for the
// server, then chunks of device bytes: a kind byte, a length and the bytes.
// An odd kind sends the bytes as a payload framed with a good CRC, so that
// the packets behind the framing are reached; an even one as they stand.
#include "FuzzBytes.h"
#include "FuzzLink.h"
#include "SdoSettings.h"

#include <stdlib.h>

namespace
{
const uint8_t kClientChannels = 4;
// Client reads of 29 bytes and more ask for a block upload.
const uint8_t kMaxClientSize = 64;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!FuzzLink::Open())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    uint8_t transfers = in.U8();
    sdo_application::Configure(ReadSdoSettings(in));
    SerialProtocol* protocol = FuzzLink::Begin();
    for (uint8_t channel = 1; channel <= kClientChannels; ++channel)
    {
        if (!(transfers & (1u << (channel - 1))))
            continue;
        uint8_t kind = in.U8();
        uint16_t length = in.U8() % kMaxClientSize;
        if (kind & 1)
            FuzzLink::StartClientWrite(protocol, channel, 0x2000, kind, length);
        else
            FuzzLink::StartClientRead(protocol, channel, 0x2000, kind, length);
    }
    FuzzLink::DrainHost();

    while (!in.Empty())
    {
        uint8_t kind = in.U8();
        std::vector<uint8_t> bytes = in.Bytes(in.U8());
        if (kind & 1)
        {
            bytes.resize(bytes.size() % (PACKET_PAYLOAD_SIZE + 1));
            FuzzLink::PutFrame(bytes);
        }
        else if (!bytes.empty())
        {
            FuzzLink::Put(bytes);
        }
        else
        {
            continue;
        }
        FuzzLink::Pump(protocol, true);
    }
    FuzzLink::End(protocol);
    return 0;
}
