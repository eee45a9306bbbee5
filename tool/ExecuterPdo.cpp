// SPDX-License-Identifier: Apache-2.0
// The tool's PDO lists (commands rpdos and tpdos) on its standard streams.
#include "network/PdoReport.h"
#include "tool/Executer.h"

void Executer::DisplayRPDOs(uint8_t node)
{
    ListPdos(*protocol, node, PDO_RECEIVE, StandardReportSink());
}

void Executer::DisplayTPDOs(uint8_t node)
{
    ListPdos(*protocol, node, PDO_TRANSMIT, StandardReportSink());
}
