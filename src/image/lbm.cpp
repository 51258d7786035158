#include "lbm.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

using std::uint32_t;
using std::uint64_t;

constexpr uint32_t IFF_FORM = 0x464F524D; // "FORM"
constexpr uint32_t IFF_ILBM = 0x494C424D; // "ILBM"
constexpr uint32_t IFF_PBM = 0x50424D20;  // "PBM "
constexpr uint32_t IFF_BMHD = 0x424D4844; // "BMHD"
constexpr uint32_t IFF_CMAP = 0x434D4150; // "CMAP"
constexpr uint32_t IFF_CAMG = 0x43414D47; // "CAMG"
constexpr uint32_t IFF_DCOL = 0x44434F4C; // "DCOL"
constexpr uint32_t IFF_BODY = 0x424F4459; // "BODY"
constexpr uint32_t IFF_HEAD_SIZE = 12;    // "FORM", size, type
constexpr uint32_t CHUNK_HEAD_SIZE = 8;   // id, size
constexpr uint32_t BMHD_SIZE = 20;
constexpr uint32_t CAMG_SIZE = 4;
constexpr uint32_t DCOL_SIZE = 4;

constexpr uint32_t MASK_PLANE = 1; // masking: a mask plane follows each row's planes
constexpr uint32_t BYTE_RUN_1 = 1; // compression (0: none)
constexpr uint32_t BYTE_RUN_LONGEST = 128;
constexpr uint32_t BYTE_RUN_NOTHING = 128;
constexpr uint32_t CAMG_EHB = 0x80;  // extra half-brite
constexpr uint32_t CAMG_HAM = 0x800; // hold and modify
constexpr uint32_t EHB_PLANES = 6;
constexpr uint32_t EHB_COLOURS = 32;   // the colours whose halves pixels 32 to 63 are
constexpr uint32_t EHB_WHOLE_MAP = 64; // a map that holds the halves itself
constexpr uint32_t HAM6_PLANES = 6, HAM8_PLANES = 8;
constexpr uint32_t HAM_CONTROL_BITS = 2;

constexpr uint32_t MAX_COLOURS = 256;
constexpr uint32_t MAX_MAPPED_PLANES = 8;  // colour-map indices of ILBM, and PBM's byte
constexpr uint32_t NETPBM_MAX_PLANES = 16; // ilbmtoppm's most planes of indices, or of a component
constexpr uint32_t COMPONENTS = 3;         // red, green, blue

// How the BODY's rows are read, chosen when it starts.
enum lbm_kind {
    LBM_MAPPED, // ILBM of 1 to 8 planes: colour-map indices
    LBM_CHUNKY, // PBM: a byte a pixel, a colour-map index
    LBM_DIRECT, // deep or DCOL: planes of red, then green, then blue
};

// What the CAMG makes of a mapped picture's values.
enum lbm_mode { MODE_INDEX, MODE_EHB, MODE_HAM };

// The BMHD's fields read here.
struct lbm_header {
    uint32_t width, height, planes, masking, compression;
};

struct lbm_decoder {
    bool chunky; // a PBM
    bool have_header, have_colours, have_direct, have_body;
    lbm_header header;
    unsigned char colour_map[3 * MAX_COLOURS]; // red, green, blue
    uint32_t colours;
    uint32_t camg;
    unsigned char direct[COMPONENTS]; // the DCOL's planes of red, green, blue

    lbm_kind kind;
    uint32_t component_planes[COMPONENTS]; // LBM_DIRECT
    uint32_t plane_bytes;                  // of one plane's row; of the row in a PBM
    uint32_t row_planes;                   // planes a row stores, a mask plane included
    uint32_t keep;                         // pixels of a row the sink takes
    bool check_every_column;               // the map may lack a colour some value names
    std::array<bool, MAX_COLOURS> seen;    // the values of mapped pixels, in any column
    std::vector<unsigned char> row;        // one row of every plane
    std::vector<unsigned char> values;     // a row's mapped values
    std::vector<unsigned char> held;       // the mapped values of the kept columns, row by row
    std::vector<unsigned char> rgb;        // room for a row of kept pixels
};

