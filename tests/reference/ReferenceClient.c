// SPDX-License-Identifier: Apache-2.0
// The fastest a host can be on this link: a bare client in C that sends
// frames prepared beforehand and takes each 10-byte answer with reads that
// the terminal driver returns only once the whole answer is in (VMIN 10).
// No framing state machine, no dispatch, no output per exchange. The
// benchmarks set the programs beside it, on the same simulator in the same
// run.
//
//   reference_client flash PORT IMAGE   erase, then every 31-byte piece of
//                                       IMAGE to program 1; prints the
//                                       seconds of the pieces and "ok" or
//                                       "refused"
//   reference_client reads PORT COUNT   COUNT reads of [0x1000,0] (14-byte
//                                       answers); prints the seconds per
//                                       exchange
//
// Figures only: the exit status is 1 when the port or the image cannot be
// used or the device does not answer in time.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum
{
    kPiece = 31,
    kFrameOverhead = 4,           // start, length, CRC low, CRC high
    kMaxFrame = 40,               // a payload of up to 36 bytes
    kWriteAnswer = 10,            // 'W', index, sub-index, node error, framed
    kReadAnswer = 14,             // 'R', 3 bytes, node error, 4 data bytes, framed
    kAnswerTimeoutTenths = 20,    // an answer that has not begun within 2 s is lost
    kProgramDataIndex = 0x1F50,   // program data, sub-index 1 the firmware
    kProgramControlIndex = 0x1F51 // program control; 3 erases
};

static const uint8_t kStartByte = 0x11;
static const uint8_t kEraseCommand = 3;

// The link's CRC: polynomial 0x1021, start value 0, no reflection, over the
// length byte and the payload.
static uint16_t Crc16(const uint8_t* data, size_t length)
{
    uint16_t value = 0;
    for (size_t i = 0; i < length; ++i)
    {
        value = (uint16_t)(value ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            value = (uint16_t)((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
    }
    return value;
}

// Frames a payload into out; returns the frame's length.
static size_t Frame(const uint8_t* payload, size_t length, uint8_t* out)
{
    out[0] = kStartByte;
    out[1] = (uint8_t)length;
    memcpy(out + 2, payload, length);
    uint16_t crc = Crc16(out + 1, length + 1);
    out[2 + length] = (uint8_t)(crc & 0xFF);
    out[3 + length] = (uint8_t)(crc >> 8);
    return length + kFrameOverhead;
}

static size_t LocalWrite(uint16_t index, uint8_t sub, const uint8_t* data, size_t count,
                         uint8_t* out)
{
    uint8_t payload[kMaxFrame];
    payload[0] = 'W';
    payload[1] = (uint8_t)(index & 0xFF);
    payload[2] = (uint8_t)(index >> 8);
    payload[3] = sub;
    memcpy(payload + 4, data, count);
    return Frame(payload, count + 4, out);
}

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// Raw 8-bit mode; a read returns once `answer` bytes are in, or after 2 s
// without a byte.
static int OpenPort(const char* path, int answer)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
    {
        perror(path);
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
    {
        perror("tcgetattr");
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = (cc_t)answer;
    tio.c_cc[VTIME] = kAnswerTimeoutTenths;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
    {
        perror("tcsetattr");
        close(fd);
        return -1;
    }
    return fd;
}

// One write of the frame, then reads until the answer is whole. False when
// the write fails or the device stops.
static int Exchange(int fd, const uint8_t* frame, size_t length, uint8_t* answer, size_t size)
{
    if (write(fd, frame, length) != (ssize_t)length)
        return 0;
    size_t got = 0;
    while (got < size)
    {
        ssize_t n = read(fd, answer + got, size - got);
        if (n <= 0)
            return 0;
        got += (size_t)n;
    }
    return 1;
}

// 'W' with a node error of 0.
static int WriteAccepted(const uint8_t* answer)
{
    return answer[2] == 'W' && answer[6] == 0 && answer[7] == 0;
}

static int Flash(const char* port, const char* path)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL)
    {
        perror(path);
        return 1;
    }
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    uint8_t* image = malloc(size > 0 ? (size_t)size : 1);
    if (image == NULL || size < 0 || fread(image, 1, (size_t)size, file) != (size_t)size)
    {
        fprintf(stderr, "cannot read %s\n", path);
        fclose(file);
        free(image);
        return 1;
    }
    fclose(file);

    size_t pieces = ((size_t)size + kPiece - 1) / kPiece;
    uint8_t* frames = malloc(pieces * kMaxFrame + 1);
    size_t* lengths = malloc(pieces * sizeof *lengths + 1);
    if (frames == NULL || lengths == NULL)
    {
        fprintf(stderr, "out of memory\n");
        free(image);
        free(frames);
        free(lengths);
        return 1;
    }
    for (size_t i = 0; i < pieces; ++i)
    {
        size_t offset = i * kPiece;
        size_t count = (size_t)size - offset < kPiece ? (size_t)size - offset : kPiece;
        lengths[i] =
            LocalWrite(kProgramDataIndex, 1, image + offset, count, frames + i * kMaxFrame);
    }

    int status = 1;
    int fd = OpenPort(port, kWriteAnswer);
    if (fd >= 0)
    {
        uint8_t erase[kMaxFrame];
        uint8_t answer[kWriteAnswer];
        size_t eraseLength = LocalWrite(kProgramControlIndex, 1, &kEraseCommand, 1, erase);
        if (Exchange(fd, erase, eraseLength, answer, sizeof answer))
        {
            int accepted = 1;
            size_t i = 0;
            double start = Now();
            for (; i < pieces; ++i)
            {
                if (!Exchange(fd, frames + i * kMaxFrame, lengths[i], answer, sizeof answer))
                    break;
                accepted = accepted && WriteAccepted(answer);
            }
            double seconds = Now() - start;
            if (i == pieces)
            {
                printf("%.6f %s\n", seconds, accepted ? "ok" : "refused");
                status = 0;
            }
        }
        close(fd);
    }
    if (status != 0)
        fprintf(stderr, "the device did not answer\n");
    free(image);
    free(frames);
    free(lengths);
    return status;
}

static int Reads(const char* port, long count)
{
    static const uint8_t request[] = {'R', 0x00, 0x10, 0x00};
    uint8_t frame[kMaxFrame];
    uint8_t answer[kReadAnswer];
    size_t length = Frame(request, sizeof request, frame);
    int fd = OpenPort(port, kReadAnswer);
    if (fd < 0)
        return 1;
    double start = Now();
    long done = 0;
    while (done < count && Exchange(fd, frame, length, answer, sizeof answer))
        ++done;
    double seconds = Now() - start;
    close(fd);
    if (done < count || count <= 0)
    {
        fprintf(stderr, "the device did not answer\n");
        return 1;
    }
    printf("%.9f\n", seconds / (double)count);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "flash") == 0)
        return Flash(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "reads") == 0)
        return Reads(argv[2], strtol(argv[3], NULL, 10));
    fprintf(stderr, "usage: reference_client flash PORT IMAGE | reads PORT COUNT\n");
    return 1;
}
