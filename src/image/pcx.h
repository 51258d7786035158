// PCX files, checked before the image library reads them as they are.
//
//   header   128 bytes: maker 10, version, encoding 1, 8 bits per pixel,
//            xmin ymin xmax ymax, resolution, 16-colour palette, reserved,
//            planes (1 or 3), bytes per line, filler
//   pixels   run-length coded, each row bytes_per_line bytes per plane
//   palette  8-bit pictures: a 12, then 256 colours of 3 bytes
//
// A picture is bytes_per_line wide in the file; the reader keeps the first
// (xmax - xmin + 1) pixels of each row and never clears the rest. A line may
// be at most 7 bytes longer than the picture is wide.
#pragma once

#include "bounded_reader.h"
#include "private_copy.h"

struct BITMAP;

// True when the library's reader takes the file in source, from its start,
// correctly.
bool check_pcx_file(image_source* source);

// The picture in the checked PCX file held by copy, read by the library
// as it is; the read uses the copy up.
BITMAP* load_pcx_file(private_copy* copy);
