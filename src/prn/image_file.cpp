#include "image_file.h"
#include "ascii.h"

#include "output_file.h"
#include "stdio_packfile.h"

#include <allegro.h>
#include <cerrno>
#include <cstring>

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

// The library has a stream-level reader for every format but LBM.
static BITMAP* load_image_stream(FILE* in, image_format format) {
    PACKFILE* packfile = open_stdio_packfile(in);
    if (packfile == nullptr) {
        return nullptr;
    }
    BITMAP* image = nullptr;
    switch (format) {
    case IMAGE_BMP:
        image = load_bmp_pf(packfile, nullptr);
        break;
    case IMAGE_PCX:
        image = load_pcx_pf(packfile, nullptr);
        break;
    case IMAGE_TGA:
        image = load_tga_pf(packfile, nullptr);
        break;
    default:
        break;
    }
    pack_fclose(packfile);
    return image;
}

BITMAP* load_image_file(const char* path) {
    const image_format format = pick_image_format(path);
    if (format == IMAGE_NONE) {
        return nullptr;
    }
    if (format == IMAGE_LBM) {
        // The library opens LBM files by name; let it take the name's bytes as
        // they are instead of folding what is not ASCII in a non-UTF-8 locale.
        set_filename_encoding(U_UTF8);
        return load_lbm(path, nullptr);
    }
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        return nullptr;
    }
    BITMAP* image = load_image_stream(in, format);
    // A read error looks like the end of the file to the library's readers.
    if (std::ferror(in) != 0 && image != nullptr) {
        destroy_bitmap(image);
        image = nullptr;
    }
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
