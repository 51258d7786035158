// Image files as the converters see them: the format is chosen by the file
// name's extension alone, and each format's decoder reads its file once, in
// one walk that both validates and hands out the pixels, row by row or in any
// order, to a pixel sink. Nothing holds the whole picture unless its format
// forces it.
//
// One file per format beside this one (bmp, gif, heif, jpeg, lbm, pcx, png,
// pnm, tga, tiff, webp) draws its layout and holds its decoder; what they share, the
// reasons for a refusal, the limits and the sink, is in pixels.h.
#pragma once

#include "input.h"
#include "pixels.h"

struct BITMAP;

enum image_format {
    IMAGE_NONE,
    IMAGE_BMP,
    IMAGE_GIF,
    IMAGE_HEIF,
    IMAGE_JPEG,
    IMAGE_LBM,
    IMAGE_PCX,
    IMAGE_PNG,
    IMAGE_PNM,
    IMAGE_TGA,
    IMAGE_TIFF,
    IMAGE_WEBP
};

// The format named by the text after the path's last dot, in any letter case,
// when no slash, backslash or colon follows that dot; IMAGE_NONE otherwise.
image_format pick_image_format(const char* path);

// Decodes the file in in, in format, into sink.
image_refusal decode_image(image_input* in, image_format format, pixel_sink* sink);

// Decodes the file at path, in the format its extension names, into sink.
// The file is noted as the run's input, which save_image_file and
// open_output_file refuse to write to.
image_refusal read_image_file(const char* path, pixel_sink* sink);

// Writes image to path in the format its extension names: bmp, pcx or tga at
// the image's 24-bit depth, png at one grey bit per pixel, pbm as a raw PBM
// (the picture is black dots on white). False, with path untouched, for any
// other extension, or when path is the run's input; false, with no partial
// file left in a regular file, when a byte cannot be written.
bool save_image_file(BITMAP* image, const char* path);
