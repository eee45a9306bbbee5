// Temporary: empty bodies for the report commands so that the network tool
// links while their real implementations are written. Removed when those land.
#include "tool/Executer.h"

void Executer::ShowInfo() {}

void Executer::ShowNetInfo() {}

void Executer::ShowNodeInfo(uint8_t) {}

void Executer::ShowNodeStatus() {}

void Executer::RescanNode(uint8_t) {}

const char* Executer::ParseNodeState(uint8_t)
{
    return "Unknown";
}

void Executer::DisplayRPDOs(uint8_t) {}

void Executer::DisplayTPDOs(uint8_t) {}
