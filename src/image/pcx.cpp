#include "pcx.h"

#include "alpha.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using std::uint32_t;
using std::uint64_t;

constexpr uint32_t PCX_HEADER_SIZE = 128;
constexpr uint32_t PCX_MAKER = 10;
constexpr uint32_t PCX_NO_PALETTE_VERSION = 3;
constexpr uint32_t PCX_RUN_LENGTH = 1;
constexpr uint32_t PCX_RUN_FLAG = 0xC0; // 11nnnnnn
constexpr uint32_t PCX_RUN_COUNT = 0x3F;
constexpr unsigned char PCX_PALETTE_MARK = 12;
constexpr uint32_t PCX_HEADER_COLOURS = 16;
constexpr uint32_t PCX_PALETTE_SIZE = 3 * 256;
// Writers pad a line to an even number of bytes, some to a multiple of 4 or
// 8. Every byte of every line is decoded, so a line far longer than the
// picture is wide would cost time out of all proportion to the picture.
constexpr uint64_t PCX_MAX_LINE_PADDING = 7;

// The standard 16 colours, as netpbm's reader has them for a header without
// colours: the EGA palette, but for white at 1 (EGA has blue there), so that
// 2-colour pictures come out black and white. Blue or white, only 0 and 8
// are dark.
constexpr unsigned char PCX_STANDARD_COLOURS[PCX_HEADER_COLOURS][3] = {
    {0, 0, 0},     {255, 255, 255}, {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
    {170, 170, 0}, {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};
constexpr unsigned char PCX_BLACK_AND_WHITE[6] = {0, 0, 0, 255, 255, 255};

struct pcx_header {
    uint32_t version, bits, planes;
    uint64_t width, height, bytes_per_line;
    unsigned char colours[3 * PCX_HEADER_COLOURS]; // the header's 16
};

// Where the run-length stream stands: the bytes of a run still to come.
struct pcx_runs {
    uint32_t left;
    unsigned char value;
};

struct pcx_decoder {
    pcx_header header;
    const unsigned char* colours; // 1 to 4 bits: the 16 colours the indices name
    uint32_t keep;                // pixels of a row the sink takes
    uint64_t keep_bytes;          // bytes of a plane's line that hold them
    pcx_runs runs;
    std::vector<unsigned char> line; // the kept bytes of each plane of a row
    std::vector<unsigned char> rgb;  // a row's kept pixels
};

// ---------------------------------------------------------------------------
// The header

// Bits per pixel in a plane and planes of a kind read here.
static bool kind_read(uint32_t bits, uint32_t planes) {
    return (bits == 1 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1) ||
           (bits == 8 && (planes == 1 || planes == 3 || planes == 4));
}

static image_refusal read_pcx_header(image_input* in, pcx_header* h) {
    unsigned char head[PCX_HEADER_SIZE];
    if (!read_bytes(in, head, 1)) {
        return IMAGE_TRUNCATED;
    }
    if (head[0] != PCX_MAKER) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    if (!read_bytes(in, head + 1, PCX_HEADER_SIZE - 1)) {
        return IMAGE_TRUNCATED;
    }
    *h = {};
    h->version = head[1];
    const uint32_t encoding = head[2];
    h->bits = head[3];
    const uint32_t xmin = le16_at(head + 4), ymin = le16_at(head + 6);
    const uint32_t xmax = le16_at(head + 8), ymax = le16_at(head + 10);
    std::memcpy(h->colours, head + 16, sizeof h->colours);
    h->planes = head[65];
    h->bytes_per_line = le16_at(head + 66);

    if (encoding != PCX_RUN_LENGTH) {
        return IMAGE_UNSUPPORTED;
    }
    if ((h->bits != 1 && h->bits != 2 && h->bits != 4 && h->bits != 8) || h->planes == 0 ||
        xmax < xmin || ymax < ymin) {
        return IMAGE_BAD_HEADER;
    }
    if (!kind_read(h->bits, h->planes)) {
        return IMAGE_UNSUPPORTED;
    }
    h->width = uint64_t{xmax} - xmin + 1;
    h->height = uint64_t{ymax} - ymin + 1;
    if (!picture_fits(h->width, h->height)) {
        return IMAGE_TOO_LARGE;
    }
    const uint64_t needed = (h->width * h->bits + 7) / 8;
    if (h->bytes_per_line < needed) {
        return IMAGE_BAD_HEADER;
    }
    return h->bytes_per_line <= needed + PCX_MAX_LINE_PADDING ? IMAGE_READ : IMAGE_TOO_LARGE;
}

// True when the count bytes at bytes are all 0.
static bool all_zero(const unsigned char* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](unsigned char byte) { return byte == 0; });
}

