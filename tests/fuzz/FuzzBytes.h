// SPDX-License-Identifier: Apache-2.0
// Reads a fuzz input front to back: numbers, byte strings, the rest. Past
// the end every read yields zeros, so a harness never needs a length check
// of its own and a short input is simply a short run.
#ifndef VORA_TESTS_FUZZ_FUZZBYTES_H
#define VORA_TESTS_FUZZ_FUZZBYTES_H

#include <stddef.h>
#include <stdint.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

class FuzzBytes
{
public:
    FuzzBytes(const uint8_t* data, size_t size) : p(data), left(size) {}

    bool Empty() const { return left == 0; }
    size_t Left() const { return left; }

    uint8_t U8()
    {
        if (left == 0)
            return 0;
        --left;
        return *p++;
    }

    uint16_t U16()
    {
        uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }

    uint32_t U32()
    {
        uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }

    // Up to count bytes (fewer at the end of the input).
    std::vector<uint8_t> Bytes(size_t count)
    {
        size_t n = count < left ? count : left;
        std::vector<uint8_t> bytes(p, p + n);
        p += n;
        left -= n;
        return bytes;
    }

    // Bytes up to the next `end` byte (consumed, not returned) or the end.
    std::vector<uint8_t> Until(uint8_t end)
    {
        std::vector<uint8_t> bytes;
        while (left > 0)
        {
            uint8_t b = U8();
            if (b == end)
                break;
            bytes.push_back(b);
        }
        return bytes;
    }

    std::vector<uint8_t> Rest() { return Bytes(left); }

private:
    const uint8_t* p;
    size_t left;
};

// Splits bytes at zero bytes into the texts of an argument vector (empty
// pieces included: an empty argument is a case of its own).
inline std::vector<std::string> SplitArguments(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> args;
    if (bytes.empty())
        return args;
    std::string current;
    for (uint8_t b : bytes)
    {
        if (b == 0)
        {
            args.push_back(current);
            current.clear();
        }
        else
        {
            current += static_cast<char>(b);
        }
    }
    args.push_back(current);
    return args;
}

// A writable argument vector ending with a null entry. Every text is its
// own allocation of exactly its length, so a write or read past one is seen
// by AddressSanitizer.
class ArgVector
{
public:
    explicit ArgVector(const std::vector<std::string>& texts)
    {
        for (const std::string& text : texts)
        {
            char* copy = static_cast<char*>(malloc(text.size() + 1));
            memcpy(copy, text.c_str(), text.size() + 1);
            argv.push_back(copy);
        }
        argv.push_back(nullptr);
    }
    ~ArgVector()
    {
        for (char* text : argv)
            free(text);
    }
    ArgVector(const ArgVector&) = delete;
    ArgVector& operator=(const ArgVector&) = delete;

    int Count() const { return static_cast<int>(argv.size() - 1); }
    char** Data() { return argv.data(); }

private:
    std::vector<char*> argv;
};

#endif
