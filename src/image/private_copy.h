// An image file as the tool reads it: copied once, when it is opened, into
// memory of this process's own. The check and the image library both read that
// copy, so what the library reads is exactly what was checked, however the
// file on disk is replaced or rewritten meanwhile.
#pragma once

#include "input.h"

#include <cstddef>
#include <cstdint>

struct private_copy {
    unsigned char* data; // the bytes, in memory mapped for the copy alone
    std::uint64_t size;
    std::uint64_t room; // bytes mapped
};

// Copies what the descriptor fd reads, from where it stands to its end. False
// when it cannot be read, holds more than MAX_IMAGE_FILE_BYTES, or memory for
// the copy runs out.
bool copy_file(int fd, private_copy* copy);

// The same for size bytes at data.
bool copy_bytes(const unsigned char* data, std::size_t size, private_copy* copy);

void release_copy(private_copy* copy);

// Gives the whole pages before offset back to the system: a reader that has
// passed them never reads them again, and the picture it makes needs the
// memory. They read as zeros afterwards.
void release_pages_before(private_copy* copy, std::uint64_t offset);
