// BMP files.
//
//   file header   "BM", file size, 2 reserved words, data offset       14 bytes
//   info header   its own size first, then:
//     12          OS/2 1.x: width, height (2 bytes each), planes, bits
//     40          Windows: width, height (4 bytes each; a negative height
//                 stores the rows from the top down), planes, bits,
//                 compression, image size, 2 resolutions, colours used,
//                 colours important
//     52, 56      the same, then the red, green and blue masks; at 56 alpha
//     108         V4: the same 56 bytes, then colour space, end points, gamma
//     124         V5: V4, then intent and colour profile
//     16 to 64    OS/2 2.x: the Windows fields as far as its size reaches
//                 (what is missing is 0), then its own
//   masks         BITFIELDS after a 40-byte header: red, green, blue  12 bytes
//   palette       1, 2, 4 and 8 bits: entries of 3 bytes (OS/2 1.x) or 4
//                 (blue, green, red, 0); colours used of them, else as many
//                 as fit before the pixels, at most 2^bits
//   pixels        at the data offset: rows padded to 4 bytes, the bottom row
//                 first unless the height is negative; or RLE8 / RLE4 runs,
//                 the bottom row first
//
//   pixel         1, 2, 4, 8 bits: a palette index, the leftmost pixel in the
//                 top bits of a byte; 16 bits: 5-5-5 or BITFIELDS; 24 bits:
//                 blue, green, red; 32 bits: blue, green, red, unused, or
//                 BITFIELDS
//   RLE           count value: count pixels of value (RLE4: of its two
//                 nibbles in turn); 0 0 end of line, 0 1 end of picture,
//                 0 2 dx dy a move right and up, 0 n: n pixels as they are,
//                 padded to a whole 16-bit word
//
// BITFIELDS masks of any width are scaled to 8 bits, rounded to nearest; with
// an alpha mask the picture is laid over white paper, unless its alpha is 0
// everywhere. Pixels that no run-length code sets are the palette's first
// colour.
#pragma once

#include "input.h"
#include "pixels.h"

// Reads the BMP file in in, from its start, into sink.
image_refusal decode_bmp(image_input* in, pixel_sink* sink);
