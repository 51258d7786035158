// Reading an image file under check: the file's bytes in memory, read from its
// start, every read bounded by its size, so a value read is always a byte of
// the file, never filler.
#pragma once

#include "image.h"

#include <cstdint>

struct image_source {
    const unsigned char* data;
    std::uint64_t size; // bytes in the file
    std::uint64_t pos;  // where the next byte is read, from the start of the file
};

// A reader at the start of the size bytes at data.
image_source open_source(const unsigned char* data, std::uint64_t size);

inline std::uint64_t bytes_left(const image_source* source) {
    return source->size - source->pos;
}

// The next byte, or -1 at the end of the file. Checks walk whole files a byte
// at a time, so these two are inline.
inline int read_u8(image_source* source) {
    return source->pos < source->size ? source->data[source->pos++] : -1;
}

// Each false at the end of the file.
inline bool read_byte(image_source* source, std::uint32_t* value) {
    const int byte = read_u8(source);
    *value = static_cast<std::uint32_t>(byte);
    return byte >= 0;
}
bool read_le16(image_source* source, std::uint32_t* value);
bool read_le32(image_source* source, std::uint32_t* value);
bool read_be16(image_source* source, std::uint32_t* value);
bool read_be32(image_source* source, std::uint32_t* value);
bool skip_bytes(image_source* source, std::uint64_t count);
