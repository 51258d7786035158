// PNG files, read through libpng; and the picture a stream prints, written as
// a PNG of one bit per pixel. (The file is png_file so that libpng's own
// png.h is the one <png.h> finds.)
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   chunk      length (4 bytes, big-endian, at most 2^31 - 1), type (4
//              letters), data, CRC-32 of type and data
//     IHDR     first, 13 bytes: width, height (4 each), bit depth, colour
//              type, compression 0, filter 0, interlace (0 none, 1 Adam7)
//     PLTE     colour type 3 (2 and 6 may carry one too): 1 to 256 colours
//              of 3 bytes, before IDAT
//     tRNS     before IDAT: the alpha of each palette colour (type 3), or
//              the one grey (type 0) or colour (type 2) that is transparent
//     IDAT     one or more, in a row: together one zlib stream holding each
//              row as a filter byte (0 to 4) and its bytes, pass by pass
//     IEND     last, empty
//     others   ancillary (first letter lower case): skipped; critical: the
//              file is not read
//
//   colour type  0 grey (1, 2, 4, 8, 16 bits), 2 RGB (8, 16), 3 palette
//                (1, 2, 4, 8), 4 grey and alpha (8, 16), 6 RGBA (8, 16)
//
//   Adam7        pass        1  2  3  4  5  6  7
//                first column 0  4  0  2  0  1  0   then every 8 8 4 4 2 2 1
//                first row    0  0  4  0  2  0  1   then every 8 8 8 4 4 2 2
//
// libpng reads the file, checks every CRC and inflates the image data once.
// It is driven strictly: its messages go nowhere; its errors, and its
// warnings about anything but an ancillary chunk, refuse the file; it reads
// at most 1000000 pixels a side, and the picture must fit the limits in
// image.h. Only IHDR, PLTE, tRNS, IDAT and IEND are read, so no gamma or
// other chunk changes a value: the stored samples count, 16-bit ones by
// their top byte, 1, 2 and 4-bit grey scaled to 8 bits, with alpha laid over
// white paper (a picture that is all transparent is all paper).
//
// tRNS is held to the rules above, but for two faults that netpbm's pngtopam
// reads through: an empty tRNS is no transparency, and a transparent grey or
// colour past what the bit depth holds matches no pixel.
#pragma once

#include "input.h"
#include "pixels.h"

#include <cstdio>

struct BITMAP;

// Reads the PNG file in in, from its start, into sink. Interlaced pictures
// too, pass by pass, each pass's rows put as they are read.
image_refusal decode_png(image_input* in, pixel_sink* sink);

// Writes a picture of black dots on white paper to out as a PNG of one grey
// bit per pixel. False when a byte cannot be written; libpng prints nothing.
bool write_png_file(FILE* out, BITMAP* image);
