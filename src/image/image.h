// Image files as the converters see them: the format is chosen by the file
// name's extension alone, each file is checked before the image library reads
// it, and the library decodes every pixel.
//
// One file per format beside this one (bmp, pcx, tga, lbm) holds its layout,
// its check and how the file reaches the library.
#pragma once

#include <cstdio>

struct BITMAP;

enum image_format { IMAGE_NONE, IMAGE_BMP, IMAGE_LBM, IMAGE_PCX, IMAGE_TGA };

// The format named by the text after the path's last dot, in any letter case,
// when no slash, backslash or colon follows that dot; IMAGE_NONE otherwise.
image_format pick_image_format(const char* path);

// True when the library's reader for format will read the file in correctly.
// Reads in from the start of the file, wherever it stands, and leaves it
// anywhere. A stream that cannot report its size (a pipe) is refused.
bool check_image_file(FILE* in, image_format format);

// The picture in the file in, in format, at the working colour depth: checked,
// then read by the library from the start of the file. path names the same
// file for the LBM reader, which opens files by name itself. Null when the
// check or the library refuses it.
BITMAP* load_image(FILE* in, image_format format, const char* path);

// The picture in path, as load_image reads it; null also when path cannot be
// opened or its extension names no format the library reads.
BITMAP* load_image_file(const char* path);

// Writes image to path in the format its extension names: bmp, pcx or tga, at
// the image's 24-bit depth. False, with path untouched, for any other extension;
// false, with no partial file left in a regular file, when a byte cannot be
// written.
bool save_image_file(BITMAP* image, const char* path);
