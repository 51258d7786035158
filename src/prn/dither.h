// The dithers: each pixel's grey level, as Pillow and ImageMagick take it
// from coded (not linear) values,
//
//   L = (299 R + 587 G + 114 B + 500) / 1000
//
// against the threshold T (128 unless threshold= says otherwise), so that
// the dots' density follows the picture's tone.
//
//   fs        Floyd-Steinberg. Rows from the top, each from the left: v = L
//             plus the error carried to the pixel; a dot when v < T; the
//             error e = v - (0 for a dot, 255 for paper) goes on as
//
//                      .    7e/16
//              3e/16  5e/16  e - the other three
//
//   atkinson  v, the dot and e as fs; e/8 to each of six neighbours:
//
//                      .    e/8  e/8
//               e/8   e/8   e/8
//                     e/8
//
//             (6/8 of the error goes on, so light and dark areas keep more
//             contrast)
//
//   bayer     an ordered dither: a dot when 64 L + 64 (128 - T) < 255 M + 128,
//             M the 8 x 8 Bayer matrix at (x mod 8, y mod 8)
//
// Division truncates toward zero; error that would land outside the columns
// kept, or below the picture, is dropped. The error diffusions need rows in
// turn: they diffuse each row as the next one begins when rows come from the
// top, and hold every pixel's grey level (a byte each) to diffuse at the end
// when they come any other way. The ordered dither decides each pixel alone.
#pragma once

#include "prn.h"

#include <vector>

struct dither_stage {
    pixel_sink sink; // takes a decoder's pixels, or a scaled picture's
    dot_bands* bands;
    dither_kind kind; // DITHER_FLOYD_STEINBERG, DITHER_ATKINSON or DITHER_BAYER
    int threshold;
    std::uint32_t width;               // columns kept
    std::uint32_t height;              // rows of the picture
    bool rolling;                      // rows come from the top: one row of grey levels is held
    std::int64_t row;                  // rolling: the row gathered, -1 before the first
    std::vector<unsigned char> levels; // of the row gathered, or of every row
    std::vector<int> errors[3];        // carried to this row, the next, the one after
    int bayer_limits[8][8];            // 255 M + 128 - 64 (128 - T)
};

// Ready to take a picture into bands.
void open_dither_stage(dither_stage* stage, dot_bands* bands, dither_kind kind, int threshold);

// The grey level of a pixel of red, green and blue.
inline unsigned char grey_level(const unsigned char* rgb) {
    return static_cast<unsigned char>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) /
                                      1000u);
}
