// SPDX-License-Identifier: Apache-2.0
// The bootloader model as the updater meets it: entry into the bootloader,
// the device report, erase / program / verify / start, the stored
// configuration, refusals and the scripted faults.
#include "common/Unlock.h"
#include "sim/SimBootloader.h"
#include "sim/SimNodeErrors.h"

#include "SimTestFrames.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace
{
// One call of the model's notification callback, kept with its own copy of the data so that a test
// can look at it after the poll has returned.
struct Notification
{
    uint16_t index;
    uint8_t subIndex;
    Bytes data;
};

// Drives one SimBootloader without a bus or real time. A test edits config first, directly or
// through Apply, then calls Build, then talks to the model through Write and Read and moves time
// with Advance. Changing config after Build calls for another Build before the test relies on the
// new values.
class BootloaderTest : public ::testing::Test
{
protected:
    // Replaces any earlier model, so a test can call it repeatedly to start from a fresh one.
    // Neither the clock nor the collected notifications are reset here.
    void Build()
    {
        boot.reset(new SimBootloader(config));
        // This first poll gives the model its time base. Without it a stop delay would begin at
        // the next poll, as StopBeforeTheFirstPollWaitsFromIt shows.
        boot->Poll(now, &Record, this);
    }

    // Goes through the same key and value text that a scenario uses, and fails the test when the
    // key is refused. The ASSERT leaves only this helper, so the calling test carries on.
    void Apply(const char* key, const char* value)
    {
        ASSERT_TRUE(SimBootloader::ApplyScenarioKey(&config, key, value)) << key << " = " << value;
    }

    // Static because the model takes a plain function and a context pointer; ctx is the fixture
    // that Build and Advance passed to Poll.
    static void Record(void* ctx, uint16_t index, uint8_t subIndex, const uint8_t* data,
                       uint8_t length)
    {
        static_cast<BootloaderTest*>(ctx)->notifications.push_back(
            {index, subIndex, Bytes(data, data + length)});
    }

    // Adds to the clock before polling, so the model sees the new time at once. Advance(0) polls
    // again at the same time, which lets the model take note of a write just made.
    void Advance(uint64_t ms)
    {
        now += ms;
        boot->Poll(now, &Record, this);
    }

    // The node error of a write of the hex bytes; fails the test when the
    // entry is not the bootloader model's.
    uint16_t Write(uint16_t index, uint8_t subIndex, const std::string& hex)
    {
        Bytes data = Hex(hex);
        // A filler that no test expects. If the model claimed the entry but left the error unset,
        // the result would be EEEE and could not pass for success, which is 0.
        uint16_t nodeError = 0xEEEE;
        EXPECT_TRUE(boot->Write(index, subIndex, data.data(), static_cast<uint8_t>(data.size()),
                                &nodeError));
        return nodeError;
    }

    // The same as Write for data that a test computes, such as image pieces. The length goes
    // through a uint8_t, so data must stay at or below 255 bytes.
    uint16_t WriteBytes(uint16_t index, uint8_t subIndex, const Bytes& data)
    {
        uint16_t nodeError = 0xEEEE;
        EXPECT_TRUE(boot->Write(index, subIndex, data.data(), static_cast<uint8_t>(data.size()),
                                &nodeError));
        return nodeError;
    }

    // The value read as hex, or "error XXXX".
    std::string Read(uint16_t index, uint8_t subIndex)
    {
        uint8_t data[64];
        uint8_t length = 0xEE;
        uint16_t nodeError = 0xEEEE;
        // The model is told of 29 bytes of room although the buffer holds 64. A false return means
        // the entry is left to the application, which is an ordinary outcome here and no failure.
        if (!boot->Read(index, subIndex, data, &length, 29, &nodeError))
            return "not handled";
        if (nodeError != 0)
        {
            // "error " and four hex digits take 10 characters and the terminator, well within the
            // 16.
            char text[16];
            snprintf(text, sizeof text, "error %04X", nodeError);
            return text;
        }
        return ToHex(data, length);
    }

    // Derives the value from the serial number in config at the time of the call, so after an
    // Apply it already belongs to the next Build. The bytes go out lowest first: a value of
    // 0x11223344 would give "44 33 22 11".
    std::string UnlockValue() const
    {
        const uint32_t value = Unlock_DeriveValue(config.serialNumber);
        const uint8_t bytes[UNLOCK_VALUE_SIZE] = {
            static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return ToHex(bytes, sizeof bytes);
    }

    // Unlock, stop, wait for the notification.
    void EnterBootloader()
    {
        ASSERT_EQ(Write(0x1F50, 1, UnlockValue()), 0);
        ASSERT_EQ(Write(0x1F51, 1, "00"), 0);
        Advance(config.stopDelayMs);
        ASSERT_TRUE(boot->Running());
        notifications.clear();
    }

    SimBootloaderConfig config;
    std::unique_ptr<SimBootloader> boot;
    // Grows over the whole test, across rebuilds too. A test that counts notifications for several
    // models has to clear it in between.
    std::vector<Notification> notifications;
    // Model time in milliseconds. It moves through Advance alone, so a delay of seconds costs a
    // test no waiting.
    uint64_t now = 5000;
};

// Walks the complete path of an update in one go. The parts depend on each other: the stop needs
// the unlock, the report needs the running bootloader, and the pieces need the erase.
TEST_F(BootloaderTest, UpdateFromApplicationToApplication)
{
    config.stopDelayMs = 120;
    Build();
    // Entering: unlock, stop, the notification after the delay.
    EXPECT_EQ(Write(0x1F50, 1, UnlockValue()), 0);
    // The stop is accepted at once, but the bootloader is not running yet; that takes the stop
    // delay and a poll.
    EXPECT_EQ(Write(0x1F51, 1, "00"), 0);
    // Polls without moving time, so the delay counts from now and the next event is due at now +
    // 120.
    Advance(0);
    EXPECT_EQ(boot->NextEventMs(), now + 120) << "the server wakes up for the start";
    // One millisecond short of the delay, so nothing may have happened. The single millisecond
    // that follows must bring both the start and the notification.
    Advance(119);
    EXPECT_FALSE(boot->Running());
    EXPECT_TRUE(notifications.empty());
    Advance(1);
    EXPECT_TRUE(boot->Running());
    // An ASSERT, because the next lines index the first element and must not run on an empty
    // vector.
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].index, 0x1000);
    EXPECT_EQ(notifications[0].subIndex, 0);
    // The four bytes are the ASCII letters "boot", the same value that a read of 0x1000 gives
    // below.
    EXPECT_EQ(ToHex(notifications[0].data), "62 6F 6F 74");
    Advance(10000);
    EXPECT_EQ(notifications.size(), 1u) << "notified once";
    // UINT64_MAX stands for no event pending, so the caller has nothing to wake up for.
    EXPECT_EQ(boot->NextEventMs(), UINT64_MAX);

    // The report.
    EXPECT_EQ(Read(0x1000, 0), "62 6F 6F 74");
    // Lowest byte first, the minor number in the lower half and the major in the upper: 04 00 is 4
    // and 01 00 is 1, so this is version 1.4. ScenarioKeys shows the same layout with 2.17.
    EXPECT_EQ(Read(0x1018, 3), "04 00 01 00");
    // The serial number 0x00012345, lowest byte first. This is the number from which the unlock
    // value is derived.
    EXPECT_EQ(Read(0x1018, 4), "45 23 01 00");
    EXPECT_EQ(Read(0x5F00, 1), "01");
    EXPECT_EQ(Read(0x5F00, 5), ToHex(config.hardwareSerial, 12));
    // Minor 5, major 1, then 2: the form that the scenario value "2 1.5" would give, going by "1
    // 3.9" in ScenarioKeys.
    EXPECT_EQ(Read(0x5FFD, 1), "05 01 02 00");
    // The three configuration bytes and their check byte, here with the defaults.
    // StoredConfigurationWrites works through the check byte.
    EXPECT_EQ(Read(0x5FFB, 0xB1), "5A FF FF A8");

    // Programming.
    const Bytes image = Counting(67, 0x10);
    // Control value 03 erases the program. Data is refused without it, as "piece without erase"
    // shows in the refusal table.
    EXPECT_EQ(Write(0x1F51, 1, "03"), 0);
    for (size_t offset = 0; offset < image.size(); offset += 31)
    {
        // Takes full pieces of 31 bytes and what remains at the end: 67 bytes go out as 31, 31 and
        // 5.
        const size_t count = image.size() - offset < 31 ? image.size() - offset : 31;
        EXPECT_EQ(
            WriteBytes(0x1F50, 1, Bytes(image.begin() + offset, image.begin() + offset + count)),
            0);
    }
    // Verify (80) comes before start (01). Both go to the control entry of program 1, the one
    // program that can be started.
    EXPECT_EQ(Write(0x1F51, 1, "80"), 0);
    EXPECT_EQ(Write(0x1F51, 1, "01"), 0);

    EXPECT_FALSE(boot->Running());
    // The request to start the application is handed out once. The second call must find it taken,
    // or the application would be started twice.
    EXPECT_TRUE(boot->TakeApplicationStart());
    EXPECT_FALSE(boot->TakeApplicationStart());
    EXPECT_EQ(boot->Image(1), image);
    EXPECT_TRUE(boot->Image(2).empty());
    EXPECT_EQ(Read(0x1000, 0), "not handled") << "the application answers again";
}

