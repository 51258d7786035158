#include "bmp.h"

#include "alpha.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr uint32_t BMP_SIGNATURE = 0x4D42; // "BM"
constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_OS2_V1_SIZE = 12;
constexpr uint32_t BMP_WINDOWS_SIZE = 40;
constexpr uint32_t BMP_MASKS_IN_HEADER = 52; // and 56 with alpha, 108 (V4), 124 (V5)
constexpr uint32_t BMP_ALPHA_IN_HEADER = 56;
constexpr uint32_t BMP_V4_SIZE = 108;
constexpr uint32_t BMP_V5_SIZE = 124;
constexpr uint32_t BMP_OS2_V2_MIN = 16, BMP_OS2_V2_MAX = 64;
constexpr uint32_t BMP_MASKS_SIZE = 12;
constexpr uint32_t BMP_MAX_COLOURS = 256;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3; // in OS/2 2.x: Huffman 1D, not read

// Run-length data may leave pixels to the escapes (end of line, end of
// picture, move), so a few bytes can announce a picture of any size. A file
// must hold its picture: at most as many pixels as its data could describe in
// the longest runs, 255 pixels in 2 bytes, or a small picture anyway.
constexpr uint64_t RLE_PIXELS_PER_BYTE = 128;
constexpr uint64_t RLE_FREE_PIXELS = uint64_t{1} << 20;

struct bmp_header {
    uint32_t info_size;
    bool os2_v1; // 12 bytes: 3-byte palette entries, no compression
    bool os2_v2; // 16 to 64 bytes, but for Windows' own sizes
    uint64_t width, rows;
    bool top_down;
    uint32_t bits, compression, colours_used;
    uint32_t masks[4]; // red, green, blue, alpha (0: none)
    uint64_t data_offset;
};

// How one component is kept in a 16- or 32-bit pixel.
struct bmp_channel {
    uint32_t mask, shift, max; // max: the mask shifted down
};

struct bmp_decoder {
    bmp_header header;
    unsigned char palette[3 * BMP_MAX_COLOURS]; // red, green, blue
    uint32_t colours;
    bool grey; // every colour of the palette is a grey
    bmp_channel channels[4];
    uint32_t keep;                             // pixels of a row the sink takes
    uint64_t row_size;                         // bytes of a stored row, padding included
    std::vector<unsigned char> raw, rgba, rgb; // room for the pixels kept
};

// ---------------------------------------------------------------------------
// The headers

// One run of set bits, none of them outside the pixel's bits.
static bool mask_valid(uint32_t mask, uint32_t bits) {
    if (mask == 0 || (bits < 32 && (mask >> bits) != 0)) {
        return false;
    }
    while ((mask & 1) == 0) {
        mask >>= 1;
    }
    return (mask & (mask + 1)) == 0;
}

static bool masks_valid(const bmp_header& h) {
    const uint32_t red = h.masks[0], green = h.masks[1], blue = h.masks[2], alpha = h.masks[3];
    return (h.bits == 16 || h.bits == 32) && mask_valid(red, h.bits) && mask_valid(green, h.bits) &&
           mask_valid(blue, h.bits) && (alpha == 0 || mask_valid(alpha, h.bits)) &&
           (red & green) == 0 && (red & blue) == 0 && (green & blue) == 0 &&
           ((red | green | blue) & alpha) == 0;
}

