// Image files as the converters see them: the format is chosen by the file
// name's extension alone, each file is checked before the image library reads
// it, and the library decodes every pixel.
//
// One file per format beside this one (bmp, pcx, tga, lbm, png) holds its
// layout, its check and how the file reaches the library.
#pragma once

#include "private_copy.h"

#include <cstdint>

struct BITMAP;

enum image_format { IMAGE_NONE, IMAGE_BMP, IMAGE_LBM, IMAGE_PCX, IMAGE_PNG, IMAGE_TGA };

// The format named by the text after the path's last dot, in any letter case,
// when no slash, backslash or colon follows that dot; IMAGE_NONE otherwise.
image_format pick_image_format(const char* path);

// True when the library's reader for format reads the file of size bytes at
// data correctly.
bool check_image(const unsigned char* data, std::uint64_t size, image_format format);

// The picture in the file held by copy, in format, at the working colour
// depth: checked, then read by the library from the same copy, which the read
// may use up. Null when the check or the library refuses it.
BITMAP* load_image(private_copy* copy, image_format format);

// The picture in path, read once into a private copy and loaded from it as
// load_image loads; null also when path cannot be read or its extension names
// no format the library reads.
BITMAP* load_image_file(const char* path);

// Writes image to path in the format its extension names: bmp, pcx or tga at
// the image's 24-bit depth, png at one grey bit per pixel (the picture is
// black dots on white). False, with path untouched, for any other extension;
// false, with no partial file left in a regular file, when a byte cannot be
// written.
bool save_image_file(BITMAP* image, const char* path);
