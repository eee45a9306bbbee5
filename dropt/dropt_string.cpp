// SPDX-License-Identifier: Apache-2.0
// String helpers of the option parser and the growable text buffer that the
// help text is assembled in.
#include "dropt/dropt.h"

#include <assert.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Size of a fresh (or cleared) stream buffer, terminator included.
const size_t kStreamInitialSize = 256;

// The count includes the place of the terminator: a fresh stream reports 256 but takes 255
// characters of text.
size_t ss_available(const dropt_stringstream* ss)
{
    return ss->maxSize - ss->used;
}

// Resizes the buffer to n characters but never below the text it holds. When
// the allocation fails buffer and size stay as they were. Returns the size.
size_t ss_resize(dropt_stringstream* ss, size_t n)
{
    assert(ss != NULL);
    // Only a shrinking request needs the floor, which leaves one byte for the terminator: with 10
    // characters held, a request for 0 becomes 11.
    if (n < ss->maxSize && n < ss->used + 1)
    {
        n = ss->used + 1;
    }
    if (n == ss->maxSize)
    {
        return ss->maxSize;
    }
    // The result goes into a local first, because a failed realloc leaves the old block alive and
    // ss->string must go on pointing to it.
    char* p = static_cast<char*>(dropt_safe_realloc(ss->string, n, sizeof(char)));
    if (p != NULL)
    {
        ss->string = p;
        ss->maxSize = n;
    }
    return ss->maxSize;
}

} // namespace

