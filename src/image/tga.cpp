#include "tga.h"

#include "alpha.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using std::uint32_t;
using std::uint64_t;

constexpr uint32_t TGA_HEADER_SIZE = 18;
constexpr uint32_t TGA_NO_IMAGE = 0;
constexpr uint32_t TGA_COLOUR_MAPPED = 1;
constexpr uint32_t TGA_TRUE_COLOUR = 2;
constexpr uint32_t TGA_GREY = 3;
constexpr uint32_t TGA_RUN_LENGTH = 8;        // added to the image type
constexpr uint32_t TGA_HUFFMAN = 32;          // compressed colour-mapped: not read
constexpr uint32_t TGA_HUFFMAN_QUADTREE = 33; // the same, in a quadtree: not read
constexpr uint32_t TGA_ALPHA_BITS = 0x0F;     // descriptor 0000aaaa
constexpr uint32_t TGA_RIGHT_TO_LEFT = 0x10;  // descriptor 00010000
constexpr uint32_t TGA_TOP_DOWN = 0x20;       // descriptor 00100000
constexpr uint32_t TGA_INTERLEAVED = 0xC0;    // descriptor ii000000
constexpr uint32_t TGA_RUN_PACKET = 0x80;     // packet 1nnnnnnn
constexpr uint32_t TGA_PACKET_COUNT = 0x7F;   // packet xnnnnnnn: n + 1 pixels
constexpr uint32_t TGA_PACKET_PIXELS = 128;   // the most a packet holds
constexpr uint32_t TGA_MAX_COLOURS = 256;     // the entries 8-bit indices can name
constexpr uint32_t TGA_ALPHA_BIT = 0x8000;    // of a 16-bit pixel
constexpr uint32_t TGA_PIECE = 256;           // pixels read at once

// How a stored pixel, or a colour-map entry, makes a colour.
enum tga_pixel_kind {
    TGA_INDEX,         // 8 bits: index - first names the map's entry
    TGA_GREY_8,        // grey
    TGA_GREY_ALPHA,    // grey, alpha
    TGA_RGB_555,       // 15 or 16 bits, the top one unused
    TGA_RGB_555_ALPHA, // 15 or 16 bits, the top one alpha
    TGA_BGR,           // blue, green, red
    TGA_BGRA,          // blue, green, red, alpha
};

struct tga_header {
    uint32_t id_length, map_type, image_type;
    uint32_t map_first, map_length, map_bits;
    uint32_t width, height, bits, descriptor;
};

struct tga_decoder {
    tga_header header;
    tga_pixel_kind kind;
    uint32_t pixel_bytes;
    bool run_length, right_to_left, top_down;
    bool alpha;                             // pixels carry alpha
    unsigned char map[4 * TGA_MAX_COLOURS]; // red, green, blue, alpha
    bool check_indices;                     // some index may name no entry of the map
    uint64_t kept_from, kept_to;            // the row positions of the columns kept
    zero_alpha_rows alpha_rows;
    bool row_alpha;       // some pixel of the row so far has alpha other than 0
    uint32_t packet_left; // pixels of the packet at hand still to come, across rows
    bool packet_run;
    unsigned char run_rgba[4];            // the pixel of a run
    unsigned char stored[4 * TGA_PIECE];  // pixels as stored, read at once
    std::vector<unsigned char> rgba, rgb; // the kept columns of a row
};

// ---------------------------------------------------------------------------
// The header and the colour map

static image_refusal read_tga_header(image_input* in, tga_header* h) {
    unsigned char b[TGA_HEADER_SIZE];
    if (!read_bytes(in, b, TGA_HEADER_SIZE)) {
        return IMAGE_TRUNCATED;
    }
    h->id_length = b[0];            // id length
    h->map_type = b[1];             // colour map type
    h->image_type = b[2];           // image type
    h->map_first = le16_at(b + 3);  // map first index
    h->map_length = le16_at(b + 5); // map length
    h->map_bits = b[7];             // map entry size
    h->width = le16_at(b + 12);     // width
    h->height = le16_at(b + 14);    // height
    h->bits = b[16];                // pixel depth
    h->descriptor = b[17];          // descriptor
    return IMAGE_READ;
}

