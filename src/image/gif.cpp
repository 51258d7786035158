#include "gif.h"

#include "frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gif_lib.h>
#include <new>
#include <vector>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr std::size_t GIF_SIGNATURE_SIZE = 6; // "GIF87a" or "GIF89a"
constexpr int GIF_MAX_COLOURS = 256;
constexpr int GIF_CONTROL_SIZE = 4;    // flags, delay (2 bytes), transparent index
constexpr int GIF_HAS_TRANSPARENT = 1; // bit 0 of the graphic control's flags
constexpr int NO_TRANSPARENT = -1;
constexpr unsigned char GIF_IMAGE = 0x2C;     // ","
constexpr unsigned char GIF_EXTENSION = 0x21; // "!"
constexpr unsigned char GIF_TRAILER = 0x3B;   // ";"

constexpr int GIF_DESCRIPTOR_SIZE = 9;         // left, top, width, height, flags
constexpr unsigned GIF_LOCAL_TABLE = 0x80;     // the image's flags: a local table follows
constexpr unsigned GIF_INTERLACED = 0x40;      // and its rows are interlaced
constexpr unsigned GIF_TABLE_SIZE_BITS = 0x07; // and the table holds 2 << this colours

constexpr uint32_t LZW_MAX_BITS = 12;      // the widest code
constexpr int LZW_MAX_MIN_SIZE = 11;       // the widest first codes, then, are 12 bits
constexpr uint32_t LZW_MAX_CODES = 4096;   // codes of 12 bits
constexpr uint32_t LZW_MAX_RUNNING = 4097; // where giflib's count of codes stops
constexpr int LZW_END_OF_FILE = -1;        // from read_lzw_byte
constexpr int LZW_END_OF_BLOCKS = -2;      // the same: a sub-block of length 0
// Clear codes make no pixel, so a stream of them alone could take a file's
// every byte. Writers spend at most about 2 codes a pixel (netpbm's
// uncompressed GIFs 1.5: a clear code after every other code); past 4 the
// file is refused.
constexpr uint64_t LZW_CODES_PER_PIXEL = 4;
constexpr uint64_t LZW_FREE_CODES = LZW_MAX_CODES;

// The interlaced passes: the first row of each, and the rows between.
constexpr uint32_t PASS_FIRST_ROW[] = {0, 4, 2, 1};
constexpr uint32_t PASS_STEP[] = {8, 8, 4, 2};

// What giflib's read function works from.
struct gif_reader {
    image_input* in;
    unsigned char signature[GIF_SIGNATURE_SIZE];
    uint64_t handed; // bytes handed to giflib so far
    bool ended;      // giflib asked for bytes past the end of the file
};

// The image's LZW data: codes of a growing width, least significant bit
// first, in sub-blocks; each code a pixel index, a clear code, the end code,
// or an entry of the table, which gains one entry (the string of the code
// before, and the first pixel of this one's) with each code after the first
// since a clear. Widths and entries are counted as giflib counts them.
struct lzw_decoder {
    image_input* in;
    unsigned char block[UINT8_MAX];      // the sub-block at hand, read whole as giflib reads it
    uint32_t block_size, block_used;     // its bytes, and those used
    uint32_t bits, bits_held;            // read and not yet used
    uint32_t clear, end;                 // the clear code and the end code
    uint32_t min_width, width;           // bits a code, after a clear and now
    uint32_t running;                    // end + 1 + the codes read since a clear, at most 4097
    uint32_t defined_end;                // codes from end + 1 up to it have an entry
    int previous;                        // the code before; -1 after a clear
    uint64_t codes_left;                 // the codes the file may still spend
    uint64_t pixels_left;                // of the image
    std::uint16_t prefix[LZW_MAX_CODES]; // an entry: the code before
    unsigned char suffix[LZW_MAX_CODES]; // and its last pixel
    unsigned char first_pixel[LZW_MAX_CODES]; // the first pixel of each code's string
    unsigned char stack[LZW_MAX_CODES];       // a string's pixels, the last at the bottom
    uint32_t stacked;                         // pixels on the stack still to hand out
};

// A colour table: red, green, blue for each colour.
struct colour_table {
    int count;
    unsigned char rgb[3 * GIF_MAX_COLOURS];
};

// The first image, where it lies, and the picture it lies on.
struct gif_frame {
    frame_place place;
    uint32_t picture_width, picture_height;
    bool interlaced;
    int transparent;    // the index that is paper, or NO_TRANSPARENT
    colour_table local; // count 0 when the image has none
};