// The 16 colours of 1 to 4 bits a pixel. Version 3 says the header holds no
// colours, and its writers leave them 0: netpbm's reader takes the standard
// colours for a header of zeros (of any version), Pillow and ImageMagick the
// header's black as it is; here the standard colours for version 3, the
// header's colours, black included, for the others, as the files read before.
// 1 bit in 1 plane: Pillow and ImageMagick read black and white whatever the
// header holds, netpbm as the header has it unless its first colours are
// one colour; here black and white when the first two are black, the header's
// colours otherwise.
static const unsigned char* pick_colours(const pcx_header& h) {
    if (h.version == PCX_NO_PALETTE_VERSION && all_zero(h.colours, sizeof h.colours)) {
        return PCX_STANDARD_COLOURS[0];
    }
    if (h.bits == 1 && h.planes == 1 && all_zero(h.colours, 6)) {
        return PCX_BLACK_AND_WHITE;
    }
    return h.colours;
}

// ---------------------------------------------------------------------------
// The pixels

// The next count bytes of the run-length stream, the first keep of them into
// out; a run may be left over for the next call.
static image_refusal unpack_line(image_input* in, pcx_runs* runs, uint64_t count,
                                 unsigned char* out, uint64_t keep) {
    uint64_t done = 0;
    while (done < count) {
        if (runs->left == 0) {
            const int byte = read_u8(in);
            if (byte < 0) {
                return IMAGE_TRUNCATED;
            }
            if ((static_cast<uint32_t>(byte) & PCX_RUN_FLAG) != PCX_RUN_FLAG) {
                if (done < keep) {
                    out[done] = static_cast<unsigned char>(byte);
                }
                ++done;
                continue;
            }
            const int value = read_u8(in);
            if (value < 0) {
                return IMAGE_TRUNCATED;
            }
            runs->left = static_cast<uint32_t>(byte) & PCX_RUN_COUNT;
            runs->value = static_cast<unsigned char>(value);
            continue;
        }
        const uint64_t n = std::min<uint64_t>(runs->left, count - done);
        if (done < keep) {
            std::memset(out + done, runs->value, std::min(n, keep - done));
        }
        done += n;
        runs->left -= static_cast<uint32_t>(n);
    }
    return IMAGE_READ;
}

// The next row's planes, their kept bytes into d->line.
static image_refusal unpack_row(image_input* in, pcx_decoder* d) {
    for (uint32_t plane = 0; plane < d->header.planes; ++plane) {
        const image_refusal refusal =
            unpack_line(in, &d->runs, d->header.bytes_per_line,
                        d->line.data() + plane * d->keep_bytes, d->keep_bytes);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
    }
    return IMAGE_READ;
}

// The kept pixels of the row in d->line, as red, green and blue, into d->rgb;
// for all kinds but 8 bits in 1 plane.
static void colour_row(pcx_decoder* d) {
    const pcx_header& h = d->header;
    const unsigned char* line = d->line.data();
    const uint64_t kb = d->keep_bytes;
    unsigned char* rgb = d->rgb.data();
    for (uint32_t x = 0; x < d->keep; ++x, rgb += 3) {
        if (h.bits == 8) { // 3 or 4 planes
            const unsigned char alpha = h.planes == 4 ? line[3 * kb + x] : 255;
            rgb[0] = over_paper(line[x], alpha);
            rgb[1] = over_paper(line[kb + x], alpha);
            rgb[2] = over_paper(line[2 * kb + x], alpha);
            continue;
        }
        uint32_t index = 0;
        if (h.bits == 1) {
            for (uint32_t plane = 0; plane < h.planes; ++plane) {
                index |= ((line[plane * kb + x / 8] >> (7 - x % 8)) & 1u) << plane;
            }
        } else {
            const uint32_t per_byte = 8 / h.bits;
            const uint32_t shift = 8 - h.bits * (x % per_byte + 1);
            index = (line[x / per_byte] >> shift) & ((1u << h.bits) - 1);
        }
        std::memcpy(rgb, d->colours + 3 * index, 3);
    }
}

