#include "image.h"

#include "ascii.h"
#include "bmp.h"
#include "bounded_reader.h"
#include "lbm.h"
#include "output_file.h"
#include "packfile.h"
#include "pcx.h"
#include "png_file.h"
#include "pnm.h"
#include "private_copy.h"
#include "tga.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

const char* describe_refusal(image_refusal refusal) {
    switch (refusal) {
    case IMAGE_READ:
        return "read";
    case IMAGE_CANT_OPEN:
        return "the file cannot be opened or read, or is too large";
    case IMAGE_UNKNOWN_FORMAT:
        return "the extension names no format read here";
    case IMAGE_NOT_THIS_FORMAT:
        return "the file does not start the way its format does";
    case IMAGE_BAD_HEADER:
        return "a header holds a value its format does not allow";
    case IMAGE_UNSUPPORTED:
        return "a kind of file not read here";
    case IMAGE_TOO_LARGE:
        return "the picture is too large";
    case IMAGE_TRUNCATED:
        return "the file ends before its picture does";
    case IMAGE_BAD_INDEX:
        return "a pixel names a colour the palette does not have";
    case IMAGE_BAD_DATA:
        return "coded data that does not make the picture";
    case IMAGE_NO_MEMORY:
        return "no memory for the picture";
    }
    return "unknown";
}

bool picture_fits(std::uint64_t width, std::uint64_t height) {
    return width <= MAX_PICTURE_PIXELS && height <= MAX_PICTURE_ROWS &&
           width * height <= MAX_PICTURE_PIXELS;
}

// The text after the path's last dot, when no slash, backslash or colon
// follows that dot; null otherwise.
static const char* extension_of(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strpbrk(dot, "/\\:") != nullptr) {
        return nullptr;
    }
    return dot + 1;
}

image_format pick_image_format(const char* path) {
    const char* extension = extension_of(path);
    if (extension == nullptr) {
        return IMAGE_NONE;
    }
    if (equal_ignoring_case(extension, "bmp")) {
        return IMAGE_BMP;
    }
    if (equal_ignoring_case(extension, "lbm")) {
        return IMAGE_LBM;
    }
    if (equal_ignoring_case(extension, "pcx")) {
        return IMAGE_PCX;
    }
    if (equal_ignoring_case(extension, "png")) {
        return IMAGE_PNG;
    }
    if (equal_ignoring_case(extension, "tga")) {
        return IMAGE_TGA;
    }
    for (const char* netpbm : {"pbm", "pgm", "ppm", "pnm", "pam"}) {
        if (equal_ignoring_case(extension, netpbm)) {
            return IMAGE_PNM;
        }
    }
    return IMAGE_NONE;
}

// The formats the image library still reads: the whole file, checked, then
// loaded by the library and handed to the sink row by row.
static BITMAP* load_with_library(private_copy* copy, image_format format) {
    BITMAP* image = nullptr;
    switch (format) {
    case IMAGE_PCX:
        image = load_pcx_file(copy);
        break;
    case IMAGE_TGA:
        image = load_tga_file(copy);
        break;
    case IMAGE_LBM:
        image = load_lbm_file(copy);
        break;
    case IMAGE_PNG:
        image = load_png_file(copy);
        break;
    default:
        break;
    }
    if (image != nullptr && (bitmap_color_depth(image) != 24 || !is_memory_bitmap(image))) {
        destroy_bitmap(image);
        image = nullptr;
    }
    return image;
}

static image_refusal decode_with_library(image_input* in, image_format format, pixel_sink* sink) {
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    for (std::size_t got; (got = read_up_to(in, block, sizeof block)) > 0;) {
        bytes.insert(bytes.end(), block, block + got);
    }
    private_copy copy;
    if (!copy_bytes(bytes.data(), bytes.size(), &copy)) {
        return IMAGE_NO_MEMORY;
    }
    BITMAP* image = load_with_library(&copy, format);
    release_copy(&copy);
    if (image == nullptr) {
        return IMAGE_BAD_DATA;
    }
    image_refusal refusal = IMAGE_NO_MEMORY;
    if (sink->start(sink, static_cast<std::uint32_t>(image->w),
                    static_cast<std::uint32_t>(image->h))) {
        const std::uint32_t keep = std::min(static_cast<std::uint32_t>(image->w), sink->columns);
        std::vector<unsigned char> rgb(3 * std::size_t{keep});
        for (int y = 0; y < image->h; ++y) {
            const unsigned char* bgr = image->line[y];
            for (std::uint32_t x = 0; x < keep; ++x) {
                rgb[3 * x] = bgr[3 * x + 2];
                rgb[3 * x + 1] = bgr[3 * x + 1];
                rgb[3 * x + 2] = bgr[3 * x];
            }
            put_row(sink, y, rgb.data(), keep);
        }
        refusal = IMAGE_READ;
    }
    destroy_bitmap(image);
    return refusal;
}

image_refusal decode_image(image_input* in, image_format format, pixel_sink* sink) {
    switch (format) {
    case IMAGE_BMP:
        return decode_bmp(in, sink);
    case IMAGE_PNM:
        return decode_pnm(in, sink);
    case IMAGE_PCX:
    case IMAGE_TGA:
    case IMAGE_LBM:
    case IMAGE_PNG:
        return decode_with_library(in, format, sink);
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
    image_refusal refusal = decode_image(&in, format, sink);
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
    pack_fclose(packfile);
    return result;
}

bool save_image_file(BITMAP* image, const char* path) {
    const image_format format = pick_image_format(path);
    // Of netpbm's formats only PBM is written.
    const bool pbm = format == IMAGE_PNM && equal_ignoring_case(extension_of(path), "pbm");
    if (format != IMAGE_BMP && format != IMAGE_PCX && format != IMAGE_PNG && format != IMAGE_TGA &&
        !pbm) {
        return false;
    }
    FILE* out = open_output_file(path);
    if (out == nullptr) {
        return false;
    }
    // PNG is written by libpng itself: the addon's writer opens files by name.
    bool saved;
    if (format == IMAGE_PNG) {
        saved = write_png_file(out, image);
    } else if (pbm) {
        saved = write_pbm_file(out, image);
    } else {
        saved = save_image_stream(out, image, format) == 0;
    }
    const bool written = saved && std::ferror(out) == 0;
    return close_output_file(out, path, written);
}
