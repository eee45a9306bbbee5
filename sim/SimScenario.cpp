// SPDX-License-Identifier: Apache-2.0
#include "sim/SimScenario.h"

#include "sim/SimDevice.h"

#include <fstream>
#include <sstream>

// Feeds scenario text to the device one line at a time. The file and in-memory loaders both wrap
// their source in a stream and run ApplyLines, which calls this function for each line, so a
// command-line setting is treated like a line of a file. A line without words is accepted and
// changes nothing.
bool SimScenario_ApplyText(const std::string& line, SimDevice* device, std::string* error)
{
    SimWords words;
    if (!SimScenario_Split(line, &words, error))
    {
        return false;
    }
    if (words.empty())
    {
        return true;
    }
    return device->ApplyLine(words, error);
}

namespace
{

// Every line of the stream; an error names the scenario and the line.
bool ApplyLines(std::istream& in, const std::string& name, SimDevice* device, std::string* error)
{
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        // Counted before the line is applied, so numbering starts at 1 and includes blank lines.
        // Reading stops at the first error, and the lines before it stay applied.
        ++number;
        std::string why;
        if (!SimScenario_ApplyText(line, device, &why))
        {
            *error = name + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

} // namespace

bool SimScenario_LoadFile(const std::string& path, SimDevice* device, std::string* error)
{
    if (path.empty())
    {
        return true;
    }
    std::ifstream in(path);
    if (!in)
    {
        *error = path + ": cannot open the scenario file";
        return false;
    }
    return ApplyLines(in, path, device, error);
}

bool SimScenario_LoadText(const std::string& name, const std::string& text, SimDevice* device,
                          std::string* error)
{
    std::istringstream in(text);
    return ApplyLines(in, name, device, error);
}
