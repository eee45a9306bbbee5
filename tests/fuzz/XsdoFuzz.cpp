// SPDX-License-Identifier: Apache-2.0
// The extended SDO server over sequences of 8-byte request frames on any
// channel, with the application's callbacks registered and their answers
// chosen by the input. Every frame must get exactly the answer the return
// value announces: a frame of 8 bytes for a response or an abort, none for
// "nothing to send".
//
// Input: the application's behaviour, then steps: a channel byte and a
// frame, or (channel byte 0xFF) new behaviour for the following starts.
#include "FuzzBytes.h"
#include "SdoApplication.h"
#include "SdoSettings.h"

#include "common/xsdo.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace
{
const uint8_t kReconfigure = 0xFF;
const uint8_t kAbortCommand = 0x80;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    XSDO server;
    sdo_application::Configure(ReadSdoSettings(in));
    sdo_application::Register(&server);

    while (!in.Empty())
    {
        uint8_t channel = in.U8();
        if (channel == kReconfigure)
        {
            sdo_application::Configure(ReadSdoSettings(in));
            continue;
        }
        // Channels 0 to 16 are served, 17 and above are ignored.
        channel = static_cast<uint8_t>(channel % (XSDO_CHANNELS + 3));
        uint8_t request[8] = {0};
        std::vector<uint8_t> bytes = in.Bytes(sizeof request);
        std::copy(bytes.begin(), bytes.end(), request);

        CAN_MSG response;
        memset(&response, 0, sizeof response);
        uint8_t answer = server.XSDO_HandleExtended(request, &response, channel);
        bool sent = response.len == 8;
        if (answer > XSDO_ANSWER_ABORT || sent != (answer != XSDO_ANSWER_NONE))
            abort();
        if (answer == XSDO_ANSWER_ABORT && response.data[0] != kAbortCommand)
            abort();
        if (channel >= XSDO_CHANNELS && sent)
            abort();
        // An abort names the request's object.
        if (answer == XSDO_ANSWER_ABORT && memcmp(response.data + 1, request + 1, 3) != 0)
            abort();
    }
    sdo_application::Release();
    return 0;
}
