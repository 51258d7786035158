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

constexpr uint32_t IFF_CAMG = 0x43414D47; // "CAMG": the Amiga display mode
constexpr uint32_t CAMG_EHB = 0x80;       // extra half-brite: 32 colours and their halves
constexpr uint32_t CAMG_HAM = 0x800;      // hold and modify
constexpr uint32_t LBM_DEEP_PLANES = 24;  // 8 bits each of red, green and blue
constexpr uint32_t EHB_COLOURS = 32;

// What a file holds and where, as the library's reader and the tool's own
// decoder need it.
struct lbm_layout {
    lbm_header header;
    const unsigned char* colour_map; // CMAP: 3 bytes a colour
    uint32_t colours;
    uint32_t camg;
    uint64_t body_start;
    bool library_order;    // the chunks the reader reads start where it looks for them
    bool padding_bits;     // an ILBM row has a bit set past the width
    uint32_t highest;      // the highest index a pixel has
    uint32_t highest_base; // hold and modify: the highest colour a pixel takes directly
};

static bool hold_and_modify(const lbm_layout& layout) {
    return (layout.camg & CAMG_HAM) != 0 && !layout.header.chunky &&
           (layout.header.planes == 6 || layout.header.planes == 8);
}

static bool extra_half_brite(const lbm_layout& layout) {
    return (layout.camg & CAMG_EHB) != 0 && !hold_and_modify(layout) && !layout.header.chunky &&
           layout.header.planes == 6;
}

static bool deep(const lbm_layout& layout) {
    return !layout.header.chunky && layout.header.planes == LBM_DEEP_PLANES;
}

static uint32_t bytes_per_row(const lbm_header& header) {
    const uint32_t bpl = header.chunky ? header.width : (header.width + 7) / 8;
    return bpl + (bpl & 1);
}

