// SPDX-License-Identifier: Apache-2.0
// Reads the application's behaviour for the SDO server from a fuzz input.
#ifndef VORA_TESTS_FUZZ_SDOSETTINGS_H
#define VORA_TESTS_FUZZ_SDOSETTINGS_H

#include "FuzzBytes.h"
#include "SdoApplication.h"

// Start results: mostly "go ahead", sometimes not served or refused with any
// code (the server must turn every code into an answer).
inline uint8_t StartResult(uint8_t byte)
{
    return (byte & 0x80) ? static_cast<uint8_t>(byte & 0x7F) : 1;
}

inline sdo_application::Settings ReadSdoSettings(FuzzBytes& in)
{
    sdo_application::Settings settings;
    settings.uploadResult = StartResult(in.U8());
    settings.downloadResult = StartResult(in.U8());
    settings.totalSize = in.U16();
    settings.maxSize = in.U16();
    settings.chunkLength = in.U8();
    settings.refills = in.U8();
    return settings;
}

#endif
