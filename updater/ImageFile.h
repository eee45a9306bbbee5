// SPDX-License-Identifier: Apache-2.0
// Loads an image file whole into memory, as opaque bytes in file order.
#ifndef VORA_UPDATER_IMAGEFILE_H
#define VORA_UPDATER_IMAGEFILE_H

#include <stdint.h>

enum ImageLoadResult
{
    IMAGE_LOADED = 0,
    IMAGE_OPEN_FAILED,
    // The path names a folder: a slip of the user, said as such.
    IMAGE_IS_FOLDER,
    // No memory for it, or no size to allocate: not a plain file (a directory,
    // a FIFO, a device), a size that cannot be taken, or more than
    // ImageFileMaxSize bytes.
    IMAGE_NO_MEMORY,
    // Fewer bytes than the size came, or the file changed into something else
    // between the two opens.
    IMAGE_READ_FAILED
};

// Far beyond the flash of the device, and still a size that every host can
// hold; anything larger is taken for a wrong file, not allocated.
const unsigned long ImageFileMaxSize = 256UL * 1024UL * 1024UL;

// On IMAGE_LOADED *data holds *size bytes (malloc'ed, never null, also for an
// empty file) that the caller frees; on every other result nothing is kept.
ImageLoadResult ImageFile_Load(const char* path, uint8_t** data, unsigned long* size);

#endif