// ---------------------------------------------------------------------------
// The chunks before the rows

static image_refusal read_bmhd(image_input* in, uint32_t size, lbm_decoder* d) {
    unsigned char b[BMHD_SIZE];
    if (size != BMHD_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    if (!read_bytes(in, b, BMHD_SIZE)) {
        return IMAGE_TRUNCATED;
    }
    lbm_header& h = d->header;
    h.width = be16_at(b);      // width
    h.height = be16_at(b + 2); // height
                               // x, y: where the picture stands on a page
    h.planes = b[8];           // planes
    h.masking = b[9];          // masking
    h.compression = b[10];     // compression
                               // pad, transparent colour, aspects, page size
    if (h.width == 0 || h.height == 0 || h.planes == 0) {
        return IMAGE_BAD_HEADER;
    }
    if (h.compression > BYTE_RUN_1) {
        return IMAGE_UNSUPPORTED;
    }
    if (!picture_fits(h.width, h.height)) {
        return IMAGE_TOO_LARGE;
    }
    d->have_header = true;
    return IMAGE_READ;
}

static image_refusal read_cmap(image_input* in, uint32_t size, lbm_decoder* d) {
    const uint32_t colours = size / 3; // a byte or two over is padding
    if (colours > MAX_COLOURS) {
        return IMAGE_TOO_LARGE;
    }
    if (!read_bytes(in, d->colour_map, 3 * std::size_t{colours})) {
        return IMAGE_TRUNCATED;
    }
    d->colours = colours;
    d->have_colours = true;
    return IMAGE_READ;
}

// The first 4 bytes: a longer CAMG is read as far as the display mode goes.
static image_refusal read_camg(image_input* in, lbm_decoder* d) {
    unsigned char b[CAMG_SIZE];
    if (!read_bytes(in, b, CAMG_SIZE)) {
        return IMAGE_TRUNCATED;
    }
    d->camg = be32_at(b);
    return IMAGE_READ;
}

static image_refusal read_dcol(image_input* in, lbm_decoder* d) {
    unsigned char b[DCOL_SIZE];
    if (!read_bytes(in, b, DCOL_SIZE)) {
        return IMAGE_TRUNCATED;
    }
    std::memcpy(d->direct, b, COMPONENTS); // red, green, blue; then a pad byte
    d->have_direct = true;
    return IMAGE_READ;
}

// A DCOL counts when its planes add up to the BMHD's, none of them 0 or more
// than 16. ilbmtoppm refuses any other; this reader skips it as an unknown
// chunk, as it skipped every DCOL before it read direct colour, so a picture
// that read then still reads the same.
static bool direct_colour(const lbm_decoder& d) {
    uint32_t sum = 0;
    for (const unsigned char planes : d.direct) {
        if (planes == 0 || planes > NETPBM_MAX_PLANES) {
            return false;
        }
        sum += planes;
    }
    return d.have_direct && sum == d.header.planes;
}

// Chooses how the BODY's rows are read, from the chunks before it, as
// ilbmtoppm chooses: direct colour, colour-map indices up to 8 planes, deep
// for a multiple of 3 planes past 8 when there is no colour map (past 16
// always). ilbmtoppm reads 9 to 16 planes with a colour map as indices; this
// reader keeps to maps of 256 colours, and refuses them. Masking 2 and 3 (a
// transparent colour, a lasso) change nothing here: ilbmtoppm ignores the
// first unless asked for a mask, and refuses the second in a colour-mapped
// picture, which this reader reads, as it did before.
static image_refusal choose_kind(lbm_decoder* d) {
    const lbm_header& h = d->header;
    if (d->chunky) {
        if (h.planes != MAX_MAPPED_PLANES || h.masking == MASK_PLANE) {
            return IMAGE_BAD_HEADER; // a PBM pixel is one byte, with no plane to mask
        }
        d->kind = LBM_CHUNKY;
        d->plane_bytes = h.width + (h.width & 1);
        d->row_planes = 1;
        return IMAGE_READ;
    }
    d->plane_bytes = (h.width + 15) / 16 * 2;
    d->row_planes = h.planes + (h.masking == MASK_PLANE ? 1 : 0);
    const uint32_t third = h.planes / COMPONENTS;
    if (direct_colour(*d)) {
        d->kind = LBM_DIRECT;
        std::copy(d->direct, d->direct + COMPONENTS, d->component_planes);
    } else if (h.planes <= MAX_MAPPED_PLANES) {
        d->kind = LBM_MAPPED;
    } else if (h.planes % COMPONENTS == 0 && third <= NETPBM_MAX_PLANES &&
               (h.planes > NETPBM_MAX_PLANES || !d->have_colours)) {
        d->kind = LBM_DIRECT;
        std::fill(d->component_planes, d->component_planes + COMPONENTS, third);
    } else {
        return IMAGE_UNSUPPORTED;
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------
// The rows

// One plane's row of plane_bytes bytes into out, stored as they are or in
// ByteRun1, from the BODY's *left bytes.
static image_refusal read_plane_row(image_input* in, uint32_t compression, unsigned char* out,
                                    uint32_t plane_bytes, uint64_t* left) {
    if (compression != BYTE_RUN_1) {
        if (*left < plane_bytes || !read_bytes(in, out, plane_bytes)) {
            return IMAGE_TRUNCATED;
        }
        *left -= plane_bytes;
        return IMAGE_READ;
    }
    uint32_t k = 0;
    while (k < plane_bytes) {
        const int code = *left > 0 ? read_u8(in) : -1;
        if (code < 0) {
            return IMAGE_TRUNCATED;
        }
        --*left;
        if (static_cast<uint32_t>(code) == BYTE_RUN_NOTHING) {
            continue;
        }
        const bool literal = code < 128;
        const uint32_t count =
            literal ? static_cast<uint32_t>(code) + 1 : 257u - static_cast<uint32_t>(code);
        if (count > plane_bytes - k) {
            return IMAGE_BAD_DATA;
        }
        const uint32_t data = literal ? count : 1;
        if (*left < data || !read_bytes(in, out + k, data)) {
            return IMAGE_TRUNCATED;
        }
        *left -= data;
        if (!literal) {
            std::memset(out + k + 1, out[k], count - 1);
        }
        k += count;
    }
    return IMAGE_READ;
}

// A byte's bits, the top one first, each as the low bit of one byte of 8.
static constexpr std::array<uint64_t, 256> spread_bits() {
    std::array<uint64_t, 256> table = {};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (uint32_t j = 0; j < 8; ++j) {
            if ((byte & (0x80u >> j)) != 0) {
                table[byte] |= uint64_t{1} << (8 * j);
            }
        }
    }
    return table;
}
static constexpr std::array<uint64_t, 256> SPREAD_BITS = spread_bits();

// The values of the first count pixels of a row of up to 8 planes, 8 pixels
// at a time (values has room for whole bytes of them).
static void gather_values(const unsigned char* row, uint32_t planes, uint32_t plane_bytes,
                          uint32_t count, unsigned char* values) {
    for (uint32_t k = 0; k < (count + 7) / 8; ++k) {
        uint64_t eight = 0;
        for (uint32_t p = 0; p < planes; ++p) {
            eight |= SPREAD_BITS[row[std::size_t{p} * plane_bytes + k]] << p;
        }
        for (uint32_t j = 0; j < 8; ++j) {
            values[8 * k + j] = static_cast<unsigned char>(eight >> (8 * j));
        }
    }
}

// A mapped row: notes the values of every column when the map may lack one,
// and holds those of the kept columns until the FORM is read.
static void hold_mapped_row(lbm_decoder* d) {
    const uint32_t width = d->header.width;
    const unsigned char* values = d->row.data();
    if (!d->chunky) {
        gather_values(d->row.data(), d->header.planes, d->plane_bytes,
                      d->check_every_column ? width : d->keep, d->values.data());
        values = d->values.data();
    }
    if (d->check_every_column) {
        for (uint32_t x = 0; x < width; ++x) {
            d->seen[values[x]] = true;
        }
    }
    d->held.insert(d->held.end(), values, values + d->keep);
}

// A component of bits bits as netpbm gives it: ilbmtoppm scales it to the
// range of the widest component, pamdepth that to 8 bits, each rounded.
static unsigned char scale_component(uint32_t value, uint32_t bits, uint32_t widest) {
    const uint64_t max = (uint64_t{1} << bits) - 1;
    const uint64_t top = (uint64_t{1} << widest) - 1;
    const uint64_t wide = (value * top + max / 2) / max;
    return static_cast<unsigned char>((wide * 255 + top / 2) / top);
}

// A deep or direct-colour row: the kept pixels to the sink.
static void put_direct_row(lbm_decoder* d, uint32_t y, pixel_sink* sink) {
    const uint32_t* planes = d->component_planes;
    const uint32_t widest = std::max({planes[0], planes[1], planes[2]});
    unsigned char* rgb = d->rgb.data();
    for (uint32_t x = 0; x < d->keep; ++x) {
        const unsigned char* bits = d->row.data() + x / 8;
        const uint32_t bit = 0x80u >> (x % 8);
        uint32_t plane = 0;
        for (uint32_t c = 0; c < COMPONENTS; ++c) {
            uint32_t value = 0;
            for (uint32_t i = 0; i < planes[c]; ++i, ++plane) {
                if ((bits[std::size_t{plane} * d->plane_bytes] & bit) != 0) {
                    value |= 1u << i;
                }
            }
            rgb[3 * x + c] = scale_component(value, planes[c], widest);
        }
    }
    put_row(sink, y, rgb, d->keep);
}

// The BODY of size bytes: checks it can hold the rows, starts the sink, then
// reads every row, each plane's bytes decoded whatever the columns kept.
static image_refusal read_body(image_input* in, uint32_t size, lbm_decoder* d, pixel_sink* sink) {
    if (!d->have_header) {
        return IMAGE_BAD_HEADER;
    }
    image_refusal refusal = choose_kind(d);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    const lbm_header& h = d->header;
    const uint64_t least_per_plane =
        h.compression == BYTE_RUN_1
            ? 2 * ((d->plane_bytes + BYTE_RUN_LONGEST - 1) / BYTE_RUN_LONGEST)
            : d->plane_bytes;
    if (size < uint64_t{h.height} * d->row_planes * least_per_plane) {
        return IMAGE_TRUNCATED;
    }
    if (!sink->start(sink, h.width, h.height, ROWS_FROM_TOP)) {
        return IMAGE_NO_MEMORY;
    }
    d->keep = std::min(h.width, sink->columns);
    const uint32_t value_bits = d->kind == LBM_CHUNKY ? MAX_MAPPED_PLANES : h.planes;
    d->check_every_column =
        d->kind != LBM_DIRECT && !(d->have_colours && d->colours >= (1u << value_bits));
    d->row.resize(std::size_t{d->row_planes} * d->plane_bytes);
    if (d->kind == LBM_MAPPED) {
        d->values.resize(8 * std::size_t{d->plane_bytes});
    }
    d->rgb.resize(3 * std::size_t{d->keep});

    uint64_t left = size;
    for (uint32_t y = 0; y < h.height; ++y) {
        for (uint32_t p = 0; p < d->row_planes; ++p) {
            refusal =
                read_plane_row(in, h.compression, d->row.data() + std::size_t{p} * d->plane_bytes,
                               d->plane_bytes, &left);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
        }
        if (d->kind == LBM_DIRECT) {
            put_direct_row(d, y, sink);
        } else {
            hold_mapped_row(d);
        }
    }
    d->have_body = true;
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------
// Colour-map pixels, once the FORM is read

static lbm_mode mode_of(const lbm_decoder& d) {
    const uint32_t planes = d.header.planes;
    if (d.kind == LBM_CHUNKY) {
        return MODE_INDEX;
    }
    if ((d.camg & CAMG_HAM) != 0 && (planes == HAM6_PLANES || planes == HAM8_PLANES)) {
        return MODE_HAM;
    }
    if ((d.camg & CAMG_EHB) != 0 && planes == EHB_PLANES) {
        return MODE_EHB;
    }
    return MODE_INDEX;
}

// Extra half-brite: pixels 0 to 31 are colours of the map, 32 to 63 the
// halves of colours 0 to 31, as the Amiga shows them (it has 32 colour
// registers). A map of 64 colours or more holds the halves itself and is
// read as it stands, as ilbmtoppm reads it. ilbmtoppm puts the halves of a
// smaller map right after its colours, which is the Amiga's rule for a map of
// 32 only: for other sizes this reader keeps the Amiga's, as it did before.
static bool ehb_colour(const lbm_decoder& d, uint32_t value, unsigned char* rgb) {
    if (d.colours >= EHB_WHOLE_MAP || value < EHB_COLOURS) {
        if (value >= d.colours) {
            return false;
        }
        std::memcpy(rgb, d.colour_map + 3 * value, 3);
        return true;
    }
    const uint32_t full = value - EHB_COLOURS; // below 32: a pixel has 6 bits
    if (full >= d.colours) {
        return false;
    }
    for (uint32_t c = 0; c < 3; ++c) {
        rgb[c] = static_cast<unsigned char>(d.colour_map[3 * full + c] / 2);
    }
    return true;
}

// True when a pixel of value has a colour in mode.
static bool value_has_colour(const lbm_decoder& d, lbm_mode mode, uint32_t value) {
    unsigned char rgb[3];
    switch (mode) {
    case MODE_EHB:
        return ehb_colour(d, value, rgb);
    case MODE_HAM: // only a colour of the map is looked up
        return (value >> (d.header.planes - HAM_CONTROL_BITS)) != 0 || value < d.colours;
    case MODE_INDEX:
        break;
    }
    return value < d.colours;
}

// Hold and modify, from the map's colour 0 at the start of each row: that is
// the IFF documentation's rule (the Amiga's background colour). ilbmtoppm
// starts from black; ppmtoilbm starts each row with a colour of the map, so
// the two agree on what it writes.
static void ham_row(const lbm_decoder& d, const unsigned char* values, unsigned char* rgb) {
    const uint32_t bits = d.header.planes - HAM_CONTROL_BITS; // below the control bits
    const uint32_t low_mask = (1u << bits) - 1;
    const uint32_t shift = 8 - bits;         // the value replaces a component's top bits
    const uint32_t kept = (1u << shift) - 1; // and the bits below stay
    unsigned char colour[3];
    std::memcpy(colour, d.colour_map, 3);
    for (uint32_t x = 0; x < d.keep; ++x) {
        const uint32_t low = values[x] & low_mask;
        const auto modify = [&](int c) {
            colour[c] = static_cast<unsigned char>((colour[c] & kept) | low << shift);
        };
        switch (values[x] >> bits) {
        case 0:
            std::memcpy(colour, d.colour_map + 3 * low, 3);
            break;
        case 1:
            modify(2); // blue
            break;
        case 2:
            modify(0); // red
            break;
        default:
            modify(1); // green
            break;
        }
        std::memcpy(rgb + 3 * x, colour, 3);
    }
}

// The held rows to the sink, once every value the picture has is known to
// have a colour.
static image_refusal put_mapped_rows(lbm_decoder* d, pixel_sink* sink) {
    if (!d->have_colours) {
        return IMAGE_BAD_INDEX;
    }
    const lbm_mode mode = mode_of(*d);
    if (mode == MODE_HAM && d->colours == 0) {
        return IMAGE_BAD_INDEX; // no colour 0 to start the rows from
    }
    for (uint32_t value = 0; value < MAX_COLOURS && d->check_every_column; ++value) {
        if (d->seen[value] && !value_has_colour(*d, mode, value)) {
            return IMAGE_BAD_INDEX;
        }
    }
    unsigned char* rgb = d->rgb.data();
    for (uint32_t y = 0; y < d->header.height; ++y) {
        const unsigned char* values = d->held.data() + std::size_t{y} * d->keep;
        if (mode == MODE_HAM) {
            ham_row(*d, values, rgb);
        } else {
            for (uint32_t x = 0; x < d->keep; ++x) {
                if (mode == MODE_EHB) {
                    ehb_colour(*d, values[x], rgb + 3 * x);
                } else {
                    std::memcpy(rgb + 3 * x, d->colour_map + 3 * values[x], 3);
                }
            }
        }
        put_row(sink, y, rgb, d->keep);
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------

// Every chunk of the FORM up to form_end, in one pass. After the BODY, a
// chunk that runs past the FORM ends it, unread. ilbmtoppm reads no chunk
// after the BODY; here a CMAP or CAMG there counts, as a CMAP always did
// (the colour map may be written last), while the BMHD and DCOL, which say
// how the BODY is read, must come before it. Where ilbmtoppm takes the last
// CMAP before the BODY, this reader takes the first, and a CAMG shorter than
// 4 bytes, which ilbmtoppm refuses, is skipped: both as before.
static image_refusal read_chunks(image_input* in, uint64_t form_end, lbm_decoder* d,
                                 pixel_sink* sink) {
    while (form_end - input_position(in) >= CHUNK_HEAD_SIZE) {
        unsigned char head[CHUNK_HEAD_SIZE];
        if (!read_bytes(in, head, CHUNK_HEAD_SIZE)) {
            return IMAGE_TRUNCATED;
        }
        const uint32_t id = be32_at(head);
        const uint32_t size = be32_at(head + 4);
        const uint64_t data_end = input_position(in) + size;
        if (data_end > form_end) {
            return d->have_body ? IMAGE_READ : IMAGE_BAD_HEADER;
        }
        image_refusal refusal = IMAGE_READ;
        if (id == IFF_BODY && !d->have_body) {
            refusal = read_body(in, size, d, sink);
        } else if (id == IFF_BMHD && !d->have_body) {
            refusal = read_bmhd(in, size, d);
        } else if (id == IFF_CMAP && !d->have_colours) {
            refusal = read_cmap(in, size, d);
        } else if (id == IFF_CAMG && size >= CAMG_SIZE) {
            refusal = read_camg(in, d);
        } else if (id == IFF_DCOL && size == DCOL_SIZE && !d->have_body) {
            refusal = read_dcol(in, d);
        }
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        const uint64_t chunk_end = std::min(data_end + (size & 1), form_end);
        if (!skip_bytes(in, chunk_end - input_position(in))) {
            return IMAGE_TRUNCATED;
        }
    }
    return IMAGE_READ;
}

// Colour-map pixels cannot be painted while the BODY is read: a CMAP or CAMG
// after it says what they are. The values of the kept columns (at most 255 a
// row, a byte each) are held until the FORM ends, with a note of which values
// any column has: memory bounded by the limits, 16 MiB at most.
image_refusal decode_lbm(image_input* in, pixel_sink* sink) {
    unsigned char head[IFF_HEAD_SIZE];
    if (!read_bytes(in, head, 4)) {
        return IMAGE_TRUNCATED;
    }
    if (be32_at(head) != IFF_FORM) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    if (!read_bytes(in, head + 4, IFF_HEAD_SIZE - 4)) {
        return IMAGE_TRUNCATED;
    }
    const uint64_t form_end = 8 + uint64_t{be32_at(head + 4)};
    const uint32_t type = be32_at(head + 8);
    if (type != IFF_ILBM && type != IFF_PBM) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    if (form_end < IFF_HEAD_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    if (in->size != UINT64_MAX && form_end > in->size) {
        return IMAGE_TRUNCATED;
    }
    lbm_decoder d = {};
    d.chunky = type == IFF_PBM;
    image_refusal refusal;
    try {
        refusal = read_chunks(in, form_end, &d, sink);
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    // A pipe has no size to check the FORM's against beforehand.
    if (in->size == UINT64_MAX && !skip_bytes(in, form_end - input_position(in))) {
        return IMAGE_TRUNCATED;
    }
    if (!d.have_body) {
        return IMAGE_TRUNCATED;
    }
    return d.kind == LBM_DIRECT ? IMAGE_READ : put_mapped_rows(&d, sink);
}
