// SPDX-License-Identifier: Apache-2.0
// Arbitrary argument vectors and command files, built from a fixed seed out
// of the pieces the grammars care about (option names, commas, numbers at
// the range limits, words, junk bytes). Whatever comes in, a parse ends with
// a consistent result: accepted with a usable port and only valid records, or
// refused with a message. The sanitizer build turns any overrun, leak or
// undefined step into a failure.
#include <gtest/gtest.h>

#include <random>

#include "tests/common/CommandLineRun.h"
#include "tool/CommandLine.h"

namespace
{

// Entries that already hold a value can get a second one from Argument, as in "--info=0=5".
const char* const OptionPieces[] = {
    "-p",
    "--port",
    "-u",
    "-b",
    "-c",
    "-h",
    "--reset",
    "-i",
    "-m",
    "--limited-monitor",
    "-s",
    "--set-configuration",
    "-w",
    "-r",
    "-n",
    "--node-write",
    "--node-read",
    "--net-info",
    "--node-info",
    "--rpdos",
    "--tpdos",
    "--rescan",
    "--keep-nodes-op",
    "--hb-producer-time",
    "--use-cache",
    "--pdo-inhibit-time",
    "-d",
    "--tx-can",
    "--info=0",
    "--reset=1",
    "--",
    "-",
    "-pu",
    "-up",
    "--nosuch",
    "-=",
    "--=x",
};

// "\xff" lies outside ASCII and is negative where char is signed, which matters to code that
// classifies characters.
const char* const ValuePieces[] = {
    "0",          "1",     "5",  "127", "128", "255",   "0x7FF",    "0x800",    "4294967295",
    "4294967296", "-1",    "0x", "all", "op",  "preop", "resetcom", "defaults", "enable",
    "disable",    "yes",   "no", "125", "100", "64",    "8",        "9",        "/dev/ttyS0",
    "/dev/",      "ttyS0", "",   "=",   "x",   "\xff",
};

// Values that some grammar accepts, so that many parses get through.
const char* const WellFormedValues[] = {
    "5",
    "127",
    "0x7F",
    "yes",
    "off",
    "1000",
    "5,op",
    "all,resetcom",
    "0x1018,1",
    "5,0x1018,1",
    "defaults",
    "5,125,enable",
    "0x123,0",
    "0x123,2,1,2",
    "0x2000,1,2,0x1234",
    "5,0x2000,1,4,0xFFFFFFFF",
};

// One engine feeds all draws, so an added or removed draw changes the inputs after it. A seed
// repeats its inputs with the same compiler and standard library; the mapping done by
// uniform_int_distribution may differ in others.
class RandomText
{
public:
    explicit RandomText(unsigned seed) : engine(seed) {}

    // Gives 0 to n - 1. n must be at least 1, as 0 - 1 would wrap to the largest unsigned number.
    unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(engine); }

    // Count is deduced from the table, so entries can be added without a change here.
    template <size_t Count> const char* Pick(const char* const (&pieces)[Count])
    {
        return pieces[Below(Count)];
    }

    // A value of fields joined by single or repeated commas.
    std::string Value()
    {
        if (Below(2) == 0)
        {
            return Pick(WellFormedValues);
        }
        std::string value;
        const unsigned fields = Below(8);
        for (unsigned i = 0; i < fields; ++i)
        {
            // Up to two commas precede a piece. None lets it run into the one before ("5" and
            // "127" become "5127"), and two leave an empty field.
            value += std::string(Below(3), ',') + Pick(ValuePieces);
        }
        return value;
    }

    std::string Argument()
    {
        switch (Below(4))
        {
            case 0: return Value();
            case 1: return std::string(Pick(OptionPieces)) + "=" + Value();
            // Half of the draws give a bare option, which may then take the following argument as
            // its value.
            default: return Pick(OptionPieces);
        }
    }

    std::string Bytes(unsigned count)
    {
        std::string bytes;
        for (unsigned i = 0; i < count; ++i)
        {
            // Appending single characters keeps zero bytes, which a C string would end at.
            bytes += static_cast<char>(Below(256));
        }
        return bytes;
    }

private:
    std::mt19937 engine;
};

void ExpectConsistent(const CommandLine& line, const ParseOutcome& outcome)
{
    if (outcome.result)
    {
        // ASSERT leaves the function before a std::string is built from a null pointer.
        ASSERT_NE(line.portName, nullptr);
        EXPECT_EQ(std::string(line.portName).compare(0, 5, "/dev/"), 0);
        EXPECT_EQ(outcome.err.find("ERROR:"), std::string::npos) << outcome.err;
    }
    else
    {
        // Either stream will do, since help and "Nothing to do" go to standard output.
        EXPECT_FALSE(outcome.out.empty() && outcome.err.empty());
    }
    // Refused parses are walked too, because records added before the error stay in the list.
    for (const _command* r = line.commandListHead; r != nullptr; r = r->next)
    {
        // Relies on CMD_RESET and CMD_TX_CAN being the ends of the valid range; a command placed
        // outside them needs new bounds here.
        EXPECT_GE(r->command, CMD_RESET);
        EXPECT_LE(r->command, CMD_TX_CAN);
        if (r->next == nullptr)
        {
            EXPECT_EQ(r, line.commandListTail);
        }
    }
}

TEST(RandomInput, ArgumentVectors)
{
    RandomText random(20261218);
    for (unsigned run = 0; run < 3000; ++run)
    {
        std::vector<std::string> args;
        // Half of the runs start with a usable port, so that more of them get past the port check.
        if (random.Below(2) == 0)
        {
            args = {"-p", "/dev/ttyS0"};
        }
        const unsigned count = random.Below(9);
        for (unsigned i = 0; i < count; ++i)
        {
            args.push_back(random.Argument());
        }
        SCOPED_TRACE(testing::PrintToString(args));
        CommandLine line;
        ParseRunner<CommandLine> runner("VORA");
        ExpectConsistent(line, runner.Run(line, args));
    }
}

TEST(RandomInput, CommandFiles)
{
    ScratchFolder folder;
    RandomText random(4242);
    for (unsigned run = 0; run < 300; ++run)
    {
        std::string content;
        const unsigned lines = random.Below(12);
        for (unsigned i = 0; i < lines; ++i)
        {
            // Three in five lines hold two arguments; the others are up to 599 random bytes or up
            // to 299 spaces.
            switch (random.Below(5))
            {
                case 0: content += random.Bytes(random.Below(600)); break;
                case 1: content += std::string(random.Below(300), ' '); break;
                default: content += random.Argument() + " " + random.Argument(); break;
            }
            content += random.Below(4) == 0 ? "\r\n" : "\n";
        }
        const std::string file = folder.Write("commands", content);
        SCOPED_TRACE(testing::PrintToString(content));
        CommandLine line;
        ParseRunner<CommandLine> runner("VORA");
        // The port is given up front, so an otherwise valid file can be accepted.
        ExpectConsistent(line, runner.Run(line, {"-p", "/dev/x", "-c", file}));
    }
}

} // namespace