// The sub-index selects the program, so the same two entries with sub-index 2 fill the second
// image and leave the first one empty.
TEST_F(BootloaderTest, DataImageGoesToProgramTwo)
{
    // Starts the model inside the bootloader, which spares the test the unlock, the stop and the
    // delay.
    config.running = true;
    Build();
    EXPECT_EQ(Write(0x1F51, 2, "03"), 0);
    EXPECT_EQ(Write(0x1F50, 2, "01 02 03"), 0);
    EXPECT_EQ(Write(0x1F50, 2, "04"), 0);
    EXPECT_EQ(Write(0x1F51, 2, "80"), 0);
    EXPECT_EQ(ToHex(boot->Image(2)), "01 02 03 04");
    EXPECT_TRUE(boot->Image(1).empty());
    // A second erase starts the image afresh.
    EXPECT_EQ(Write(0x1F51, 2, "03"), 0);
    EXPECT_TRUE(boot->Image(2).empty());
}

// While the application runs, the model must leave most entries to it and say so by returning
// false. An entry claimed by mistake would hide the application's own value. The last three reads
// are the exceptions, answered in both modes.
TEST_F(BootloaderTest, WhichEntriesTheApplicationKeeps)
{
    Build();
    for (auto entry :
         {std::make_pair(0x1000, 0), std::make_pair(0x1018, 3), std::make_pair(0x5F00, 1),
          std::make_pair(0x5F00, 5), std::make_pair(0x5FFB, 0x01), std::make_pair(0x5FFD, 2),
          std::make_pair(0x2000, 0)})
    {
        EXPECT_EQ(Read(entry.first, entry.second), "not handled")
            << std::hex << entry.first << "," << entry.second;
    }
    EXPECT_EQ(Read(0x5FFB, 0xB1), "5A FF FF A8");
    EXPECT_EQ(Read(0x5FFD, 1), "05 01 02 00");
    // Program control reads 01 while the application runs, the same value that starts it when
    // written.
    EXPECT_EQ(Read(0x1F51, 1), "01");
}

