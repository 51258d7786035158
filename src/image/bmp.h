// BMP files, checked, then handed to the image library's BMP reader or, for
// the kinds it has no reader for, decoded here.
//
//   file header   "BM", file size, 2 reserved words, data offset     14 bytes
//   info header   12 (OS/2), 40 (Windows), 108 (V4) or 124 (V5) bytes
//   masks         BITFIELDS after a 40-byte header: red, green, blue  12 bytes
//                 (V4 and V5 carry them inside the info header)
//   palette       1, 4 and 8 bits: 3-byte (OS/2) or 4-byte entries
//   pixels        rows padded to 4 bytes, from the bottom up, or from the
//                 top down when the height is negative; or RLE8 / RLE4
//
// The library's reader knows only the 12- and 40-byte headers, takes the
// height without its sign, and reads the pixels straight after the palette
// or masks. A file it cannot take as it is, a V4 or V5 header or rows from
// the top down, is handed to it rebuilt on the fly as the equivalent file with
// a 40-byte header and rows from the bottom up; the pixels themselves are
// still the library's to decode.
#pragma once

#include "bounded_reader.h"
#include "private_copy.h"

#include <cstdint>

struct BITMAP;

// What a BMP file holds and where, as the reader will need it.
struct bmp_layout {
    std::uint32_t info_size;
    std::uint64_t width;
    std::uint64_t rows;
    bool top_down;
    std::uint32_t bit_count;
    std::uint32_t compression;
    std::uint32_t masks[3];           // red, green, blue, for BITFIELDS
    std::uint32_t alpha_mask;         // V4 and V5 only; 0 for none
    std::uint64_t palette_offset;     // the first palette entry in the file
    std::uint32_t palette_entries;    // as the reader will take them
    std::uint32_t palette_entry_size; // 3 (OS/2) or 4
    std::uint64_t data_offset;        // the first pixel byte in the file
    std::uint64_t row_size;           // bytes per stored row, uncompressed
    bool gap_after_masks;             // a 40-byte header's pixels do not follow its masks
    bool runs_past_width;             // RLE: a run covers the padding past the width
};

// Reads the headers from the file's start; false for a file the check refuses
// on its headers alone.
bool read_bmp_layout(image_source* source, bmp_layout* layout);

// True when the library reads the BMP in source correctly (or will, rebuilt).
bool check_bmp_file(image_source* source);

// The picture in the BMP file held by copy, checked first (null when the
// check refuses it), then read by the library or decoded here; a file the
// library takes as it is uses the copy up.
BITMAP* load_bmp_file(private_copy* copy);