static image_refusal read_bmp_header(image_input* in, bmp_header* h) {
    unsigned char file_header[BMP_FILE_HEADER_SIZE];
    unsigned char info[BMP_V5_SIZE] = {};
    if (!read_bytes(in, file_header, 2)) {
        return IMAGE_TRUNCATED;
    }
    if (le16_at(file_header) != BMP_SIGNATURE) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    if (!read_bytes(in, file_header + 2, BMP_FILE_HEADER_SIZE - 2) || !read_bytes(in, info, 4)) {
        return IMAGE_TRUNCATED;
    }
    *h = {};
    h->data_offset = le32_at(file_header + 10);
    h->info_size = le32_at(info);
    const uint32_t size = h->info_size;
    h->os2_v1 = size == BMP_OS2_V1_SIZE;
    h->os2_v2 = size >= BMP_OS2_V2_MIN && size <= BMP_OS2_V2_MAX && size != BMP_WINDOWS_SIZE &&
                size != BMP_MASKS_IN_HEADER && size != BMP_ALPHA_IN_HEADER;
    if (!h->os2_v1 && !h->os2_v2 && size != BMP_WINDOWS_SIZE && size != BMP_MASKS_IN_HEADER &&
        size != BMP_ALPHA_IN_HEADER && size != BMP_V4_SIZE && size != BMP_V5_SIZE) {
        return IMAGE_UNSUPPORTED;
    }
    if (!read_bytes(in, info + 4, size - 4)) {
        return IMAGE_TRUNCATED;
    }
    if (h->os2_v1) {
        h->width = le16_at(info + 4);
        h->rows = le16_at(info + 6);
        h->bits = le16_at(info + 10);
    } else {
        const uint32_t width = le32_at(info + 4);
        const int64_t height = static_cast<int32_t>(le32_at(info + 8));
        h->bits = le16_at(info + 14);
        h->compression = le32_at(info + 16);
        h->colours_used = le32_at(info + 32);
        if (width > INT32_MAX || height == INT32_MIN) { // a negative width; no -height
            return IMAGE_BAD_HEADER;
        }
        h->width = width;
        h->top_down = height < 0;
        h->rows = static_cast<uint64_t>(height < 0 ? -height : height);
    }
    if (!h->os2_v2 && size >= BMP_MASKS_IN_HEADER) {
        for (int i = 0; i < (size >= BMP_ALPHA_IN_HEADER ? 4 : 3); ++i) {
            h->masks[i] = le32_at(info + 40 + 4 * i);
        }
    }
    if (size == BMP_WINDOWS_SIZE && h->compression == BI_BITFIELDS) {
        unsigned char masks[BMP_MASKS_SIZE];
        if (!read_bytes(in, masks, BMP_MASKS_SIZE)) {
            return IMAGE_TRUNCATED;
        }
        for (int i = 0; i < 3; ++i) {
            h->masks[i] = le32_at(masks + 4 * i);
        }
    }

    const uint32_t bits = h->bits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32) {
        return IMAGE_BAD_HEADER;
    }
    switch (h->compression) {
    case BI_RGB:
        break;
    case BI_RLE8:
    case BI_RLE4:
        // Run-length rows run from the bottom up only.
        if (bits != (h->compression == BI_RLE8 ? 8u : 4u) || h->top_down || h->rows < 1 ||
            h->width < 1) {
            return IMAGE_BAD_HEADER;
        }
        break;
    case BI_BITFIELDS:
        if (h->os2_v2) {
            return IMAGE_UNSUPPORTED; // Huffman 1D
        }
        if (!masks_valid(*h)) {
            return IMAGE_BAD_HEADER;
        }
        break;
    default:
        return IMAGE_UNSUPPORTED; // JPEG, PNG, RLE24, ...
    }
    return picture_fits(h->width, h->rows) ? IMAGE_READ : IMAGE_TOO_LARGE;
}

