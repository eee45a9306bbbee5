// SPDX-License-Identifier: Apache-2.0
// A host application behind the extended SDO server for the fuzz targets:
// the four callbacks, serving every object from buffers of exactly the size
// they announce. How each start is answered (refusal codes, sizes, chunk
// lengths, how many refills) comes from the input through Configure, so the
// server meets every answer an application may give. The callbacks check
// what the server hands them and abort on a contract breach.
#ifndef VORA_TESTS_FUZZ_SDOAPPLICATION_H
#define VORA_TESTS_FUZZ_SDOAPPLICATION_H

#include "common/xsdo.h"

#include <stdint.h>

namespace sdo_application
{
// Behaviour of the next starts and refills.
struct Settings
{
    uint8_t uploadResult;   // returned by the upload start (0 not served, 1 go, else refuse)
    uint8_t downloadResult; // the same for the download start
    uint16_t totalSize;     // upload: total announced (0 leaves it to the first chunk)
    uint16_t maxSize;       // download: largest size accepted (0: the buffer's capacity)
    uint8_t chunkLength;    // upload chunk / download buffer capacity
    uint8_t refills;        // upload: number of further chunks
};

void Configure(const Settings& settings);

// Registers the callbacks with a server directly, or hands them out for
// SerialProtocol's registration.
void Register(XSDO* server);
XSDO_StartCallback UploadStart();
XSDO_RefillCallback UploadRefill();
XSDO_StartCallback DownloadStart();
XSDO_DataCallback DownloadData();

// Frees the buffers; the server must not be used afterwards.
void Release();
} // namespace sdo_application

#endif
