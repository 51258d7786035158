// PCX files, checked, then read by the image library as they are or, for the
// kinds it has no reader for, decoded here.
//
//   header   128 bytes: maker 10, version, encoding 1, bits per pixel in a
//            plane, xmin ymin xmax ymax, resolution, 16-colour palette,
//            reserved, planes, bytes per line, filler
//   pixels   run-length coded: a byte 0xC0 | n repeats the next byte n times,
//            any other byte stands for itself; each row bytes_per_line bytes
//            per plane
//   palette  8 bits in 1 plane: a 12, then 256 colours of 3 bytes
//
//   kinds    8 bits in 1 plane (indices) or 3 (red, green, blue): the library
//            reads them, unless a run goes on past a row's end into the next
//            row, which it drops; 1 bit in 1 to 4 planes (index bit i in
//            plane i) and 2 or 4 bits packed in 1 plane, from the header's 16
//            colours: the tool decodes them, as it does runs across rows
//
// A picture is bytes_per_line wide in the file; the first (xmax - xmin + 1)
// pixels of each row are kept. A line may be at most 7 bytes longer than the
// picture's pixels need.
#pragma once

#include "bounded_reader.h"
#include "private_copy.h"

struct BITMAP;

// True when the library's reader takes the file in source, from its start,
// correctly.
bool check_pcx_file(image_source* source);

// The picture in the PCX file held by copy, checked first (null when the
// check refuses it) in the same walk that finds whether the library can read
// it, then read by the library, which uses the copy up, or decoded here.
BITMAP* load_pcx_file(private_copy* copy);