// The rows of the BODY, from where source stands: each row's planes (or its
// chunky pixels), calling pixel(x, value) for every pixel of the row once the
// row is whole, then row_done(y). Notes a bit set past the width.
template <typename Pixel, typename RowDone>
static bool read_lbm_rows(image_source* source, lbm_layout* layout, Pixel pixel, RowDone row_done) {
    const lbm_header& header = layout->header;
    const uint32_t width = header.width;
    const uint32_t bpl = bytes_per_row(header);
    std::vector<uint32_t> row(width);
    for (uint32_t y = 0; y < header.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        if (header.chunky) {
            if (!read_lbm_row(source, header, bpl, [&](uint32_t k, uint32_t byte) {
                    if (k < width) {
                        row[k] = byte;
                    }
                })) {
                return false;
            }
        }
        for (uint32_t plane = 0; plane < (header.chunky ? 0 : header.planes); ++plane) {
            if (!read_lbm_row(source, header, bpl, [&](uint32_t k, uint32_t byte) {
                    for (uint32_t bit = 0; bit < 8; ++bit) {
                        if ((byte & (0x80u >> bit)) == 0) {
                            continue;
                        }
                        const uint64_t x = uint64_t{k} * 8 + bit;
                        if (x >= width) {
                            layout->padding_bits = true;
                        } else {
                            row[x] |= 1u << plane;
                        }
                    }
                })) {
                return false;
            }
        }
        for (uint32_t x = 0; x < width; ++x) {
            pixel(x, row[x]);
        }
        row_done(y);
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
    const bool planes_known =
        header->chunky ? planes == LBM_MAX_PLANES
                       : (planes >= 1 && planes <= LBM_MAX_PLANES) || planes == LBM_DEEP_PLANES;
    return planes_known && masking != LBM_HAS_MASK && compression <= LBM_BYTE_RUN && width >= 1 &&
           height >= 1 && picture_fits(width, height) && header->form_end >= source->pos;
}

// Walks every chunk of the FORM. The library's reader goes on reading where
// a CMAP's or BODY's data ends, until it has read both: the layout notes
// whether the chunks it reads after one start exactly there.
static bool read_lbm_layout(image_source* source, lbm_layout* layout) {
    *layout = {};
    layout->library_order = true;
    if (!read_lbm_header(source, &layout->header)) {
        return false;
    }
    const lbm_header& header = layout->header;
    bool have_colours = false, have_body = false;
    while (source->pos < header.form_end) {
        uint32_t id, size;
        if (!read_be32(source, &id) || !read_be32(source, &size) ||
            source->pos + size > header.form_end) {
            // What follows the colour map and the body is left unread, as
            // the library leaves it.
            if (have_colours && have_body) {
                break;
            }
            return false;
        }
        const uint64_t data_end = source->pos + size;
        const uint64_t chunk_end = std::min(data_end + (size & 1), header.form_end);
        const bool library_reads_on = !(have_colours && have_body);
        if (id == IFF_CMAP && !have_colours) {
            layout->colours = size / 3;
            layout->colour_map = source->data + source->pos;
            if (layout->colours > LBM_MAX_COLOURS) {
                return false;
            }
            have_colours = true;
            if (library_reads_on && !have_body && (size % 3 != 0 || size % 2 != 0)) {
                layout->library_order = false;
            }
        } else if (id == IFF_BODY && !have_body) {
            layout->body_start = source->pos;
            const bool ham = (layout->camg & CAMG_HAM) != 0;
            const uint32_t control = header.planes >= 2 ? header.planes - 2 : 0;
            if (!read_lbm_rows(
                    source, layout,
                    [&](uint32_t, uint32_t value) {
                        layout->highest = std::max(layout->highest, value);
                        if (ham && (value >> control) == 0) {
                            layout->highest_base = std::max(layout->highest_base, value);
                        }
                    },
                    [](uint32_t) {}) ||
                source->pos > data_end) {
                return false;
            }
            if (library_reads_on && !have_colours && source->pos != chunk_end) {
                layout->library_order = false;
            }
            have_body = true;
        } else if (id == IFF_CAMG && size >= 4) {
            layout->camg = static_cast<uint32_t>(source->data[source->pos]) << 24 |
                           static_cast<uint32_t>(source->data[source->pos + 1]) << 16 |
                           static_cast<uint32_t>(source->data[source->pos + 2]) << 8 |
                           source->data[source->pos + 3];
        }
        source->pos = chunk_end;
    }
    if (!have_body || (!have_colours && !deep(*layout))) {
        return false;
    }
    // Every pixel names a colour the file has.
    if (deep(*layout)) {
        return true;
    }
    if (hold_and_modify(*layout)) {
        return layout->highest_base < layout->colours;
    }
    if (extra_half_brite(*layout)) {
        const uint32_t halves = std::min(layout->colours, EHB_COLOURS);
        return layout->highest < EHB_COLOURS ? layout->highest < layout->colours
                                             : layout->highest - EHB_COLOURS < halves;
    }
    return layout->highest < layout->colours;
}

// The library reads ILBM of 1 to 8 planes and even-width PBM, with no mode
// it does not know and no bit set past the width, in the chunk order it
// expects; the tool decodes every other kind itself.
static bool library_reads(const lbm_layout& layout) {
    return layout.library_order && !layout.padding_bits && !hold_and_modify(layout) &&
           !extra_half_brite(layout) && !deep(layout) &&
           !(layout.header.chunky && layout.header.width % 2 == 1) &&
           (layout.camg & (CAMG_HAM | CAMG_EHB)) == 0;
}

bool check_lbm_file(image_source* source) {
    lbm_layout layout;
    return read_lbm_layout(source, &layout);
}

static int map_colour(const lbm_layout& layout, uint32_t index) {
    const unsigned char* rgb = layout.colour_map + 3 * index;
    return makecol24(rgb[0], rgb[1], rgb[2]);
}

// A kind the library cannot read, decoded into a 24-bit picture as
// ilbmtoppm decodes it: colour-map indices (with their halves for extra
// half-brite), 8 bits of each component in 24 planes, or hold and modify,
// where the top two bits of a pixel either take a colour from the map or
// change one component of the pixel before, from the map's first colour at
// the start of each row.
static BITMAP* decode_lbm(const unsigned char* data, uint64_t size, lbm_layout layout) {
    BITMAP* image = create_bitmap_ex(24, static_cast<int>(layout.header.width),
                                     static_cast<int>(layout.header.height));
    if (image == nullptr) {
        return nullptr;
    }
    image_source source = open_source(data, size);
    source.pos = layout.body_start;
    // Hold and modify: the pixel's value below its two control bits, and the
    // bits of a component it replaces.
    const bool ham = hold_and_modify(layout);
    const uint32_t value_bits = ham ? layout.header.planes - 2 : 0;
    const uint32_t value_mask = ham ? (1u << value_bits) - 1 : 0;
    const uint32_t shift = ham ? 8 - value_bits : 0;
    const uint32_t keep = ham ? (1u << shift) - 1 : 0;
    int red = 0, green = 0, blue = 0;
    uintptr_t out = reinterpret_cast<uintptr_t>(image->line[0]);
    auto start_row = [&]() {
        const int first = map_colour(layout, 0);
        red = getr24(first);
        green = getg24(first);
        blue = getb24(first);
    };
    if (hold_and_modify(layout)) {
        start_row();
    }
    read_lbm_rows(
        &source, &layout,
        [&](uint32_t x, uint32_t value) {
            int colour;
            if (deep(layout)) {
                colour =
                    makecol24(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                              static_cast<int>(value >> 16));
            } else if (hold_and_modify(layout)) {
                const uint32_t low = value & value_mask;
                switch (value >> value_bits) {
                case 0:
                    colour = map_colour(layout, low);
                    red = getr24(colour);
                    green = getg24(colour);
                    blue = getb24(colour);
                    break;
                case 1:
                    blue = static_cast<int>((static_cast<uint32_t>(blue) & keep) | low << shift);
                    break;
                case 2:
                    red = static_cast<int>((static_cast<uint32_t>(red) & keep) | low << shift);
                    break;
                default:
                    green = static_cast<int>((static_cast<uint32_t>(green) & keep) | low << shift);
                    break;
                }
                colour = makecol24(red, green, blue);
            } else if (extra_half_brite(layout) && value >= EHB_COLOURS) {
                const int full = map_colour(layout, value - EHB_COLOURS);
                colour = makecol24(getr24(full) / 2, getg24(full) / 2, getb24(full) / 2);
            } else {
                colour = map_colour(layout, value);
            }
            bmp_write24(out + 3 * static_cast<uintptr_t>(x), colour);
        },
        [&](uint32_t y) {
            if (y + 1 < layout.header.height) {
                out = reinterpret_cast<uintptr_t>(image->line[y + 1]);
            }
            if (hold_and_modify(layout)) {
                start_row();
            }
        });
    return image;
}

// The library opens LBM files by name only: it is given the name of a sealed
// memory file that holds the private copy, so it reads the very bytes that
// were checked.
static BITMAP* read_lbm_with_library(private_copy* copy) {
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

BITMAP* load_lbm_file(private_copy* copy) {
    image_source source = open_source(copy->data, copy->size);
    lbm_layout layout;
    if (!read_lbm_layout(&source, &layout)) {
        return nullptr;
    }
    if (library_reads(layout)) {
        return read_lbm_with_library(copy);
    }
    return decode_lbm(copy->data, copy->size, layout);
}
