#include "image_check.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using std::uint32_t;
using std::uint64_t;

// ---------------------------------------------------------------------------
// Reading the file under check: every read is bounded by the file's size, so
// a value read is always a byte of the file, never filler.

struct image_source {
    FILE* in;
    uint64_t size; // bytes from where the check started to the end of the file
    uint64_t pos;  // bytes read so far
};

static bool open_source(FILE* in, image_source* source) {
    const off_t start = ftello(in);
    if (start < 0 || fseeko(in, 0, SEEK_END) != 0) {
        return false;
    }
    const off_t end = ftello(in);
    if (end < start || fseeko(in, start, SEEK_SET) != 0) {
        return false;
    }
    *source = {in, static_cast<uint64_t>(end - start), 0};
    return true;
}

static uint64_t bytes_left(const image_source* source) {
    return source->size - source->pos;
}

// The next byte, or -1 at the end of the file.
static int read_u8(image_source* source) {
    if (source->pos >= source->size) {
        return -1;
    }
    const int byte = std::getc(source->in);
    if (byte == EOF) {
        source->pos = source->size;
        return -1;
    }
    ++source->pos;
    return byte;
}

static bool read_byte(image_source* source, uint32_t* value) {
    const int byte = read_u8(source);
    *value = static_cast<uint32_t>(byte);
    return byte >= 0;
}

// count bytes as one number, least significant first (little) or last (big).
static bool read_number(image_source* source, int count, bool little_endian, uint32_t* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
        const int byte = read_u8(source);
        if (byte < 0) {
            return false;
        }
        const uint32_t b = static_cast<uint32_t>(byte);
        *value = little_endian ? (*value | b << (8 * i)) : (*value << 8 | b);
    }
    return true;
}

static bool read_le16(image_source* source, uint32_t* value) {
    return read_number(source, 2, true, value);
}

static bool read_le32(image_source* source, uint32_t* value) {
    return read_number(source, 4, true, value);
}

static bool read_be16(image_source* source, uint32_t* value) {
    return read_number(source, 2, false, value);
}

static bool read_be32(image_source* source, uint32_t* value) {
    return read_number(source, 4, false, value);
}

static bool skip_bytes(image_source* source, uint64_t count) {
    if (count > bytes_left(source) ||
        fseeko(source->in, static_cast<off_t>(count), SEEK_CUR) != 0) {
        return false;
    }
    source->pos += count;
    return true;
}

static bool picture_fits(uint64_t width, uint64_t height) {
    return width <= MAX_PICTURE_PIXELS && height <= MAX_PICTURE_PIXELS &&
           width * height <= MAX_PICTURE_PIXELS;
}

// ---------------------------------------------------------------------------
// BMP
//
//   file header   "BM", file size, 2 reserved words, data offset      14 bytes
//   info header   12 bytes (OS/2) or 40 bytes (Windows)
//   masks         BITFIELDS only: red, green, blue                     12 bytes
//   palette       up to the data offset: 3-byte (OS/2) or 4-byte entries
//   pixels        rows from the bottom up, each padded to 4 bytes, or RLE
//
// The reader reads the palette from the bytes between the info header and
// the data offset, and the pixels straight after the palette (or the masks):
// it never seeks to the data offset.

constexpr uint32_t BMP_SIGNATURE = 0x4D42; // "BM"
constexpr uint32_t BMP_OS2_INFO_SIZE = 12;
constexpr uint32_t BMP_WINDOWS_INFO_SIZE = 40;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BMP_MAX_PALETTE = 256;

struct bmp_header {
    uint32_t data_offset;
    uint32_t info_size;
    uint64_t width;
    int64_t height; // negative for rows stored from the top down
    uint32_t bit_count;
    uint32_t compression;
    uint32_t masks[3]; // red, green, blue, for BITFIELDS
};

