#include "bmp.h"

#include "alpha.h"
#include "packfile.h"

#include <algorithm>
#include <allegro.h>
#include <climits>
#include <cstdint>
#include <cstring>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr uint32_t BMP_SIGNATURE = 0x4D42; // "BM"
constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_OS2_INFO_SIZE = 12;
constexpr uint32_t BMP_WINDOWS_INFO_SIZE = 40;
constexpr uint32_t BMP_V4_INFO_SIZE = 108;
constexpr uint32_t BMP_V5_INFO_SIZE = 124;
constexpr uint32_t BMP_MASKS_SIZE = 12;
constexpr uint32_t BMP_ENTRY_SIZE = 4; // a Windows palette entry: blue, green, red, 0
constexpr uint32_t BMP_MAX_PALETTE = 256;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

// Run-length data may leave pixels to the escapes (end of line, end of
// picture, delta), so a few bytes can announce a picture of any size. A file
// must hold its picture: at most as many pixels as its data could describe
// in the longest runs, 255 pixels in 2 bytes, or a small picture anyway.
constexpr uint64_t RLE_PIXELS_PER_BYTE = 128;
constexpr uint64_t RLE_FREE_PIXELS = uint64_t{1} << 20;

// ---------------------------------------------------------------------------
// The headers

// How many palette entries the library's reader takes from bytes bytes: 3
// bytes each, and a fourth in Windows files while bytes remain, up to 256.
static uint32_t reader_palette_entries(uint64_t bytes, bool windows) {
    uint64_t used = 0;
    uint32_t entries = 0;
    while (used + 3 <= bytes && entries < BMP_MAX_PALETTE) {
        used += 3;
        if (windows && used < bytes) {
            ++used;
        }
        ++entries;
    }
    return entries;
}

// The colour layouts the reader knows for BITFIELDS. It tells them apart by
// the red and blue masks alone and ignores the green one, so all three must
// be exactly these.
static bool library_masks(const bmp_layout& layout) {
    const uint32_t red = layout.masks[0], green = layout.masks[1], blue = layout.masks[2];
    if (layout.bit_count == 16) {
        return (red == 0x7C00 && green == 0x03E0 && blue == 0x001F) ||
               (red == 0xF800 && green == 0x07E0 && blue == 0x001F);
    }
    return layout.bit_count == 32 && red == 0xFF0000 && green == 0x00FF00 && blue == 0x0000FF;
}

// One run of 1 to 8 set bits inside the pixel's bits; 0 for an alpha mask
// means no alpha.
static bool mask_valid(uint32_t mask, uint32_t bit_count, bool may_be_zero) {
    if (mask == 0) {
        return may_be_zero;
    }
    if (bit_count < 32 && (mask >> bit_count) != 0) {
        return false;
    }
    uint32_t shifted = mask;
    while ((shifted & 1) == 0) {
        shifted >>= 1;
    }
    return (shifted & (shifted + 1)) == 0 && shifted <= 0xFF;
}

// Any masks of up to 8 contiguous bits a channel, none sharing a bit, on 16-
// or 32-bit pixels.
static bool masks_valid(const bmp_layout& layout) {
    const uint32_t red = layout.masks[0], green = layout.masks[1], blue = layout.masks[2];
    const uint32_t alpha = layout.alpha_mask;
    return (layout.bit_count == 16 || layout.bit_count == 32) &&
           mask_valid(red, layout.bit_count, false) && mask_valid(green, layout.bit_count, false) &&
           mask_valid(blue, layout.bit_count, false) && mask_valid(alpha, layout.bit_count, true) &&
           (red & green) == 0 && (red & blue) == 0 && (green & blue) == 0 &&
           ((red | green | blue) & alpha) == 0;
}

static bool read_masks(image_source* source, bmp_layout* layout) {
    return read_le32(source, &layout->masks[0]) && read_le32(source, &layout->masks[1]) &&
           read_le32(source, &layout->masks[2]);
}

