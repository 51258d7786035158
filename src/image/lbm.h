// LBM files: an IFF "FORM" that holds one ILBM (bit planes) or PBM (a byte a
// pixel) picture. Numbers are big-endian.
//
//   "FORM" size "ILBM" | "PBM "     size: the bytes that follow it
//   chunks, each:  id (4 bytes)  size (4)  data  a pad byte when size is odd
//     "BMHD" 20    width (2), height (2), x, y (2 each), planes, masking,
//                  compression, pad, transparent colour (2), x and y aspect,
//                  page width and height (2 each)
//     "CMAP"       the colour map: size / 3 colours of red, green, blue
//     "CAMG" 4     the Amiga display mode: hold and modify 0x800, extra
//                  half-brite 0x80
//     "DCOL" 4     direct colour: planes of red, green and blue, pad
//     "BODY"       the rows, top first
//     any other    skipped
//
//   ILBM row       each plane's bits in turn, plane 0 (a pixel's lowest bit)
//                  first, the leftmost pixel in the top bit; a plane's row is
//                  (width + 15) / 16 * 2 bytes; with masking 1, a mask plane
//                  after the picture's planes
//   PBM row        a byte a pixel, padded to an even length
//   ByteRun1       (compression 1) per plane row: code n 0..127, then n + 1
//                  bytes as they are; 129..255, then one byte repeated
//                  257 - n times; 128, nothing. A run ends inside its row.
//
//   pixel          1 to 8 planes, and PBM: an index into the colour map,
//                  unless the CAMG sets a mode:
//     extra half-brite (6 planes): pixels 32 to 63 are colours 0 to 31 at
//                  half brightness
//     hold and modify (HAM6: 6 planes, HAM8: 8): the top two bits say what
//                  the others are: 0 a colour of the map, 1 blue, 2 red,
//                  3 green, the top bits of that component, the rest held from
//                  the pixel to the left; each row starts from the map's colour 0
//     deep (3n planes past 8, n up to 16; up to 15 only without a colour
//                  map): n planes of red, n of green, n of blue
//     direct colour (DCOL before the BODY): its planes of red, green, blue
//
// netpbm's ilbmtoppm is the reference reader; lbm.cpp says where this one
// differs and why. Pixels are checked against the colour map once the whole
// FORM is read, since a CMAP or CAMG may follow the BODY: every index of every
// column must name a colour. Only the first CMAP and BODY count, and the last
// CAMG; a chunk that runs past the FORM ends it once the BODY is read.
#pragma once

#include "input.h"
#include "pixels.h"

// Reads the LBM file in in, from its start, into sink.
image_refusal decode_lbm(image_input* in, pixel_sink* sink);
