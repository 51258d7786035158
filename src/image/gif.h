// GIF files (87a and 89a), read through giflib: the first image of the file,
// which for an animation is its first frame.
//
//   header          "GIF87a" or "GIF89a"                                  6 bytes
//   logical screen  width, height (2 bytes each), flags, background index,
//                   pixel aspect ratio                                    7 bytes
//     flags         bit 7: a global colour table follows; bits 0-2: n, the
//                   table holds 2^(n+1) colours
//   global table    red, green, blue for each colour
//   then blocks, each opened by one byte:
//     "!" 0x21      an extension: its label, then sub-blocks
//       0xF9        graphic control, one sub-block of 4 bytes: flags (bit 0:
//                   the transparent index is in use), delay (2 bytes),
//                   transparent index; it applies to the image after it
//     "," 0x2C      an image: left, top, width, height (2 bytes each), flags
//                                                                         9 bytes
//       flags       bit 7: a local colour table follows, used in place of the
//                   global one; bit 6: the rows are interlaced; bits 0-2: the
//                   table's size, as above
//       local table
//       LZW data    the minimum code size (a byte, at most 11), then sub-blocks
//     ";" 0x3B      the trailer
//   sub-blocks      a length byte (1 to 255) and that many bytes, over and
//                   over, ended by a length of 0
//
//   interlaced rows  pass 1 every 8th row from row 0, pass 2 every 8th from
//                    4, pass 3 every 4th from 2, pass 4 every 2nd from 1
//
// The picture is the logical screen, and the image lies on it at its offset
// on white paper; pixels of the transparent index are paper too. An image
// that reaches past the screen makes the picture larger, as far as the image
// reaches. Every index must name a colour of the table in use. A byte between
// blocks that opens none is passed over. Nothing after the first image is
// read: the other frames of an animation, and the trailer.
//
// giflib reads the header, the screen and its colour table; the extensions,
// the image's descriptor and local table, and the LZW data are read here.
// (giflib's LZW decoder clears 16 KiB of its table at each clear code:
// netpbm's uncompressed GIFs, a clear code every other code, took seconds,
// and a file of clear codes alone minutes. And giflib refuses a minimum code
// size past 8, which giftopnm, Pillow and ImageMagick read: up to 11, whose
// codes are 12 bits wide from the first, the widest a code gets.) A code
// past the table's next entry is refused, as giftopnm and Pillow refuse it
// (giflib and ImageMagick make pixels of it), and so is data of more than 4
// codes a pixel: writers spend at most 2.
#pragma once

#include "input.h"
#include "pixels.h"

// Reads the GIF file in in, from its start, into sink.
image_refusal decode_gif(image_input* in, pixel_sink* sink);
