/*
 * Reads numbers from a file in memory and skips over parts of it. The four readers differ only in
 * the width and byte order they pass to read_number.
 */
#include "bounded_reader.h"

using std::uint32_t;
using std::uint64_t;

image_source open_source(const unsigned char* data, uint64_t size) {
    return {data, size, 0};
}

// count bytes as one number, least significant first (little) or last (big).
static bool read_number(image_source* source, int count, bool little_endian, uint32_t* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
        const int byte = read_u8(source);
        // The bytes before the end stay consumed, and value holds part of a number.
        if (byte < 0) {
            return false;
        }
        // Bytes 0x34 0x12 give 0x1234 little endian, 0x3412 big.
        const uint32_t b = static_cast<uint32_t>(byte);
        *value = little_endian ? (*value | b << (8 * i)) : (*value << 8 | b);
    }
    return true;
}

bool read_le16(image_source* source, uint32_t* value) {
    return read_number(source, 2, true, value);
}

bool read_le32(image_source* source, uint32_t* value) {
    return read_number(source, 4, true, value);
}

bool read_be16(image_source* source, uint32_t* value) {
    return read_number(source, 2, false, value);
}

bool read_be32(image_source* source, uint32_t* value) {
    return read_number(source, 4, false, value);
}

bool skip_bytes(image_source* source, uint64_t count) {
    // pos + count could wrap, so count is compared with what is left; a refused skip moves
    // nothing.
    if (count > bytes_left(source)) {
        return false;
    }
    source->pos += count;
    return true;
}
