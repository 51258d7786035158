#include "image_check.h"

#include "bmp_file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using std::uint32_t;
using std::uint64_t;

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
