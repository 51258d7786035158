// WebP files, read through libwebp: lossy (VP8) and lossless (VP8L)
// pictures, with or without alpha, and the first frame of an animation.
//
//   RIFF header   "RIFF", the size of what follows (4 bytes, least
//                 significant first), "WEBP"                             12 bytes
//   chunks        a tag (4 letters), a size (4 bytes), the data, a pad
//                 byte when the size is odd
//   simple file   one "VP8 " (lossy) or "VP8L" (lossless) chunk
//   extended file "VP8X" first, 10 bytes: flags (ICC profile, alpha, EXIF,
//                 XMP, animation), 3 reserved bytes, canvas width - 1 and
//                 height - 1 (3 bytes each); then, as the flags say:
//     ICCP        a colour profile (not applied)
//     ANIM        background colour (4 bytes), loop count (2)
//     ANMF        a frame, in order: x / 2, y / 2, width - 1, height - 1
//                 (3 bytes each), duration (3), flags (blend, dispose), then
//                 the frame's own ALPH and "VP8 ", or "VP8L"
//     ALPH        the alpha of a lossy picture, before its "VP8 " chunk
//     EXIF, XMP   and chunks of unknown tags, passed over
//
// Alpha is laid over white paper. An animation's first frame lies at its
// offset on the canvas, which is paper elsewhere: the canvas of a WebP
// animation starts transparent, whatever the background colour says (as
// libwebp's animation decoder, Pillow and the browsers show it).
#pragma once

#include "input.h"
#include "pixels.h"

// Reads the WebP file in in, from its start, into sink.
image_refusal decode_webp(image_input* in, pixel_sink* sink);