TEST_F(BootloaderTest, RefusalsCarryTheirNodeErrors)
{
    // One refused write for each row. The errors fall into groups: 0800 when the state does not
    // allow the request, 0607 for a wrong length, 0609 for a sub-index or value not offered, 0601
    // for an entry that cannot be written, and 0602 for an unknown object.
    struct Case
    {
        // The mode the model starts in: true for the bootloader, false for the application.
        bool bootloader;
        uint16_t index;
        uint8_t subIndex;
        const char* data;
        uint16_t nodeError;
        const char* what;
    } cases[] = {
        {false, 0x1F51, 1, "00", 0x0800, "stop without unlock"},
        {false, 0x1F50, 1, "00 00 00", 0x0607, "unlock of 3 bytes"},
        {false, 0x1F51, 1, "03", 0x0800, "erase while the application runs"},
        {false, 0x1F51, 1, "80", 0x0800, "verify while the application runs"},
        {false, 0x1F50, 2, "01 02", 0x0800, "data while the application runs"},
        {false, 0x5FFD, 1, "00 00 00 00", 0x0601, "application word is read-only"},
        {true, 0x1F50, 1, "01 02", 0x0800, "piece without erase"},
        {true, 0x1F51, 3, "03", 0x0609, "program 3"},
        {true, 0x1F50, 0, "01", 0x0609, "program 0"},
        {true, 0x1F51, 1, "07", 0x0609, "unknown control value"},
        {true, 0x1F51, 2, "01", 0x0609, "start of program 2"},
        {true, 0x1F51, 1, "03 00", 0x0607, "control of 2 bytes"},
        {true, 0x1018, 3, "00 00 00 00", 0x0601, "identity is read-only"},
        {true, 0x2000, 0, "00", 0x0602, "unknown object"},
        {true, 0x5F01, 1, "82", 0x0609, "only the reset is offered"},
    };
    for (const Case& c : cases)
    {
        config.running = c.bootloader;
        // A fresh model for each row, so no unlock or erase can carry over and change the error
        // that the next row expects.
        Build();
        EXPECT_EQ(Write(c.index, c.subIndex, c.data), c.nodeError) << c.what;
    }

    config.running = true;
    Build();
    // The data entry takes image pieces but cannot be read back, hence the access error and not
    // "unknown object".
    EXPECT_EQ(Read(0x1F50, 1), "error 0601");
    EXPECT_EQ(Read(0x2000, 0), "error 0602");
    EXPECT_EQ(Read(0x5F00, 4), "error 0609");
}

