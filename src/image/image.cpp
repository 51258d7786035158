/*
 * Turns a path into a decoding or a saving run by looking its extension up in one table. Reading
 * goes from pick_image_format through open_input_file and decode_image to a decoder that fills the
 * caller's sink, and the input is closed whatever the decoder answers. Saving settles the format
 * first, opens the output, hands the stream to one of three writers, and lets close_output_file
 * give the final answer.
 */
#include "image.h"

#include "ascii.h"
#include "bmp.h"
#include "gif.h"
#include "heif.h"
#include "jpeg.h"
#include "lbm.h"
#include "output_file.h"
#include "packfile.h"
#include "pcx.h"
#include "png_file.h"
#include "pnm.h"
#include "tga.h"
#include "tiff.h"
#include "webp.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Each format by the extensions that name it.
struct named_format {
    const char* extension;
    image_format format;
};

// No extension appears twice, so the order of the rows decides nothing. A new spelling needs only
// a row; a new format also needs a case in decode_image, or its files are refused as
// IMAGE_UNKNOWN_FORMAT.
constexpr named_format EXTENSIONS[] = {
    {"avif", IMAGE_HEIF}, {"bmp", IMAGE_BMP},   {"gif", IMAGE_GIF},   {"heic", IMAGE_HEIF},
    {"heif", IMAGE_HEIF}, {"jpg", IMAGE_JPEG},  {"jpeg", IMAGE_JPEG}, {"lbm", IMAGE_LBM},
    {"pam", IMAGE_PNM},   {"pbm", IMAGE_PNM},   {"pcx", IMAGE_PCX},   {"pgm", IMAGE_PNM},
    {"png", IMAGE_PNG},   {"pnm", IMAGE_PNM},   {"ppm", IMAGE_PNM},   {"tga", IMAGE_TGA},
    {"tif", IMAGE_TIFF},  {"tiff", IMAGE_TIFF}, {"webp", IMAGE_WEBP},
};

// The text after the path's last dot, when no slash, backslash or colon
// follows that dot; null otherwise.
static const char* extension_of(const char* path) {
    const char* dot = std::strrchr(path, '.');
    // The search starts at the last dot, so a dot in a folder's name doesn't count:
    // "shots.png/one" gives null, "shots.v2/one.png" gives "png".
    if (dot == nullptr || std::strpbrk(dot, "/\\:") != nullptr) {
        return nullptr;
    }
    return dot + 1;
}

image_format pick_image_format(const char* path) {
    const char* extension = extension_of(path);
    for (const named_format& named : EXTENSIONS) {
        if (extension != nullptr && equal_ignoring_case(extension, named.extension)) {
            return named.format;
        }
    }
    return IMAGE_NONE;
}

image_refusal decode_image(image_input* in, image_format format, pixel_sink* sink) {
    switch (format) {
    case IMAGE_BMP:
        return decode_bmp(in, sink);
    case IMAGE_GIF:
        return decode_gif(in, sink);
    case IMAGE_HEIF:
        return decode_heif(in, sink);
    case IMAGE_JPEG:
        return decode_jpeg(in, sink);
    case IMAGE_WEBP:
        return decode_webp(in, sink);
    case IMAGE_LBM:
        return decode_lbm(in, sink);
    case IMAGE_PCX:
        return decode_pcx(in, sink);
    case IMAGE_PNG:
        return decode_png(in, sink);
    case IMAGE_PNM:
        return decode_pnm(in, sink);
    case IMAGE_TGA:
        return decode_tga(in, sink);
    case IMAGE_TIFF:
        return decode_tiff(in, sink);
    default:
        return IMAGE_UNKNOWN_FORMAT;
    }
}

image_refusal read_image_file(const char* path, pixel_sink* sink) {
    const image_format format = pick_image_format(path);
    if (format == IMAGE_NONE) {
        return IMAGE_UNKNOWN_FORMAT;
    }
    image_input in;
    if (!open_input_file(path, &in)) {
        return IMAGE_CANT_OPEN;
    }
    note_input_file(in.fd); // never to be written over
    image_refusal refusal = decode_image(&in, format, sink);
    // A failed read looks like the end of the file to a decoder, which may then blame the format,
    // so the failure replaces its answer. This has to come before close_input, which clears
    // failed.
    if (in.failed) {
        refusal = IMAGE_CANT_OPEN;
    }
    close_input(&in);
    return refusal;
}

static int save_image_stream(FILE* out, BITMAP* image, image_format format) {
    PACKFILE* packfile = open_stdio_packfile(out);
    if (packfile == nullptr) {
        return -1;
    }
    // The writers report failure through errno, so it must not start stale.
    errno = 0;
    // Stays -1 for a format with no writer here, which the caller takes as a failure.
    int result = -1;
    switch (format) {
    case IMAGE_BMP:
        result = save_bmp_pf(packfile, image, nullptr);
        break;
    case IMAGE_PCX:
        result = save_pcx_pf(packfile, image, nullptr);
        break;
    case IMAGE_TGA:
        result = save_tga_pf(packfile, image, nullptr);
        break;
    default:
        break;
    }
    // The stream under the packfile must outlive this call, since save_image_file still tests and
    // closes it.
    pack_fclose(packfile);
    return result;
}

bool save_image_file(BITMAP* image, const char* path) {
    const image_format format = pick_image_format(path);
    // Of netpbm's formats only PBM is written.
    const bool pbm = format == IMAGE_PNM && equal_ignoring_case(extension_of(path), "pbm");
    // Refusing here, before open_output_file, is what leaves path untouched for a format that
    // can't be written.
    if (format != IMAGE_BMP && format != IMAGE_PCX && format != IMAGE_PNG && format != IMAGE_TGA &&
        !pbm) {
        return false;
    }
    FILE* out = open_output_file(path);
    if (out == nullptr) {
        return false;
    }
    // PNG is written by libpng itself, PBM by the tool; the image library
    // writes the others.
    bool saved;
    if (format == IMAGE_PNG) {
        saved = write_png_file(out, image);
    } else if (pbm) {
        saved = write_pbm_file(out, image);
    } else {
        saved = save_image_stream(out, image, format) == 0;
    }
    // A writer may report success while the stream has recorded an error, so both must agree.
    // close_output_file is called after a failure too, with written telling it which case it has.
    const bool written = saved && std::ferror(out) == 0;
    return close_output_file(out, path, written);
}
