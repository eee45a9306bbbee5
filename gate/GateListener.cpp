// SPDX-License-Identifier: Apache-2.0
#include "gate/GateListener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Opens the gateway's listening sockets and accepts connections from them. For the Unix road, the
// path is chosen by GateDefaultSocketPath or given by the caller; GateListenUnix then checks that
// it fits an address, probes and clears what lies there, binds, and sets mode and group. The TCP
// road parses its endpoint text and binds directly. A set-up that fails prints one error line and
// returns false or -1. The caller owns the descriptors and the path; nothing is remembered here
// between calls.
const int Backlog = 64;
// Only owner and group may connect, and the socket is never more open than
// that, not even between bind and chmod.
const mode_t SocketMode = 0660;
// bind creates the socket file with 0777 less the umask, and 0777 without 0117 is 0660. This must
// stay the complement of SocketMode.
const mode_t SocketUmask = 0117;
// A folder made under $XDG_RUNTIME_DIR is the user's own.
const mode_t UserFolderMode = 0700;
const char SocketSuffix[] = ".sock";

const char* FileName(const char* path)
{
    // Without a slash the whole text is the name; the result points into path and lives as long as
    // it does.
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool FolderWritable(const char* folder)
{
    struct stat info;
    // Making an entry in a folder needs both write and search permission, hence W_OK with X_OK.
    return stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && access(folder, W_OK | X_OK) == 0;
}

bool FillAddress(const char* path, sockaddr_un* address)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The length must leave room for the closing zero: on Linux sun_path has 108 bytes, so 107
    // characters fit. This test is what makes the strcpy below stay in bounds.
    if (strlen(path) >= sizeof address->sun_path)
    {
        return false;
    }
    strcpy(address->sun_path, path);
    return true;
}

// True when a gateway answers at path.
bool SocketLive(const sockaddr_un& address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
    {
        return false;
    }
    // A socket file outlives its process, so its presence proves nothing; connect succeeds when a
    // process still listens on it. A live gateway sees this probe as a connection that closes
    // without sending.
    const bool live =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return live;
}

// Clears the way for the socket: false, with an error line, when something
// at the path must stay.
bool ClearStaleSocket(const char* path, const sockaddr_un& address)
{
    struct stat info;
    // lstat judges the entry itself, so a symbolic link counts as no socket even when it points to
    // one. If nothing can be examined here, bind reports any remaining trouble.
    if (lstat(path, &info) != 0)
    {
        return true;
    }
    if (!S_ISSOCK(info.st_mode))
    {
        fprintf(stderr, "ERROR: Cannot serve on %s: it exists and is no socket\n", path);
        return false;
    }
    if (SocketLive(address))
    {
        fprintf(stderr, "ERROR: Cannot serve on %s: another gateway is serving there\n", path);
        return false;
    }
    unlink(path);
    return true;
}

} // namespace

bool GateDefaultSocketPath(const char* portName, char* path, size_t size)
{
    char folder[256];
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (FolderWritable(GATE_RUNTIME_FOLDER))
    {
        snprintf(folder, sizeof folder, "%s", GATE_RUNTIME_FOLDER);
    }
    else if (runtime != nullptr && runtime[0] == '/' && FolderWritable(runtime))
    {
        snprintf(folder, sizeof folder, "%s/%s", runtime, GATE_USER_FOLDER);
        // EEXIST is the usual case after the first run and is accepted.
        if (mkdir(folder, UserFolderMode) != 0 && errno != EEXIST)
        {
            fprintf(stderr, "ERROR: Cannot make %s: %s. Use --socket <path>\n", folder,
                    strerror(errno));
            return false;
        }
    }
    else
    {
        fprintf(stderr,
                "ERROR: No folder for the socket: neither %s nor $XDG_RUNTIME_DIR is writable. "
                "Use --socket <path>\n",
                GATE_RUNTIME_FOLDER);
        return false;
    }
    // For /dev/ttyACM0 and the service's folder this gives /run/vora-gate/ttyACM0.sock. snprintf
    // returns the full length without the closing zero, so a result equal to size already means a
    // cut path.
    const int written = snprintf(path, size, "%s/%s%s", folder, FileName(portName), SocketSuffix);
    if (written < 0 || static_cast<size_t>(written) >= size)
    {
        fprintf(stderr, "ERROR: The socket path in %s is too long. Use --socket <path>\n", folder);
        return false;
    }
    return true;
}

