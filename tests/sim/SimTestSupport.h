// SPDX-License-Identifier: Apache-2.0
// A SimDevice with its packets captured, for conversations written as lists
// of payloads in hex.
#ifndef VORA_TESTS_SIM_SIMTESTSUPPORT_H
#define VORA_TESTS_SIM_SIMTESTSUPPORT_H

#include "sim/SimDevice.h"
#include "sim/SimScenario.h"
#include "sim/SimTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Drives a SimDevice without a real link and records what it sends as text. The constructor
// applies a scenario, connects the capture callbacks, then starts and connects the device at time
// 0. Tests then pass in requests or advance the clock, and get back the packets gathered since the
// last call. The callbacks hold this object's address, so it must stay where it was built.
struct CapturedDevice
{
    SimDevice device;
    std::vector<std::string> sent; // payloads in hex, raw bytes marked "raw ", "hangup"
    std::vector<std::string> can;  // "ID#DATA"

    explicit CapturedDevice(const std::string& scenario = "")
    {
        size_t start = 0;
        while (start < scenario.size())
        {
            size_t end = scenario.find('\n', start);
            if (end == std::string::npos)
            {
                end = scenario.size();
            }
            std::string error;
            std::string line = scenario.substr(start, end - start);
            EXPECT_TRUE(SimScenario_ApplyText(line, &device, &error)) << line << ": " << error;
            // Skips the newline. For "a\nb" the starts are 0 and 2, then 4 ends the loop; a final
            // newline adds no empty line.
            start = end + 1;
        }
        // Set before Start and Connected, so packets sent during those calls are captured and stay
        // in the list until the first Take.
        device.SetSend(&CapturedDevice::OnSend, this);
        device.SetCan(&CapturedDevice::OnCan, this);
        device.SetHangUp(&CapturedDevice::OnHangUp, this);
        device.Start(0);
        device.Connected(0);
    }

    static void OnSend(void* ctx, const uint8_t* data, size_t length, bool raw)
    {
        static_cast<CapturedDevice*>(ctx)->sent.push_back((raw ? "raw " : "") +
                                                          SimTrace_Hex(data, length));
    }
    // Shares the packet list, which keeps the hang-up in order with the packets around it.
    static void OnHangUp(void* ctx) { static_cast<CapturedDevice*>(ctx)->sent.push_back("hangup"); }
    static void OnCan(void* ctx, uint32_t id, const uint8_t* data, size_t length)
    {
        std::string line = SimTrace_CanLine(0.0, id, data, length);
        // Time 0.0 prints as "(0.000000)", ten characters, so the search from 11 skips the blank
        // after it and finds the one after the interface name.
        static_cast<CapturedDevice*>(ctx)->can.push_back(line.substr(line.find(' ', 11) + 1));
    }

    // Sends one request (hex payload) at the given time; returns what the
    // device sent in answer, and clears the capture.
    std::vector<std::string> Request(const std::string& hex, uint64_t nowMs = 0)
    {
        SimWords words;
        std::string error;
        SimScenario_Split(hex, &words, &error);
        std::vector<uint8_t> payload;
        EXPECT_TRUE(SimScenario_Bytes(words, 0, words.size(), &payload)) << hex;
        device.HandlePacket(payload.data(), payload.size(), nowMs);
        return Take();
    }
    std::vector<std::string> PollAt(uint64_t nowMs)
    {
        device.Poll(nowMs);
        return Take();
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        // Empties the packet list only; CAN lines pile up across calls.
        out.swap(sent);
        return out;
    }
};

typedef std::vector<std::string> Packets;

#endif
