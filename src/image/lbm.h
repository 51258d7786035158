// LBM (IFF) files, checked, then read by the image library from the private
// copy by name or, for the kinds it has no reader for, decoded here.
//
//   "FORM" size  "ILBM" (bit planes) or "PBM " (one byte per pixel)
//   "BMHD" 20    width, height, origin, planes, masking, compression, ...
//   chunks       "CMAP" (3-byte colours), "CAMG" (the Amiga display mode: HAM
//                0x800, extra half-brite 0x80) and "BODY" (the rows), in any
//                order, among others; each padded to an even size
//
// A row holds bpl bytes per plane: (width + 7) / 8 for ILBM, width for PBM,
// rounded up to even. The library reads ILBM of 1 to 8 planes and even-width
// PBM. It stops at the first moment it has read both a CMAP and a BODY and
// does not skip a CMAP's or BODY's padding, so the chunks it reads after one
// must start exactly where that one's data ends; it draws bits set past the
// width, and an odd-width PBM row's pad byte, past the row. The tool decodes
// those files itself, and 24 planes (8 bits each of red, green and blue), HAM
// and extra half-brite, as ilbmtoppm does.
#pragma once

#include "bounded_reader.h"
#include "private_copy.h"

struct BITMAP;

// True when the library's reader takes the file in source, from its start,
// correctly.
bool check_lbm_file(image_source* source);

// The picture in the LBM file held by copy, checked first (null when the
// check refuses it), then read by the library or decoded here; the read uses
// the copy up.
BITMAP* load_lbm_file(private_copy* copy);