// Covers the lock from three sides: a wrong value does not unlock, a wrong value after a right one
// locks again, and the right value follows the serial number.
TEST_F(BootloaderTest, UnlockMustMatchTheSerialNumber)
{
    Build();
    std::string wrong = UnlockValue();
    // Changes one hex digit and keeps the length. The value is then certain to differ, and the
    // refusal is 0800 for the value and not 0607 for the size.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(Write(0x1F50, 1, wrong), 0x0800);
    EXPECT_EQ(Write(0x1F51, 1, "00"), 0x0800);
    // A good unlock followed by a bad one leaves the device locked.
    EXPECT_EQ(Write(0x1F50, 1, UnlockValue()), 0);
    EXPECT_EQ(Write(0x1F50, 1, wrong), 0x0800);
    EXPECT_EQ(Write(0x1F51, 1, "00"), 0x0800);
    // Long enough for a stop to take effect had one been accepted, so a refused stop that still
    // started the delay would show here.
    Advance(10000);
    EXPECT_FALSE(boot->Running());

    // Another serial number [0x1018,4] gives another value; the hardware
    // serial number [0x5F00,5] plays no part.
    const std::string before = UnlockValue();
    Apply("bootloader.serial-number", "0x12345678");
    Apply("bootloader.hardware-serial", "00 11 22 33 44 55 66 77 88 99 AA BB");
    Build();
    // If both serial numbers gave the same value, the next two expectations would contradict each
    // other, so the test ends here in that case.
    ASSERT_NE(before, UnlockValue());
    EXPECT_EQ(Write(0x1F50, 1, before), 0x0800);
    EXPECT_EQ(Write(0x1F50, 1, UnlockValue()), 0);
    EXPECT_EQ(Write(0x1F51, 1, "00"), 0);
}

// The limit is checked against the size the image would reach. With 31 of 40 bytes held, 10 more
// would make 41 and are refused, while 9 make exactly 40 and fit. That the 9 are accepted also
// shows that the refused piece left no bytes behind.
TEST_F(BootloaderTest, ImageBeyondTheFlashIsRefused)
{
    config.running = true;
    config.maxImageSize = 40;
    Build();
    EXPECT_EQ(Write(0x1F51, 1, "03"), 0);
    EXPECT_EQ(WriteBytes(0x1F50, 1, Counting(31)), 0);
    EXPECT_EQ(WriteBytes(0x1F50, 1, Counting(10)), 0x0800);
    EXPECT_EQ(WriteBytes(0x1F50, 1, Counting(9)), 0);
    EXPECT_EQ(boot->Image(1).size(), 40u);
}

