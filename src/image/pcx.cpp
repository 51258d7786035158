#include "pcx.h"

#include "packfile.h"

#include <algorithm>
#include <allegro.h>
#include <cstdint>
#include <vector>

using std::uint32_t;
using std::uint64_t;

constexpr uint32_t PCX_HEADER_SIZE = 128;
constexpr uint32_t PCX_MAKER = 10;
constexpr uint32_t PCX_RUN_LENGTH = 1;
constexpr uint32_t PCX_RUN_FLAG = 0xC0;
constexpr uint32_t PCX_PALETTE_MARK = 12;
constexpr uint32_t PCX_PALETTE_SIZE = 768;
constexpr uint32_t PCX_HEADER_COLOURS = 16;
// Writers pad a line to an even number of bytes, some to a multiple of 4 or
// 8. The reader decodes every byte of every line, so a line far longer than
// the picture is wide would cost time out of all proportion to the picture.
constexpr int64_t PCX_MAX_LINE_PADDING = 7;

struct pcx_layout {
    uint64_t width, height;
    uint32_t bits, planes;
    uint64_t bytes_per_line;
    const unsigned char* header_palette; // 16 colours of 3 bytes
    bool runs_cross_rows;
    uint64_t data_start, data_end; // the run-length data
    const unsigned char* palette;  // 256 colours of 3 bytes after a 12; null if none
};

// The kinds of pixel: bits per pixel in a plane and planes.
static bool known_kind(uint32_t bits, uint32_t planes) {
    return (bits == 8 && (planes == 1 || planes == 3)) ||
           (bits == 1 && planes >= 1 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1);
}

// The library reads 8 bits a pixel in 1 or 3 planes, each row's runs within
// the row; the tool decodes every other kind itself.
static bool library_reads(const pcx_layout& layout) {
    return layout.bits == 8 && !layout.runs_cross_rows;
}

