// An image file as the decoders read it: its bytes once, in order, from the
// start. A file is read through a buffer of INPUT_BUFFER_SIZE bytes, bytes in
// memory straight from where they are (the fuzz targets hand over a heap
// buffer of exactly the input's size); every read is bounded by what the file
// holds, so a value read is always a byte of the file, never filler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest image file read. No picture the tool accepts needs more (at
// most 2^25 pixels of 8 bytes, twice over in the worst run-length coding),
// but a plain PPM of the largest size in 5-digit samples, which takes 18
// bytes a pixel.
constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = std::uint64_t{512} << 20;
constexpr std::size_t INPUT_BUFFER_SIZE = 65536;

struct image_input {
    const unsigned char* next; // the next byte at hand
    const unsigned char* end;  // the end of the bytes at hand
    std::uint64_t end_offset;  // where end stands in the file
    std::uint64_t size;        // the file's size; UINT64_MAX for a pipe
    int fd;                    // the file; -1 for bytes in memory
    bool failed;               // a read failed, or the file is past MAX_IMAGE_FILE_BYTES
    unsigned char* buffer;     // INPUT_BUFFER_SIZE bytes, for a file
};

// Opens path for reading. False when it cannot be opened, or is a regular
// file of more than MAX_IMAGE_FILE_BYTES; a folder opens, and fails on the
// first read.
bool open_input_file(const char* path, image_input* in);

// The size bytes at data, read in place.
image_input input_from_memory(const unsigned char* data, std::size_t size);

void close_input(image_input* in);

// Makes more bytes at hand once those at hand are used up. False at the end
// of the file, and when a read fails (which also sets failed).
bool fill_input(image_input* in);

// The next byte, or -1 at the end of the file. Decoders walk whole files a
// byte at a time, so this is inline.
inline int read_u8(image_input* in) {
    if (in->next == in->end && !fill_input(in)) {
        return -1;
    }
    return *in->next++;
}

// Where the next byte stands, from the start of the file.
inline std::uint64_t input_position(const image_input* in) {
    return in->end_offset - static_cast<std::uint64_t>(in->end - in->next);
}

// Each false at the end of the file; values read least significant byte
// first (le) or last (be).
bool read_byte(image_input* in, std::uint32_t* value);
bool read_le16(image_input* in, std::uint32_t* value);
bool read_le32(image_input* in, std::uint32_t* value);
bool read_be16(image_input* in, std::uint32_t* value);
bool read_be32(image_input* in, std::uint32_t* value);

// count bytes into out; false when the file ends first.
bool read_bytes(image_input* in, void* out, std::size_t count);

// Up to count bytes into out, as many as the file still holds: for the
// libraries' read callbacks.
std::size_t read_up_to(image_input* in, void* out, std::size_t count);

// Passes over count bytes; false when the file ends first.
bool skip_bytes(image_input* in, std::uint64_t count);

// Random access, for the formats whose library reads a file out of order
// (an index at its end, pointers back into it). A regular file and bytes in
// memory can be read anywhere; a pipe only as it comes.
bool input_is_seekable(const image_input* in);

// Up to count bytes from offset on into out, as many as the file holds
// there; leaves the sequential reading where it was. Only for a seekable
// input; a failed read sets failed and gives what was read before it.
std::size_t read_at(image_input* in, std::uint64_t offset, void* out, std::size_t count);

// The rest of a pipe's bytes, from where reading stands, into bytes: for a
// format that needs random access to a file that cannot give it. False when
// more than most bytes come, or a read fails.
bool hold_rest_of_input(image_input* in, std::uint64_t most, std::vector<unsigned char>* bytes);

// Numbers from bytes already read, least significant byte first (le) or last
// (be).
inline std::uint32_t le16_at(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

inline std::uint32_t le32_at(const unsigned char* p) {
    return le16_at(p) | le16_at(p + 2) << 16;
}

inline std::uint32_t be16_at(const unsigned char* p) {
    return std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]};
}

inline std::uint32_t be32_at(const unsigned char* p) {
    return be16_at(p) << 16 | be16_at(p + 2);
}
