#include "lbm.h"

#include <algorithm>
#include <allegro.h>
#include <cstdint>
#include <unistd.h>
#include <vector>

using std::uint32_t;
using std::uint64_t;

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

bool check_lbm_file(image_source* source) {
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

// The library opens LBM files by name only: it is given the name of a sealed
// memory file that holds the private copy, so it reads the very bytes that
// were checked.
BITMAP* load_lbm_file(private_copy* copy) {
    char name[32];
    const int fd = open_sealed_copy(*copy, name, sizeof name);
    if (fd < 0) {
        return nullptr;
    }
    // The sealed file holds the bytes now; the copy's memory goes to the picture.
    release_pages_before(copy, copy->size);
    PALETTE palette = {};
    BITMAP* image = load_lbm(name, palette);
    close(fd);
    return image;
}
