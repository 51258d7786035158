// TGA files.
//
//   header      18 bytes, numbers least significant byte first:
//     0         id length          bytes of the image id after the header
//     1         colour map type    0 no map, 1 a map after the id
//     2         image type         1 colour-mapped, 2 true colour, 3 grey;
//                                  9, 10, 11 the same in run-length packets
//     3         map first index    the index the map's first entry stands for
//     5         map length         entries
//     7         map entry size     8, 15, 16, 24 or 32 bits
//     8         x and y origin     2 bytes each, not used
//     12        width, height      2 bytes each
//     16        pixel depth        bits a pixel
//     17        descriptor         bits 0-3: alpha bits a pixel
//                                  bit 4: rows run from the right
//                                  bit 5: rows run from the top down
//                                  bits 6-7: interleaving (not read)
//   image id    id length bytes, passed over
//   colour map  map length entries, each as a pixel of the entry size (8
//               bits grey; 15 and 16 with no alpha bit); passed over in a
//               true-colour or grey picture
//   pixels      width x height, the bottom row first unless bit 5 is set,
//               each row from the left unless bit 4 is set; raw, or in
//               packets that may run on from one row into the next but not
//               past the last
//   footer      anything after the pixels (a TGA 2.0 extension area and
//               footer) is ignored
//
//   pixel       8 bits     a map index (index - first names the entry), or grey
//               15, 16     16 bits  A RRRRR GGGGG BBBBB  (A: alpha, read when
//                          the descriptor declares alpha bits)
//               16 grey    grey, alpha
//               24         blue, green, red
//               32         blue, green, red, alpha
//   packet      1nnnnnnn pixel            n + 1 copies of one pixel (a run)
//               0nnnnnnn pixel .. pixel   n + 1 pixels as they are
//
// An index that names no entry, below the first or past the map, is refused
// (other readers show black), and so is a packet that runs past the last row.
//
// Alpha: a 32-bit pixel's fourth byte is its alpha whatever the descriptor
// declares (netpbm's pamtotga writes RGBA with 0 alpha bits declared), as is
// the alpha of a 32-bit map entry and of a 16-bit grey pixel; the top bit of
// a 15- or 16-bit pixel is, when the descriptor declares alpha bits. Such a
// picture is laid over white paper, unless its alpha is 0 everywhere: older
// writers leave unused alpha 0 and mean the picture to be opaque.
#pragma once

#include "input.h"
#include "pixels.h"

// Reads the TGA file in in, from its start, into sink.
image_refusal decode_tga(image_input* in, pixel_sink* sink);