// giflib's input: up to count bytes of the file into out; fewer at its end.
static int read_gif_bytes(GifFileType* gif, GifByteType* out, int count) {
    gif_reader* reader = static_cast<gif_reader*>(gif->UserData);
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t got = read_up_to(reader->in, out, wanted);
    for (std::size_t i = 0; i < got && reader->handed + i < GIF_SIGNATURE_SIZE; ++i) {
        reader->signature[reader->handed + i] = out[i];
    }
    reader->handed += got;
    reader->ended = reader->ended || got < wanted;
    return static_cast<int>(got);
}

// The reason for one of giflib's decoding errors. giflib gives up at the
// first read that comes short, whatever error it then reports (opening a file
// cut in its screen descriptor, "no screen descriptor").
static image_refusal refusal_of(int error, const gif_reader& reader) {
    if (reader.ended) {
        return IMAGE_TRUNCATED;
    }
    switch (error) {
    case D_GIF_ERR_NOT_GIF_FILE:
        return IMAGE_NOT_THIS_FORMAT;
    case D_GIF_ERR_NOT_ENOUGH_MEM:
        return IMAGE_NO_MEMORY;
    default:
        return IMAGE_BAD_DATA;
    }
}

// An extension, from its label on: its sub-blocks read to their end; the
// first sub-block of a graphic control sets *transparent.
static image_refusal read_extension(image_input* in, int* transparent) {
    const int label = read_u8(in);
    if (label < 0) {
        return IMAGE_TRUNCATED;
    }
    unsigned char block[UINT8_MAX];
    for (bool first = true;; first = false) {
        const int length = read_u8(in);
        if (length < 0 || !read_bytes(in, block, static_cast<std::size_t>(length))) {
            return IMAGE_TRUNCATED;
        }
        if (first && label == GRAPHICS_EXT_FUNC_CODE) {
            if (length < GIF_CONTROL_SIZE) {
                return IMAGE_BAD_HEADER;
            }
            // The last graphic control before the image is the one in force,
            // as giftopnm reads it (Pillow keeps an earlier transparent index
            // when a later control has none).
            *transparent = (block[0] & GIF_HAS_TRANSPARENT) != 0 ? block[3] : NO_TRANSPARENT;
        }
        if (length == 0) {
            return IMAGE_READ;
        }
    }
}

// Passes over the bytes up to the next that opens a block (or the end of
// the file).
static void skip_to_a_block(image_input* in) {
    while (fill_input(in) && *in->next != GIF_IMAGE && *in->next != GIF_EXTENSION &&
           *in->next != GIF_TRAILER) {
        ++in->next;
    }
}

// The image's descriptor, from after its "," on, and its local colour table.
static image_refusal read_image_descriptor(image_input* in, gif_frame* f) {
    unsigned char descriptor[GIF_DESCRIPTOR_SIZE];
    if (!read_bytes(in, descriptor, GIF_DESCRIPTOR_SIZE)) {
        return IMAGE_TRUNCATED;
    }
    f->place = {le16_at(descriptor), le16_at(descriptor + 2), le16_at(descriptor + 4),
                le16_at(descriptor + 6)};
    const unsigned flags = descriptor[8];
    f->interlaced = (flags & GIF_INTERLACED) != 0;
    f->local.count = (flags & GIF_LOCAL_TABLE) != 0 ? 2 << (flags & GIF_TABLE_SIZE_BITS) : 0;
    const std::size_t table_size = 3 * static_cast<std::size_t>(f->local.count);
    return read_bytes(in, f->local.rgb, table_size) ? IMAGE_READ : IMAGE_TRUNCATED;
}

// Reads blocks up to the first image's descriptor, and that. Bytes that open
// no block are passed over, as giftopnm, Pillow and ImageMagick do.
static image_refusal find_first_image(image_input* in, gif_frame* f) {
    for (;;) {
        skip_to_a_block(in);
        const int block = read_u8(in);
        if (block < 0) {
            return IMAGE_TRUNCATED;
        }
        if (block == GIF_EXTENSION) {
            const image_refusal refusal = read_extension(in, &f->transparent);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
            continue;
        }
        if (block == GIF_TRAILER) {
            return IMAGE_BAD_DATA; // a file without an image
        }
        return read_image_descriptor(in, f);
    }
}

// ---------------------------------------------------------------------------
// The LZW data

// Starts the decoder on the image's data of pixels pixels: reads the minimum
// code size, up to 11 (codes of 12 bits from the start), as giftopnm, Pillow
// and ImageMagick read it; giflib refuses a size past 8.
static image_refusal start_lzw(image_input* in, uint64_t pixels, lzw_decoder* z) {
    const int min_size = read_u8(in);
    if (min_size < 0) {
        return IMAGE_TRUNCATED;
    }
    if (min_size > LZW_MAX_MIN_SIZE) {
        return IMAGE_BAD_DATA;
    }
    z->in = in;
    z->clear = 1u << min_size;
    z->end = z->clear + 1;
    z->min_width = static_cast<uint32_t>(min_size) + 1;
    z->width = z->min_width;
    z->running = z->defined_end = z->end + 1;
    z->previous = -1;
    z->codes_left = LZW_CODES_PER_PIXEL * pixels + LZW_FREE_CODES;
    z->pixels_left = pixels;
    // Past 255 a code names no colour a table can have.
    for (uint32_t i = 0; i < z->clear && i < GIF_MAX_COLOURS; ++i) {
        z->first_pixel[i] = static_cast<unsigned char>(i);
    }
    return IMAGE_READ;
}

