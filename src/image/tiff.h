// TIFF files, read through libtiff: the first image (page) of a classic TIFF
// file, driven strictly: our limits, no message printed, every error a
// refusal.
//
//   header     "II" 42 (2 bytes each) little-endian, or "MM" 0 42
//              big-endian, then the offset of IFD0 (4 bytes); "II" 43 or
//              "MM" 0 43 opens a BigTIFF, which is not read
//   IFD        a count (2 bytes, 1 to 4096), that many entries, the offset
//              of the next IFD (4 bytes; the next pages, never read)
//     entry    tag (2), type (2), count (4), then the value itself when
//              count values fit in 4 bytes, else their offset (4)
//     types    1 BYTE, 2 ASCII, 6 SBYTE, 7 UNDEFINED: a byte each; 3 SHORT,
//              8 SSHORT: 2; 4 LONG, 9 SLONG, 11 FLOAT, 13 IFD: 4; 5
//              RATIONAL, 10 SRATIONAL, 12 DOUBLE: 8
//   tags       256 ImageWidth, 257 ImageLength, 258 BitsPerSample,
//              259 Compression, 262 Photometric, 266 FillOrder,
//              273 StripOffsets, 274 Orientation, 277 SamplesPerPixel,
//              278 RowsPerStrip, 279 StripByteCounts, 284 PlanarConfig,
//              292 T4Options, 293 T6Options, 317 Predictor, 320 ColorMap,
//              322 TileWidth, 323 TileLength, 324 TileOffsets,
//              325 TileByteCounts, 332 InkSet, 338 ExtraSamples,
//              339 SampleFormat, 347 JPEGTables, 530 YCbCrSubSampling;
//              any others are passed over
//   pixels     in strips of RowsPerStrip rows, or in tiles of TileWidth x
//              TileLength pixels (those at the right and bottom edges
//              padded), each compressed on its own and found anywhere in
//              the file by the offsets and byte counts; rows from the top,
//              each padded to a whole byte; PlanarConfig 1 keeps a pixel's
//              samples together, 2 gives each sample strips or tiles of its
//              own (all of the first sample's, then the second's, ...)
//
//   Compression     1 none, 32773 PackBits, 5 LZW, 8 and 32946 Deflate
//                   (each with Predictor 2 or not), 2 CCITT modified
//                   Huffman, 3 CCITT Group 3 (T4Options bit 0: 2-D), 4 CCITT
//                   Group 4, 7 JPEG (baseline: a single scan)
//   Photometric     0 min-is-white, 1 min-is-black: grey of 1 to 16 bits
//                   (with alpha at 8 and 16), bilevel at 1; 3 palette of 1 to
//                   16 bits, ColorMap of 3 x 2^bits 16-bit entries (reds,
//                   greens, blues); 2 RGB of 8 and 16 bits (with alpha);
//                   5 separated: CMYK (InkSet 1) of 8 and 16 bits; 6 YCbCr,
//                   as JPEG stores it
//   ExtraSamples    the first sample after the colour ones: 1 alpha
//                   associated (premultiplied), 2 alpha unassociated, 0
//                   unspecified (passed over); with no ExtraSamples, an extra
//                   sample is unassociated alpha, as netpbm writes it and
//                   Pillow, netpbm and ImageMagick read it
//   Orientation     where the stored rows and columns go, as in jpeg.h:
//                   1 as stored, 2 mirrored, 3 turned half round, 4 upside
//                   down, 5 transposed, 6 turned a quarter clockwise, 7
//                   transversed, 8 turned a quarter anticlockwise; any other
//                   value is 1
//
// The values: samples as stored, 16-bit ones by their top 8 bits, others
// scaled to 8 bits, rounded; palette colours by their top 8 bits; CMYK as
// ImageMagick shows it without a colour profile, each component
// (255 - c) * (255 - k) / 255 rounded; alpha laid over white paper, an
// unassociated one as alpha.h says, an associated one, already multiplied
// in, as c + 255 - a (at most 255), as ImageMagick lays it.
//
// libtiff reads the file out of order, through the input's random access; a
// pipe is held whole first, up to TIFF_MAX_PIPE_BYTES. Before libtiff reads
// anything, IFD0 is walked here: its entries, the data they point to and the
// strips or tiles its sizes make are bounded. The strips and tiles that
// hold a printed pixel are read, each whole, and decoded, one row at a time
// where the layout allows (strips), a row of tiles at a time otherwise;
// only the part printed is turned into colours. Each must lie within the
// file.
#pragma once

#include "input.h"
#include "pixels.h"

#include <cstdint>

// The most entries IFD0 may have (libtiff's own limit), and the most bytes
// of data they may point to: the data of every tag is held by libtiff.
constexpr std::uint32_t TIFF_MAX_ENTRIES = 4096;
constexpr std::uint64_t TIFF_MAX_TAG_BYTES = std::uint64_t{8} << 20;

// The most strips or tiles a picture may have, all samples' together: a
// strip of a row of each of 4 samples, 131072 rows long. libtiff holds two
// numbers of 8 bytes for each.
constexpr std::uint64_t TIFF_MAX_STRIPS = std::uint64_t{1} << 19;

// A pipe's file, held whole since libtiff reads out of order.
constexpr std::uint64_t TIFF_MAX_PIPE_BYTES = std::uint64_t{16} << 20;

// The largest strip or tile read, as stored: libtiff reads each whole.
constexpr std::uint64_t TIFF_MAX_STORED_BYTES = std::uint64_t{24} << 20;

// The most bytes held decoded at once: a row, the strips of each sample
// that make a band of rows, or a row of tiles; and the working rows of the
// CCITT decoders, 8 bytes a pixel of a row.
constexpr std::uint64_t TIFF_MAX_DECODED_BYTES = std::uint64_t{16} << 20;

// Reads the first image of the TIFF file in in into sink.
image_refusal decode_tiff(image_input* in, pixel_sink* sink);