static bool map_bits_valid(uint32_t bits) {
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The header's fields checked against each other; the kind of pixel they make.
static image_refusal check_tga_header(tga_decoder* d) {
    const tga_header& h = d->header;
    if (h.image_type == TGA_NO_IMAGE || h.image_type == TGA_HUFFMAN ||
        h.image_type == TGA_HUFFMAN_QUADTREE) {
        return IMAGE_UNSUPPORTED;
    }
    const uint32_t type = h.image_type & ~TGA_RUN_LENGTH;
    if (type != TGA_COLOUR_MAPPED && type != TGA_TRUE_COLOUR && type != TGA_GREY) {
        return IMAGE_BAD_HEADER;
    }
    if (h.map_type > 1 || (h.map_type == 1 && h.map_length > 0 && !map_bits_valid(h.map_bits))) {
        return IMAGE_BAD_HEADER;
    }
    if ((h.descriptor & TGA_INTERLEAVED) != 0) {
        return IMAGE_UNSUPPORTED;
    }
    const bool declares_alpha = (h.descriptor & TGA_ALPHA_BITS) != 0;
    if (type == TGA_COLOUR_MAPPED) {
        if (h.map_type != 1 || h.map_length == 0) {
            return IMAGE_BAD_HEADER;
        }
        if (h.bits == 16 || h.map_length > TGA_MAX_COLOURS) {
            return IMAGE_UNSUPPORTED; // 16-bit indices, or entries 8-bit ones cannot name
        }
        if (h.bits != 8) {
            return IMAGE_BAD_HEADER;
        }
        d->kind = TGA_INDEX;
    } else if (type == TGA_TRUE_COLOUR && (h.bits == 15 || h.bits == 16)) {
        // The top bit is alpha when alpha bits are declared, as ImageMagick
        // reads it (netpbm and Pillow never read it).
        d->kind = declares_alpha ? TGA_RGB_555_ALPHA : TGA_RGB_555;
    } else if (type == TGA_TRUE_COLOUR && (h.bits == 24 || h.bits == 32)) {
        d->kind = h.bits == 24 ? TGA_BGR : TGA_BGRA;
    } else if (type == TGA_GREY && (h.bits == 8 || h.bits == 16)) {
        d->kind = h.bits == 8 ? TGA_GREY_8 : TGA_GREY_ALPHA;
    } else {
        return IMAGE_BAD_HEADER;
    }
    d->pixel_bytes = (h.bits + 7) / 8;
    d->run_length = (h.image_type & TGA_RUN_LENGTH) != 0;
    d->right_to_left = (h.descriptor & TGA_RIGHT_TO_LEFT) != 0;
    d->top_down = (h.descriptor & TGA_TOP_DOWN) != 0;
    d->alpha = d->kind == TGA_GREY_ALPHA || d->kind == TGA_RGB_555_ALPHA || d->kind == TGA_BGRA ||
               (d->kind == TGA_INDEX && h.map_bits == 32);
    return IMAGE_READ;
}

// A 5-bit component widened to 8 bits, rounded, as netpbm widens it.
static unsigned char widen_5(uint32_t value) {
    return static_cast<unsigned char>(((value & 31) * 255 + 15) / 31);
}

// The colour of a stored pixel or map entry of kind, other than an index,
// into rgba.
static void unpack_colour(tga_pixel_kind kind, const unsigned char* p, unsigned char* rgba) {
    switch (kind) {
    case TGA_GREY_8:
    case TGA_GREY_ALPHA:
        rgba[0] = rgba[1] = rgba[2] = p[0];
        rgba[3] = kind == TGA_GREY_ALPHA ? p[1] : 255;
        break;
    case TGA_RGB_555:
    case TGA_RGB_555_ALPHA: {
        const uint32_t value = le16_at(p);
        rgba[0] = widen_5(value >> 10);
        rgba[1] = widen_5(value >> 5);
        rgba[2] = widen_5(value);
        rgba[3] = kind == TGA_RGB_555 || (value & TGA_ALPHA_BIT) != 0 ? 255 : 0;
        break;
    }
    case TGA_BGR:
    case TGA_BGRA:
        rgba[0] = p[2];
        rgba[1] = p[1];
        rgba[2] = p[0];
        rgba[3] = kind == TGA_BGRA ? p[3] : 255;
        break;
    case TGA_INDEX:
        break;
    }
}

// The map of a colour-mapped picture into d->map; any other picture's map is
// passed over.
static image_refusal read_colour_map(image_input* in, tga_decoder* d) {
    const tga_header& h = d->header;
    if (h.map_type == 0) {
        return IMAGE_READ;
    }
    const uint32_t entry_bytes = (h.map_bits + 7) / 8;
    if (d->kind != TGA_INDEX) {
        return skip_bytes(in, uint64_t{h.map_length} * entry_bytes) ? IMAGE_READ : IMAGE_TRUNCATED;
    }
    const tga_pixel_kind entry_kind = h.map_bits == 8    ? TGA_GREY_8
                                      : h.map_bits == 24 ? TGA_BGR
                                      : h.map_bits == 32 ? TGA_BGRA
                                                         : TGA_RGB_555; // no alpha bit
    for (uint32_t i = 0; i < h.map_length; ++i) {
        unsigned char entry[4];
        if (!read_bytes(in, entry, entry_bytes)) {
            return IMAGE_TRUNCATED;
        }
        unpack_colour(entry_kind, entry, d->map + 4 * i);
    }
    d->check_indices = h.map_first != 0 || h.map_length < TGA_MAX_COLOURS;
    return IMAGE_READ;
}

// True when the rest of the file can hold the pixels: raw, every one of them;
// in packets, at least one packet of a pixel per 128. A pipe's size is not
// known beforehand.
static bool file_holds_pixels(const image_input* in, const tga_decoder& d) {
    const uint64_t pixels = uint64_t{d.header.width} * d.header.height;
    const uint64_t least = d.run_length ? (pixels + TGA_PACKET_PIXELS - 1) / TGA_PACKET_PIXELS *
                                              (1 + uint64_t{d.pixel_bytes})
                                        : pixels * d.pixel_bytes;
    const uint64_t at = input_position(in);
    return in->size == UINT64_MAX || (at <= in->size && least <= in->size - at);
}

// ---------------------------------------------------------------------------
// Rows

// The colour of a stored pixel into rgba; false when it is an index that
// names no entry of the map.
static bool decode_pixel(const tga_decoder& d, const unsigned char* p, unsigned char* rgba) {
    if (d.kind != TGA_INDEX) {
        unpack_colour(d.kind, p, rgba);
        return true;
    }
    const uint32_t index = p[0];
    if (index < d.header.map_first || index - d.header.map_first >= d.header.map_length) {
        return false;
    }
    std::memcpy(rgba, d.map + 4 * (index - d.header.map_first), 4);
    return true;
}

// The column of the pixel at position p of a stored row.
static uint64_t column_of(const tga_decoder& d, uint64_t p) {
    return d.right_to_left ? d.header.width - 1 - p : p;
}

// count stored pixels from row position p on: each decoded, the kept ones
// into d->rgba. False when one names no entry of the map.
static bool take_pixels(tga_decoder* d, const unsigned char* stored, uint64_t p, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i, ++p, stored += d->pixel_bytes) {
        unsigned char rgba[4];
        if (!decode_pixel(*d, stored, rgba)) {
            return false;
        }
        d->row_alpha = d->row_alpha || rgba[3] != 0;
        if (p >= d->kept_from && p < d->kept_to) {
            std::memcpy(d->rgba.data() + 4 * column_of(*d, p), rgba, 4);
        }
    }
    return true;
}