// The next byte of the data; LZW_END_OF_FILE or LZW_END_OF_BLOCKS.
static int read_lzw_byte(lzw_decoder* z) {
    if (z->block_used == z->block_size) {
        const int length = read_u8(z->in);
        if (length == 0) {
            return LZW_END_OF_BLOCKS;
        }
        if (length < 0 || !read_bytes(z->in, z->block, static_cast<std::size_t>(length))) {
            return LZW_END_OF_FILE;
        }
        z->block_size = static_cast<uint32_t>(length);
        z->block_used = 0;
    }
    return z->block[z->block_used++];
}

static image_refusal read_code(lzw_decoder* z, uint32_t* code) {
    while (z->bits_held < z->width) {
        const int byte = read_lzw_byte(z);
        if (byte < 0) {
            // A sub-block of length 0 ends the data before the image ends.
            return byte == LZW_END_OF_FILE ? IMAGE_TRUNCATED : IMAGE_BAD_DATA;
        }
        z->bits |= static_cast<uint32_t>(byte) << z->bits_held;
        z->bits_held += 8;
    }
    *code = z->bits & ((1u << z->width) - 1);
    z->bits >>= z->width;
    z->bits_held -= z->width;
    // Each code read counts, and the width grows once the count passes what
    // it holds, but for codes of 12 bits: the table then stays as it is.
    if (z->running < LZW_MAX_RUNNING && ++z->running > (1u << z->width) &&
        z->width < LZW_MAX_BITS) {
        ++z->width;
    }
    return IMAGE_READ;
}

// Reads codes up to one that makes pixels, and puts its string on the stack.
// A code must be a pixel index, or an entry of the table, or the entry the
// code itself adds (the string before it and that string's first pixel).
static image_refusal decode_next_string(lzw_decoder* z) {
    for (;;) {
        if (z->codes_left == 0) {
            return IMAGE_BAD_DATA;
        }
        --z->codes_left;
        uint32_t code;
        const image_refusal refusal = read_code(z, &code);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        if (code == z->clear) {
            z->width = z->min_width;
            z->running = z->defined_end = z->end + 1;
            z->previous = -1;
            continue;
        }
        if (code == z->end) {
            return IMAGE_BAD_DATA; // before the last pixel
        }
        if (code < z->clear && code >= GIF_MAX_COLOURS) {
            return IMAGE_BAD_INDEX; // no table has that colour
        }
        const bool defined = code < z->clear || (code > z->end && code < z->defined_end);
        if (!defined && !(z->previous >= 0 && code == z->defined_end)) {
            return IMAGE_BAD_DATA; // past the table's next entry
        }
        const uint32_t previous = static_cast<uint32_t>(z->previous);
        const unsigned char first = z->first_pixel[defined ? code : previous];
        if (z->previous >= 0 && z->defined_end < LZW_MAX_CODES) {
            const uint32_t entry = z->defined_end++;
            z->prefix[entry] = static_cast<std::uint16_t>(previous);
            z->suffix[entry] = first;
            z->first_pixel[entry] = z->first_pixel[previous];
        }
        z->previous = static_cast<int>(code);
        for (; code > z->end; code = z->prefix[code]) {
            z->stack[z->stacked++] = z->suffix[code];
        }
        z->stack[z->stacked++] = static_cast<unsigned char>(code);
        return IMAGE_READ;
    }
}

// Passes over the rest of the data, up to its sub-block of length 0, as
// giflib does once the last pixel is read: codes past it are not read.
static image_refusal skip_lzw_rest(lzw_decoder* z) {
    for (;;) {
        const int length = read_u8(z->in);
        if (length <= 0) {
            return length == 0 ? IMAGE_READ : IMAGE_TRUNCATED;
        }
        if (!skip_bytes(z->in, static_cast<uint64_t>(length))) {
            return IMAGE_TRUNCATED;
        }
    }
}

// The next count pixel indices of the image into out; after its last, the
// rest of the data passed over.
static image_refusal read_lzw_pixels(lzw_decoder* z, GifPixelType* out, uint32_t count) {
    for (uint32_t i = 0; i < count;) {
        if (z->stacked == 0) {
            const image_refusal refusal = decode_next_string(z);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
        }
        while (z->stacked > 0 && i < count) {
            out[i++] = z->stack[--z->stacked];
        }
    }
    z->pixels_left -= count;
    return z->pixels_left == 0 ? skip_lzw_rest(z) : IMAGE_READ;
}

