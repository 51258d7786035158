// TGA files, checked before the image library reads them as they are.
//
//   header      18 bytes: id length, colour map type, image type, colour map
//               start, length and entry size, origin, width, height, bits per
//               pixel, descriptor
//   id          id length bytes
//   colour map  length entries of 15, 16, 24 or 32 bits (15 and 16 in 2 bytes)
//   pixels      rows from the bottom up (descriptor bit 5: from the top),
//               raw or in run-length packets
#pragma once

#include "bounded_reader.h"
#include "private_copy.h"

struct BITMAP;

// True when the library's reader takes the file in source, from its start,
// correctly.
bool check_tga_file(image_source* source);

// The picture in the TGA file held by copy, checked first (null when the
// check refuses it), then read by the library; the read uses the copy up.
BITMAP* load_tga_file(private_copy* copy);