// The colour layouts the reader knows for BITFIELDS; it tells them apart by
// the red and blue masks alone and ignores the green one.
static bool bmp_masks_supported(const bmp_header& header) {
    const uint32_t red = header.masks[0], green = header.masks[1], blue = header.masks[2];
    if (header.bit_count == 16) {
        return (red == 0x7C00 && green == 0x03E0 && blue == 0x001F) ||
               (red == 0xF800 && green == 0x07E0 && blue == 0x001F);
    }
    return header.bit_count == 32 && red == 0xFF0000 && green == 0x00FF00 && blue == 0x0000FF;
}

static bool read_bmp_header(image_source* source, bmp_header* header) {
    uint32_t signature, file_size, reserved, data_offset, info_size;
    if (!read_le16(source, &signature) || signature != BMP_SIGNATURE ||
        !read_le32(source, &file_size) || !read_le32(source, &reserved) ||
        !read_le32(source, &data_offset) || !read_le32(source, &info_size)) {
        return false;
    }
    header->data_offset = data_offset;
    header->info_size = info_size;
    header->masks[0] = header->masks[1] = header->masks[2] = 0;
    uint32_t width, height, planes, bit_count;
    if (info_size == BMP_OS2_INFO_SIZE) {
        if (!read_le16(source, &width) || !read_le16(source, &height) ||
            !read_le16(source, &planes) || !read_le16(source, &bit_count)) {
            return false;
        }
        header->width = width;
        header->height = height;
        header->bit_count = bit_count;
        header->compression = BI_RGB;
        return true;
    }
    uint32_t compression;
    if (info_size != BMP_WINDOWS_INFO_SIZE || !read_le32(source, &width) ||
        !read_le32(source, &height) || !read_le16(source, &planes) ||
        !read_le16(source, &bit_count) || !read_le32(source, &compression) ||
        !skip_bytes(source, 20)) { // image size, resolution, colours used and important
        return false;
    }
    header->width = width;
    header->height = static_cast<int32_t>(height);
    header->bit_count = bit_count;
    header->compression = compression;
    if (compression == BI_BITFIELDS) {
        return read_le32(source, &header->masks[0]) && read_le32(source, &header->masks[1]) &&
               read_le32(source, &header->masks[2]);
    }
    return true;
}

