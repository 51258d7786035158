// PCX files.
//
//   header     128 bytes, numbers least significant byte first:
//     0        maker, 10
//     1        version: 0, 2, 4 or 5; 3 says the file has no palette
//              information
//     2        encoding, 1: run-length
//     3        bits per pixel in a plane: 1, 2, 4 or 8
//     4        xmin, ymin, xmax, ymax, 2 bytes each: the picture is
//              xmax - xmin + 1 pixels wide and ymax - ymin + 1 rows high
//     12       resolution, 2 x 2 bytes
//     16       16 colours of 3 bytes: red, green, blue
//     64       reserved
//     65       planes
//     66       bytes per line, 2 bytes: of one plane of one row; at least
//              what the width needs, at most 7 more
//     68       palette kind, screen size, filler, to 128
//   pixels     every plane of every row in turn, from the top row down, as
//              one run-length coded stream:
//                11nnnnnn v   n bytes of value v (n may be 0)
//                other        the byte itself
//              a run may go on into the next row, as many writers let it,
//              but not past the last
//   palette    8 bits in 1 plane: the first 12 after the pixels, then 256
//              colours of 3 bytes
//
//   kinds      bits  planes
//              1     1 to 4   index bit i in plane i, the leftmost pixel in
//                             the top bit of a byte
//              2, 4  1        packed indices, the leftmost in the top bits
//              8     1        an index into the 256-colour palette
//              8     3        red, green, blue planes
//              8     4        red, green, blue and alpha planes (ImageMagick
//                             writes pictures with alpha so), laid over white
//
// 1 to 4 bits a pixel take their colours from the header's 16, except:
//   - a version 3 file whose header colours are all 0 has the standard 16
//     colours, as netpbm's reader has them (0 black, 1 white, then the EGA
//     ones)
//   - 1 bit in 1 plane whose first two header colours are black is black
//     (0) and white (1), as Pillow and older writers leave the header
// A line holds bytes per line bytes; the pixels past the width are dropped.
#pragma once

#include "input.h"
#include "pixels.h"

// Reads the PCX file in in, from its start, into sink.
image_refusal decode_pcx(image_input* in, pixel_sink* sink);
