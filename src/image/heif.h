// HEIF files, HEIC and AVIF, read through libheif: the primary image, as a
// viewer shows it, driven strictly: our limits, no message printed, every
// error a refusal.
//
//   box        size (4 bytes, big-endian; 1: a size of 8 bytes follows the
//              type; 0: to the end of the file), type (4 letters), contents
//   ftyp       the first box: a major brand, a minor version (4), the
//              compatible brands (4 each): "heic", "heix", "mif1" for HEVC,
//              "avif" for AV1
//   meta       hdlr "pict"; pitm: the primary item's number; iinf: the
//              items and their kinds ("hvc1" an HEVC picture, "av01" an AV1
//              one, "grid" a picture made of others as tiles, "iden" one
//              shown as another, "Exif", ...); iloc: where each item's
//              bytes are, in mdat or idat; iref: which items are an item's
//              tiles (dimg), its alpha (auxl), its thumbnails (thmb);
//              iprp: the items' properties (ispe the size as coded, hvcC or
//              av1C the decoder's set-up, pixi the bits a sample, colr the
//              colours, irot a turn of 90, 180 or 270 degrees
//              anticlockwise, imir a mirror, clap a crop)
//   mdat       the coded pictures, as the items' iloc entries place them
//
// The primary item is decoded whole by the codec (libde265 for HEVC, dav1d
// or libaom for AV1), its tiles put together and its transforms applied,
// then turned into 8-bit red, green and blue by libheif, samples of 10 and
// 12 bits by their top 8 bits; its alpha, when it has an alpha item, laid
// over white paper (a premultiplied one as c + 255 - a, at most 255). The
// picture is held whole, coded planes and colours: HEIF_MAX_DECODED_BYTES
// bounds it from the header, HEIF_MAX_PEAK_MEMORY bounds what the codecs
// may take while they work.
//
// libheif reads the file out of order, through the input's random access;
// a pipe is held whole first. A file is at most HEIF_MAX_FILE_BYTES. The
// picture's size as shown and as coded is checked before anything is
// decoded.
#pragma once

#include "input.h"
#include "pixels.h"

#include <cstdint>

// The most the picture's planes may take decoded, counted as full chroma
// and alpha when the file has it, two bytes a sample past 8 bits: an 8-bit
// picture without alpha of the largest size. libheif and its codecs hold
// the planes whole, several times over, and the colours made of them; while
// they work, on one CPU, the process's data may grow by HEIF_MAX_PEAK_MEMORY
// (at the largest sizes they take at most about 320 MiB), past which an
// allocation fails and the file is refused.
constexpr std::uint64_t HEIF_MAX_DECODED_BYTES = std::uint64_t{96} << 20;
constexpr std::uint64_t HEIF_MAX_PEAK_MEMORY = std::uint64_t{384} << 20;

// The largest file read, from a file or a pipe (held whole, since libheif
// reads out of order): the codecs' time follows the coded bytes (HEVC about
// 8 MB a second here), and a phone's photo takes a few MB.
constexpr std::uint64_t HEIF_MAX_FILE_BYTES = std::uint64_t{16} << 20;

// Reads the primary image of the HEIF file in in into sink.
image_refusal decode_heif(image_input* in, pixel_sink* sink);
