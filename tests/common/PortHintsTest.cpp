// SPDX-License-Identifier: Apache-2.0
// The line under a failed open of the port: what to do about a refused
// access, and which ports exist when the name was wrong, looked up in a
// device folder of the test's own making.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/PortHints.h"
#include "tests/common/CommandLineRun.h"

namespace
{

std::string Hint(int error, const std::string& devFolder)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
    {
        return "";
    }
    PortHints::Write(stream, error, devFolder.c_str());
    fclose(stream);
    std::string hint(text, size);
    free(text);
    return hint;
}

TEST(PortHints, RefusedAccessPointsToTheDialoutGroup)
{
    EXPECT_EQ(Hint(EACCES, "/nonexistent"),
              "Hint: serial ports belong to the group dialout; join it with "
              "'sudo usermod -aG dialout \"$USER\"' and log in again "
              "(user guide: \"Permissions: the dialout group\")\n");
}

TEST(PortHints, AWrongNameListsTheUsbPortsWithTheirStableNames)
{
    ScratchFolder dev;
    const std::string f = dev.path.string();
    for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyUSB", "tty1"})
    {
        dev.Write(name, "");
    }
    std::filesystem::create_directories(dev.path / "serial" / "by-id");
    const std::string byId = f + "/serial/by-id/";
    // Two names of one adapter: the first in order is shown.
    ASSERT_EQ(symlink("../../ttyUSB1", (byId + "usb-FTDI_FT232R_A1-if00-port0").c_str()), 0);
    ASSERT_EQ(symlink("../../ttyUSB1", (byId + "usb-FTDI_FT232R_A1-if00").c_str()), 0);
    // A stable name shows its device even when the kernel name is unusual.
    dev.Write("ttyAMA0", "");
    ASSERT_EQ(symlink("../../ttyAMA0", (byId + "usb-Board_UART-if01").c_str()), 0);
    // A dangling link names no port.
    ASSERT_EQ(symlink("../../gone", (byId + "usb-Gone-if00").c_str()), 0);

    EXPECT_EQ(Hint(ENOENT, f), "Hint: serial ports attached: " + f + "/ttyACM0, " + f +
                                   "/ttyAMA0 (" + byId + "usb-Board_UART-if01), " + f +
                                   "/ttyUSB0, " + f + "/ttyUSB1 (" + byId +
                                   "usb-FTDI_FT232R_A1-if00)\n");
}

TEST(PortHints, NoPortAtAllSaysSoAndOtherFailuresHaveNoHint)
{
    ScratchFolder dev;
    dev.Write("ttyS0", "");
    const std::string f = dev.path.string();
    EXPECT_EQ(Hint(ENOENT, f),
              "Hint: no USB serial port is attached (none in " + f + "/serial/by-id)\n");
    EXPECT_EQ(Hint(ENOENT, f + "/missing"),
              "Hint: no USB serial port is attached (none in " + f + "/missing/serial/by-id)\n");
    EXPECT_EQ(Hint(EIO, f), "");
    EXPECT_EQ(Hint(ENXIO, f), "");
}

} // namespace
