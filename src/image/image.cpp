#include "image.h"

#include "ascii.h"
#include "bmp.h"
#include "bounded_reader.h"
#include "lbm.h"
#include "output_file.h"
#include "packfile.h"
#include "pcx.h"
#include "png_file.h"
#include "private_copy.h"
#include "tga.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
    if (equal_ignoring_case(extension, "png")) {
        return IMAGE_PNG;
    }
    if (equal_ignoring_case(extension, "tga")) {
        return IMAGE_TGA;
    }
    return IMAGE_NONE;
}

bool check_image(const unsigned char* data, std::uint64_t size, image_format format) {
    image_source source = open_source(data, size);
    switch (format) {
    case IMAGE_BMP:
        return check_bmp_file(&source);
    case IMAGE_PCX:
        return check_pcx_file(&source);
    case IMAGE_TGA:
        return check_tga_file(&source);
    case IMAGE_LBM:
        return check_lbm_file(&source);
    case IMAGE_PNG:
        return check_png_file(&source);
    default:
        return false;
    }
}

BITMAP* load_image(private_copy* copy, image_format format) {
    // Each format's loader checks the file first, in the same walk through
    // it that finds what its decoding needs.
    BITMAP* image = nullptr;
    switch (format) {
    case IMAGE_BMP:
        image = load_bmp_file(copy);
        break;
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
    // The encoder reads the rows of a 24-bit memory bitmap, which is what the
    // readers make at the working colour depth.
    if (image != nullptr && (bitmap_color_depth(image) != 24 || !is_memory_bitmap(image))) {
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
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    private_copy copy;
    const bool copied = copy_file(fd, &copy);
    close(fd);
    if (!copied) {
        return nullptr;
    }
    BITMAP* image = load_image(&copy, format);
    release_copy(&copy);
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
    if (format != IMAGE_BMP && format != IMAGE_PCX && format != IMAGE_PNG && format != IMAGE_TGA) {
        return false;
    }
    FILE* out = open_output_file(path);
    if (out == nullptr) {
        return false;
    }
    // PNG is written by libpng itself: the addon's writer opens files by name.
    const bool saved = format == IMAGE_PNG ? write_png_file(out, image)
                                           : save_image_stream(out, image, format) == 0;
    const bool written = saved && std::ferror(out) == 0;
    return close_output_file(out, path, written);
}
