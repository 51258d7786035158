// WebP files, read through libwebp: lossy (VP8) and lossless (VP8L)
// pictures, with or without alpha, and the first frame of an animation.
//
//   RIFF header   "RIFF", the size of what follows (4 bytes, least
//                 significant first), "WEBP"                             12 bytes
//   chunks        a tag (4 letters), a size (4 bytes), the data, a pad
//                 byte when the size is odd
//   simple file   a "VP8 " (lossy) or "VP8L" (lossless) chunk first; the
//                 chunks after it are not read, but for the next one's size
//   extended file "VP8X" first, 10 bytes or more: flags (ICC profile, alpha,
//                 EXIF, XMP, animation), 3 reserved bytes, canvas width - 1
//                 and height - 1 (3 bytes each); then, as the flags say:
//     ICCP        a colour profile (not applied)
//     ALPH        the alpha of a lossy picture, right before its "VP8 " chunk
//     VP8, VP8L   a still picture, the whole canvas
//     ANIM        background colour (4 bytes), loop count (2), before frames
//     ANMF        a frame, in order: x / 2, y / 2, width - 1, height - 1
//                 (3 bytes each), duration (3), flags (blend, dispose), then
//                 the frame's own ALPH and "VP8 ", or "VP8L"
//     EXIF, XMP   and chunks of unknown tags, passed over
//
// The chunks are walked here, in one pass, and checked as libwebp's demuxer
// checks them: each chunk within the RIFF chunk; VP8X first in an extended
// file, once, with no flag unknown; one still picture, or in an animation
// (after ANIM) frames only, each within the canvas; ALPH before its lossy
// picture, never with a lossless one. Nothing is kept of the chunks passed
// over; the image chunks of the frame decoded are held, and handed to
// libwebp. Before libwebp decodes them, what it will allocate is added up
// (for a lossless picture, from its header: webp_lossless.h), and a frame
// that would take it past the memory budget is refused.
//
// Alpha, where it counts, is laid over white paper; elsewhere the pixels are
// opaque, whatever alpha they decode to. A still lossless picture's alpha
// counts when its header says alpha is used, as dwebp, Pillow and
// ImageMagick read it; a lossy picture's (its ALPH chunk) and an
// animation's when VP8X's alpha flag is set, as Pillow reads them (and
// without it, a still picture's ALPH chunk is not handed to libwebp).
//
// An animation's first frame lies at its offset on the canvas, which is
// paper elsewhere: the canvas of a WebP animation starts transparent,
// whatever the background colour says (as libwebp's animation decoder,
// Pillow and the browsers show it).
#pragma once

#include "input.h"
#include "pixels.h"

// Reads the WebP file in in, from its start, into sink.
image_refusal decode_webp(image_input* in, pixel_sink* sink);
