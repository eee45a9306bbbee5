// SPDX-License-Identifier: Apache-2.0
// Entry of the gateway: the command line, the port, the device's node ID,
// where to serve, then the one loop until a signal, the end of the sole
// client or the loss of the device.
#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "gate/GateCommandLine.h"
#include "gate/GateEngine.h"
#include "gate/GateListener.h"
#include "gate/GateServer.h"
#include "network/DeviceReads.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace
{
const char ProgramName[] = "VORAgate";
const int VersionMajor = 1;
const int VersionMinor = 0;
const int VersionBuild = 0;
const char Notice[] = "CANopen ASCII gateway for the VORA CANopen adapter on a serial port";
const size_t SocketPathRoom = 108;

void InstallSignals()
{
    SignalExit_Install();
    // A client that has gone shows in the failed write to it, and must not
    // end the service of the others.
    SignalExit_Divert(SIGPIPE, SIG_IGN);
}

// The aborts of a stop are only written to the port, and the link takes no
// request once a stop signal came: a read of the device type behind them,
// whose answer is awaited but not taken, shows that the device has taken
// them in before the port is given back.
void AwaitDelivery(SerialProtocol& link)
{
    const uint8_t ReadDeviceType[] = {PACKET_TYPE_READ_LOCAL, 0x00, 0x10, 0x00};
    const int DeliveryWaitMs = 500;
    _Packet request;
    request.payloadLength = sizeof ReadDeviceType;
    memcpy(request.payload, ReadDeviceType, sizeof ReadDeviceType);
    if (link.SendPacket(&request))
    {
        pollfd port = {link.GetDescriptor(), POLLIN, 0};
        poll(&port, 1, DeliveryWaitMs);
    }
}

bool SetNonBlocking(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

struct Places
{
    char socketPath[SocketPathRoom];
    bool socketMade;
};

// The listeners of the command line; false (said why) when one cannot be.
bool Listen(const GateCommandLine& line, GateServer& server, Places& places, FILE* lines)
{
    if (line.useStdio)
    {
        if (!SetNonBlocking(STDIN_FILENO) || !SetNonBlocking(STDOUT_FILENO))
        {
            fprintf(stderr, "ERROR: Cannot serve standard input and output\n");
            return false;
        }
        server.AddSoleClient(STDIN_FILENO, STDOUT_FILENO);
        return true;
    }
    if (line.socketPath != nullptr)
    {
        snprintf(places.socketPath, sizeof places.socketPath, "%s", line.socketPath);
        if (strlen(line.socketPath) >= sizeof places.socketPath)
        {
            fprintf(stderr, "ERROR: Cannot serve on %s: the path is too long for a socket\n",
                    line.socketPath);
            return false;
        }
    }
    else if (!GateDefaultSocketPath(line.portName, places.socketPath, sizeof places.socketPath))
    {
        return false;
    }
    const int unixListener = GateListenUnix(places.socketPath, line.portName);
    if (unixListener < 0)
    {
        return false;
    }
    places.socketMade = true;
    server.AddListener(unixListener);
    fprintf(lines, "%s\n", places.socketPath);
    if (line.tcpEndpoint != nullptr)
    {
        const int tcpListener = GateListenTcp(line.tcpEndpoint);
        if (tcpListener < 0)
        {
            return false;
        }
        server.AddListener(tcpListener);
        fprintf(lines, "TCP %s\n", line.tcpEndpoint);
    }
    return true;
}

int Serve(const GateCommandLine& line, SerialProtocol& link, FILE* lines)
{
    uint32_t deviceNode = 0;
    const DictionaryTarget device = {false, 0};
    const unsigned long result =
        ReadNumber(link, device, OD_DEVICE_INFO, DEVICE_INFO_NODE_ID, 1, deviceNode);
    if (result != SP_RESULT_OK)
    {
        fprintf(stderr, "ERROR: Reading the device's node ID [0x%4.4X,0x%2.2X] failed: 0x%8.8lX\n",
                OD_DEVICE_INFO, DEVICE_INFO_NODE_ID, result);
        link.ReportConnectionLoss();
        return 1;
    }
    GateEngine engine(link, static_cast<uint8_t>(deviceNode));
    GateServer server(link, engine, line.maxClients);
    Places places = {{0}, false};
    int status = 1;
    if (Listen(line, server, places, lines))
    {
        fflush(lines);
        const GateServer::End end = server.Run(SignalExit_Caught);
        status = end == GateServer::END_DEVICE_LOST || end == GateServer::END_FAILED ? 1 : 0;
        if (end == GateServer::END_DEVICE_LOST)
        {
            link.ReportConnectionLoss();
        }
        else if (engine.AbortsSent())
        {
            AwaitDelivery(link);
        }
    }
    if (places.socketMade)
    {
        GateRemoveSocket(places.socketPath);
    }
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    GateCommandLine line;
    const bool parsed = line.Parse(argc, argv);
    // With --stdio, standard output carries the answers: the program's own
    // lines go to standard error.
    FILE* lines = parsed && line.useStdio ? stderr : stdout;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!parsed)
    {
        return 1;
    }
    fprintf(lines, "%s version %d.%.2d.%d\n%s\n", ProgramName, VersionMajor, VersionMinor,
            VersionBuild, Notice);
    InstallSignals();
    SerialProtocol* link = new SerialProtocol();
    int status = 1;
    if (link->Connect(line.portName, line.BaudRate()))
    {
        fprintf(lines, "Connected to %s at %lu bps\n", line.portName, line.BaudRate());
        status = Serve(line, *link, lines);
        link->Disconnect();
        fprintf(lines, "Disconnected from %s\n", line.portName);
    }
    delete link;
    return status;
}
