// A check of an image file before the image library reads it.
//
// The library's readers trust what a file says: runs and deltas that leave
// the picture, headers that announce more than the file holds, palette
// indices past the palette, and sizes that overflow its int arithmetic all
// reach memory unchecked, and a file that ends early loads as filler. The
// check reads the file the way the library's reader for its format will, in
// 64-bit arithmetic, without storing the picture, and accepts only files the
// reader handles correctly: every pixel it will produce is one the file
// really describes.
#pragma once

#include "image_file.h"
#include "image_source.h"

#include <cstdio>

// True when the library's reader for format will read the file in from its
// start correctly. Reads in from its current position to wherever the check
// ends; the caller rewinds it. A stream that cannot report its size (a pipe)
// is refused.
bool check_image_file(FILE* in, image_format format);
