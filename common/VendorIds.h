// SPDX-License-Identifier: Apache-2.0
#ifndef VORA_COMMON_VENDORIDS_H
#define VORA_COMMON_VENDORIDS_H

#include <stdint.h>

// Names of CANopen vendors by the 32-bit vendor ID that CiA assigned, as shown
// in identity reports. The table is built into the program from
// common/data/cia_vendor_ids.tsv; names are single-byte ISO 8859-1 text.
class VendorIds
{
public:
    VendorIds() {}
    ~VendorIds() {}

    // The name of the first table entry whose ID equals vendorId in all 32
    // bits, or "Unknown". The text lives as long as the program.
    static const char* GetVendor(uint32_t vendorId);
};

#endif
