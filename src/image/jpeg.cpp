#include "jpeg.h"

// clang-format off
#include <cstdio>    // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>

using std::int64_t;
using std::uint32_t;

constexpr uint32_t EXIF_ORIENTATION = 0x0112;
constexpr uint32_t TIFF_SHORT = 3;
constexpr int TIFF_HEADER_SIZE = 8;
constexpr int TIFF_ENTRY_SIZE = 12;
// The fewest columns decoded: 9 keep 3 chroma samples of a component
// sampled at a quarter of the width.
constexpr uint32_t JPEG_MIN_CROP = 16;

// What libjpeg-turbo is driven with, and what it reports back through its
// callbacks (each finds it through client_data).
struct jpeg_decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    image_input* in;
    std::jmp_buf jump;     // where a refusal goes, out of the library
    image_refusal refusal; // why it went there
    bool exif_seen;        // the file's Exif segment has been read
    int scans;             // the scans counted so far
    std::uint64_t blocks;  // the blocks they walk
    int orientation;       // 1 to 8
};

// How an orientation turns a stored pixel (sx, sy) of a W x H picture: with
// transposed, the stored row sy becomes column sy; flip_x and flip_y then
// mirror the columns and rows of the picture as seen.
struct turn {
    bool transposed, flip_x, flip_y;
};

constexpr turn TURNS[9] = {
    {false, false, false}, // (no orientation 0)
    {false, false, false}, // 1 as stored
    {false, true, false},  // 2 mirrored left to right
    {false, true, true},   // 3 turned half round
    {false, false, true},  // 4 mirrored top to bottom
    {true, false, false},  // 5 transposed
    {true, true, false},   // 6 turned a quarter clockwise
    {true, true, true},    // 7 transversed
    {true, false, true},   // 8 turned a quarter anticlockwise
};

static jpeg_decoder* decoder_of(j_common_ptr cinfo) {
    return static_cast<jpeg_decoder*>(cinfo->client_data);
}

static jpeg_decoder* decoder_of(j_decompress_ptr cinfo) {
    return static_cast<jpeg_decoder*>(cinfo->client_data);
}

// Leaves the library for the refusal's place in decode_jpeg.
[[noreturn]] static void refuse(j_common_ptr cinfo, image_refusal refusal) {
    jpeg_decoder* d = decoder_of(cinfo);
    d->refusal = refusal;
    std::longjmp(d->jump, 1);
}

// ---------------------------------------------------------------------------
// Errors and messages: nothing printed, errors and lost data refused

static image_refusal refusal_of_error(int code) {
    switch (code) {
    case JERR_INPUT_EOF:
        return IMAGE_TRUNCATED;
    case JERR_NO_SOI:
        return IMAGE_NOT_THIS_FORMAT;
    case JERR_SOF_UNSUPPORTED: // lossless, hierarchical
    case JERR_BAD_PRECISION:   // 12 bits
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
        return IMAGE_UNSUPPORTED;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_NO_BACKING_STORE: // the coefficients need more than JPEG_MAX_MEMORY
        return IMAGE_TOO_LARGE;
    case JERR_OUT_OF_MEMORY:
        return IMAGE_NO_MEMORY;
    case JERR_BAD_DCT_COEF:
    case JERR_EOI_EXPECTED:
        return IMAGE_BAD_DATA;
    default: // a segment's length or values, a table, a scan's parameters
        return IMAGE_BAD_HEADER;
    }
}

static void exit_on_error(j_common_ptr cinfo) {
    refuse(cinfo, refusal_of_error(cinfo->err->msg_code));
}

// A warning (level -1) is a refusal when pixels are lost: corrupt or
// missing entropy-coded data, an inconsistent progression. The few that lose
// nothing pass.
static void emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return; // trace messages
    }
    switch (cinfo->err->msg_code) {
    case JWRN_JFIF_MAJOR:     // an unknown JFIF version
    case JWRN_ADOBE_XFORM:    // an unknown Adobe transform: read as YCbCr or CMYK
    case JWRN_NOT_SEQUENTIAL: // baseline scan parameters out of place, unused
        return;
    default: // JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE, JWRN_ARITH_BAD_CODE,
             // JWRN_MUST_RESYNC, JWRN_EXTRANEOUS_DATA, JWRN_BOGUS_PROGRESSION, ...
        refuse(cinfo, IMAGE_BAD_DATA);
    }
}

static void output_message(j_common_ptr) {}

// ---------------------------------------------------------------------------
// The bytes: straight from the input's buffer

static void init_source(j_decompress_ptr) {}

static void term_source(j_decompress_ptr) {}