// count copies of the run's pixel from row position p on.
static void take_run(tga_decoder* d, uint64_t p, uint64_t count) {
    d->row_alpha = d->row_alpha || d->run_rgba[3] != 0;
    const uint64_t from = std::max(p, d->kept_from), to = std::min(p + count, d->kept_to);
    for (uint64_t q = from; q < to; ++q) {
        std::memcpy(d->rgba.data() + 4 * column_of(*d, q), d->run_rgba, 4);
    }
}

// count pixels as they are stored, from row position p on. Pixels right of
// the kept columns are only passed over when nothing is to be learnt from
// them: no index to check, no alpha still to look for.
static image_refusal read_pixels(image_input* in, tga_decoder* d, uint64_t p, uint64_t count) {
    while (count > 0) {
        const bool kept = p >= d->kept_from && p < d->kept_to;
        const uint64_t edge = kept ? d->kept_to : p < d->kept_from ? d->kept_from : UINT64_MAX;
        const uint64_t piece = std::min({count, edge - p, uint64_t{TGA_PIECE}});
        const bool look =
            kept || d->check_indices || (d->alpha && !d->alpha_rows.alpha_seen && !d->row_alpha);
        if (!look) {
            if (!skip_bytes(in, piece * d->pixel_bytes)) {
                return IMAGE_TRUNCATED;
            }
        } else {
            if (!read_bytes(in, d->stored, piece * d->pixel_bytes)) {
                return IMAGE_TRUNCATED;
            }
            if (!take_pixels(d, d->stored, p, piece)) {
                return IMAGE_BAD_INDEX;
            }
        }
        p += piece;
        count -= piece;
    }
    return IMAGE_READ;
}

