// PNG files, checked, then read by the image library's PNG addon; and the
// picture a stream prints, written as a PNG of one bit per pixel. (The file
// is png_file so that libpng's own png.h is the one <png.h> finds.)
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   chunk      length (4 bytes, big-endian, at most 2^31 - 1), type (4
//              letters), data, CRC-32 of type and data
//     IHDR     first, 13 bytes: width, height (4 each), bit depth, colour
//              type, compression 0, filter 0, interlace (0 none, 1 Adam7)
//     PLTE     colour type 3: 1 to 2^depth colours of 3 bytes, before IDAT
//     tRNS     before IDAT: the alpha of each palette colour (type 3), or
//              the one grey (type 0) or colour (type 2) that is transparent
//     IDAT     one or more, in a row: together one zlib stream holding each
//              row as a filter byte (0 to 4) and its bytes, pass by pass
//     IEND     last, empty
//
//   colour type  0 grey (1, 2, 4, 8, 16 bits), 2 RGB (8, 16), 3 palette
//                (1, 2, 4, 8), 4 grey and alpha (8, 16), 6 RGBA (8, 16)
//
// The addon reads a file through libpng and corrects its gamma from the gAMA
// or sRGB chunk and the SCREEN_GAMMA environment variable. The tool uses the
// values the file stores: it hands the addon the file with only the chunks
// that make its pixels (IHDR, PLTE, tRNS, IDAT, IEND) and a fixed screen gamma
// under which no correction is made.
#pragma once

#include "bounded_reader.h"
#include "private_copy.h"

#include <cstdio>

struct BITMAP;

// True when the addon reads the PNG file in source correctly.
bool check_png_file(image_source* source);

// The picture in the PNG file held by copy, checked first (null when the
// check refuses it): its stored values, with alpha, where the file has any,
// laid over white paper.
BITMAP* load_png_file(private_copy* copy);

// Writes a picture of black dots on white paper to out as a PNG of one grey
// bit per pixel. False when a byte cannot be written.
bool write_png_file(FILE* out, BITMAP* image);