// Hands libjpeg the bytes at hand; the end of the file is a refusal, so
// libjpeg never reads a made-up end of image.
static boolean fill_source(j_decompress_ptr cinfo) {
    jpeg_decoder* d = decoder_of(cinfo);
    image_input* in = d->in;
    if (!fill_input(in)) {
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    d->source.next_input_byte = in->next;
    d->source.bytes_in_buffer = static_cast<std::size_t>(in->end - in->next);
    in->next = in->end;
    return TRUE;
}

static void skip_source(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    if (count <= 0) {
        return;
    }
    const unsigned long skip = static_cast<unsigned long>(count);
    if (skip <= source->bytes_in_buffer) {
        source->next_input_byte += skip;
        source->bytes_in_buffer -= skip;
        return;
    }
    const std::uint64_t rest = skip - source->bytes_in_buffer;
    source->bytes_in_buffer = 0;
    if (!skip_bytes(decoder_of(cinfo)->in, rest)) {
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
}

// Counts each scan as it starts, and the blocks it walks; past the limits
// the file is refused.
static void count_scans(j_common_ptr common) {
    jpeg_decoder* d = decoder_of(common);
    const jpeg_decompress_struct& cinfo = d->cinfo;
    if (cinfo.input_scan_number == d->scans) {
        return;
    }
    d->scans = cinfo.input_scan_number;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info* component = cinfo.cur_comp_info[i];
        d->blocks += std::uint64_t{component->width_in_blocks} * component->height_in_blocks;
    }
    if (d->scans > JPEG_MAX_SCANS || d->blocks > JPEG_MAX_SCAN_BLOCKS) {
        refuse(common, IMAGE_TOO_LARGE);
    }
}

// ---------------------------------------------------------------------------
// The Exif orientation

// The rest of a segment, read in order.
struct segment {
    j_decompress_ptr cinfo;
    uint32_t left; // bytes
};

// count bytes of the segment into out; false, reading nothing, when it
// holds fewer.
static bool take(segment* s, unsigned char* out, uint32_t count) {
    if (count > s->left) {
        return false;
    }
    s->left -= count;
    jpeg_source_mgr* source = s->cinfo->src;
    while (count > 0) {
        if (source->bytes_in_buffer == 0) {
            (*source->fill_input_buffer)(s->cinfo);
        }
        const std::size_t n = count < source->bytes_in_buffer ? count : source->bytes_in_buffer;
        std::memcpy(out, source->next_input_byte, n);
        source->next_input_byte += n;
        source->bytes_in_buffer -= n;
        out += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

static uint32_t tiff16(const unsigned char* p, bool little) {
    return little ? le16_at(p) : be16_at(p);
}

static uint32_t tiff32(const unsigned char* p, bool little) {
    return little ? le32_at(p) : be32_at(p);
}

// The orientation in the TIFF data that follows "Exif" 0 0, or 1. Reads
// forward only: IFD0 where its offset says, then its entries up to the
// orientation.
static int read_orientation(segment* s) {
    unsigned char header[TIFF_HEADER_SIZE];
    if (!take(s, header, TIFF_HEADER_SIZE)) {
        return 1;
    }
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!(little || (header[0] == 'M' && header[1] == 'M')) || tiff16(header + 2, little) != 42) {
        return 1;
    }
    const uint32_t ifd0 = tiff32(header + 4, little);
    if (ifd0 < TIFF_HEADER_SIZE || ifd0 - TIFF_HEADER_SIZE > s->left) {
        return 1;
    }
    (*s->cinfo->src->skip_input_data)(s->cinfo, static_cast<long>(ifd0 - TIFF_HEADER_SIZE));
    s->left -= ifd0 - TIFF_HEADER_SIZE;
    unsigned char count[2];
    if (!take(s, count, 2)) {
        return 1;
    }
    for (uint32_t i = 0; i < tiff16(count, little); ++i) {
        unsigned char entry[TIFF_ENTRY_SIZE];
        if (!take(s, entry, TIFF_ENTRY_SIZE)) {
            return 1;
        }
        if (tiff16(entry, little) == EXIF_ORIENTATION) {
            const uint32_t value = tiff16(entry + 8, little);
            const bool one_short =
                tiff16(entry + 2, little) == TIFF_SHORT && tiff32(entry + 4, little) == 1;
            return one_short && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// APP1: the orientation from the first that starts "Exif" 0; the others
// passed over.
static boolean read_app1(j_decompress_ptr cinfo) {
    jpeg_decoder* d = decoder_of(cinfo);
    unsigned char length[2];
    segment s = {cinfo, 2};
    take(&s, length, 2);
    if (be16_at(length) < 2) {
        ERREXIT(cinfo, JERR_BAD_LENGTH);
    }
    s.left = be16_at(length) - 2;
    unsigned char name[6];
    if (!d->exif_seen && take(&s, name, 5) && std::memcmp(name, "Exif", 5) == 0) {
        d->exif_seen = true;
        if (take(&s, name + 5, 1) && name[5] == 0) {
            d->orientation = read_orientation(&s);
        }
    }
    (*cinfo->src->skip_input_data)(cinfo, static_cast<long>(s.left));
    return TRUE;
}

// ---------------------------------------------------------------------------
// The pixels

// a * b / 255 rounded to nearest, for a and b of 0 to 255, as Pillow
// computes it.
static unsigned muldiv255(unsigned a, unsigned b) {
    const unsigned t = a * b + 128;
    return ((t >> 8) + t) >> 8;
}

// count pixels of inverted CMYK into RGB, as Pillow reads them: its values
// inverted back, then c' = (255 - k) - c * (255 - k) / 255.
static void cmyk_to_rgb(const unsigned char* cmyk, unsigned char* rgb, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
        const unsigned not_black = cmyk[3]; // 255 - k
        for (int j = 0; j < 3; ++j) {
            const unsigned ink = 255u - cmyk[j];
            rgb[j] = static_cast<unsigned char>(not_black - muldiv255(ink, not_black));
        }
    }
}

// RGB for the colour spaces read here, CMYK for the 4-component ones (turned
// into RGB here); false for any other (2 components, 5 and more).
static bool choose_colours(j_decompress_ptr cinfo) {
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo->out_color_space = JCS_RGB;
        return true;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        return true;
    default:
        return false;
    }
}

// One stored row, read into row, or read and dropped.
static void read_row(j_decompress_ptr cinfo, JSAMPROW row) {
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
        refuse(reinterpret_cast<j_common_ptr>(cinfo), IMAGE_BAD_DATA);
    }
}

// What the sink keeps of the stored picture: rows [row_first, row_end),
// columns [column_first, column_end).
struct stored_part {
    uint32_t row_first, row_end, column_first, column_end;
};

static stored_part part_kept(const turn& t, uint32_t width, uint32_t height, uint32_t kept) {
    if (kept == 0) {
        return {0, 0, 0, 0};
    }
    if (t.transposed) { // output column x is stored row x, or height - 1 - x
        return t.flip_x ? stored_part{height - kept, height, 0, width}
                        : stored_part{0, kept, 0, width};
    }
    return t.flip_x ? stored_part{0, height, width - kept, width} : stored_part{0, height, 0, kept};
}

// Decodes only the stored columns [first, end) and a column either side (the
// smooth upsampling of a column looks at its neighbours' chroma), at least
// JPEG_MIN_CROP columns (with fewer than 3 chroma samples in a row libjpeg
// upsamples without smoothing); returns the first column decoded, which
// libjpeg moves left to an iMCU's edge.
static uint32_t crop_columns(j_decompress_ptr cinfo, uint32_t first, uint32_t end) {
    const uint32_t width = cinfo->output_width;
    JDIMENSION left = first > 0 ? first - 1 : 0;
    JDIMENSION right = end < width ? end + 1 : width;
    if (right - left < JPEG_MIN_CROP) {
        right = left + JPEG_MIN_CROP < width ? left + JPEG_MIN_CROP : width;
        left = right > JPEG_MIN_CROP ? right - JPEG_MIN_CROP : 0;
    }
    JDIMENSION columns = right - left;
    if (columns < width) {
        jpeg_crop_scanline(cinfo, &left, &columns);
    }
    return columns < width ? left : 0;
}

// count stored pixels of row y, from column first on, to where the turn
// puts them in the picture as seen: along a row, or down or up a column.
static void put_turned(pixel_sink* sink, const turn& t, uint32_t width, uint32_t height, uint32_t y,
                       uint32_t first, const unsigned char* rgb, uint32_t count) {
    int64_t x, out_y;
    if (t.transposed) {
        x = t.flip_x ? int64_t{height} - 1 - y : y;
        out_y = t.flip_y ? int64_t{width} - 1 - first : first;
    } else {
        x = t.flip_x ? int64_t{width} - 1 - first : first;
        out_y = t.flip_y ? int64_t{height} - 1 - y : y;
    }
    const int step_x = t.transposed ? 0 : (t.flip_x ? -1 : 1);
    const int step_y = t.transposed ? (t.flip_y ? -1 : 1) : 0;
    sink->put(sink, x, out_y, step_x, step_y, rgb, count);
}

// Reads the rows left, none of them kept, and the file up to EOI: up to an
// iMCU row's edge, skipped from there (some libjpeg-turbo versions leave
// upsampler state behind from a skip that starts inside a row group) up to
// the last row, which is read: a skip to the end marks the file read
// without reading it.
static void read_to_end(j_decompress_ptr cinfo, JSAMPROW row) {
    const uint32_t height = cinfo->output_height;
    const uint32_t imcu_rows = static_cast<uint32_t>(cinfo->max_v_samp_factor) * DCTSIZE;
    while (cinfo->output_scanline + 1 < height && cinfo->output_scanline % imcu_rows != 0) {
        read_row(cinfo, row);
    }
    if (cinfo->output_scanline + 1 < height) {
        jpeg_skip_scanlines(cinfo, height - 1 - cinfo->output_scanline);
    }
    while (cinfo->output_scanline < height) {
        read_row(cinfo, row);
    }
}

// Hands the stored rows the sink keeps to it, turned; decodes nothing else
// that libjpeg-turbo can leave out, and reads the file to its end.
static void put_rows(j_decompress_ptr cinfo, const turn& t, pixel_sink* sink) {
    const uint32_t width = cinfo->output_width, height = cinfo->output_height;
    const uint32_t out_width = t.transposed ? height : width;
    const uint32_t kept = sink->columns < out_width ? sink->columns : out_width;
    const stored_part part = part_kept(t, width, height, kept);
    const uint32_t left = crop_columns(cinfo, part.column_first, part.column_end);
    const uint32_t count = part.column_end - part.column_first;
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;

    j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
    const JDIMENSION samples =
        cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
    JSAMPROW row = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, samples, 1)[0];
    unsigned char* rgb = cmyk ? static_cast<unsigned char*>((*cinfo->mem->alloc_large)(
                                    common, JPOOL_IMAGE, 3 * std::size_t{count} + 1))
                              : nullptr;
    const unsigned char* first = row + std::size_t{part.column_first - left} *
                                           static_cast<std::size_t>(cinfo->output_components);

    if (part.row_first > 0) {
        jpeg_skip_scanlines(cinfo, part.row_first);
    }
    while (cinfo->output_scanline < part.row_end) {
        const uint32_t y = cinfo->output_scanline;
        read_row(cinfo, row);
        if (cmyk) {
            cmyk_to_rgb(first, rgb, count);
        }
        put_turned(sink, t, width, height, y, part.column_first, cmyk ? rgb : first, count);
    }
    if (cinfo->output_scanline < height) {
        read_to_end(cinfo, row);
    }
}

// Everything that calls the library: any refusal leaves it by a jump to
// decode_jpeg, so nothing here owns what would need cleaning up.
static image_refusal read_picture(jpeg_decoder* d, pixel_sink* sink) {
    j_decompress_ptr cinfo = &d->cinfo;
    jpeg_create_decompress(cinfo);
    cinfo->src = &d->source;
    cinfo->progress = &d->progress;
    cinfo->mem->max_memory_to_use = JPEG_MAX_MEMORY;
    jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, read_app1);
    jpeg_read_header(cinfo, TRUE);
    d->exif_seen = true; // an Exif segment among the scans comes too late
    if (!choose_colours(cinfo)) {
        return IMAGE_UNSUPPORTED;
    }
    const turn& t = TURNS[d->orientation];
    const uint32_t width = cinfo->image_width, height = cinfo->image_height;
    const uint32_t out_width = t.transposed ? height : width;
    const uint32_t out_height = t.transposed ? width : height;
    if (!picture_fits(out_width, out_height)) {
        return IMAGE_TOO_LARGE;
    }
    jpeg_start_decompress(cinfo);
    // Stored rows come from the top; turned, they come from the bottom or
    // become columns.
    const pixel_order order = t.transposed ? ANY_ORDER
                              : t.flip_y   ? ROWS_FROM_BOTTOM
                                           : ROWS_FROM_TOP;
    if (!sink->start(sink, out_width, out_height, order)) {
        return IMAGE_NO_MEMORY;
    }
    put_rows(cinfo, t, sink);
    jpeg_finish_decompress(cinfo);
    return IMAGE_READ;
}

static image_refusal read_guarded(jpeg_decoder* d, pixel_sink* sink) {
    if (setjmp(d->jump) != 0) {
        return d->refusal;
    }
    return read_picture(d, sink);
}

image_refusal decode_jpeg(image_input* in, pixel_sink* sink) {
    jpeg_decoder d = {};
    d.in = in;
    d.orientation = 1;
    d.cinfo.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = exit_on_error;
    d.errors.emit_message = emit_message;
    d.errors.output_message = output_message;
    d.cinfo.client_data = &d;
    d.source.init_source = init_source;
    d.source.fill_input_buffer = fill_source;
    d.source.skip_input_data = skip_source;
    d.source.resync_to_restart = jpeg_resync_to_restart;
    d.source.term_source = term_source;
    d.progress.progress_monitor = count_scans;
    const image_refusal refusal = read_guarded(&d, sink);
    jpeg_destroy_decompress(&d.cinfo);
    return refusal;
}
