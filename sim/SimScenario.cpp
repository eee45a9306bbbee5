// SPDX-License-Identifier: Apache-2.0
#include "sim/SimScenario.h"

#include "sim/SimDevice.h"

#include <fstream>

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
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        std::string why;
        if (!SimScenario_ApplyText(line, device, &why))
        {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}