static bool read_os2_header(image_source* source, uint32_t data_offset, bmp_layout* layout) {
    uint32_t width, height, planes, bit_count;
    if (!read_le16(source, &width) || !read_le16(source, &height) || !read_le16(source, &planes) ||
        !read_le16(source, &bit_count)) {
        return false;
    }
    layout->width = width;
    layout->rows = height;
    layout->bit_count = bit_count;
    layout->compression = BI_RGB;
    layout->palette_entry_size = 3;
    if (data_offset < source->pos || data_offset > INT32_MAX) {
        return false;
    }
    layout->palette_entries = reader_palette_entries(data_offset - source->pos, false);
    return true;
}

static bool read_windows_header(image_source* source, uint32_t data_offset, bmp_layout* layout) {
    uint32_t width, height, planes, bit_count, compression, image_size, x_resolution, y_resolution,
        colours_used, colours_important;
    if (!read_le32(source, &width) || !read_le32(source, &height) || !read_le16(source, &planes) ||
        !read_le16(source, &bit_count) || !read_le32(source, &compression) ||
        !read_le32(source, &image_size) || !read_le32(source, &x_resolution) ||
        !read_le32(source, &y_resolution) || !read_le32(source, &colours_used) ||
        !read_le32(source, &colours_important)) {
        return false;
    }
    const int64_t signed_height = static_cast<int32_t>(height);
    layout->width = width;
    layout->top_down = signed_height < 0;
    layout->rows = static_cast<uint64_t>(signed_height < 0 ? -signed_height : signed_height);
    layout->bit_count = bit_count;
    layout->compression = compression;
    layout->palette_entry_size = BMP_ENTRY_SIZE;
    if (width > INT32_MAX) { // a negative width
        return false;
    }
    if (layout->info_size == BMP_WINDOWS_INFO_SIZE) {
        if (compression == BI_BITFIELDS) {
            // The reader takes the pixels straight after the masks; the tool
            // reads a file with a gap there itself.
            layout->palette_offset = source->pos + BMP_MASKS_SIZE;
            if (!read_masks(source, layout) || data_offset < source->pos) {
                return false;
            }
            layout->gap_after_masks = data_offset > source->pos;
            return true;
        }
        if (data_offset < source->pos || data_offset > INT32_MAX) {
            return false;
        }
        layout->palette_entries = reader_palette_entries(data_offset - source->pos, true);
        return true;
    }
    // V4 and V5: the masks come next, then colour space, gamma and (V5)
    // rendering intent and profile, which change nothing here. The palette
    // follows the header and has as many colours as it says, or all of them.
    const uint64_t header_end = BMP_FILE_HEADER_SIZE + uint64_t{layout->info_size};
    if (!read_masks(source, layout) || !read_le32(source, &layout->alpha_mask) ||
        !skip_bytes(source, header_end - source->pos)) {
        return false;
    }
    layout->palette_offset = header_end;
    if (bit_count <= 8) {
        layout->palette_entries = colours_used != 0 ? colours_used : 1u << bit_count;
    }
    return layout->palette_entries <= BMP_MAX_PALETTE &&
           data_offset >= header_end + uint64_t{layout->palette_entries} * BMP_ENTRY_SIZE;
}

