// SPDX-License-Identifier: Apache-2.0
// The simulated device's bootloader, its program download and its stored
// basic configuration.
//
// The device runs either its application or its bootloader. This model owns
// the entries that belong to the bootloader in both modes, and every local
// entry while the bootloader runs:
//
//   entry            mode  access  meaning
//   [0x1F50, 1..2]   both  write   program data of program p (1 firmware, 2 data image):
//                                  pieces appended in order after an erase; while the
//                                  application runs, [0x1F50,1] takes the 4-byte unlock
//   [0x1F51, 1..2]   both  rw      program control: 0 stop the application (after the
//                                  unlock), 1 start the application (sub 1 only),
//                                  3 erase program p, 0x80 verify program p; reads 1 while
//                                  program 1 runs, else 0
//   [0x5FFB, 0xB1]   both  rw      stored configuration: 4 bytes read (LSS mode, node ID,
//                                  bit-rate code, check byte), 3 bytes written
//   [0x5FFD, 1]      both  read    application word: type << 16 | major << 8 | minor, 0 none
//   [0x1000, 0]      boot  read    device type, the letters b,o,o,t
//   [0x1018, 0..4]   boot  read    identity: 4 entries, vendor ID, product code,
//                                  bootloader version (major << 16 | minor), serial number
//   [0x5F00, 0..5]   boot  read    information: 5 fields; 1 node ID, 2 node state 0xF1
//                                  (bootloader), 3 hardware state 0x01, 5 the 12-byte
//                                  hardware serial number (sub 4 is not there)
//   [0x5F01, 1]      boot  write   0x81 resets the device: the application starts
//
// Sequence: the unlock value (Unlock_DeriveValue of the serial number [0x1018,4])
// written to [0x1F50,1], then 0 to [0x1F51,1]; after the stop delay the
// bootloader runs and Poll sends the [0x1000,0] notification with b,o,o,t.
// Writing 1 to [0x1F51,1] (or 0x81 to [0x5F01,1]) leaves the bootloader:
// TakeApplicationStart() then reports it once, and the device restarts its
// application with the stored configuration.
//
// Refusals (node errors of SimNodeErrors.h): unknown entry 0x0602 / 0x0609,
// wrong length 0x0607, read-only or write-only 0x0601, a value out of range
// 0x0609, a wrong unlock value, a stop without unlock, programming without an
// erase, program download while the application runs and an image beyond the
// flash size 0x0800. The fault settings replace these answers by the node
// error they name at the step they name.
//
// Stored configuration writes (3 bytes: LSS mode, node ID, bit-rate code):
// LSS 0x4C (enabled) or 0x5A (disabled), 0xFF stores disabled; node ID 1 to
// 127 or 0xFF (default), 0xA5 stores the default 0xFF; bit-rate code 0 to 4,
// 6 to 8 or 0xFF (default), 0x5A stores the default 0xFF. Any other value is
// refused with 0x0609 unless the field already holds it. The check byte is
// computed so that the four bytes add up to 0 modulo 256.
//
// Images are opaque: nothing in them is checked, verify succeeds unless a
// fault says otherwise, and the application word stays what the scenario
// set (programming does not change it). Starting the application is
// accepted also when the word says there is none.
//
// Program images: kept in memory (Image()) and, when an image folder is set,
// in the files <folder>/program1.bin and <folder>/program2.bin, truncated at
// each erase and appended with each piece, so they are current after every
// answer.
#ifndef VORA_SIM_SIMBOOTLOADER_H
#define VORA_SIM_SIMBOOTLOADER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

enum
{
    SIM_BOOT_PROGRAMS = 2,
    SIM_BOOT_HARDWARE_SERIAL_SIZE = 12,
    SIM_BOOT_CONFIG_SIZE = 4
};

// A node error the device answers with at one step, 0 when the step succeeds.
struct SimBootloaderFaults
{
    uint16_t unlock = 0;
    uint16_t stop = 0;
    uint16_t erase = 0;
    uint32_t piece = 0;      // the k-th piece after an erase (1 = the first); 0 none
    uint16_t pieceError = 0; // node error of that piece
    uint16_t verify = 0;
    uint16_t start = 0;
    bool neverStart = false; // the stop is accepted but the bootloader never runs
    bool notifyOverride = false;
    std::vector<uint8_t> notifyData; // data of the [0x1000,0] notification instead of the type
};