// True for a picture of 1 bit in 1 plane whose two colours are greys: its
// rows go to the sink as grey levels.
static bool black_and_white(const pcx_decoder& d) {
    const unsigned char* c = d.colours;
    return d.header.bits == 1 && d.header.planes == 1 && c[0] == c[1] && c[1] == c[2] &&
           c[3] == c[4] && c[4] == c[5];
}

// The kept pixels of a 1-bit row in d->line as grey levels into d->rgb.
static void grey_row(pcx_decoder* d) {
    const unsigned char* line = d->line.data();
    for (uint32_t x = 0; x < d->keep; ++x) {
        d->rgb[x] = d->colours[3 * ((line[x / 8] >> (7 - x % 8)) & 1u)];
    }
}

// Rows of 1 to 4 bits a pixel, or of 8 in 3 or 4 planes: each to the sink as
// it is decoded.
static image_refusal decode_rows(image_input* in, pcx_decoder* d, pixel_sink* sink) {
    const bool grey = black_and_white(*d);
    for (uint64_t y = 0; y < d->header.height; ++y) {
        const image_refusal refusal = unpack_row(in, d);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        if (grey) {
            grey_row(d);
            put_grey_row(sink, 0, static_cast<std::int64_t>(y), d->rgb.data(), d->keep);
        } else {
            colour_row(d);
            put_row(sink, static_cast<std::int64_t>(y), d->rgb.data(), d->keep);
        }
    }
    return IMAGE_READ;
}

// Passes over the bytes up to the first 12, and that 12; false when the file
// has none.
static bool skip_to_palette_mark(image_input* in) {
    for (;;) {
        if (in->next == in->end && !fill_input(in)) {
            return false;
        }
        const void* mark =
            std::memchr(in->next, PCX_PALETTE_MARK, static_cast<std::size_t>(in->end - in->next));
        if (mark != nullptr) {
            in->next = static_cast<const unsigned char*>(mark) + 1;
            return true;
        }
        in->next = in->end;
    }
}

// Rows of 8 bits in 1 plane. Their colours follow the pixels, so the format
// forces the kept indices of every row to be held until the palette is read.
// A file without the palette, or with part of it, is refused: read with the
// header's colours instead (or grey, as Pillow reads it), a file cut short
// would print a picture other than the whole file's. netpbm's reader refuses
// it too.
static image_refusal decode_indexed_rows(image_input* in, pcx_decoder* d, pixel_sink* sink) {
    const pcx_header& h = d->header;
    std::vector<unsigned char> indices;
    try {
        indices.reserve(d->keep * h.height); // pages are taken as rows fill them
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
    for (uint64_t y = 0; y < h.height; ++y) {
        const image_refusal refusal = unpack_row(in, d);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        indices.insert(indices.end(), d->line.begin(), d->line.begin() + d->keep);
    }
    if (d->runs.left > 0) {
        return IMAGE_BAD_DATA;
    }
    unsigned char palette[PCX_PALETTE_SIZE];
    if (!skip_to_palette_mark(in) || !read_bytes(in, palette, sizeof palette)) {
        return IMAGE_TRUNCATED;
    }
    const unsigned char* index = indices.data();
    for (uint64_t y = 0; y < h.height; ++y) {
        for (uint32_t x = 0; x < d->keep; ++x) {
            std::memcpy(&d->rgb[3 * x], palette + 3 * *index++, 3);
        }
        put_row(sink, static_cast<std::int64_t>(y), d->rgb.data(), d->keep);
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------

image_refusal decode_pcx(image_input* in, pixel_sink* sink) {
    pcx_decoder d = {};
    pcx_header& h = d.header;
    const image_refusal refusal = read_pcx_header(in, &h);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    d.colours = pick_colours(h);
    if (!sink->start(sink, static_cast<uint32_t>(h.width), static_cast<uint32_t>(h.height),
                     ROWS_FROM_TOP)) {
        return IMAGE_NO_MEMORY;
    }
    d.keep = static_cast<uint32_t>(std::min<uint64_t>(h.width, sink->columns));
    d.keep_bytes = (uint64_t{d.keep} * h.bits + 7) / 8;
    d.line.resize(h.planes * d.keep_bytes);
    d.rgb.resize(3 * std::size_t{d.keep});
    if (h.bits == 8 && h.planes == 1) {
        return decode_indexed_rows(in, &d, sink);
    }
    const image_refusal rows = decode_rows(in, &d, sink);
    if (rows != IMAGE_READ) {
        return rows;
    }
    return d.runs.left > 0 ? IMAGE_BAD_DATA : IMAGE_READ; // a run past the last row
}