bool read_bmp_layout(image_source* source, bmp_layout* layout) {
    uint32_t signature, file_size, reserved, data_offset, info_size;
    if (!read_le16(source, &signature) || signature != BMP_SIGNATURE ||
        !read_le32(source, &file_size) || !read_le32(source, &reserved) ||
        !read_le32(source, &data_offset) || !read_le32(source, &info_size)) {
        return false;
    }
    *layout = {};
    layout->info_size = info_size;
    layout->palette_offset = BMP_FILE_HEADER_SIZE + uint64_t{info_size};
    layout->data_offset = data_offset;
    bool read = false;
    if (info_size == BMP_OS2_INFO_SIZE) {
        read = read_os2_header(source, data_offset, layout);
    } else if (info_size == BMP_WINDOWS_INFO_SIZE || info_size == BMP_V4_INFO_SIZE ||
               info_size == BMP_V5_INFO_SIZE) {
        read = read_windows_header(source, data_offset, layout);
    }
    if (!read) {
        return false;
    }
    const uint32_t bits = layout->bit_count;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    switch (layout->compression) {
    case BI_RGB:
        break;
    case BI_RLE8:
    case BI_RLE4:
        // Run-length rows run from the bottom up only, and the reader needs
        // at least one row and column to write to.
        if (bits != (layout->compression == BI_RLE8 ? 8u : 4u) || layout->top_down ||
            layout->rows < 1 || layout->width < 1) {
            return false;
        }
        break;
    case BI_BITFIELDS:
        if (!masks_valid(*layout)) {
            return false;
        }
        break;
    default:
        return false;
    }
    if (bits <= 8 && layout->palette_entries == 0) {
        return false;
    }
    layout->row_size = (layout->width * bits + 31) / 32 * 4;
    return picture_fits(layout->width, layout->rows);
}

// ---------------------------------------------------------------------------
// The pixels

static bool index_ok(uint32_t index, const bmp_layout& layout) {
    return index < layout.palette_entries;
}

