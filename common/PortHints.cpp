// SPDX-License-Identifier: Apache-2.0
#include "common/PortHints.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace
{

const char DevFolder[] = "/dev";
const char ByIdFolder[] = "/serial/by-id";

// Kernel names of USB serial adapters; the built-in ttyS lines exist on
// every PC whether anything is attached or not, so they tell nothing.
const char* const UsbPortPrefixes[] = {"ttyACM", "ttyUSB"};

// Enough for the ports a desk holds; more are left out of the hint.
const unsigned MaxListed = 16;

struct Port
{
    char device[PATH_MAX];
    char byId[PATH_MAX]; // empty when the port has no stable name
};

struct PortList
{
    Port ports[MaxListed];
    unsigned count;
};

bool HasUsbPortName(const char* name)
{
    for (const char* prefix : UsbPortPrefixes)
    {
        if (strncmp(name, prefix, strlen(prefix)) == 0 && name[strlen(prefix)] != '\0')
        {
            return true;
        }
    }
    return false;
}

Port* FindDevice(PortList& list, const char* device)
{
    for (unsigned i = 0; i < list.count; ++i)
    {
        if (strcmp(list.ports[i].device, device) == 0)
        {
            return &list.ports[i];
        }
    }
    return nullptr;
}

Port* AddDevice(PortList& list, const char* device)
{
    Port* port = FindDevice(list, device);
    if (port != nullptr || list.count == MaxListed)
    {
        return port;
    }
    port = &list.ports[list.count++];
    snprintf(port->device, sizeof port->device, "%s", device);
    port->byId[0] = '\0';
    return port;
}

// The links of by-id name their devices; each device once, with the name
// that points to it.
void AddStableNames(PortList& list, const char* devFolder)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s%s", devFolder, ByIdFolder);
    DIR* dir = opendir(folder);
    if (dir == nullptr)
    {
        return;
    }
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        char link[PATH_MAX];
        char device[PATH_MAX];
        if (snprintf(link, sizeof link, "%s/%s", folder, entry->d_name) >=
                static_cast<int>(sizeof link) ||
            realpath(link, device) == nullptr)
        {
            continue;
        }
        Port* port = AddDevice(list, device);
        // Of two names for one device the first in order is shown.
        if (port != nullptr && (port->byId[0] == '\0' || strcmp(link, port->byId) < 0))
        {
            snprintf(port->byId, sizeof port->byId, "%s", link);
        }
    }
    closedir(dir);
}

void AddUsbPorts(PortList& list, const char* devFolder)
{
    DIR* dir = opendir(devFolder);
    if (dir == nullptr)
    {
        return;
    }
    while (const dirent* entry = readdir(dir))
    {
        char device[PATH_MAX];
        if (HasUsbPortName(entry->d_name) &&
            snprintf(device, sizeof device, "%s/%s", devFolder, entry->d_name) <
                static_cast<int>(sizeof device))
        {
            AddDevice(list, device);
        }
    }
    closedir(dir);
}

int ByDevice(const void* a, const void* b)
{
    return strcmp(static_cast<const Port*>(a)->device, static_cast<const Port*>(b)->device);
}

void WriteExistingPorts(FILE* stream, const char* devFolder)
{
    // Static: two path buffers per port are too large for a small stack.
    static PortList list;
    list.count = 0;
    AddStableNames(list, devFolder);
    AddUsbPorts(list, devFolder);
    if (list.count == 0)
    {
        fprintf(stream, "Hint: no USB serial port is attached (none in %s%s)\n", devFolder,
                ByIdFolder);
        return;
    }
    qsort(list.ports, list.count, sizeof list.ports[0], ByDevice);
    fprintf(stream, "Hint: serial ports attached:");
    for (unsigned i = 0; i < list.count; ++i)
    {
        const Port& port = list.ports[i];
        fprintf(stream, i == 0 ? " %s" : ", %s", port.device);
        if (port.byId[0] != '\0')
        {
            fprintf(stream, " (%s)", port.byId);
        }
    }
    fprintf(stream, "\n");
}

} // namespace

void PortHints::AfterOpenFailure(int error)
{
    Write(stderr, error, DevFolder);
}

void PortHints::Write(FILE* stream, int error, const char* devFolder)
{
    if (error == EACCES)
    {
        fprintf(stream, "Hint: serial ports belong to the group dialout; join it with "
                        "'sudo usermod -aG dialout \"$USER\"' and log in again "
                        "(user guide: \"Permissions: the dialout group\")\n");
    }
    else if (error == ENOENT)
    {
        WriteExistingPorts(stream, devFolder);
    }
}