// What [0x1000,0] reads while the bootloader runs.
constexpr uint8_t kBootDeviceType[4] = {'b', 'o', 'o', 't'};

struct SimBootloaderConfig
{
    bool running = false;          // the device starts in its bootloader
    uint32_t version = 0x00010004; // bootloader version 1.4
    uint32_t vendorId = 0;
    uint32_t productCode = 0;
    uint32_t serialNumber = 0x00012345u;
    uint8_t hardwareSerial[SIM_BOOT_HARDWARE_SERIAL_SIZE] = {0x56, 0x52, 0x41, 0x00, 0x24, 0x11,
                                                             0x08, 0x15, 0x00, 0x00, 0x12, 0x34};
    uint32_t application = 0x00020105u; // manager firmware 1.5
    // Built from a named array: g++ 12 at -O2 takes the temporary of a braced
    // list here for uninitialised (-Wmaybe-uninitialized), failing release builds.
    std::vector<uint8_t> deviceType = std::vector<uint8_t>(kBootDeviceType, kBootDeviceType + 4);
    uint8_t nodeId = 1; // reported while the bootloader runs
    uint8_t storedConfig[SIM_BOOT_CONFIG_SIZE] = {0x5A, 0xFF, 0xFF, 0xA8}; // all default
    uint32_t stopDelayMs = 50;
    uint32_t maxImageSize = 4u * 1024u * 1024u; // flash room per program
    std::string imageFolder;                    // empty: images only in memory
    SimBootloaderFaults faults;
};

class SimBootloader
{
public:
    explicit SimBootloader(const SimBootloaderConfig& config);
    ~SimBootloader();
    SimBootloader(const SimBootloader&) = delete;
    SimBootloader& operator=(const SimBootloader&) = delete;

    // A scenario line's key and value whose key starts with "bootloader." or
    // "config."; false when the key is unknown or the value bad (the caller
    // reports the line). Read in SimBootloaderKeys.cpp. Keys (numbers decimal
    // or 0x-hex, bytes as hex pairs):
    //   bootloader.running = yes|no          bootloader.version = <major>.<minor>
    //   bootloader.vendor-id = <n>           bootloader.product-code = <n>
    //   bootloader.serial-number = <n>       bootloader.hardware-serial = <12 bytes>
    //   bootloader.application = none|<word>|<type> <major>.<minor>
    //   bootloader.device-type = <text>|<bytes> (what [0x1000,0] reads while it runs)
    //   bootloader.node-id = <n>             bootloader.stop-delay-ms = <ms>
    //   bootloader.max-image-size = <bytes>  bootloader.image-folder = <path>
    //   bootloader.fault.unlock|stop|erase|verify|start = <node error>
    //   bootloader.fault.piece = <k> <node error>
    //   bootloader.fault.never-start = yes|no
    //   bootloader.fault.notify = <bytes>     (the notification's data instead)
    //   config.record = <4 bytes>             (as given, check byte included)
    //   config.lss = enabled|disabled|<byte>  config.node-id = default|<n>
    //   config.bitrate = default|<kbit/s>     (these three recompute the check byte)
    static bool ApplyScenarioKey(SimBootloaderConfig* config, const char* key, const char* value);

    bool Running() const; // the bootloader runs (the application is stopped)

    // A write request has come, before it is served (or a fault takes it):
    // when it carries a piece of program data to the running bootloader, its
    // number since that program's last erase (1 for the first, refused and
    // unanswered pieces counted too), else 0.
    uint32_t CountPieceRequest(uint16_t index, uint8_t subIndex);

    // Local object-dictionary access in either mode. Returns false when the
    // entry is not the bootloader model's (then the application firmware
    // model handles it); true when handled, with *nodeError 0 or a refusal.
    // A read delivers at most maxLength bytes.
    bool Read(uint16_t index, uint8_t subIndex, uint8_t* data, uint8_t* length, uint8_t maxLength,
              uint16_t* nodeError);
    bool Write(uint16_t index, uint8_t subIndex, const uint8_t* data, uint8_t length,
               uint16_t* nodeError);