// The palette, between the headers and the data offset: colours used of
// them, else as many as fit, at most 2^bits.
static image_refusal read_palette(image_input* in, bmp_decoder* d) {
    const bmp_header& h = d->header;
    const uint64_t start = input_position(in);
    const uint32_t entry_size = h.os2_v1 ? 3 : 4;
    const uint64_t room = h.data_offset >= start ? (h.data_offset - start) / entry_size : 0;
    const uint32_t most = 1u << h.bits;
    if (h.colours_used > most || h.colours_used > room) {
        return IMAGE_BAD_HEADER;
    }
    d->colours = h.colours_used != 0 ? h.colours_used
                                     : static_cast<uint32_t>(std::min<uint64_t>(most, room));
    if (d->colours == 0) {
        return IMAGE_BAD_HEADER;
    }
    for (uint32_t i = 0; i < d->colours; ++i) {
        unsigned char entry[4];
        if (!read_bytes(in, entry, entry_size)) {
            return IMAGE_TRUNCATED;
        }
        d->palette[3 * i] = entry[2]; // stored blue, green, red
        d->palette[3 * i + 1] = entry[1];
        d->palette[3 * i + 2] = entry[0];
    }
    d->grey = true;
    for (uint32_t i = 0; i < d->colours; ++i) {
        const unsigned char* colour = d->palette + 3 * i;
        d->grey = d->grey && colour[0] == colour[1] && colour[1] == colour[2];
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------
// Uncompressed rows

static bmp_channel channel_of(uint32_t mask) {
    bmp_channel channel = {mask, 0, 0};
    if (mask != 0) {
        while (((mask >> channel.shift) & 1) == 0) {
            ++channel.shift;
        }
        channel.max = mask >> channel.shift;
    }
    return channel;
}

// A component of a pixel, scaled to 8 bits and rounded, as netpbm scales
// samples: the narrow ones so come out as if widened bit by bit.
static unsigned char component(uint32_t value, const bmp_channel& channel) {
    const uint64_t v = (value & channel.mask) >> channel.shift;
    return static_cast<unsigned char>(
        channel.max == 255 ? v : (v * 255 + channel.max / 2) / channel.max);
}

// Row of indices: every pixel of the row must name a colour the palette has;
// the first d->keep of them into rgb, or as grey levels, a byte each, when
// the palette is grey.
static image_refusal indexed_row(image_input* in, const bmp_decoder& d, unsigned char* rgb) {
    const bmp_header& h = d.header;
    const uint32_t per_byte = 8 / h.bits;
    const uint32_t mask = (1u << h.bits) - 1;
    const bool check = d.colours < (1u << h.bits);
    // Without a check, only the bytes of the pixels kept are needed.
    const uint64_t bytes = check ? (h.width * h.bits + 7) / 8 : (uint64_t{d.keep} * h.bits + 7) / 8;
    uint64_t x = 0;
    for (uint64_t k = 0; k < bytes; ++k) {
        const int byte = read_u8(in);
        if (byte < 0) {
            return IMAGE_TRUNCATED;
        }
        for (uint32_t p = 0; p < per_byte && x < h.width; ++p, ++x) {
            const uint32_t index = (static_cast<uint32_t>(byte) >> (8 - h.bits * (p + 1))) & mask;
            if (index >= d.colours) {
                return IMAGE_BAD_INDEX;
            }
            if (x < d.keep) {
                if (d.grey) {
                    rgb[x] = d.palette[3 * index];
                } else {
                    std::memcpy(rgb + 3 * x, d.palette + 3 * index, 3);
                }
            }
        }
    }
    return skip_bytes(in, d.row_size - bytes) ? IMAGE_READ : IMAGE_TRUNCATED;
}

static uint32_t pixel_at(const unsigned char* p, uint32_t bytes) {
    return bytes == 2 ? le16_at(p) : le32_at(p);
}

// A row of 24 bits, or of 16 or 32 split by masks: the first d->keep pixels
// into d->rgb, or with an alpha mask into d->rgba. *any_alpha tells whether
// some pixel of the row has alpha other than 0; the pixels past those kept
// are read for it only while want_alpha holds.
static image_refusal colour_row(image_input* in, bmp_decoder* d, bool want_alpha, bool* any_alpha) {
    const uint32_t bytes = d->header.bits / 8;
    const unsigned char* raw = d->raw.data();
    if (!read_bytes(in, d->raw.data(), std::size_t{d->keep} * bytes)) {
        return IMAGE_TRUNCATED;
    }
    const bmp_channel& alpha = d->channels[3];
    const uint32_t stride = alpha.mask != 0 ? 4 : 3;
    unsigned char* out = alpha.mask != 0 ? d->rgba.data() : d->rgb.data();
    *any_alpha = false;
    if (bytes == 3) { // blue, green, red
        for (uint32_t x = 0; x < d->keep; ++x, raw += 3, out += 3) {
            out[0] = raw[2];
            out[1] = raw[1];
            out[2] = raw[0];
        }
    }
    for (uint32_t x = 0; x < d->keep && bytes != 3; ++x, raw += bytes, out += stride) {
        const uint32_t value = pixel_at(raw, bytes);
        out[0] = component(value, d->channels[0]);
        out[1] = component(value, d->channels[1]);
        out[2] = component(value, d->channels[2]);
        if (alpha.mask != 0) {
            out[3] = component(value, alpha);
            *any_alpha = *any_alpha || (value & alpha.mask) != 0;
        }
    }
    uint64_t rest = d->row_size - uint64_t{d->keep} * bytes;
    if (want_alpha && !*any_alpha) {
        for (uint64_t x = d->keep; x < d->header.width && !*any_alpha; ++x, rest -= bytes) {
            unsigned char p[4];
            if (!read_bytes(in, p, bytes)) {
                return IMAGE_TRUNCATED;
            }
            *any_alpha = (pixel_at(p, bytes) & alpha.mask) != 0;
        }
    }
    return skip_bytes(in, rest) ? IMAGE_READ : IMAGE_TRUNCATED;
}

static image_refusal decode_rows(image_input* in, bmp_decoder* d, pixel_sink* sink) {
    const bmp_header& h = d->header;
    unsigned char* rgb = d->rgb.data();
    const bool alpha = d->channels[3].mask != 0;
    zero_alpha_rows alpha_rows = {!h.top_down, static_cast<uint32_t>(h.rows), 0, false};
    for (uint64_t r = 0; r < h.rows; ++r) {
        const int64_t y =
            h.top_down ? static_cast<int64_t>(r) : static_cast<int64_t>(h.rows - 1 - r);
        bool any_alpha = false;
        const image_refusal refusal =
            h.bits <= 8 ? indexed_row(in, *d, rgb)
                        : colour_row(in, d, alpha && !alpha_rows.alpha_seen, &any_alpha);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        if (alpha) {
            put_zero_alpha_row(&alpha_rows, sink, d->rgba.data(), d->keep, any_alpha, rgb);
        } else if (h.bits <= 8 && d->grey) {
            put_grey_row(sink, 0, y, rgb, d->keep);
        } else {
            put_row(sink, y, rgb, d->keep);
        }
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------
// Run-length rows

// Walks RLE8 or RLE4 data from the bottom row up. Every run, block of
// pixels as they are and move must stay inside the picture's rows as stored,
// padded to whole 32-bit words (ImageMagick's runs cover those padding
// pixels, which are dropped), every index must name a palette colour, and
// the data must end (end of picture, or the last row finished) before the
// file does. Codes only move on, row by row up the picture, so each pixel is
// put once: the pixels a move or an end passes over take the palette's first
// colour as the data moves past them.
static image_refusal decode_rle(image_input* in, bmp_decoder* decoder, pixel_sink* sink) {
    const bmp_decoder& d = *decoder;
    const bmp_header& h = d.header;
    const bool rle4 = h.compression == BI_RLE4;
    const uint64_t limit = rle4 ? 2 * d.row_size : d.row_size;
    const uint64_t data_start = input_position(in);
    unsigned char* rgb = decoder->rgb.data(); // room for d.keep pixels, and for 255

    // What no code sets is the palette's first colour: a row of it.
    std::vector<unsigned char> unset(3 * std::size_t{d.keep});
    for (uint32_t x = 0; x < d.keep; ++x) {
        std::memcpy(&unset[3 * x], d.palette, 3);
    }
    // Every kept pixel before (filled_line, filled_x), in the order the data
    // runs, has been put.
    int64_t filled_line = 0;
    uint64_t filled_x = 0;
    auto fill_to = [&](int64_t line, uint64_t x) {
        for (; filled_line < line; ++filled_line, filled_x = 0) {
            if (filled_x < d.keep) {
                sink->put(sink, static_cast<int64_t>(filled_x),
                          static_cast<int64_t>(h.rows) - 1 - filled_line, 1, 0, unset.data(),
                          d.keep - static_cast<uint32_t>(filled_x));
            }
        }
        const uint64_t end = std::min<uint64_t>(x, d.keep);
        if (filled_x < end) {
            sink->put(sink, static_cast<int64_t>(filled_x), static_cast<int64_t>(h.rows) - 1 - line,
                      1, 0, unset.data(), static_cast<uint32_t>(end - filled_x));
            filled_x = end;
        }
    };
    // Pixels of a run or block from x on, into the sink as far as it keeps.
    auto put = [&](uint64_t x, int64_t line, const uint32_t* indices, uint32_t count) {
        fill_to(line, x);
        const uint64_t kept = x < d.keep ? std::min<uint64_t>(count, d.keep - x) : 0;
        for (uint64_t i = 0; i < kept; ++i) {
            std::memcpy(rgb + 3 * i, d.palette + 3 * indices[i], 3);
        }
        sink->put(sink, static_cast<int64_t>(x), static_cast<int64_t>(h.rows) - 1 - line, 1, 0, rgb,
                  static_cast<uint32_t>(kept));
        filled_x = std::max<uint64_t>(filled_x, x + kept);
    };

    uint32_t indices[256];
    int64_t line = 0;
    uint64_t pos = 0;
    for (;;) {
        uint32_t count, value;
        if (!read_byte(in, &count) || !read_byte(in, &value)) {
            return IMAGE_TRUNCATED;
        }
        if (count > 0) { // a run, alternating nibbles in RLE4
            for (uint32_t i = 0; i < count; ++i) {
                indices[i] = !rle4 ? value : (i % 2 == 0 ? value >> 4 : value & 15);
                if (indices[i] >= d.colours) {
                    return IMAGE_BAD_INDEX;
                }
            }
            if (pos + count > limit) {
                return IMAGE_BAD_DATA;
            }
            put(pos, line, indices, count);
            pos += count;
        } else if (value == 0) { // end of line
            pos = 0;
            if (++line == static_cast<int64_t>(h.rows)) {
                break;
            }
        } else if (value == 1) { // end of picture
            break;
        } else if (value == 2) { // a move right and up
            uint32_t right, up;
            if (!read_byte(in, &right) || !read_byte(in, &up)) {
                return IMAGE_TRUNCATED;
            }
            pos += right;
            line += up;
            if (pos > limit || line >= static_cast<int64_t>(h.rows)) {
                return IMAGE_BAD_DATA;
            }
        } else { // value pixels as they are, padded to a whole word
            if (pos + value > limit) {
                return IMAGE_BAD_DATA;
            }
            const uint32_t data_bytes = rle4 ? (value + 3) / 4 * 2 : value + (value & 1);
            for (uint32_t k = 0; k < data_bytes; ++k) {
                uint32_t byte;
                if (!read_byte(in, &byte)) {
                    return IMAGE_TRUNCATED;
                }
                const uint32_t first = rle4 ? 2 * k : k;
                if (first < value) {
                    indices[first] = rle4 ? byte >> 4 : byte;
                }
                if (rle4 && first + 1 < value) {
                    indices[first + 1] = byte & 15;
                }
            }
            for (uint32_t i = 0; i < value; ++i) {
                if (indices[i] >= d.colours) {
                    return IMAGE_BAD_INDEX;
                }
            }
            put(pos, line, indices, value);
            pos += value;
        }
    }
    const uint64_t pixels = h.width * h.rows;
    const uint64_t data_bytes = input_position(in) - data_start;
    if (pixels > RLE_FREE_PIXELS && pixels > RLE_PIXELS_PER_BYTE * data_bytes) {
        return IMAGE_BAD_DATA;
    }
    fill_to(static_cast<int64_t>(h.rows), 0);
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------

image_refusal decode_bmp(image_input* in, pixel_sink* sink) {
    bmp_decoder d = {};
    bmp_header& h = d.header;
    image_refusal refusal = read_bmp_header(in, &h);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    if (h.bits <= 8) {
        refusal = read_palette(in, &d);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        std::fill(h.masks, h.masks + 4, 0); // a header's masks mean nothing here
    } else if (h.compression != BI_BITFIELDS) {
        // 5-5-5 and blue, green, red: the masks that say so.
        const bool sixteen = h.bits == 16;
        h.masks[0] = sixteen ? 0x7C00 : 0xFF0000;
        h.masks[1] = sixteen ? 0x03E0 : 0x00FF00;
        h.masks[2] = sixteen ? 0x001F : 0x0000FF;
        h.masks[3] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        d.channels[i] = channel_of(h.masks[i]);
    }
    if (h.data_offset < input_position(in)) {
        return IMAGE_BAD_HEADER;
    }
    if (!skip_bytes(in, h.data_offset - input_position(in))) {
        return IMAGE_TRUNCATED;
    }
    if (!sink->start(sink, static_cast<uint32_t>(h.width), static_cast<uint32_t>(h.rows),
                     h.top_down ? ROWS_FROM_TOP : ROWS_FROM_BOTTOM)) {
        return IMAGE_NO_MEMORY;
    }
    d.keep = static_cast<uint32_t>(std::min<uint64_t>(h.width, sink->columns));
    d.row_size = (h.width * h.bits + 31) / 32 * 4;
    d.raw.resize(4 * std::size_t{d.keep});
    d.rgba.resize(4 * std::size_t{d.keep});
    d.rgb.resize(3 * std::max<std::size_t>(d.keep, 255));
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
        return decode_rle(in, &d, sink);
    }
    return decode_rows(in, &d, sink);
}
