// SPDX-License-Identifier: Apache-2.0
// Programming images through the simulated bootloader: what arrives in the
// device's flash, the pieces on the wire, the progress dots, and what a
// refusal at each step leaves behind.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/updater_e2e/UpdaterSession.h"

namespace
{

using namespace updater_e2e;

// Data counts of the program-data writes after the last erase of program p.
std::vector<size_t> Pieces(const UpdaterSession& session, int program)
{
    const std::string sub = program == 1 ? "01" : "02";
    std::vector<size_t> pieces;
    for (const std::string& request : session.Requests())
    {
        if (request == "57 51 1F " + sub + " 03")
        {
            pieces.clear();
        }
        else if (request.compare(0, 12, "57 50 1F " + sub + " ") == 0)
        {
            pieces.push_back((request.size() - 11) / 3);
        }
    }
    return pieces;
}

TEST(UpdaterFlash, ImagesArriveByteForByteInPiecesOf31)
{
    const struct
    {
        size_t size;
        std::vector<size_t> pieces; // empty: not looked at
    } cases[] = {
        {0, {}},        {1, {1}},  {31, {31}}, {32, {31, 1}},        {61, {31, 30}},
        {62, {31, 31}}, {992, {}}, {993, {}},  {300 * 1024 + 7, {}},
    };
    UpdaterSession session;
    ASSERT_TRUE(session.Start(""));
    bool first = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        const std::string bytes = ImageBytes(c.size, static_cast<unsigned>(c.size));
        const std::string path = session.Image("image.bin", bytes);
        const e2e::RunResult run = session.Run({"-f", path});
        // Every update ends by starting the application, so each run enters
        // the bootloader anew.
        EXPECT_TRUE(e2e::Matches(run, {session.Framed("Firmware file to write: " + path + "\n" +
                                                      Entry() + Programmed(c.size)),
                                       "", 0}));
        EXPECT_TRUE(ReadFile(session.sim.ImageFile(1)) == bytes) << "image differs";
        if (!c.pieces.empty() || c.size == 0)
        {
            EXPECT_EQ(Pieces(session, 1), c.pieces);
        }
        if (first)
        {
            // Erase before the pieces; verify and start after them.
            const std::vector<std::string> control = session.RequestsTo("57 51 1F");
            EXPECT_EQ(control, (std::vector<std::string>{"57 51 1F 01 00", "57 51 1F 01 03",
                                                         "57 51 1F 01 80", "57 51 1F 01 01"}));
            first = false;
        }
    }
}

TEST(UpdaterFlash, DataImageGoesToProgramTwoAndTheFirmwareIsStarted)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start("bootloader.running = yes\n"));
    const std::string bytes = ImageBytes(100);
    const std::string path = session.Image("od.bin", bytes);
    const e2e::RunResult run = session.Run({"--flashdata", path});
    EXPECT_TRUE(e2e::Matches(
        run, {session.Framed("Data file to write: " + path + "\n" + Report() + Programmed(100)), "",
              0}));
    EXPECT_TRUE(ReadFile(session.sim.ImageFile(2)) == bytes);
    EXPECT_EQ(Pieces(session, 2), (std::vector<size_t>{31, 31, 31, 7}));
    EXPECT_EQ(session.RequestsTo("57 51 1F"),
              (std::vector<std::string>{"57 51 1F 02 03", "57 51 1F 02 80", "57 51 1F 01 01"}));
}

// Each refusal ends the command at once; the device stays in its bootloader,
// so the next command of the same run finds it running.
TEST(UpdaterFlash, ARefusedStepEndsTheCommandAndTheNextOneFindsTheBootloader)
{
    const struct
    {
        const char* fault;
        std::string out; // after "Erasing flash..."
        std::string err;
    } cases[] = {
        {"bootloader.fault.erase = 0x0800", "", "ERROR: Failed to erase flash: 0x00001000\n"},
        {"bootloader.fault.piece = 3 0x0800", "done.\nProgramming.\n",
         "ERROR: Failed to program at offset 0x0000003E: 0x00001000\n"},
        {"bootloader.fault.verify = 0x0800", "done.\nProgramming..done.\n",
         "ERROR: Verification failed: 0x00001000\n"},
        {"bootloader.fault.start = 0x0800", "done.\nProgramming..done.\n",
         "ERROR: Failed to start application: 0x00001000\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string(c.fault) + "\n"));
        const std::string path = session.Image("image.bin", ImageBytes(1000));
        const std::string command = "Firmware file to write: " + path + "\n";
        const e2e::RunResult run = session.Run({"-f", path, "-f", path});
        const std::string attempt = "Erasing flash..." + c.out;
        EXPECT_TRUE(e2e::Matches(
            run, {session.Framed(command + Entry() + attempt + command + Report() + attempt),
                  c.err + c.err, 1}));
        EXPECT_EQ(run.out.find("Update completed."), std::string::npos);
    }
}

TEST(UpdaterFlash, FilesThatCannotBeReadWholeNeverReachTheDevice)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start(""));
    const std::string missing = session.sim.TempDir() + "/missing.bin";
    const std::string folder = session.sim.TempDir() + "/folder";
    const std::string fifo = session.sim.TempDir() + "/fifo";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: far beyond any flash, taken for a wrong file.
    const std::string huge = session.sim.TempDir() + "/huge.bin";
    ASSERT_EQ(truncate(session.Image("huge.bin", "").c_str(), 257L * 1024 * 1024), 0);
    char here[PATH_MAX];
    char folderPath[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_NE(realpath(session.sim.TempDir().c_str(), folderPath), nullptr);
    const std::string inFolder = std::string(folderPath) + "/missing.bin";
    const struct
    {
        std::string path; // as typed, from the simulator's folder
        std::string shown;
        std::string err;
    } cases[] = {
        {missing, missing, "ERROR: Failed to open file " + missing + "\n"},
        // A relative name is shown as the absolute path it was taken for.
        {"missing.bin", inFolder, "ERROR: Failed to open file " + inFolder + "\n"},
        // A folder is a slip that is said as such.
        {folder, folder, "ERROR: " + folder + " is a folder, not an image file\n"},
        {fifo, fifo, "ERROR: Failed to allocate memory\n"},
        {huge, huge, "ERROR: Failed to allocate memory\n"},
    };
    ASSERT_EQ(chdir(session.sim.TempDir().c_str()), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const e2e::RunResult run = session.Run({"-f", c.path}, 20);
        EXPECT_TRUE(e2e::Matches(
            run, {session.Framed("Firmware file to write: " + c.shown + "\n"), c.err, 1}));
    }
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(session.Requests(), std::vector<std::string>());
}

} // namespace
