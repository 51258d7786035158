// Netpbm's files: PBM, PGM and PPM (together PNM), and PAM; and the picture a
// stream prints, written as a raw PBM.
//
//   PNM   "P" and a digit, then ASCII decimal numbers: width, height and, but
//         for PBM, maxval; before each number any white space (blank, tab,
//         CR, LF) and comments ('#' to the end of the line, CR or LF), and
//         after it one byte of white space or a comment
//     P1  plain PBM   a character '1' (black) or '0' (white) a pixel, white
//                     space and comments between them or not
//     P2  plain PGM   a grey number a pixel, 0 black, maxval white
//     P3  plain PPM   red, green and blue numbers a pixel
//                     (each number ended by white space or a comment)
//     P4  raw PBM     rows of bits, the leftmost pixel in the top bit of a
//                     byte, 1 black, each row padded to a whole byte
//     P5  raw PGM     a sample a pixel, rows not padded
//     P6  raw PPM     red, green and blue samples a pixel
//   PAM   "P7" (the rest of that line unread), then lines up to "ENDHDR":
//           WIDTH w / HEIGHT h / DEPTH d / MAXVAL m   decimal, all four
//           TUPLTYPE t                                 once
//           # comment                                  '#' first on its line
//         (blank lines between), then the raster as P5 and P6 have it, d
//         samples a pixel
//
//   sample      maxval 1 to 255: a byte; 256 to 65535: 2 bytes, the most
//               significant first; never above maxval
//   tuple type  BLACKANDWHITE (depth 1, maxval 1: 0 black, 1 white),
//               GRAYSCALE (1), RGB (3), each with _ALPHA (one more sample,
//               the last: 0 transparent, maxval opaque)
//
// A sample s is scaled to 8 bits as netpbm scales it, rounded to nearest:
// (s * 255 + maxval / 2) / maxval; alpha likewise, then laid over white
// paper. A file may hold several images one after another: the first is
// read, and nothing after it.
#pragma once

#include "input.h"
#include "pixels.h"

#include <cstdio>

struct BITMAP;

// Reads the PBM, PGM, PPM or PAM file in in, from its start, into sink.
image_refusal decode_pnm(image_input* in, pixel_sink* sink);

// Writes a picture of black dots on white paper to out as a raw PBM (P4), a
// dot a 1 bit. False when a byte cannot be written.
bool write_pbm_file(FILE* out, BITMAP* image);