// One row in packets; a packet may have begun in a row before.
static image_refusal read_packet_row(image_input* in, tga_decoder* d) {
    const uint64_t width = d->header.width;
    for (uint64_t p = 0; p < width;) {
        if (d->packet_left == 0) {
            const int packet = read_u8(in);
            if (packet < 0) {
                return IMAGE_TRUNCATED;
            }
            d->packet_left = (static_cast<uint32_t>(packet) & TGA_PACKET_COUNT) + 1;
            d->packet_run = (static_cast<uint32_t>(packet) & TGA_RUN_PACKET) != 0;
            if (d->packet_run) {
                unsigned char stored[4];
                if (!read_bytes(in, stored, d->pixel_bytes)) {
                    return IMAGE_TRUNCATED;
                }
                if (!decode_pixel(*d, stored, d->run_rgba)) {
                    return IMAGE_BAD_INDEX;
                }
            }
        }
        const uint64_t count = std::min<uint64_t>(d->packet_left, width - p);
        if (d->packet_run) {
            take_run(d, p, count);
        } else {
            const image_refusal refusal = read_pixels(in, d, p, count);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
        }
        p += count;
        d->packet_left -= static_cast<uint32_t>(count);
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------

image_refusal decode_tga(image_input* in, pixel_sink* sink) {
    tga_decoder d = {};
    const tga_header& h = d.header;
    image_refusal refusal = read_tga_header(in, &d.header);
    if (refusal == IMAGE_READ) {
        refusal = check_tga_header(&d);
    }
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    if (!picture_fits(h.width, h.height)) {
        return IMAGE_TOO_LARGE;
    }
    // Rows of no pixels have no room for a packet.
    if (d.run_length && h.width == 0 && h.height > 0) {
        return IMAGE_BAD_DATA;
    }
    if (!skip_bytes(in, h.id_length)) {
        return IMAGE_TRUNCATED;
    }
    refusal = read_colour_map(in, &d);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    if (!file_holds_pixels(in, d)) {
        return IMAGE_TRUNCATED;
    }
    if (!sink->start(sink, h.width, h.height, d.top_down ? ROWS_FROM_TOP : ROWS_FROM_BOTTOM)) {
        return IMAGE_NO_MEMORY;
    }
    const uint32_t keep = std::min(h.width, sink->columns);
    d.kept_from = d.right_to_left ? h.width - keep : 0;
    d.kept_to = d.right_to_left ? h.width : keep;
    d.rgba.resize(4 * std::size_t{keep});
    d.rgb.resize(3 * std::size_t{keep});
    d.alpha_rows = {!d.top_down, h.height, 0, false};
    for (uint32_t r = 0; r < h.height; ++r) {
        refusal = d.run_length ? read_packet_row(in, &d) : read_pixels(in, &d, 0, h.width);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        put_zero_alpha_row(&d.alpha_rows, sink, d.rgba.data(), keep, d.alpha && d.row_alpha,
                           d.rgb.data());
        d.row_alpha = false;
    }
    // A packet that runs on past the last row.
    return d.packet_left == 0 ? IMAGE_READ : IMAGE_BAD_DATA;
}