extern "C"
{

    // Resizes an array with its byte count checked for overflow. NULL has two meanings: after a
    // count of 0, p has been freed; after an overflow or a failed allocation, p is still valid and
    // still belongs to the caller.
    void* dropt_safe_realloc(void* p, size_t numElements, size_t elementSize)
    {
        assert(elementSize != 0);
        if (numElements == 0)
        {
            free(p);
            return NULL;
        }
        size_t bytes = numElements * elementSize;
        // Unsigned products wrap, so the product is divided back. With a 32-bit size_t, 0x40000001
        // elements of 4 bytes wrap to 4 bytes, and 4 / 4 is not the count asked for. Testing
        // elementSize first avoids a division by zero where assert is compiled out.
        if (elementSize == 0 || bytes / elementSize != numElements)
        {
            return NULL;
        }
        return realloc(p, bytes);
    }

    // realloc acts as malloc on a NULL pointer, so both share the overflow check. The memory is
    // not initialised.
    void* dropt_safe_malloc(size_t numElements, size_t elementSize)
    {
        return dropt_safe_realloc(NULL, numElements, elementSize);
    }

    char* dropt_strndup(const char* s, size_t n)
    {
        assert(s != NULL);
        size_t len = 0;
        // The limit is tested before the character, so s needs no terminator if it has at least n
        // characters.
        while (len < n && s[len] != '\0')
        {
            len++;
        }
        // Here len + 1 would wrap to 0.
        if (len == SIZE_MAX)
        {
            return NULL;
        }
        char* copy = static_cast<char*>(dropt_safe_malloc(len + 1, sizeof(char)));
        if (copy != NULL)
        {
            memcpy(copy, s, len);
            copy[len] = '\0';
        }
        return copy;
    }

    char* dropt_strdup(const char* s)
    {
        return dropt_strndup(s, SIZE_MAX);
    }

    // Compares up to n characters without regard to case and returns -1, 0 or 1: "abc" and "ABD"
    // are equal for n = 2 and give -1 for n = 3.
    int dropt_strnicmp(const char* s, const char* t, size_t n)
    {
        assert(s != NULL);
        assert(t != NULL);
        if (s == t)
        {
            return 0;
        }
        for (size_t i = 0; i < n; i++)
        {
            // tolower is defined for EOF and the values of unsigned char only; a plain char can be
            // negative.
            unsigned char a = static_cast<unsigned char>(s[i]);
            unsigned char b = static_cast<unsigned char>(t[i]);
            // If just one string ends here, its 0 differs from the other byte and the loop returns
            // below, so neither string is read past its terminator.
            if (a == '\0' && b == '\0')
            {
                return 0;
            }
            if (a != b)
            {
                int la = tolower(a);
                int lb = tolower(b);
                if (la != lb)
                {
                    return la < lb ? -1 : 1;
                }
            }
        }
        return 0;
    }

    int dropt_stricmp(const char* s, const char* t)
    {
        return dropt_strnicmp(s, t, SIZE_MAX);
    }

    int dropt_vsnprintf(char* s, size_t n, const char* format, va_list args)
    {
        assert(format != NULL);
        return vsnprintf(s, n, format, args);
    }

    int dropt_snprintf(char* s, size_t n, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        int len = dropt_vsnprintf(s, n, format, args);
        va_end(args);
        return len;
    }

    char* dropt_vasprintf(const char* format, va_list args)
    {
        va_list measure;
        // A va_list can be walked only once, so the measuring pass uses a copy and args stays
        // fresh for the real one.
        va_copy(measure, args);
        int len = dropt_vsnprintf(NULL, 0, format, measure);
        va_end(measure);
        if (len < 0)
        {
            return NULL;
        }
        size_t size = static_cast<size_t>(len) + 1;
        char* s = static_cast<char*>(dropt_safe_malloc(size, sizeof(char)));
        if (s == NULL)
        {
            return NULL;
        }
        dropt_vsnprintf(s, size, format, args);
        return s;
    }

    char* dropt_asprintf(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        char* s = dropt_vasprintf(format, args);
        va_end(args);
        return s;
    }

    dropt_stringstream* dropt_ssopen(void)
    {
        dropt_stringstream* ss =
            static_cast<dropt_stringstream*>(dropt_safe_malloc(1, sizeof(dropt_stringstream)));
        if (ss == NULL)
        {
            return NULL;
        }
        ss->string = static_cast<char*>(dropt_safe_malloc(kStreamInitialSize, sizeof(char)));
        if (ss->string == NULL)
        {
            free(ss);
            return NULL;
        }
        ss->string[0] = '\0';
        ss->maxSize = kStreamInitialSize;
        ss->used = 0;
        return ss;
    }

    void dropt_ssclose(dropt_stringstream* ss)
    {
        if (ss != NULL)
        {
            free(ss->string);
            free(ss);
        }
    }

    size_t dropt_ssclear(dropt_stringstream* ss)
    {
        assert(ss != NULL);
        ss->string[0] = '\0';
        // This must come before the resize, or the length of the old text would set the floor and
        // keep the buffer large.
        ss->used = 0;
        return ss_resize(ss, kStreamInitialSize);
    }

    // Trims the buffer to its text and hands it to the caller, who has to free it; ss itself is
    // gone afterwards.
    char* dropt_ssfinalize(dropt_stringstream* ss)
    {
        assert(ss != NULL);
        ss_resize(ss, 0);
        char* s = ss->string;
        // Detached so that dropt_ssclose frees the struct but not the text.
        ss->string = NULL;
        dropt_ssclose(ss);
        return s;
    }

    // The stream keeps ownership, and a later append or clear may move the buffer, so the pointer
    // should not be kept across them.
    const char* dropt_ssgetstring(const dropt_stringstream* ss)
    {
        assert(ss != NULL);
        return ss->string;
    }

    int dropt_vssprintf(dropt_stringstream* ss, const char* format, va_list args)
    {
        assert(ss != NULL);
        va_list measure;
        va_copy(measure, args);
        int n = dropt_vsnprintf(NULL, 0, format, measure);
        va_end(measure);
        if (n <= 0)
        {
            return n;
        }
        size_t needed = static_cast<size_t>(n);
        // Equality is too small as well, because of the terminator: a fresh stream takes 255
        // characters as it is, while 256 make it grow.
        if (ss_available(ss) <= needed)
        {
            size_t grown = ss->maxSize + needed;
            size_t doubled = ss->maxSize * 2;
            // Doubling keeps many short appends from reallocating each time; the sum covers one
            // long piece. 300 characters in a fresh stream give 556, which beats 512.
            ss_resize(ss, grown > doubled ? grown : doubled);
        }
        // Measured again, since the resize may have failed; the formatter then cuts the text and
        // the test below reports it.
        size_t available = ss_available(ss);
        int written = dropt_vsnprintf(ss->string + ss->used, available, format, args);
        if (written < 0 || static_cast<size_t>(written) >= available)
        {
            // The formatter wrote a cut-off piece over the old terminator.
            ss->string[ss->used] = '\0';
            return -1;
        }
        ss->used += static_cast<size_t>(written);
        return written;
    }

    int dropt_ssprintf(dropt_stringstream* ss, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        int n = dropt_vssprintf(ss, format, args);
        va_end(args);
        return n;
    }

} // extern "C"