// The image's rows, in the order the file holds them, each checked against
// the colour table and put at its place on the picture, between the paper
// above and below it.
static image_refusal decode_rows(lzw_decoder* z, const gif_frame& f, const colour_table& table,
                                 frame_rows* rows, pixel_sink* sink) {
    unsigned char palette[3 * GIF_MAX_COLOURS];
    bool named[GIF_MAX_COLOURS] = {}; // the index names a colour of the table
    for (int i = 0; i < table.count; ++i) {
        const bool paper = i == f.transparent;
        for (int j = 0; j < 3; ++j) {
            palette[3 * i + j] = paper ? 255 : table.rgb[3 * i + j];
        }
        named[i] = true;
    }
    const frame_place& at = f.place;
    std::vector<GifPixelType> line(at.width);
    put_paper_rows(sink, *rows, 0, at.top);
    const int passes = f.interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const uint32_t first = f.interlaced ? PASS_FIRST_ROW[pass] : 0;
        const uint32_t step = f.interlaced ? PASS_STEP[pass] : 1;
        for (uint32_t row = first; row < at.height; row += step) {
            const image_refusal refusal = read_lzw_pixels(z, line.data(), at.width);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
            bool all_named = true;
            for (uint32_t x = 0; x < at.width; ++x) {
                all_named = all_named && named[line[x]];
            }
            if (!all_named) {
                return IMAGE_BAD_INDEX;
            }
            for (uint32_t x = 0; x < rows->kept; ++x) {
                std::memcpy(&rows->rgb[3 * x], palette + 3 * line[x], 3);
            }
            put_frame_row(sink, *rows, row);
        }
    }
    put_paper_rows(sink, *rows, at.top + at.height, f.picture_height);
    return IMAGE_READ;
}

// The screen's colour table, as giflib read it; count 0 when there is none.
static colour_table global_table(const GifFileType& gif) {
    colour_table table = {};
    const ColorMapObject* map = gif.SColorMap;
    for (int i = 0; map != nullptr && i < map->ColorCount && i < GIF_MAX_COLOURS; ++i) {
        table.rgb[3 * i] = map->Colors[i].Red;
        table.rgb[3 * i + 1] = map->Colors[i].Green;
        table.rgb[3 * i + 2] = map->Colors[i].Blue;
        table.count = i + 1;
    }
    return table;
}

static image_refusal decode_first_image(GifFileType* gif, const gif_reader& reader,
                                        pixel_sink* sink) {
    if (std::memcmp(reader.signature, "GIF87a", GIF_SIGNATURE_SIZE) != 0 &&
        std::memcmp(reader.signature, "GIF89a", GIF_SIGNATURE_SIZE) != 0) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    const uint32_t screen_width = static_cast<uint32_t>(gif->SWidth);
    const uint32_t screen_height = static_cast<uint32_t>(gif->SHeight);
    if (!picture_fits(screen_width, screen_height)) {
        return IMAGE_TOO_LARGE;
    }
    gif_frame f = {};
    f.transparent = NO_TRANSPARENT;
    image_refusal refusal = find_first_image(reader.in, &f);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    const frame_place& at = f.place;
    const colour_table table = f.local.count > 0 ? f.local : global_table(*gif);
    if (table.count == 0 || at.width == 0 || at.height == 0) {
        return IMAGE_BAD_HEADER;
    }
    // An image reaching past the screen makes the picture larger, as Pillow
    // reads it; giftopnm refuses such a file, ImageMagick cuts the image at
    // the screen's edge.
    f.picture_width = std::max(screen_width, at.left + at.width);
    f.picture_height = std::max(screen_height, at.top + at.height);
    if (!picture_fits(f.picture_width, f.picture_height)) {
        return IMAGE_TOO_LARGE;
    }
    if (!sink->start(sink, f.picture_width, f.picture_height,
                     f.interlaced ? ANY_ORDER : ROWS_FROM_TOP)) {
        return IMAGE_NO_MEMORY;
    }
    const uint32_t keep = std::min(f.picture_width, sink->columns);
    lzw_decoder z = {};
    refusal = start_lzw(reader.in, uint64_t{at.width} * at.height, &z);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    try {
        frame_rows rows;
        open_frame_rows(&rows, at, keep);
        return decode_rows(&z, f, table, &rows, sink);
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
}

image_refusal decode_gif(image_input* in, pixel_sink* sink) {
    gif_reader reader = {in, {}, 0, false};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_gif_bytes, &error);
    if (gif == nullptr) {
        return refusal_of(error, reader);
    }
    const image_refusal refusal = decode_first_image(gif, reader, sink);
    DGifCloseFile(gif, &error);
    return refusal;
}