// Uncompressed rows of an indexed picture: every pixel inside the width must
// name a palette entry the file has.
static bool check_indices(image_source* source, const bmp_layout& layout) {
    const uint32_t bits = layout.bit_count;
    const uint32_t per_byte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint64_t y = 0; y < layout.rows; ++y) {
        for (uint64_t k = 0; k < layout.row_size; ++k) {
            const int byte = read_u8(source);
            if (byte < 0) {
                return false;
            }
            for (uint32_t p = 0; p < per_byte; ++p) {
                const uint64_t x = k * per_byte + p;
                const uint32_t index = (static_cast<uint32_t>(byte) >> (8 - bits * (p + 1))) & mask;
                if (x < layout.width && !index_ok(index, layout)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// RLE8 and RLE4, walked as the reader walks them, from the bottom row up,
// calling put(x, y, index) for every pixel a run or an absolute block sets.
// Every run, absolute block and delta must stay inside the picture's rows as
// stored, padded to whole 32-bit words (ImageMagick's runs cover those
// padding pixels, which the tool drops; the library cannot take them), every
// index must name a palette entry, and the data must end (end of picture, or
// the last row finished) before the file does. Sets *past_width when a pixel
// past the width is set.
template <typename Put>
static bool walk_rle(image_source* source, const bmp_layout& layout, bool* past_width, Put put) {
    const bool rle4 = layout.compression == BI_RLE4;
    const uint64_t limit = rle4 ? 2 * layout.row_size : layout.row_size;
    int64_t line = static_cast<int64_t>(layout.rows) - 1;
    uint64_t pos = 0;
    *past_width = false;
    for (;;) {
        uint32_t count, value;
        if (!read_byte(source, &count) || !read_byte(source, &value)) {
            return false;
        }
        if (count > 0) { // a run of count pixels, alternating nibbles in RLE4
            const uint32_t first = rle4 ? value >> 4 : value;
            const uint32_t second = rle4 ? value & 15 : value;
            if (pos + count > limit || !index_ok(first, layout) ||
                (count > 1 && !index_ok(second, layout))) {
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                put(pos + i, line, i % 2 == 0 ? first : second);
            }
            pos += count;
        } else if (value == 0) { // end of line
            pos = 0;
            if (--line < 0) {
                return true;
            }
        } else if (value == 1) { // end of picture
            return true;
        } else if (value == 2) { // delta: right and up
            uint32_t right, up;
            if (!read_byte(source, &right) || !read_byte(source, &up)) {
                return false;
            }
            pos += right;
            line -= up;
            if (pos > limit || line < 0) {
                return false;
            }
        } else { // absolute: value pixels, padded to a whole word
            if (pos + value > limit) {
                return false;
            }
            const uint32_t data_bytes = rle4 ? (value + 3) / 4 * 2 : value + (value & 1);
            for (uint32_t k = 0; k < data_bytes; ++k) {
                uint32_t byte;
                if (!read_byte(source, &byte)) {
                    return false;
                }
                const uint32_t first_pixel = rle4 ? 2 * k : k;
                if ((first_pixel < value && !index_ok(rle4 ? byte >> 4 : byte, layout)) ||
                    (rle4 && first_pixel + 1 < value && !index_ok(byte & 15, layout))) {
                    return false;
                }
                if (first_pixel < value) {
                    put(pos + first_pixel, line, rle4 ? byte >> 4 : byte);
                }
                if (rle4 && first_pixel + 1 < value) {
                    put(pos + first_pixel + 1, line, byte & 15);
                }
            }
            pos += value;
        }
        if (pos > layout.width) {
            *past_width = true;
        }
    }
}

// Notes in the layout whether a run covers the padding past the width.
static bool check_rle(image_source* source, bmp_layout* layout) {
    const uint64_t start = source->pos;
    if (!walk_rle(source, *layout, &layout->runs_past_width, [](uint64_t, int64_t, uint32_t) {})) {
        return false;
    }
    const uint64_t pixels = layout->width * layout->rows;
    return pixels <= RLE_FREE_PIXELS || pixels <= RLE_PIXELS_PER_BYTE * (source->pos - start);
}

// The whole check, leaving in layout what loading the file needs.
static bool check_bmp_layout(image_source* source, bmp_layout* layout) {
    if (!read_bmp_layout(source, layout) || layout->data_offset < source->pos ||
        !skip_bytes(source, layout->data_offset - source->pos)) {
        return false;
    }
    if (layout->compression == BI_RLE8 || layout->compression == BI_RLE4) {
        return check_rle(source, layout);
    }
    if (layout->row_size * layout->rows > bytes_left(source)) {
        return false;
    }
    if (layout->bit_count <= 8 && layout->palette_entries < (1u << layout->bit_count)) {
        return check_indices(source, *layout);
    }
    return true;
}

bool check_bmp_file(image_source* source) {
    bmp_layout layout;
    return check_bmp_layout(source, &layout);
}

// ---------------------------------------------------------------------------
// The file the library reads
//
// A file the reader takes as it is goes to it unchanged. Any other is served
// as a rebuilt file: a 14-byte file header, a 40-byte info header with a
// positive height, the masks or the palette, then the pixel data of the file
// itself, rows in bottom-up order.

constexpr uint32_t REBUILT_HEAD_MAX = BMP_FILE_HEADER_SIZE + BMP_WINDOWS_INFO_SIZE +
                                      BMP_MASKS_SIZE + BMP_MAX_PALETTE * BMP_ENTRY_SIZE;

struct rebuilt_bmp {
    const unsigned char* file; // the file's bytes
    bmp_layout layout;
    unsigned char head[REBUILT_HEAD_MAX];
    uint64_t head_size;
    uint64_t size; // of the whole rebuilt file
    uint64_t pos;  // in the rebuilt file
    // The stretch of pixel data the last read was in, from stretch_start to
    // stretch_end in the rebuilt file, from stretch_file in the file.
    uint64_t stretch_start, stretch_end, stretch_file;
};

static void put_le(rebuilt_bmp* bmp, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        bmp->head[bmp->head_size++] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The checked layout guarantees that the palette starts, and every row
// lies, inside the file.
static void build_head(rebuilt_bmp* bmp, uint64_t file_size) {
    const bmp_layout& layout = bmp->layout;
    const bool masks = layout.compression == BI_BITFIELDS;
    const uint64_t palette_bytes = uint64_t{layout.palette_entries} * BMP_ENTRY_SIZE;
    const uint64_t data_start =
        BMP_FILE_HEADER_SIZE + BMP_WINDOWS_INFO_SIZE + (masks ? BMP_MASKS_SIZE : palette_bytes);
    const bool compressed = layout.compression == BI_RLE8 || layout.compression == BI_RLE4;
    const uint64_t data_size =
        compressed ? file_size - layout.data_offset : layout.row_size * layout.rows;
    bmp->size = data_start + data_size;

    bmp->head_size = 0;
    put_le(bmp, BMP_SIGNATURE, 2);
    put_le(bmp, bmp->size > UINT32_MAX ? 0 : bmp->size, 4); // the reader ignores it
    put_le(bmp, 0, 4);
    put_le(bmp, data_start, 4);
    put_le(bmp, BMP_WINDOWS_INFO_SIZE, 4);
    put_le(bmp, layout.width, 4);
    put_le(bmp, layout.rows, 4);
    put_le(bmp, 1, 2); // planes
    put_le(bmp, layout.bit_count, 2);
    put_le(bmp, layout.compression, 4);
    put_le(bmp, 0, 4); // image size
    put_le(bmp, 0, 4); // resolution
    put_le(bmp, 0, 4);
    put_le(bmp, layout.palette_entries, 4);
    put_le(bmp, 0, 4); // colours important
    if (masks) {
        for (const uint32_t mask : layout.masks) {
            put_le(bmp, mask, 4);
        }
        return;
    }
    // The reader's last entry may be 3 bytes with the file ending after it:
    // the rebuilt entry's fourth byte, which it ignores, stays 0.
    const uint64_t stored = std::min(palette_bytes, file_size - layout.palette_offset);
    std::memcpy(bmp->head + bmp->head_size, bmp->file + layout.palette_offset, stored);
    bmp->head_size += palette_bytes;
}

// Finds the stretch of pixel data that pos is in: the rest of the data for
// rows from the bottom up, the rest of the stored row otherwise.
static void find_stretch(rebuilt_bmp* bmp) {
    const bmp_layout& layout = bmp->layout;
    const uint64_t data = bmp->pos - bmp->head_size;
    bmp->stretch_start = bmp->pos;
    if (!layout.top_down) {
        bmp->stretch_end = bmp->size;
        bmp->stretch_file = layout.data_offset + data;
        return;
    }
    const uint64_t row = data / layout.row_size;
    const uint64_t in_row = data % layout.row_size;
    bmp->stretch_end = bmp->pos + (layout.row_size - in_row);
    bmp->stretch_file = layout.data_offset + (layout.rows - 1 - row) * layout.row_size + in_row;
}

// Copies up to n bytes of the rebuilt file from pos on: the head, then the
// pixel data a stretch at a time, each from where it is in the file.
static uint64_t read_rebuilt(rebuilt_bmp* bmp, unsigned char* out, uint64_t n) {
    uint64_t done = 0;
    while (done < n && bmp->pos < bmp->size) {
        uint64_t count;
        if (bmp->pos < bmp->head_size) {
            count = std::min(n - done, bmp->head_size - bmp->pos);
            std::memcpy(out + done, bmp->head + bmp->pos, count);
        } else {
            if (bmp->pos < bmp->stretch_start || bmp->pos >= bmp->stretch_end) {
                find_stretch(bmp);
            }
            count = std::min(n - done, bmp->stretch_end - bmp->pos);
            std::memcpy(out + done, bmp->file + bmp->stretch_file + (bmp->pos - bmp->stretch_start),
                        count);
        }
        done += count;
        bmp->pos += count;
    }
    return done;
}

static rebuilt_bmp* rebuilt_of(void* userdata) {
    return static_cast<rebuilt_bmp*>(userdata);
}

// One byte, straight from the file while it stays within the stretch of
// the file the last read ended in.
static int rebuilt_getc(void* userdata) {
    rebuilt_bmp* bmp = rebuilt_of(userdata);
    if (bmp->pos >= bmp->stretch_start && bmp->pos < bmp->stretch_end) {
        return bmp->file[bmp->stretch_file + (bmp->pos++ - bmp->stretch_start)];
    }
    unsigned char byte;
    return read_rebuilt(bmp, &byte, 1) == 1 ? byte : EOF;
}

static int rebuilt_ungetc(int c, void* userdata) {
    rebuilt_bmp* bmp = rebuilt_of(userdata);
    if (bmp->pos == 0) {
        return EOF;
    }
    --bmp->pos;
    return c;
}

static long rebuilt_fread(void* p, long n, void* userdata) {
    return n <= 0 ? 0
                  : static_cast<long>(read_rebuilt(rebuilt_of(userdata),
                                                   static_cast<unsigned char*>(p),
                                                   static_cast<uint64_t>(n)));
}

static int rebuilt_putc(int, void*) {
    return EOF;
}

static long rebuilt_fwrite(const void*, long, void*) {
    return 0;
}

static int rebuilt_fseek(void* userdata, int offset) {
    rebuilt_bmp* bmp = rebuilt_of(userdata);
    if (offset < 0 || bmp->size - bmp->pos < static_cast<uint64_t>(offset)) {
        bmp->pos = bmp->size;
        return -1;
    }
    bmp->pos += static_cast<uint64_t>(offset);
    return 0;
}

static int rebuilt_feof(void* userdata) {
    return rebuilt_of(userdata)->pos >= rebuilt_of(userdata)->size;
}

static int rebuilt_ferror(void*) {
    return 0;
}

static int rebuilt_fclose(void*) {
    return 0;
}

static PACKFILE_VTABLE rebuilt_vtable = {rebuilt_fclose, rebuilt_getc, rebuilt_ungetc,
                                         rebuilt_fread,  rebuilt_putc, rebuilt_fwrite,
                                         rebuilt_fseek,  rebuilt_feof, rebuilt_ferror};

// The alpha of pixel x of stored row row, from the file, widened to 8 bits.
static int alpha_of(const unsigned char* file, const bmp_layout& layout, uint64_t row, uint64_t x) {
    const uint32_t bytes = layout.bit_count / 8;
    const unsigned char* p = file + layout.data_offset + row * layout.row_size + x * bytes;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        value |= uint32_t{p[i]} << (8 * i);
    }
    uint32_t mask = layout.alpha_mask;
    while ((mask & 1) == 0) {
        mask >>= 1;
        value >>= 1;
    }
    return static_cast<int>((value & mask) * 255 / mask);
}

// A picture whose file declares alpha (a V4 or V5 header with BITFIELDS and
// an alpha mask) laid over white paper; one whose alpha is 0 everywhere is
// taken as opaque, as browsers take it.
static void lay_bmp_over_paper(BITMAP* image, const unsigned char* file, const bmp_layout& layout) {
    auto stored_row = [&](int y) {
        return layout.top_down ? static_cast<uint64_t>(y)
                               : layout.rows - 1 - static_cast<uint64_t>(y);
    };
    bool any = false;
    for (int y = 0; y < image->h && !any; ++y) {
        for (int x = 0; x < image->w && !any; ++x) {
            any = alpha_of(file, layout, stored_row(y), static_cast<uint64_t>(x)) != 0;
        }
    }
    if (!any) {
        return;
    }
    for (int y = 0; y < image->h; ++y) {
        const uintptr_t row = reinterpret_cast<uintptr_t>(image->line[y]);
        for (int x = 0; x < image->w; ++x) {
            const uintptr_t at = row + 3 * static_cast<uintptr_t>(x);
            const int a = alpha_of(file, layout, stored_row(y), static_cast<uint64_t>(x));
            const int c = static_cast<int>(bmp_read24(at));
            bmp_write24(at, makecol24(over_paper(getr24(c), a), over_paper(getg24(c), a),
                                      over_paper(getb24(c), a)));
        }
    }
}

// ---------------------------------------------------------------------------
// The kinds the library cannot read, decoded by the tool as bmptopnm decodes
// them: BITFIELDS with masks the library does not know or a gap before the
// pixels, and run-length data whose runs cover the padding past the width.

static int palette_colour(const unsigned char* file, const bmp_layout& layout, uint32_t index) {
    const unsigned char* entry = file + layout.palette_offset + index * layout.palette_entry_size;
    return makecol24(entry[2], entry[1], entry[0]); // stored blue, green, red
}

// A component of a pixel by its mask, widened to 8 bits.
static int component(uint32_t value, uint32_t mask) {
    while ((mask & 1) == 0) {
        mask >>= 1;
        value >>= 1;
    }
    return static_cast<int>((value & mask) * 255 / mask);
}

static BITMAP* decode_bitfields(const unsigned char* file, const bmp_layout& layout) {
    BITMAP* image =
        create_bitmap_ex(24, static_cast<int>(layout.width), static_cast<int>(layout.rows));
    if (image == nullptr) {
        return nullptr;
    }
    const uint32_t bytes = layout.bit_count / 8;
    for (uint64_t y = 0; y < layout.rows; ++y) {
        const uint64_t stored = layout.top_down ? y : layout.rows - 1 - y;
        const unsigned char* pixel = file + layout.data_offset + stored * layout.row_size;
        const uintptr_t out = reinterpret_cast<uintptr_t>(image->line[y]);
        for (uint64_t x = 0; x < layout.width; ++x, pixel += bytes) {
            uint32_t value = 0;
            for (uint32_t i = 0; i < bytes; ++i) {
                value |= uint32_t{pixel[i]} << (8 * i);
            }
            bmp_write24(out + 3 * static_cast<uintptr_t>(x),
                        makecol24(component(value, layout.masks[0]),
                                  component(value, layout.masks[1]),
                                  component(value, layout.masks[2])));
        }
    }
    if (layout.alpha_mask != 0) {
        lay_bmp_over_paper(image, file, layout);
    }
    return image;
}

// Pixels no run sets are the palette's first colour, as in a picture the
// library reads.
static BITMAP* decode_rle(const unsigned char* file, uint64_t size, const bmp_layout& layout) {
    BITMAP* image =
        create_bitmap_ex(24, static_cast<int>(layout.width), static_cast<int>(layout.rows));
    if (image == nullptr) {
        return nullptr;
    }
    clear_to_color(image, palette_colour(file, layout, 0));
    image_source source = open_source(file, size);
    source.pos = layout.data_offset;
    bool past_width;
    walk_rle(&source, layout, &past_width, [&](uint64_t x, int64_t y, uint32_t index) {
        if (x < layout.width) {
            bmp_write24(reinterpret_cast<uintptr_t>(image->line[y]) + 3 * static_cast<uintptr_t>(x),
                        palette_colour(file, layout, index));
        }
    });
    return image;
}

BITMAP* load_bmp_file(private_copy* copy) {
    image_source source = open_source(copy->data, copy->size);
    rebuilt_bmp bmp{};
    bmp.file = copy->data;
    if (!check_bmp_layout(&source, &bmp.layout)) {
        return nullptr;
    }
    const bmp_layout& layout = bmp.layout;
    if (layout.compression == BI_BITFIELDS && (!library_masks(layout) || layout.gap_after_masks)) {
        return decode_bitfields(copy->data, layout);
    }
    if (layout.runs_past_width) {
        return decode_rle(copy->data, copy->size, layout);
    }
    if (bmp.layout.info_size <= BMP_WINDOWS_INFO_SIZE && !bmp.layout.top_down) {
        return read_copy_with_library(copy, load_bmp_pf);
    }
    build_head(&bmp, copy->size);
    BITMAP* image = read_with_library(pack_fopen_vtable(&rebuilt_vtable, &bmp), load_bmp_pf);
    // The rebuilt file leaves the copy whole, to read the alpha from.
    if (image != nullptr && bmp.layout.compression == BI_BITFIELDS && bmp.layout.alpha_mask != 0 &&
        bitmap_color_depth(image) == 24) {
        lay_bmp_over_paper(image, copy->data, bmp.layout);
    }
    return image;
}
