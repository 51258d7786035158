#include "tga.h"

#include "alpha.h"
#include "packfile.h"

#include <allegro.h>

#include <cstdint>

using std::uint32_t;
using std::uint64_t;

constexpr uint32_t TGA_MAX_COLOURS = 256;
constexpr uint32_t TGA_COLOUR_MAPPED = 1;
constexpr uint32_t TGA_TRUE_COLOUR = 2;
constexpr uint32_t TGA_GREY = 3;
constexpr uint32_t TGA_RUN_LENGTH = 8;
constexpr uint32_t TGA_RIGHT_TO_LEFT = 0x10;
constexpr uint32_t TGA_INTERLEAVED = 0xC0;
constexpr uint32_t TGA_RUN_PACKET = 0x80;
// Colour-map entries of 15 bits are stored in 2 bytes, as 16-bit ones are;
// the library reads them as 1 byte each.
constexpr uint32_t TGA_MAP_15_BITS = 15;
constexpr uint64_t TGA_MAP_BITS_AT = 7;

// One pixel of bytes bytes; a colour-mapped one must name a colour the map has.
static bool check_tga_pixel(image_source* source, uint32_t bytes, uint32_t colours) {
    if (colours == 0) {
        return skip_bytes(source, bytes);
    }
    uint32_t index;
    return read_byte(source, &index) && index < colours;
}

bool check_tga_file(image_source* source) {
    uint32_t id_length, map_type, image_type, map_start, map_length, map_entry_bits;
    uint32_t origin_x, origin_y, width, height, bits, descriptor;
    if (!read_byte(source, &id_length) || !read_byte(source, &map_type) ||
        !read_byte(source, &image_type) || !read_le16(source, &map_start) ||
        !read_le16(source, &map_length) || !read_byte(source, &map_entry_bits) ||
        !read_le16(source, &origin_x) || !read_le16(source, &origin_y) ||
        !read_le16(source, &width) || !read_le16(source, &height) || !read_byte(source, &bits) ||
        !read_byte(source, &descriptor) || !skip_bytes(source, id_length)) {
        return false;
    }
    const bool run_length = (image_type & TGA_RUN_LENGTH) != 0;
    const uint32_t kind = image_type & ~TGA_RUN_LENGTH;
    // The reader ignores the map's start index and fills rows left to right,
    // one after the other; 15-bit map entries reach it as the 16-bit ones
    // they are stored as.
    if ((descriptor & (TGA_RIGHT_TO_LEFT | TGA_INTERLEAVED)) != 0 || map_type > 1 ||
        (map_type == 1 && (map_start != 0 || map_length > TGA_MAX_COLOURS ||
                           (map_entry_bits != TGA_MAP_15_BITS && map_entry_bits != 16 &&
                            map_entry_bits != 24 && map_entry_bits != 32)))) {
        return false;
    }
    uint32_t colours = 0;
    if (kind == TGA_COLOUR_MAPPED) {
        if (map_type != 1 || bits != 8) {
            return false;
        }
        colours = map_length;
        if (colours == 0) {
            return false;
        }
    } else if (kind == TGA_TRUE_COLOUR) {
        if (map_type != 0 || (bits != 15 && bits != 16 && bits != 24 && bits != 32)) {
            return false;
        }
    } else if (kind == TGA_GREY) {
        if (map_type != 0 || bits != 8) {
            return false;
        }
    } else {
        return false;
    }
    if (!picture_fits(width, height)) {
        return false;
    }
    if (map_type == 1 && !skip_bytes(source, uint64_t{map_length} * ((map_entry_bits + 7) / 8))) {
        return false;
    }
    const uint32_t pixel_bytes = (bits + 7) / 8;
    if (colours == TGA_MAX_COLOURS) {
        colours = 0; // every index names a colour
    }
    if (!run_length) {
        const uint64_t pixels = uint64_t{width} * height;
        if (pixels * pixel_bytes > bytes_left(source)) {
            return false;
        }
        if (colours != 0) {
            for (uint64_t i = 0; i < pixels; ++i) {
                if (!check_tga_pixel(source, pixel_bytes, colours)) {
                    return false;
                }
            }
        }
        return true;
    }
    // Packets may not reach past the end of a row: the reader writes them on
    // into memory that is not the row's.
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t x = 0;
        do {
            uint32_t packet;
            if (!read_byte(source, &packet)) {
                return false;
            }
            const uint32_t count = (packet & ~TGA_RUN_PACKET) + 1;
            if (x + count > width) {
                return false;
            }
            const uint32_t stored = (packet & TGA_RUN_PACKET) != 0 ? 1 : count;
            for (uint32_t i = 0; i < stored; ++i) {
                if (!check_tga_pixel(source, pixel_bytes, colours)) {
                    return false;
                }
            }
            x += count;
        } while (x < width);
    }
    return true;
}

// Where the header says how many alpha bits a pixel has, and how deep it is.
constexpr uint64_t TGA_BITS_AT = 16;
constexpr uint64_t TGA_DESCRIPTOR_AT = 17;
constexpr uint32_t TGA_ALPHA_BITS = 0x0F;

BITMAP* load_tga_file(private_copy* copy) {
    image_source source = open_source(copy->data, copy->size);
    if (!check_tga_file(&source)) {
        return nullptr;
    }
    // A 15-bit colour map is handed over as the 16-bit map it is stored as:
    // the same 5 bits a component, and a top bit the library ignores.
    if (copy->size > TGA_MAP_BITS_AT && copy->data[TGA_MAP_BITS_AT] == TGA_MAP_15_BITS) {
        copy->data[TGA_MAP_BITS_AT] = 16;
    }
    // 32-bit pixels whose descriptor declares alpha bits are read with their
    // alpha, then laid over white paper; one whose alpha is 0 everywhere is
    // taken as opaque, as older writers leave unused alpha bytes 0.
    const bool alpha = copy->size > TGA_DESCRIPTOR_AT && copy->data[TGA_BITS_AT] == 32 &&
                       (copy->data[TGA_DESCRIPTOR_AT] & TGA_ALPHA_BITS) != 0;
    const int conversion = get_color_conversion();
    if (alpha) {
        set_color_conversion(COLORCONV_KEEP_ALPHA);
    }
    BITMAP* image = read_copy_with_library(copy, load_tga_pf);
    set_color_conversion(conversion);
    if (image != nullptr && bitmap_color_depth(image) == 32) {
        BITMAP* over = lay_over_paper(image, true);
        destroy_bitmap(image);
        image = over;
    }
    return image;
}
