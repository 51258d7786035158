// The header of a WebP lossless (VP8L) bitstream, read a second time before
// libwebp decodes it, as far as the groups of prefix codes libwebp builds:
// a small file names their number, and libwebp allocates their tables
// before it reads one pixel. Nothing of the picture itself is read.
//
//   header         0x2F, width - 1 and height - 1 (14 bits each), alpha is
//                  used (1 bit), version (3 bits, 0). The lossless alpha of
//                  an ALPH chunk has none: its size is the lossy picture's
//   transforms     while a 1 bit: the type (2 bits), each type at most once
//     predictor,   size bits - 2 (3 bits), then an entropy-coded image of
//     cross colour the picture subsampled by 2^bits, kept while it decodes
//     subtract     nothing
//     green
//     colour       colours - 1 (8 bits), then an entropy-coded image of
//     indexing     colours x 1 (each entry the difference from the one
//                  before); of 16 colours or fewer 2, 4 or 8 pixels share a
//                  green byte, and the picture after it is that much narrower
//   colour cache   a 1 bit, then its size bits (4 bits, 1 to 11)
//   group image    a 1 bit, then size bits - 2 (3 bits) and an entropy-coded
//                  image of the picture subsampled by 2^bits: each pixel's red
//                  and green bytes name the group of its block
//   groups         as many as the largest name + 1, five prefix codes each:
//                  green (with 24 length prefixes and the cache's indices),
//                  red, blue, alpha, distance (40 symbols)
//   pixels         literals, LZ77 copies and cache indices, as below
//
// An entropy-coded image is a colour cache bit (and size bits), one group's
// five codes, and its pixels, each a green symbol: below 256 a literal (then
// red, blue and alpha symbols), below 280 a copy (its length from the symbol
// and extra bits, then a distance symbol and extra bits; distances up to 120
// name a nearby pixel by a table, in rows and columns), else a colour cache
// index (a hash of each pixel decoded before, in order). Values are stored
// least significant bit first; a prefix code's bits most significant bit
// first. A prefix code is either simple (1 or 2 symbols of 1 or 8 bits) or
// its code lengths, themselves coded by a code of 19 symbols (lengths 0-15;
// 16 repeats the last nonzero length 3-6 times, 17 and 18 give 3-10 and
// 11-138 zeros), optionally stopping after a count of them. A code must be
// complete, or have one symbol, which costs no bits. Bits past the end of
// the data read as zeros, and make the stream malformed.
#pragma once

#include "pixels.h"

#include <cstddef>
#include <cstdint>

// What the header says, and what libwebp 1.2.4 holds to decode the stream:
// its tables, the transforms' and the group image's pixels, and the picture
// as coded (4 bytes a pixel, and 17 rows more), but not its output.
struct lossless_header {
    std::uint32_t width, height; // of the picture
    bool alpha_is_used;          // the header's bit; false for lossless alpha
    std::uint32_t coded_width;   // the width after the transforms
    std::uint32_t cache_bits;    // 0 without a colour cache
    std::uint32_t groups;        // of prefix codes, that libwebp builds
    std::uint64_t bytes;         // that libwebp holds
};

// Reads the header of the lossless picture whose VP8L chunk data are at data
// (size bytes, the chunk's pad byte included, as libwebp is handed them).
// Refuses a stream malformed before its groups' codes as libwebp would.
image_refusal read_lossless_header(const unsigned char* data, std::size_t size,
                                   lossless_header* header);

// The same for the lossless alpha at data (the ALPH chunk's data after its
// first byte) of a picture of width x height.
image_refusal read_lossless_alpha_header(const unsigned char* data, std::size_t size,
                                         std::uint32_t width, std::uint32_t height,
                                         lossless_header* header);