    // Time-driven events; notify() sends a 'D' notification of the device itself
    // (node = own node id).
    typedef void (*NotifyFn)(void* ctx, uint16_t index, uint8_t subIndex, const uint8_t* data,
                             uint8_t length);
    void Poll(uint64_t nowMs, NotifyFn notify, void* ctx);
    // When Poll has its next event to send (the bootloader's start after a
    // stop), UINT64_MAX when nothing is pending; valid after a Poll.
    uint64_t NextEventMs() const;

    // True once after the application was started from the bootloader: the
    // device restarts it with the stored configuration.
    bool TakeApplicationStart();

    const std::vector<uint8_t>& Image(int program) const; // program 1 or 2
    const uint8_t* StoredConfig() const;                  // 4 bytes
    // The stored configuration's fields when its check byte matches and the
    // field holds a usable value; otherwise the fallback the caller gives.
    uint8_t ConfiguredNodeId(uint8_t fallback) const;
    uint8_t ConfiguredBitrateCode(uint8_t fallback) const;
    bool ConfiguredLss(bool fallback) const;
    // The node ID answered while the bootloader runs; the device sets it to
    // the one its application ran with.
    void SetNodeId(uint8_t nodeId);
    const SimBootloaderConfig& Config() const;

    static uint8_t ConfigCheckByte(const uint8_t record[3]);
    static bool ConfigValid(const uint8_t record[SIM_BOOT_CONFIG_SIZE]);

private:
    typedef uint32_t (SimBootloader::*ReadHandler)(uint8_t subIndex, std::vector<uint8_t>* value);
    typedef uint32_t (SimBootloader::*WriteHandler)(uint8_t subIndex, const uint8_t* data,
                                                    uint8_t length);
    struct Entry
    {
        uint16_t index;
        bool inApplication; // also while the application runs
        int applicationSub; // the one sub-index it owns then, -1 for all
        ReadHandler read;   // null: write-only
        WriteHandler write; // null: read-only
    };
    static const Entry kEntries[];

    const Entry* Find(uint16_t index, uint8_t subIndex) const;

    uint32_t ReadDeviceType(uint8_t subIndex, std::vector<uint8_t>* value);
    uint32_t ReadIdentity(uint8_t subIndex, std::vector<uint8_t>* value);
    uint32_t ReadProgramControl(uint8_t subIndex, std::vector<uint8_t>* value);
    uint32_t ReadInformation(uint8_t subIndex, std::vector<uint8_t>* value);
    uint32_t ReadStoredConfig(uint8_t subIndex, std::vector<uint8_t>* value);
    uint32_t ReadApplication(uint8_t subIndex, std::vector<uint8_t>* value);
    uint32_t WriteProgramData(uint8_t subIndex, const uint8_t* data, uint8_t length);
    uint32_t WriteProgramControl(uint8_t subIndex, const uint8_t* data, uint8_t length);
    uint32_t WriteManagerControl(uint8_t subIndex, const uint8_t* data, uint8_t length);
    uint32_t WriteStoredConfig(uint8_t subIndex, const uint8_t* data, uint8_t length);

    uint32_t Unlock(const uint8_t* data, uint8_t length);
    uint32_t Stop();
    uint32_t Erase(int program);
    uint32_t StartApplication();
    void WriteImageFile(int program, const uint8_t* data, size_t length, bool truncate);

    SimBootloaderConfig config_;
    bool running_;
    bool unlocked_ = false;
    bool stopPending_ = false;
    bool stopTimed_ = false; // stopAtMs_ has been set from the clock
    uint64_t stopAtMs_ = 0;
    bool clockStarted_ = false;
    uint64_t nowMs_ = 0;
    bool applicationStarted_ = false;
    std::vector<uint8_t> images_[SIM_BOOT_PROGRAMS];
    bool erased_[SIM_BOOT_PROGRAMS] = {false, false};
    uint32_t pieces_[SIM_BOOT_PROGRAMS] = {0, 0};        // pieces since the last erase
    uint32_t pieceRequests_[SIM_BOOT_PROGRAMS] = {0, 0}; // whatever became of them
    FILE* files_[SIM_BOOT_PROGRAMS] = {nullptr, nullptr};
};

#endif
