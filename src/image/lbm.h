// LBM (IFF) files, checked, then read by the image library from the private
// copy by name.
//
//   "FORM" size  "ILBM" (bit planes) or "PBM " (one byte per pixel)
//   "BMHD" 20    width, height, origin, planes, masking, compression, ...
//   chunks       "CMAP" (3-byte colours) and "BODY" (the rows), in any order,
//                among others the reader skips; each padded to an even size
//
// A row holds bpl bytes per plane: (width + 7) / 8 for ILBM, width for PBM,
// rounded up to even. The reader stops at the first moment it has read both a
// CMAP and a BODY; it does not skip a CMAP's or BODY's padding, so the chunks
// it reads after one must start exactly where that one's data ends.
#pragma once

#include "bounded_reader.h"
#include "private_copy.h"

struct BITMAP;

// True when the library's reader takes the file in source, from its start,
// correctly.
bool check_lbm_file(image_source* source);

// The picture in the checked LBM file held by copy; the read uses the copy up.
BITMAP* load_lbm_file(private_copy* copy);
