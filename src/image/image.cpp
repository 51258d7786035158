#include "image.h"

#include "ascii.h"
#include "bmp.h"
#include "bounded_reader.h"
#include "lbm.h"
#include "output_file.h"
#include "pcx.h"
#include "stdio_packfile.h"
#include "tga.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

constexpr size_t IMAGE_READ_BUFFER = 64 * 1024;

image_format pick_image_format(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strpbrk(dot, "/\\:") != nullptr) {
        return IMAGE_NONE;
    }
    const char* extension = dot + 1;
    if (equal_ignoring_case(extension, "bmp")) {
        return IMAGE_BMP;
    }
    if (equal_ignoring_case(extension, "lbm")) {
        return IMAGE_LBM;
    }
    if (equal_ignoring_case(extension, "pcx")) {
        return IMAGE_PCX;
    }
    if (equal_ignoring_case(extension, "tga")) {
        return IMAGE_TGA;
    }
    return IMAGE_NONE;
}

bool check_image_file(FILE* in, image_format format) {
    image_source source;
    if (!open_source(in, &source)) {
        return false;
    }
    switch (format) {
    case IMAGE_BMP:
        return check_bmp_file(&source);
    case IMAGE_PCX:
        return check_pcx_file(&source);
    case IMAGE_TGA:
        return check_tga_file(&source);
    case IMAGE_LBM:
        return check_lbm_file(&source);
    default:
        return false;
    }
}

// The library has a stream-level reader for every format but LBM; BMP files
// may need rebuilding on the way.
static BITMAP* load_image_stream(FILE* in, image_format format) {
    if (format == IMAGE_BMP) {
        return load_bmp_stream(in);
    }
    PACKFILE* packfile = open_stdio_packfile(in);
    if (packfile == nullptr) {
        return nullptr;
    }
    // The readers fill in the palette entries a file has and convert the
    // picture through all 256: cleared, the others are not read uninitialised.
    PALETTE palette = {};
    BITMAP* image = nullptr;
    switch (format) {
    case IMAGE_PCX:
        image = load_pcx_pf(packfile, palette);
        break;
    case IMAGE_TGA:
        image = load_tga_pf(packfile, palette);
        break;
    default:
        break;
    }
    pack_fclose(packfile);
    return image;
}

BITMAP* load_image(FILE* in, image_format format, const char* path) {
    BITMAP* image = nullptr;
    if (check_image_file(in, format) && fseeko(in, 0, SEEK_SET) == 0) {
        image = format == IMAGE_LBM ? load_lbm_file(in, path) : load_image_stream(in, format);
    }
    // A read error looks like the end of the file to the library's readers.
    // The encoder reads the rows of a 24-bit memory bitmap, which is what the
    // readers make at the working colour depth.
    if (image != nullptr &&
        (std::ferror(in) != 0 || bitmap_color_depth(image) != 24 || !is_memory_bitmap(image))) {
        destroy_bitmap(image);
        image = nullptr;
    }
    return image;
}

BITMAP* load_image_file(const char* path) {
    const image_format format = pick_image_format(path);
    if (format == IMAGE_NONE) {
        return nullptr;
    }
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        return nullptr;
    }
    // Pictures are read whole, in few large reads.
    std::setvbuf(in, nullptr, _IOFBF, IMAGE_READ_BUFFER);
    BITMAP* image = load_image(in, format, path);
    std::fclose(in);
    return image;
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
    if (format != IMAGE_BMP && format != IMAGE_PCX && format != IMAGE_TGA) {
        return false;
    }
    FILE* out = open_output_file(path);
    if (out == nullptr) {
        return false;
    }
    const bool written = save_image_stream(out, image, format) == 0 && std::ferror(out) == 0;
    return close_output_file(out, path, written);
}
