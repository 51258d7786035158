// Image files as the image library knows them: the format is chosen by the
// file name's extension alone, and the library decodes every pixel.
#pragma once

#include <cstdio>

struct BITMAP;

enum image_format { IMAGE_NONE, IMAGE_BMP, IMAGE_LBM, IMAGE_PCX, IMAGE_TGA };

// The format named by the text after the path's last dot, in any letter case,
// when no slash, backslash or colon follows that dot; IMAGE_NONE otherwise.
image_format pick_image_format(const char* path);

// The picture in path, at the working colour depth; null when it cannot be
// opened, its extension names no format the library reads, the file check
// refuses it, or the library's reader does.
BITMAP* load_image_file(const char* path);

// The same for a file already open at its start, in format; path names the
// same file for the LBM reader, which opens files by name itself.
BITMAP* load_image(FILE* in, image_format format, const char* path);

// Writes image to path in the format its extension names: bmp, pcx or tga, at
// the image's 24-bit depth. False, with path untouched, for any other extension;
// false, with no partial file left in a regular file, when a byte cannot be
// written.
bool save_image_file(BITMAP* image, const char* path);