int GateListenUnix(const char* path, const char* portName)
{
    sockaddr_un address;
    if (!FillAddress(path, &address))
    {
        fprintf(stderr, "ERROR: Cannot serve on %s: the path is too long for a socket\n", path);
        return -1;
    }
    if (!ClearStaleSocket(path, address))
    {
        return -1;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
    {
        fprintf(stderr, "ERROR: Cannot make a socket: %s\n", strerror(errno));
        return -1;
    }
    // The umask belongs to the whole process, so it is put back straight after bind, whether that
    // worked or not.
    const mode_t previous = umask(SocketUmask);
    const int bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved at once, so that the message below names bind's error whatever runs in between; a
    // failure of listen is read from errno directly.
    const int bindError = errno;
    umask(previous);
    if (bound != 0 || listen(listener, Backlog) != 0)
    {
        fprintf(stderr, "ERROR: Cannot serve on %s: %s\n", path,
                strerror(bound != 0 ? bindError : errno));
        close(listener);
        return -1;
    }
    chmod(path, SocketMode);
    // The group of the port: who may use the port may use the gateway. When
    // the gateway may not give the socket that group, it keeps its own,
    // which opens it to no one more.
    struct stat port;
    // An owner of -1 leaves the owner unchanged. stat follows links, so a port named through a
    // link gives the group of the device behind it.
    if (stat(portName, &port) == 0 && chown(path, static_cast<uid_t>(-1), port.st_gid) != 0)
    {
        errno = 0;
    }
    return listener;
}

void GateRemoveSocket(const char* path)
{
    // Closing the listener does not remove the file. Call this only for a path on which
    // GateListenUnix succeeded, since unlink takes whatever name is there.
    unlink(path);
}

int GateListenTcp(const char* endpoint)
{
    const char defaultAddress[] = "127.0.0.1";
    const char* colon = strrchr(endpoint, ':');
    char host[64];
    const char* portText = endpoint;
    if (colon != nullptr)
    {
        const size_t hostLength = static_cast<size_t>(colon - endpoint);
        // A colon promises an address, so ":8000" is refused instead of falling back to the
        // default; up to 63 characters leave room for the closing zero.
        if (hostLength == 0 || hostLength >= sizeof host)
        {
            fprintf(stderr, "ERROR: --tcp: '%s' is no [<address>:]<port>\n", endpoint);
            return -1;
        }
        memcpy(host, endpoint, hostLength);
        host[hostLength] = '\0';
        portText = colon + 1;
    }
    else
    {
        snprintf(host, sizeof host, "%s", defaultAddress);
    }
    char* end = nullptr;
    const unsigned long port = strtoul(portText, &end, 10);
    const unsigned long highestPort = 65535;
    // strtoul alone would skip blanks and accept a sign, so the first character must be a digit,
    // which also refuses an empty text. "80x" fails because end stops at the x, and an overflowing
    // number comes back as the largest unsigned long, above 65535.
    if (portText[0] < '0' || portText[0] > '9' || *end != '\0' || port == 0 || port > highestPort)
    {
        fprintf(stderr, "ERROR: --tcp: '%s' is no port number (1 to 65535)\n", portText);
        return -1;
    }
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1)
    {
        fprintf(stderr, "ERROR: --tcp: '%s' is no IPv4 address\n", host);
        return -1;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
    {
        fprintf(stderr, "ERROR: Cannot make a socket: %s\n", strerror(errno));
        return -1;
    }
    const int yes = 1;
    // Lets a restarted gateway bind again while old connections on the port are still in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, Backlog) != 0)
    {
        fprintf(stderr, "ERROR: Cannot serve TCP on %s:%lu: %s\n", host, port, strerror(errno));
        close(listener);
        return -1;
    }
    return listener;
}

int GateAccept(int listener)
{
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for again.
    return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
