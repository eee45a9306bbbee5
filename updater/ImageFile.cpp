// SPDX-License-Identifier: Apache-2.0
#include "updater/ImageFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Opens without blocking (a FIFO without a writer would hold the run for
// ever) and tells whether the path is a plain file, the only kind whose size
// means something, or a folder. Null when it cannot be opened.
FILE* OpenImage(const char* path, bool* plainFile, bool* folder)
{
    *plainFile = false;
    *folder = false;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return nullptr;
    }
    struct stat status;
    const bool known = fstat(fd, &status) == 0;
    *plainFile = known && S_ISREG(status.st_mode);
    *folder = known && S_ISDIR(status.st_mode);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
    {
        close(fd);
    }
    return file;
}

bool TakeSize(FILE* file, unsigned long* size)
{
    if (fseek(file, 0, SEEK_END) != 0)
    {
        return false;
    }
    const long position = ftell(file);
    if (position < 0 || static_cast<unsigned long>(position) > ImageFileMaxSize)
    {
        return false;
    }
    *size = static_cast<unsigned long>(position);
    return true;
}

} // namespace

ImageLoadResult ImageFile_Load(const char* path, uint8_t** data, unsigned long* size)
{
    bool plainFile = false;
    bool folder = false;
    FILE* file = OpenImage(path, &plainFile, &folder);
    if (file == nullptr)
    {
        return IMAGE_OPEN_FAILED;
    }
    unsigned long length = 0;
    const bool sized = plainFile && TakeSize(file, &length);
    fclose(file);
    if (folder)
    {
        return IMAGE_IS_FOLDER;
    }
    if (!sized)
    {
        return IMAGE_NO_MEMORY;
    }

    // One byte more than asked, so that an empty image still has a buffer.
    uint8_t* memory = static_cast<uint8_t*>(malloc(length + 1));
    if (memory == nullptr)
    {
        return IMAGE_NO_MEMORY;
    }
    file = OpenImage(path, &plainFile, &folder);
    if (file == nullptr)
    {
        free(memory);
        return IMAGE_OPEN_FAILED;
    }
    const bool read = plainFile && fread(memory, 1, length, file) == length;
    fclose(file);
    if (!read)
    {
        free(memory);
        return IMAGE_READ_FAILED;
    }
    *data = memory;
    *size = length;
    return IMAGE_LOADED;
}
