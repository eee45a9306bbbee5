// SPDX-License-Identifier: Apache-2.0
// Addresses of the entries that the device model gives a meaning: those of
// the application firmware's own dictionary, and the mandatory ones every
// remote node answers.
#ifndef VORA_SIM_SIMENTRIES_H
#define VORA_SIM_SIMENTRIES_H

#include <stdint.h>

namespace SimOd
{
constexpr uint16_t kDeviceType = 0x1000;
constexpr uint16_t kIdentity = 0x1018;
// Of a remote node: its producer heartbeat time, ms (0: no heartbeat).
constexpr uint16_t kProducerHeartbeat = 0x1017;

constexpr uint16_t kInfo = 0x5F00;
constexpr uint8_t kInfoNodeId = 1;
constexpr uint8_t kInfoNodeState = 2;
constexpr uint8_t kInfoHardwareState = 3;
constexpr uint8_t kInfoHardwareMode = 4;
constexpr uint8_t kInfoHardwareSerial = 5;
constexpr uint16_t kManager = 0x5F01;
constexpr uint8_t kManagerControlRequest = 1; // 0x81 reset, 0x82 communication reset
constexpr uint8_t kManagerSleep = 2;
constexpr uint8_t kManagerControl = 4;
constexpr uint8_t kManagerHbProducer = 5;
constexpr uint8_t kManagerHbConsumer = 6;
constexpr uint8_t kManagerPdoUpdate = 7;
constexpr uint8_t kManagerPdoEvent = 8;
constexpr uint8_t kManagerPdoInhibit = 9;
constexpr uint8_t kManagerRescan = 10;
constexpr uint16_t kNodeStatus = 0x5F04;
constexpr uint16_t kNmt = 0x5F0A;
constexpr uint8_t kNmtCommand = 1; // command specifier, node ID (0 = all nodes)
constexpr uint16_t kTransmit = 0x5F0B;

constexpr uint8_t kHardwareStateCanFd = 0x20;
constexpr uint8_t kMaxNodeId = 127;
} // namespace SimOd

#endif
