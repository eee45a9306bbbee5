// SPDX-License-Identifier: Apache-2.0
// The PDO configuration list of another node (the tool's rpdos and tpdos
// commands, the live view's PDO panel): one scan over the PDO communication
// and mapping parameters, for receive or transmit PDOs, line by line into a
// sink.
#ifndef VORA_NETWORK_PDOREPORT_H
#define VORA_NETWORK_PDOREPORT_H

#include <stdint.h>

#include "network/ReportSink.h"

class SerialProtocol;

enum PdoDirection
{
    PDO_RECEIVE,
    PDO_TRANSMIT
};

void ListPdos(SerialProtocol& link, uint8_t node, PdoDirection direction, const ReportSink& sink);

#endif
