// JPEG files, decoded by libjpeg-turbo, driven strictly: our limits, no
// message printed, every error and every warning of lost data a refusal.
//
//   SOI       FF D8
//   segments  FF, a marker byte, a length (2 bytes, big-endian, itself
//             included), then its data:
//     APP0    E0  "JFIF" 0, version, density
//     APP1    E1  "Exif" 0 0, then a TIFF file of tags (below)
//     APP14   EE  "Adobe": version, flags, colour transform (0 RGB or CMYK,
//                 1 YCbCr, 2 YCCK)
//     DQT     DB  quantisation tables
//     DHT     C4  Huffman tables;  DAC  CC  arithmetic conditioning
//     DRI     DD  restart interval: MCUs between RST0..RST7 (D0..D7)
//     SOFn    C0 baseline, C1 extended, C2 progressive, C9 CA arithmetic:
//             precision (8), height, width (2 bytes each, 1 to 65500),
//             components (1 grey; 3 YCbCr or RGB; 4 CMYK or YCCK), each an
//             id, sampling factors (horizontal << 4 | vertical, 1 to 4)
//             and a quantisation table
//     SOS     DA  the components of a scan, their tables, the coefficients
//             and bits it codes; then the entropy-coded data, FF stuffed as
//             FF 00, up to the next marker
//     COM     FE  a comment
//   EOI       FF D9
//
// A baseline file has one scan of every component, decoded a row at a time;
// a progressive file (and one of several sequential scans) refines every
// coefficient of the picture scan by scan, so its coefficients are held
// whole: 2 bytes a pixel in grey, 3 in 4:2:0, 4 in 4:2:2, 6 in 4:4:4, 8 in
// CMYK. JPEG_MAX_MEMORY holds the largest picture (2^25 pixels) in grey and
// 4:2:0, in 4:2:2 one of 8192 x 4088, in 4:4:4 of 8192 x 2720 (22 million
// pixels), in CMYK of 8192 x 2040 or 255 x 65500.
//
// Only what the sink keeps is decoded: libjpeg-turbo crops the rows to the
// columns kept (the right-hand ones of a mirrored picture) and skips the
// rows that turn into columns not kept (orientations 5 to 8). Every byte of
// the file up to EOI is still read and checked.
//
// Colours: YCbCr to RGB by libjpeg-turbo's accurate integer IDCT and smooth
// (fancy) upsampling, the defaults, so the pixels are those jpegtopnm and
// Pillow give. CMYK is stored inverted, as Adobe writes it (and YCCK turns
// into that form); every CMYK file is read so, as Pillow and ImageMagick read
// it, with or without the Adobe segment. Each component, from the stored
// values c and k:
//
//   r = k - (255 - c) * k / 255, the product rounded to nearest
//
// which is Pillow's CMYK to RGB conversion (ImageMagick's gives the same).
//
// Exif (APP1): the first APP1 that starts "Exif" 0 is the file's, as Pillow
// takes it:
//
//   "Exif" 0 0  then, from here on offsets count:
//   "II" 42 0   little-endian, or "MM" 0 42 big-endian
//   offset      of IFD0 (4 bytes)
//   IFD0        count (2 bytes), then count entries of 12 bytes: tag (2),
//               type (2), count (4), value or its offset (4)
//   0x0112      Orientation, a SHORT (type 3), count 1: 1 to 8
//
// The orientation says how the stored picture turns to be seen upright, as
// viewers show it; the picture is printed that way. Stored picture W x H,
// pixel (sx, sy) goes to:
//
//   1 (sx, sy)                as stored
//   2 (W-1-sx, sy)            mirrored left to right
//   3 (W-1-sx, H-1-sy)        turned half round
//   4 (sx, H-1-sy)            mirrored top to bottom
//   5 (sy, sx)                transposed                     H x W
//   6 (H-1-sy, sx)            turned a quarter clockwise     H x W
//   7 (H-1-sy, W-1-sx)        transversed                    H x W
//   8 (sy, W-1-sx)            turned a quarter anticlockwise H x W
//
// Any other value, a tag of another type or count, or none, is 1.
#pragma once

#include "input.h"
#include "pixels.h"

#include <cstdint>

// The most memory a run that reads a JPEG file takes, its peak resident
// memory: the one exception to the 64 MiB of every other file, for a
// progressive file's coefficients.
constexpr long JPEG_MAX_PEAK_MEMORY = 140L << 20;
// What the process holds besides libjpeg's own memory, measured with the
// largest files it reads: the program, its libraries and buffers (5.6 MiB),
// the sink's columns of a picture 65500 rows long (2 MiB), a decoded row of
// 65500 pixels and its colours (0.5 MiB); at most 7.5 MiB in all, counted
// as 12.
constexpr long JPEG_PROCESS_MEMORY = 12L << 20;
// The memory libjpeg may hold: a picture's coefficients, and all it
// allocates before them.
constexpr long JPEG_MAX_MEMORY = JPEG_MAX_PEAK_MEMORY - JPEG_PROCESS_MEMORY; // 128 MiB

// Scans: each walks the blocks of the components it codes, in a progressive
// file every one of them, however few its bytes. A file may have at most
// JPEG_MAX_SCANS scans (a progressive file has about ten; cjpeg writes at most
// 100), whose walks cover at most JPEG_MAX_SCAN_BLOCKS blocks: 16 walks of
// the luma of the largest picture, twice what libjpeg's own progression
// takes for 4:2:0, well under a second.
constexpr int JPEG_MAX_SCANS = 1000;
constexpr std::uint64_t JPEG_MAX_SCAN_BLOCKS = std::uint64_t{1} << 23;

// Reads the JPEG file in in, from its start, into sink.
image_refusal decode_jpeg(image_input* in, pixel_sink* sink);