// How many palette entries the reader takes from bytes bytes: 3 bytes each,
// and a fourth in Windows files while bytes remain, up to 256.
static uint32_t bmp_palette_entries(uint64_t bytes, bool windows) {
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

static bool bmp_index_ok(uint32_t index, uint32_t palette_entries) {
    return index < palette_entries;
}

// Uncompressed rows of an indexed picture: every pixel inside the width must
// name a palette entry the file has.
static bool check_bmp_indices(image_source* source, const bmp_header& header, uint64_t row_size,
                              uint64_t rows, uint32_t palette_entries) {
    const uint32_t bits = header.bit_count;
    const uint32_t per_byte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint64_t y = 0; y < rows; ++y) {
        for (uint64_t k = 0; k < row_size; ++k) {
            const int byte = read_u8(source);
            if (byte < 0) {
                return false;
            }
            for (uint32_t p = 0; p < per_byte; ++p) {
                const uint64_t x = k * per_byte + p;
                const uint32_t index = (static_cast<uint32_t>(byte) >> (8 - bits * (p + 1))) & mask;
                if (x < header.width && !bmp_index_ok(index, palette_entries)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// RLE8 and RLE4, walked as the reader walks them, from the bottom row up.
// Every run, absolute block and delta must stay inside the picture, every
// index must name a palette entry, and the data must end (end of picture, or
// the last row finished) before the file does.
static bool check_bmp_rle(image_source* source, const bmp_header& header,
                          uint32_t palette_entries) {
    const bool rle4 = header.compression == BI_RLE4;
    const uint64_t width = header.width;
    int64_t line = header.height - 1;
    uint64_t pos = 0;
    for (;;) {
        uint32_t count, value;
        if (!read_byte(source, &count) || !read_byte(source, &value)) {
            return false;
        }
        if (count > 0) { // a run of count pixels
            if (pos + count > width) {
                return false;
            }
            const uint32_t first = rle4 ? value >> 4 : value;
            const uint32_t second = rle4 ? value & 15 : value;
            if (!bmp_index_ok(first, palette_entries) ||
                (count > 1 && !bmp_index_ok(second, palette_entries))) {
                return false;
            }
            pos += count;
            continue;
        }
        if (value == 0 || value == 1) { // end of line, end of picture
            if (value == 1) {
                return true;
            }
            pos = 0;
            if (--line < 0) {
                return true;
            }
            continue;
        }
        if (value == 2) { // delta: right and up
            uint32_t right, up;
            if (!read_byte(source, &right) || !read_byte(source, &up)) {
                return false;
            }
            pos += right;
            line -= up;
            if (pos > width || line < 0) {
                return false;
            }
            continue;
        }
        // Absolute: value pixels, padded to a whole word.
        if (pos + value > width) {
            return false;
        }
        const uint32_t data_bytes = rle4 ? (value + 3) / 4 * 2 : value + (value & 1);
        for (uint32_t k = 0; k < data_bytes; ++k) {
            uint32_t byte;
            if (!read_byte(source, &byte)) {
                return false;
            }
            const uint32_t first = rle4 ? byte >> 4 : byte;
            const uint32_t second = byte & 15;
            const uint32_t index_of_first = rle4 ? 2 * k : k;
            if (index_of_first < value && !bmp_index_ok(first, palette_entries)) {
                return false;
            }
            if (rle4 && index_of_first + 1 < value && !bmp_index_ok(second, palette_entries)) {
                return false;
            }
        }
        pos += value;
    }
}

static bool check_bmp_file(image_source* source) {
    bmp_header header;
    if (!read_bmp_header(source, &header)) {
        return false;
    }
    const bool windows = header.info_size != BMP_OS2_INFO_SIZE;
    const uint32_t bits = header.bit_count;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    switch (header.compression) {
    case BI_RGB:
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (bits != (header.compression == BI_RLE8 ? 8u : 4u) || header.height < 1 ||
            header.width < 1) {
            return false;
        }
        break;
    case BI_BITFIELDS:
        if (!bmp_masks_supported(header)) {
            return false;
        }
        break;
    default:
        return false;
    }
    // The reader takes the height without its sign, so rows stored from the
    // top down are out of its reach.
    if (header.height < 0 || !picture_fits(header.width, static_cast<uint64_t>(header.height))) {
        return false;
    }
    const uint64_t width = header.width;
    const uint64_t rows = static_cast<uint64_t>(header.height);

    // The pixels start where the reader's palette (or masks) end, which must
    // be where the file says they start.
    uint32_t palette_entries = 0;
    if (header.compression == BI_BITFIELDS) {
        if (header.data_offset != source->pos) {
            return false;
        }
    } else {
        if (header.data_offset < source->pos || header.data_offset > INT32_MAX) {
            return false;
        }
        const uint64_t palette_bytes = header.data_offset - source->pos;
        palette_entries = bmp_palette_entries(palette_bytes, windows);
        if (!skip_bytes(source, palette_bytes)) {
            return false;
        }
    }
    const bool indexed = bits <= 8;
    if (indexed && palette_entries == 0) {
        return false;
    }
    if (header.compression == BI_RLE8 || header.compression == BI_RLE4) {
        return check_bmp_rle(source, header, palette_entries);
    }
    const uint64_t row_size = (width * bits + 31) / 32 * 4;
    if (row_size * rows > bytes_left(source)) {
        return false;
    }
    if (indexed && palette_entries < (1u << bits)) {
        return check_bmp_indices(source, header, row_size, rows, palette_entries);
    }
    return true;
}

// ---------------------------------------------------------------------------
// PCX
//
//   header   128 bytes: maker 10, version, encoding 1, 8 bits per pixel,
//            xmin ymin xmax ymax, resolution, 16-colour palette, reserved,
//            planes (1 or 3), bytes per line, filler
//   pixels   run-length coded, each row bytes_per_line bytes per plane
//   palette  8-bit pictures: a 12, then 256 colours of 3 bytes
//
// A picture is bytes_per_line wide in the file; the reader keeps the first
// (xmax - xmin + 1) pixels of each row and never clears the rest.

constexpr uint32_t PCX_HEADER_SIZE = 128;
constexpr uint32_t PCX_MAKER = 10;
constexpr uint32_t PCX_RUN_LENGTH = 1;
constexpr uint32_t PCX_RUN_FLAG = 0xC0;
constexpr uint32_t PCX_PALETTE_MARK = 12;
constexpr uint32_t PCX_PALETTE_SIZE = 768;
constexpr uint32_t PCX_HEADER_COLOURS = 16;

static bool check_pcx_file(image_source* source) {
    unsigned char head[PCX_HEADER_SIZE];
    for (unsigned char& byte : head) {
        const int value = read_u8(source);
        if (value < 0) {
            return false;
        }
        byte = static_cast<unsigned char>(value);
    }
    auto word = [&](int at) { return static_cast<int64_t>(head[at] | head[at + 1] << 8); };
    const int64_t width = word(8) - word(4) + 1;
    const int64_t height = word(10) - word(6) + 1;
    const uint32_t planes = head[65];
    const int64_t bytes_per_line = word(66);
    if (head[0] != PCX_MAKER || head[2] != PCX_RUN_LENGTH || head[3] != 8 ||
        (planes != 1 && planes != 3) || width < 1 || height < 1 ||
        !picture_fits(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) ||
        bytes_per_line < width) {
        return false;
    }
    // The runs of each row: none may reach past the row's end, where the
    // reader drops it.
    const uint64_t row_bytes = static_cast<uint64_t>(bytes_per_line) * planes;
    bool used[256] = {};
    for (int64_t y = 0; y < height; ++y) {
        uint64_t x = 0;
        while (x < row_bytes) {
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
            if (x + count > row_bytes) {
                return false;
            }
            if (planes == 1 && count > 0 && x < static_cast<uint64_t>(width)) {
                used[value] = true;
            }
            x += count;
        }
    }
    if (planes == 3) {
        return true;
    }
    // The reader takes the first 12 after the pixels as the start of a
    // 256-colour palette; without one only the header's 16 colours exist.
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
            return bytes_left(source) >= PCX_PALETTE_SIZE;
        }
    }
}

// ---------------------------------------------------------------------------
// TGA
//
//   header      18 bytes: id length, colour map type, image type, colour map
//               start, length and entry size, origin, width, height, bits per
//               pixel, descriptor
//   id          id length bytes
//   colour map  length entries of 16, 24 or 32 bits
//   pixels      rows from the bottom up (descriptor bit 5: from the top),
//               raw or in run-length packets

constexpr uint32_t TGA_MAX_COLOURS = 256;
constexpr uint32_t TGA_COLOUR_MAPPED = 1;
constexpr uint32_t TGA_TRUE_COLOUR = 2;
constexpr uint32_t TGA_GREY = 3;
constexpr uint32_t TGA_RUN_LENGTH = 8;
constexpr uint32_t TGA_RIGHT_TO_LEFT = 0x10;
constexpr uint32_t TGA_INTERLEAVED = 0xC0;
constexpr uint32_t TGA_RUN_PACKET = 0x80;

// One pixel of bytes bytes; a colour-mapped one must name a colour the map has.
static bool check_tga_pixel(image_source* source, uint32_t bytes, uint32_t colours) {
    if (colours == 0) {
        return skip_bytes(source, bytes);
    }
    uint32_t index;
    return read_byte(source, &index) && index < colours;
}

static bool check_tga_file(image_source* source) {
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
    // The reader ignores the map's start index and knows no 15-bit entries,
    // and it fills rows left to right, one after the other.
    if ((descriptor & (TGA_RIGHT_TO_LEFT | TGA_INTERLEAVED)) != 0 || map_type > 1 ||
        (map_type == 1 &&
         (map_start != 0 || map_length > TGA_MAX_COLOURS ||
          (map_entry_bits != 16 && map_entry_bits != 24 && map_entry_bits != 32)))) {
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
    if (map_type == 1 && !skip_bytes(source, uint64_t{map_length} * (map_entry_bits / 8))) {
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

// ---------------------------------------------------------------------------
// LBM (IFF)
//
//   "FORM" size  "ILBM" (bit planes) or "PBM " (one byte per pixel)
//   "BMHD" 20    width, height, origin, planes, masking, compression, ...
//   chunks       "CMAP" (3-byte colours) and "BODY" (the rows), in any order,
//                among others the reader skips; each padded to an even size
//
// A row holds bpl bytes per plane: (width + 7) / 8 for ILBM, width for PBM,
// rounded up to even. The reader stops at the first moment it has read both a
// CMAP and a BODY; it does not skip a CMAP's or BODY's padding, so the chunks
// it reads after one must start exactly where that one's data ends.

constexpr uint32_t IFF_FORM = 0x464F524D; // "FORM"
constexpr uint32_t IFF_ILBM = 0x494C424D; // "ILBM"
constexpr uint32_t IFF_PBM = 0x50424D20;  // "PBM "
constexpr uint32_t IFF_BMHD = 0x424D4844; // "BMHD"
constexpr uint32_t IFF_CMAP = 0x434D4150; // "CMAP"
constexpr uint32_t IFF_BODY = 0x424F4459; // "BODY"
constexpr uint32_t BMHD_SIZE = 20;
constexpr uint32_t LBM_MAX_PLANES = 8;
constexpr uint32_t LBM_HAS_MASK = 1; // masking: an extra plane per row
constexpr uint32_t LBM_BYTE_RUN = 1; // compression: ByteRun1
constexpr uint32_t LBM_MAX_COLOURS = 256;

struct lbm_header {
    bool chunky; // PBM: one byte per pixel
    uint32_t width, height, planes, compression;
    uint64_t form_end; // where the FORM's chunks end in the file
};

// One row of one plane (or of the chunky pixels): bpl bytes, raw or ByteRun1,
// whose runs stay inside the row. Calls take(k, byte) for every byte.
template <typename Take>
static bool read_lbm_row(image_source* source, const lbm_header& header, uint32_t bpl, Take take) {
    uint32_t k = 0;
    while (k < bpl) {
        uint32_t code;
        if (header.compression != LBM_BYTE_RUN) {
            if (!read_byte(source, &code)) {
                return false;
            }
            take(k++, code);
            continue;
        }
        if (!read_byte(source, &code)) {
            return false;
        }
        if (code == 128) { // no operation
            continue;
        }
        const uint32_t count = code < 128 ? code + 1 : 257 - code;
        if (k + count > bpl) {
            return false;
        }
        uint32_t value = 0;
        if (code > 128 && !read_byte(source, &value)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (code < 128 && !read_byte(source, &value)) {
                return false;
            }
            take(k++, value);
        }
    }
    return true;
}

// The BODY's rows. No bit of a row beyond the width may be set: the reader
// draws such bits past the row's end. Sets *highest to the highest colour
// index the picture uses.
static bool check_lbm_body(image_source* source, const lbm_header& header, uint32_t* highest) {
    const uint32_t width = header.width;
    uint32_t bpl = header.chunky ? width : (width + 7) / 8;
    bpl += bpl & 1;
    *highest = 0;
    std::vector<unsigned char> row(header.chunky ? 0 : width);
    for (uint32_t y = 0; y < header.height; ++y) {
        if (header.chunky) {
            if (!read_lbm_row(source, header, bpl, [&](uint32_t, uint32_t byte) {
                    *highest = byte > *highest ? byte : *highest;
                })) {
                return false;
            }
            continue;
        }
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t plane = 0; plane < header.planes; ++plane) {
            bool padding_clear = true;
            if (!read_lbm_row(source, header, bpl,
                              [&](uint32_t k, uint32_t byte) {
                                  for (uint32_t bit = 0; bit < 8; ++bit) {
                                      if ((byte & (0x80u >> bit)) == 0) {
                                          continue;
                                      }
                                      const uint64_t x = uint64_t{k} * 8 + bit;
                                      if (x >= width) {
                                          padding_clear = false;
                                      } else {
                                          row[x] = static_cast<unsigned char>(row[x] | 1u << plane);
                                      }
                                  }
                              }) ||
                !padding_clear) {
                return false;
            }
        }
        for (const unsigned char index : row) {
            *highest = index > *highest ? index : *highest;
        }
    }
    return true;
}

static bool read_lbm_header(image_source* source, lbm_header* header) {
    uint32_t form, form_size, type, bmhd, bmhd_size, skipped;
    uint32_t width, height, planes, masking, compression;
    if (!read_be32(source, &form) || form != IFF_FORM || !read_be32(source, &form_size) ||
        form_size > bytes_left(source) || !read_be32(source, &type) ||
        (type != IFF_ILBM && type != IFF_PBM) || !read_be32(source, &bmhd) || bmhd != IFF_BMHD ||
        !read_be32(source, &bmhd_size) || bmhd_size != BMHD_SIZE || !read_be16(source, &width) ||
        !read_be16(source, &height) || !read_be32(source, &skipped) ||
        !read_byte(source, &planes) || !read_byte(source, &masking) ||
        !read_byte(source, &compression) || !skip_bytes(source, 9)) {
        return false;
    }
    *header = {type == IFF_PBM, width, height, planes, compression, 8 + uint64_t{form_size}};
    // An odd-width PBM row is copied whole, pad byte included, into a row of
    // the picture, and the last one runs past the picture's end.
    return planes >= 1 && planes <= LBM_MAX_PLANES && masking != LBM_HAS_MASK &&
           compression <= LBM_BYTE_RUN && width >= 1 && height >= 1 &&
           picture_fits(width, height) && !(header->chunky && width % 2 == 1) &&
           header->form_end >= source->pos;
}

static bool check_lbm_file(image_source* source) {
    lbm_header header;
    if (!read_lbm_header(source, &header)) {
        return false;
    }
    bool have_colours = false, have_body = false;
    uint32_t colours = 0, highest = 0;
    while (!(have_colours && have_body)) {
        uint32_t id, size;
        if (!read_be32(source, &id) || !read_be32(source, &size) ||
            source->pos + size > header.form_end) {
            return false;
        }
        const uint64_t data_end = source->pos + size;
        const uint64_t chunk_end = data_end + (size & 1);
        if (id == IFF_CMAP) {
            colours = size / 3;
            if (colours > LBM_MAX_COLOURS || !skip_bytes(source, uint64_t{colours} * 3)) {
                return false;
            }
            have_colours = true;
        } else if (id == IFF_BODY) {
            if (have_body || !check_lbm_body(source, header, &highest) || source->pos > data_end) {
                return false;
            }
            have_body = true;
        } else {
            if (chunk_end > header.form_end || !skip_bytes(source, chunk_end - source->pos)) {
                return false;
            }
            continue;
        }
        // After a CMAP or BODY the reader goes on reading where that chunk's
        // data ended, which must be where the next chunk starts.
        if (!(have_colours && have_body) && source->pos != chunk_end) {
            return false;
        }
    }
    return highest < colours;
}

// ---------------------------------------------------------------------------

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