// Walks the whole file: the header, then the run-length data of every row
// as one stream (a run may go on into the next row, as many writers let it,
// but not past the last), then the palette. For 8 bits in 1 plane, every
// index inside the width must name a colour the file has.
static bool read_pcx_layout(image_source* source, pcx_layout* layout) {
    const unsigned char* head = source->data;
    if (!skip_bytes(source, PCX_HEADER_SIZE)) {
        return false;
    }
    auto word = [&](int at) { return static_cast<int64_t>(head[at] | head[at + 1] << 8); };
    const int64_t width = word(8) - word(4) + 1;
    const int64_t height = word(10) - word(6) + 1;
    const int64_t bytes_per_line = word(66);
    *layout = {};
    layout->bits = head[3];
    layout->planes = head[65];
    layout->header_palette = head + 16;
    if (head[0] != PCX_MAKER || head[2] != PCX_RUN_LENGTH ||
        !known_kind(layout->bits, layout->planes) || width < 1 || height < 1 ||
        !picture_fits(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        return false;
    }
    layout->width = static_cast<uint64_t>(width);
    layout->height = static_cast<uint64_t>(height);
    const int64_t line = static_cast<int64_t>((layout->width * layout->bits + 7) / 8);
    if (bytes_per_line < line || bytes_per_line > line + PCX_MAX_LINE_PADDING) {
        return false;
    }
    layout->bytes_per_line = static_cast<uint64_t>(bytes_per_line);
    layout->data_start = source->pos;
    const uint64_t row_bytes = layout->bytes_per_line * layout->planes;
    const bool indexed = layout->bits == 8 && layout->planes == 1;
    bool used[256] = {};
    uint64_t rows_done = 0, in_row = 0; // where the next byte of the picture goes
    while (rows_done < layout->height) {
        uint32_t value, count = 1;
        if (!read_byte(source, &value)) {
            return false;
        }
        if ((value & PCX_RUN_FLAG) == PCX_RUN_FLAG) {
            count = value & ~PCX_RUN_FLAG;
            if (!read_byte(source, &value)) {
                return false;
            }
        }
        const bool crosses = in_row + count > row_bytes;
        // Whether the run covers a pixel inside the width of some row.
        if (indexed && count > 0 && (in_row < layout->width || crosses)) {
            used[value] = true;
        }
        layout->runs_cross_rows = layout->runs_cross_rows || crosses;
        in_row += count;
        while (in_row >= row_bytes) {
            in_row -= row_bytes;
            ++rows_done;
        }
        if (rows_done > layout->height || (rows_done == layout->height && in_row > 0)) {
            return false; // past the last row
        }
    }
    layout->data_end = source->pos;
    if (layout->bits != 8 || layout->planes != 1) {
        return true;
    }
    // The first 12 after the pixels starts a 256-colour palette; without one
    // only the header's 16 colours exist.
    for (;;) {
        const int byte = read_u8(source);
        if (byte < 0) {
            for (uint32_t index = PCX_HEADER_COLOURS; index < 256; ++index) {
                if (used[index]) {
                    return false;
                }
            }
            return true;
        }
        if (static_cast<uint32_t>(byte) == PCX_PALETTE_MARK) {
            layout->palette = source->data + source->pos;
            return bytes_left(source) >= PCX_PALETTE_SIZE;
        }
    }
}

bool check_pcx_file(image_source* source) {
    pcx_layout layout;
    return read_pcx_layout(source, &layout);
}

// The colours of the kinds the tool decodes, 3 bytes each: the 256-colour
// palette of 8 bits in 1 plane, or the header's 16 colours; but for 1 bit in
// 1 plane with a header palette of zeros, as older writers leave it, 0 is
// black and 1 white.
static const unsigned char* pcx_colours(const pcx_layout& layout) {
    static const unsigned char black_and_white[6] = {0, 0, 0, 255, 255, 255};
    if (layout.bits == 8 && layout.palette != nullptr) {
        return layout.palette;
    }
    const unsigned char* header = layout.header_palette;
    if (layout.bits == 1 && layout.planes == 1 &&
        std::all_of(header, header + 6, [](unsigned char byte) { return byte == 0; })) {
        return black_and_white;
    }
    return header;
}

static int pcx_colour(const unsigned char* colours, uint32_t index) {
    const unsigned char* rgb = colours + 3 * index;
    return makecol24(rgb[0], rgb[1], rgb[2]);
}

// A kind the library cannot read, decoded into a 24-bit picture: the runs
// as one stream, each row's planes, each pixel's bits.
static BITMAP* decode_pcx(const unsigned char* data, const pcx_layout& layout) {
    BITMAP* image =
        create_bitmap_ex(24, static_cast<int>(layout.width), static_cast<int>(layout.height));
    if (image == nullptr) {
        return nullptr;
    }
    const unsigned char* colours = pcx_colours(layout);
    const uint64_t row_bytes = layout.bytes_per_line * layout.planes;
    std::vector<unsigned char> row(row_bytes);
    uint64_t pos = layout.data_start;
    uint32_t run = 0, value = 0;
    for (uint64_t y = 0; y < layout.height; ++y) {
        for (unsigned char& byte : row) {
            while (run == 0) {
                value = data[pos++];
                run = 1;
                if ((value & PCX_RUN_FLAG) == PCX_RUN_FLAG) {
                    run = value & ~PCX_RUN_FLAG;
                    value = data[pos++];
                }
            }
            byte = static_cast<unsigned char>(value);
            --run;
        }
        const uintptr_t out = reinterpret_cast<uintptr_t>(image->line[y]);
        for (uint64_t x = 0; x < layout.width; ++x) {
            int colour;
            if (layout.bits == 8 && layout.planes == 3) {
                colour = makecol24(row[x], row[layout.bytes_per_line + x],
                                   row[2 * layout.bytes_per_line + x]);
            } else if (layout.bits == 8) {
                colour = pcx_colour(colours, row[x]);
            } else if (layout.bits == 1) {
                uint32_t index = 0;
                for (uint32_t plane = 0; plane < layout.planes; ++plane) {
                    const uint32_t byte = row[plane * layout.bytes_per_line + x / 8];
                    index |= ((byte >> (7 - x % 8)) & 1) << plane;
                }
                colour = pcx_colour(colours, index);
            } else {
                const uint32_t per_byte = 8 / layout.bits;
                const uint32_t byte = row[x / per_byte];
                const uint32_t shift = 8 - layout.bits * (static_cast<uint32_t>(x % per_byte) + 1);
                colour = pcx_colour(colours, (byte >> shift) & ((1u << layout.bits) - 1));
            }
            bmp_write24(out + 3 * static_cast<uintptr_t>(x), colour);
        }
    }
    return image;
}

BITMAP* load_pcx_file(private_copy* copy) {
    image_source source = open_source(copy->data, copy->size);
    pcx_layout layout;
    if (!read_pcx_layout(&source, &layout)) {
        return nullptr;
    }
    if (library_reads(layout)) {
        return read_copy_with_library(copy, load_pcx_pf);
    }
    return decode_pcx(copy->data, layout);
}