// The value "2 0x0606" refuses the second piece after an erase. One piece goes in, then a second
// erase sets the count back, so the next piece counts as the first again and passes; the one after
// it is refused.
TEST_F(BootloaderTest, PieceFaultCountsFromTheErase)
{
    Apply("bootloader.fault.piece", "2 0x0606");
    config.running = true;
    Build();
    EXPECT_EQ(Write(0x1F51, 1, "03"), 0);
    EXPECT_EQ(Write(0x1F50, 1, "01"), 0);
    EXPECT_EQ(Write(0x1F51, 1, "03"), 0);
    EXPECT_EQ(Write(0x1F50, 1, "01"), 0);
    EXPECT_EQ(Write(0x1F50, 1, "02"), 0x0606);
    EXPECT_EQ(ToHex(boot->Image(1)), "01") << "the refused piece is not kept";
}

// Runs the whole update and names the first step that is refused.
TEST_F(BootloaderTest, EachFaultStopsItsStep)
{
    // One fault for each row, with the step expected to fail and its error. "wait" has error 0,
    // because no write is refused when the bootloader never comes up. The last row expects "none":
    // its fault is set for piece 9, and the update sends three.
    struct Case
    {
        const char* key;
        const char* value;
        const char* failingStep;
        uint16_t nodeError;
    } cases[] = {
        {"bootloader.fault.unlock", "0x0800", "unlock", 0x0800},
        {"bootloader.fault.stop", "0x0606", "stop", 0x0606},
        {"bootloader.fault.erase", "0x0606", "erase", 0x0606},
        {"bootloader.fault.piece", "1 0x0606", "piece 1", 0x0606},
        {"bootloader.fault.piece", "3 0x0800", "piece 3", 0x0800},
        {"bootloader.fault.verify", "0x0800", "verify", 0x0800},
        {"bootloader.fault.start", "0x0504", "start", 0x0504},
        {"bootloader.fault.never-start", "yes", "wait", 0},
        {"bootloader.fault.piece", "9 0x0800", "none", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // Back to the defaults, or the faults of earlier rows would still be set and stop the
        // update too early.
        config = SimBootloaderConfig();
        Apply(c.key, c.value);
        Build();
        std::string failed = "none";
        uint16_t error = 0;
        // Keeps the first failure only. It returns false from then on, so the chains of && below
        // stop and send no further writes.
        auto step = [&](const char* name, uint16_t result)
        {
            if (failed == "none" && result != 0)
            {
                failed = name;
                error = result;
            }
            return failed == "none";
        };
        if (step("unlock", Write(0x1F50, 1, UnlockValue())) && step("stop", Write(0x1F51, 1, "00")))
        {
            // Has to be longer than the default stop delay, otherwise the fault-free steps would
            // be reported as failing in "wait".
            Advance(2000);
            if (!boot->Running())
                failed = "wait";
        }
        // The operands run from left to right, so this is the order of the update itself: erase,
        // pieces of 31, 31 and 5 bytes, verify. The start follows only when all of them passed.
        if (failed == "none" && step("erase", Write(0x1F51, 1, "03")) &&
            step("piece 1", WriteBytes(0x1F50, 1, Counting(31))) &&
            step("piece 2", WriteBytes(0x1F50, 1, Counting(31))) &&
            step("piece 3", WriteBytes(0x1F50, 1, Counting(5))) &&
            step("verify", Write(0x1F51, 1, "80")))
        {
            step("start", Write(0x1F51, 1, "01"));
        }
        EXPECT_EQ(failed, c.failingStep);
        EXPECT_EQ(error, c.nodeError);
        // A refused step changes nothing: the device stays where it was.
        const bool expectRunning =
            failed != "none" && failed != "unlock" && failed != "stop" && failed != "wait";
        // A failure from the erase onwards leaves the bootloader running. It is not running when
        // the unlock, stop or wait failed, since it was never entered, nor after "none", since the
        // application has been started.
        EXPECT_EQ(boot->Running(), expectRunning);
        if (failed == "piece 3")
        {
            // Two pieces of 31 bytes were kept; the refused third added nothing.
            EXPECT_EQ(boot->Image(1).size(), 62u);
        }
    }
}

// One value has the right length and other letters, the other has the right letters and a zero
// byte too many. The fault changes the notification alone, whereas the device-type key at the end
// changes what a read of 0x1000 gives.
TEST_F(BootloaderTest, NotificationFaultsSendOtherData)
{
    for (const char* data : {"42 4F 4F 54", "62 6F 6F 74 00"})
    {
        config = SimBootloaderConfig();
        Apply("bootloader.fault.notify", data);
        Build();
        // The list belongs to the fixture and still holds the notification of the previous round,
        // which would spoil the count of one.
        notifications.clear();
        EXPECT_EQ(Write(0x1F50, 1, UnlockValue()), 0);
        EXPECT_EQ(Write(0x1F51, 1, "00"), 0);
        Advance(config.stopDelayMs);
        ASSERT_EQ(notifications.size(), 1u);
        EXPECT_EQ(ToHex(notifications[0].data), data);
        EXPECT_EQ(Read(0x1000, 0), "62 6F 6F 74") << "the device type itself is right";
    }
    config = SimBootloaderConfig();
    Apply("bootloader.device-type", "BOOT");
    config.running = true;
    Build();
    EXPECT_EQ(Read(0x1000, 0), "42 4F 4F 54");
}

// The delay counts from the first poll, as the model knows no time before that. If it counted from
// zero, the poll at 900000 would already find the bootloader running.
TEST_F(BootloaderTest, StopBeforeTheFirstPollWaitsFromIt)
{
    // Build is avoided on purpose here, since it polls at once.
    boot.reset(new SimBootloader(config));
    EXPECT_EQ(Write(0x1F50, 1, UnlockValue()), 0);
    EXPECT_EQ(Write(0x1F51, 1, "00"), 0);
    boot->Poll(900000, &Record, this);
    EXPECT_FALSE(boot->Running());
    boot->Poll(900000 + config.stopDelayMs, &Record, this);
    EXPECT_TRUE(boot->Running());
}

// The reset request 81 has the same effect as the start command: the bootloader stops running and
// one application start is raised. The value 82 is refused in the table above.
TEST_F(BootloaderTest, ResetRequestLeavesTheBootloader)
{
    config.running = true;
    Build();
    EXPECT_EQ(Write(0x5F01, 1, "81"), 0);
    EXPECT_FALSE(boot->Running());
    EXPECT_TRUE(boot->TakeApplicationStart());
}

// Three bytes are written (LSS, node, bitrate code) and the model adds a fourth, so that all four
// add up to zero modulo 256. For 4C 05 04 the sum is 55, and 55 + AB = 100 in hex. The pair A5 5A
// in the last two places sets both to FF; with FF in front, LSS goes back to 5A as well.
TEST_F(BootloaderTest, StoredConfigurationWrites)
{
    struct Case
    {
        const char* written;
        uint16_t nodeError;
        const char* record;
    } cases[] = {
        {"4C 05 04", 0, "4C 05 04 AB"},
        {"4C 0A 03", 0, "4C 0A 03 A7"},
        {"5A 05 FF", 0, "5A 05 FF A2"},
        {"5A FF FF", 0, "5A FF FF A8"},
        {"FF A5 5A", 0, "5A FF FF A8"}, // return to defaults
        {"4C A5 5A", 0, "4C FF FF B6"},
        {"4C 7F 08", 0, "4C 7F 08 2D"},
        {"4C 00 04", 0x0609, "5A FF FF A8"}, // node 0
        {"4C 80 04", 0x0609, "5A FF FF A8"}, // node 128
        {"4C 05 05", 0x0609, "5A FF FF A8"}, // 100 kbit/s is not offered
        {"4C 05 09", 0x0609, "5A FF FF A8"},
        {"41 05 04", 0x0609, "5A FF FF A8"}, // LSS neither L nor Z
        {"4C 05", 0x0607, "5A FF FF A8"},
        {"4C 05 04 AB", 0x0607, "5A FF FF A8"},
    };
    // The configuration can be written in both modes, so the whole table runs once with the
    // application and once with the bootloader.
    for (bool bootloader : {false, true})
    {
        for (const Case& c : cases)
        {
            config.running = bootloader;
            Build();
            EXPECT_EQ(Write(0x5FFB, 0xB1, c.written), c.nodeError) << c.written;
            // For the refused rows this is still the default record, so a refusal must leave the
            // stored bytes untouched.
            EXPECT_EQ(Read(0x5FFB, 0xB1), c.record) << c.written;
            EXPECT_EQ(ToHex(boot->StoredConfig(), 4), c.record);
        }
    }
}

// A value outside the offered set is accepted as long as the record already holds it, so a caller
// can write back what it has read while changing another byte. Once replaced, the old value is
// refused like any other that is not offered.
TEST_F(BootloaderTest, StoredConfigurationKeepsWhatItHolds)
{
    Apply("config.record", "41 07 05 B3"); // LSS 'A' and code 5: not taken anew
    Build();
    EXPECT_EQ(Write(0x5FFB, 0xB1, "41 09 05"), 0);
    EXPECT_EQ(Read(0x5FFB, 0xB1), "41 09 05 B1");
    // Replaces code 5 with 6. The record no longer holds 5, which makes the next write fail
    // although the same bytes were accepted above.
    EXPECT_EQ(Write(0x5FFB, 0xB1, "41 09 06"), 0);
    EXPECT_EQ(Write(0x5FFB, 0xB1, "41 09 05"), 0x0609) << "5 is no longer held";
    EXPECT_EQ(Write(0x5FFB, 0xB1, "42 09 06"), 0x0609);
}

// The arguments 99 and true are the fallbacks. A record with a wrong check byte gives all three of
// them. A valid default record gives 99 twice, because FF means not configured, but its LSS byte
// 5A still counts and yields false.
TEST_F(BootloaderTest, ConfiguredValuesNeedAValidRecord)
{
    struct Case
    {
        const char* record;
        uint8_t node;
        uint8_t bitrate;
        bool lss;
    } cases[] = {
        {"4C 05 04 AB", 5, 4, true},
        {"5A 05 04 AC", 99, 99, true},  // wrong check byte: all fall back
        {"5A FF FF A8", 99, 99, false}, // defaults, LSS disabled
        {"4C 05 04 AB", 5, 4, true},
    };
    for (const Case& c : cases)
    {
        // The key replaces the record of the row before. The last row repeats the first, so a good
        // record must work again after the bad ones.
        Apply("config.record", c.record);
        Build();
        EXPECT_EQ(boot->ConfiguredNodeId(99), c.node) << c.record;
        EXPECT_EQ(boot->ConfiguredBitrateCode(99), c.bitrate) << c.record;
        EXPECT_EQ(boot->ConfiguredLss(true), c.lss) << c.record;
    }
}

// Checks that the files follow the images during programming and not just at the end, with the
// pieces of both programs interleaved so that a mix-up between the files would show.
TEST_F(BootloaderTest, ImagesAreWrittenToTheFolder)
{
    // An array and not a pointer to a literal, because mkdtemp writes the generated name over the
    // X characters.
    char folder[] = "/tmp/simbootXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Apply("bootloader.image-folder", folder);
    config.running = true;
    Build();
    // Reads the file anew on each call. A file that does not exist gives empty bytes, the same as
    // an empty one.
    auto contents = [&](int program)
    {
        std::ifstream file(std::string(folder) + "/program" + std::to_string(program) + ".bin",
                           std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(Write(0x1F51, 1, "03"), 0);
    EXPECT_EQ(Write(0x1F51, 2, "03"), 0);
    EXPECT_EQ(WriteBytes(0x1F50, 1, Counting(31)), 0);
    EXPECT_EQ(Write(0x1F50, 2, "AA BB"), 0);
    // Goes on counting at 31, so the pieces of 31 and 3 bytes together equal Counting(34).
    EXPECT_EQ(WriteBytes(0x1F50, 1, Counting(3, 31)), 0);
    EXPECT_EQ(contents(1), Counting(34)) << "current after each piece";
    EXPECT_EQ(ToHex(contents(2)), "AA BB");
    EXPECT_EQ(Write(0x1F51, 1, "03"), 0);
    EXPECT_TRUE(contents(1).empty()) << "an erase empties the file";
    // The model goes first, before its files are removed.
    boot.reset();
    for (int program : {1, 2})
        unlink((std::string(folder) + "/program" + std::to_string(program) + ".bin").c_str());
    // rmdir removes empty folders only, so both files have to be unlinked before it.
    rmdir(folder);
}

// Sets the good keys together and reads the results back through the model, then checks that
// malformed values are refused.
TEST_F(BootloaderTest, ScenarioKeys)
{
    struct Good
    {
        const char* key;
        const char* value;
    } good[] = {
        {"bootloader.version", "2.17"},      {"bootloader.serial-number", "0xCAFE0001"},
        {"bootloader.application", "1 3.9"}, {"bootloader.node-id", "0x22"},
        {"config.lss", "enabled"},           {"config.node-id", "5"},
        {"config.bitrate", "125"},
    };
    for (const Good& g : good)
        Apply(g.key, g.value);
    config.running = true;
    Build();
    // 2.17 in the byte order of the report: 17 is 0x11 in the lower half, 2 in the upper.
    EXPECT_EQ(Read(0x1018, 3), "11 00 02 00");
    EXPECT_EQ(Read(0x1018, 4), "01 00 FE CA");
    EXPECT_EQ(Read(0x5FFD, 1), "09 03 01 00");
    EXPECT_EQ(Read(0x5F00, 1), "22");
    // Three separate keys end up in one record: LSS enabled is 4C, the node is 05 and 125 kbit/s
    // is code 04. The check byte AB is worked out from them.
    EXPECT_EQ(Read(0x5FFB, 0xB1), "4C 05 04 AB");

    Apply("bootloader.application", "none");
    // "none" is stored as the application word 0, so 0 cannot also stand for a present
    // application.
    EXPECT_EQ(config.application, 0u);

    // Most rows sit just outside a limit: 65536 for a 16-bit number, 0x100000000 for 32 bits, 256
    // for a byte, 11 bytes where 12 are needed, 3 where a record has 4. Pieces count from 1, so
    // piece 0 is refused, and a piece fault needs both its number and its error.
    const Good bad[] = {
        {"bootloader.versions", "1.2"},
        {"bootloader.version", "1.2.3"},
        {"bootloader.version", "65536.0"},
        {"bootloader.serial-number", "0x100000000"},
        {"bootloader.serial-number", "12ab"},
        {"bootloader.hardware-serial", "00 11 22 33 44 55 66 77 88 99 AA"},
        {"bootloader.application", "1 256.0"},
        {"bootloader.fault.piece", "0x0800"},
        {"bootloader.fault.piece", "0 0x0800"},
        {"bootloader.fault.never-start", "maybe"},
        {"config.bitrate", "100"},
        {"config.record", "4C 05 04"},
        {"config.node-id", "256"},
        {"", ""},
    };
    for (const Good& b : bad)
        EXPECT_FALSE(SimBootloader::ApplyScenarioKey(&config, b.key, b.value))
            << b.key << " = " << b.value;
}

} // namespace

namespace
{
// Random writes and reads of the bootloader's entries in both modes: every
// one is answered within the caller's buffer.
TEST_F(BootloaderTest, RandomAccessKeepsTheModelSound)
{
    static const uint16_t kIndexes[] = {0x1000, 0x1018, 0x1F50, 0x1F51, 0x5F00,
                                        0x5F01, 0x5FFB, 0x5FFD, 0x2000};
    static const uint8_t kSubs[] = {0, 1, 2, 3, 4, 5, 0xB1};
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    uint32_t seed = 4242;
    auto next = [&seed]()
    {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the lowest bits of such a generator repeat after very
        // few steps.
        return seed >> 16;
    };
    // A small limit, so that random pieces have a chance to reach it within the run.
    config.maxImageSize = 500;
    Build();
    for (int i = 0; i < 20000; ++i)
    {
        const uint16_t index = kIndexes[next() % 9];
        const uint8_t sub = kSubs[next() % 7];
        uint8_t data[40];
        // Three bytes in four lie between 0 and 3, where several control values are. Fully random
        // bytes would hardly ever form a valid command.
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(next() % 4 == 0 ? next() : next() % 4);
        uint16_t nodeError;
        if (next() % 2)
        {
            // The result is ignored, since both handled and unhandled are fine here. Lengths reach
            // 35 and stay within the 40 bytes of data.
            boot->Write(index, sub, data, static_cast<uint8_t>(next() % 36), &nodeError);
        }
        else
        {
            uint8_t length = 0;
            const uint8_t room = static_cast<uint8_t>(next() % 20);
            if (boot->Read(index, sub, data, &length, room, &nodeError))
            {
                // The model must respect the room it was given, which can be 0 and is at most 19.
                ASSERT_LE(length, room);
            }
        }
        Advance(next() % 30);
        // Takes a pending start away, as the owner of the model would, so that later rounds can
        // raise a new one.
        boot->TakeApplicationStart();
        ASSERT_LE(boot->Image(1).size(), 500u);
    }
}
} // namespace
