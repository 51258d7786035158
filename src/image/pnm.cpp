#include "pnm.h"

#include "alpha.h"

#include <algorithm>
#include <allegro.h>
#include <cstdint>
#include <cstring>
#include <vector>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr uint32_t PNM_MAX_MAXVAL = 65535;
// Numbers are read in full, whatever their length, and held here once they
// pass it: far past every limit, so such a number is refused.
constexpr uint64_t PNM_NUMBER_CAP = UINT32_MAX;
// The longest PAM header line read. netpbm reads lines of up to 254 bytes;
// a comment line may be of any length.
constexpr std::size_t PAM_MAX_LINE = 255;

struct pnm_header {
    int kind; // the digit after "P": 1 to 7
    uint32_t width, height;
    uint32_t depth;  // samples a pixel: grey; grey, alpha; red, green, blue; and alpha
    uint32_t maxval; // 1 for PBM
};

// The tuple types read, and the depth each has.
struct pam_tuple_type {
    const char* name;
    uint32_t depth;
};

constexpr pam_tuple_type PAM_TUPLE_TYPES[] = {
    {"BLACKANDWHITE", 1}, {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2},
    {"RGB", 3},           {"RGB_ALPHA", 4},
};

struct pnm_decoder {
    pnm_header header;
    uint32_t keep;                     // pixels of a row the sink takes
    uint32_t sample_bytes;             // 1 or 2
    std::vector<unsigned char> scaled; // the 8-bit value of every sample of sample_bytes
    std::vector<unsigned char> raw;    // the kept bytes of a raw row
    std::vector<unsigned char> values; // the kept samples of a row, scaled
    std::vector<unsigned char> rgb;    // the kept pixels of a row
};

static bool is_pbm(const pnm_header& h) {
    return h.kind == 1 || h.kind == 4;
}

static bool is_plain(const pnm_header& h) {
    return h.kind <= 3;
}

// ---------------------------------------------------------------------------
// PNM headers and plain rasters: text

static bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// The next byte, a comment standing as the CR or LF that ends it; -1 at the
// end of the file.
static int read_text_byte(image_input* in) {
    int c = read_u8(in);
    if (c == '#') {
        do {
            c = read_u8(in);
        } while (c >= 0 && c != '\n' && c != '\r');
    }
    return c;
}

// The next byte that is neither white space nor in a comment; -1 at the end
// of the file.
static int read_past_blanks(image_input* in) {
    int c;
    do {
        c = read_text_byte(in);
    } while (is_blank(c));
    return c;
}

// A decimal number after any white space, and the byte of white space that
// ends it. junk is the refusal for anything else where a digit or that byte
// should be.
static image_refusal read_number(image_input* in, uint32_t* value, image_refusal junk) {
    int c = read_past_blanks(in);
    if (c < 0) {
        return IMAGE_TRUNCATED;
    }
    if (!is_digit(c)) {
        return junk;
    }
    uint64_t number = 0;
    for (; is_digit(c); c = read_text_byte(in)) {
        number = std::min(number * 10 + static_cast<uint64_t>(c - '0'), PNM_NUMBER_CAP);
    }
    if (c < 0) {
        return IMAGE_TRUNCATED;
    }
    if (!is_blank(c)) {
        return junk;
    }
    *value = static_cast<uint32_t>(number);
    return IMAGE_READ;
}

// Width, height and maxval (1 for PBM), after the magic.
static image_refusal read_pnm_header(image_input* in, pnm_header* h) {
    image_refusal refusal = read_number(in, &h->width, IMAGE_BAD_HEADER);
    if (refusal == IMAGE_READ) {
        refusal = read_number(in, &h->height, IMAGE_BAD_HEADER);
    }
    h->maxval = 1;
    if (refusal == IMAGE_READ && !is_pbm(*h)) {
        refusal = read_number(in, &h->maxval, IMAGE_BAD_HEADER);
    }
    h->depth = h->kind == 3 || h->kind == 6 ? 3 : 1;
    return refusal;
}

// ---------------------------------------------------------------------------
// PAM headers: lines

static bool is_pam_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One header line, without its LF, into line (PAM_MAX_LINE bytes and a 0).
// A comment line is passed over whole and reads as an empty line.
static image_refusal read_pam_line(image_input* in, char* line) {
    std::size_t length = 0;
    int c = read_u8(in);
    const bool comment = c == '#';
    for (; c >= 0 && c != '\n'; c = read_u8(in)) {
        if (comment) {
            continue;
        }
        if (length == PAM_MAX_LINE) {
            return IMAGE_BAD_HEADER;
        }
        line[length++] = static_cast<char>(c);
    }
    if (c < 0) {
        return IMAGE_TRUNCATED;
    }
    line[length] = '\0';
    return IMAGE_READ;
}

// Splits a header line in place into its label and its value, the white
// space around each left out.
static void split_pam_line(char* line, char** label, char** value) {
    char* p = line;
    while (is_pam_space(*p)) {
        ++p;
    }
    *label = p;
    while (*p != '\0' && !is_pam_space(*p)) {
        ++p;
    }
    if (*p != '\0') {
        *p++ = '\0';
    }
    while (is_pam_space(*p)) {
        ++p;
    }
    *value = p;
    char* end = p; // past the value's last byte that is not white space
    for (; *p != '\0'; ++p) {
        if (!is_pam_space(*p)) {
            end = p + 1;
        }
    }
    *end = '\0';
}

// A value of decimal digits only, held at PNM_NUMBER_CAP.
static bool parse_decimal(const char* text, uint32_t* value) {
    uint64_t number = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!is_digit(*p)) {
            return false;
        }
        number = std::min(number * 10 + static_cast<uint64_t>(*p - '0'), PNM_NUMBER_CAP);
    }
    *value = static_cast<uint32_t>(number);
    return *text != '\0';
}

// The header lines after "P7", up to ENDHDR. A field given twice counts
// with its last value, as netpbm reads it; a second TUPLTYPE, which netpbm
// joins to the first, makes a type not read here.
static image_refusal read_pam_header(image_input* in, pnm_header* h, char* tuple_type) {
    int c;
    do {
        c = read_u8(in);
    } while (c >= 0 && c != '\n');
    if (c < 0) {
        return IMAGE_TRUNCATED;
    }
    const char* const labels[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    uint32_t* const values[] = {&h->width, &h->height, &h->depth, &h->maxval};
    bool seen[4] = {};
    bool tuple_type_seen = false;
    for (;;) {
        char line[PAM_MAX_LINE + 1];
        const image_refusal refusal = read_pam_line(in, line);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        char *label, *value;
        split_pam_line(line, &label, &value);
        if (*label == '\0') {
            continue; // blank, or a comment
        }
        if (std::strcmp(label, "ENDHDR") == 0) {
            break; // what follows it on its line is not read, as netpbm does not
        }
        if (std::strcmp(label, "TUPLTYPE") == 0) {
            if (*value == '\0') {
                return IMAGE_BAD_HEADER;
            }
            if (tuple_type_seen) {
                return IMAGE_UNSUPPORTED;
            }
            std::strcpy(tuple_type, value);
            tuple_type_seen = true;
            continue;
        }
        int field = 0;
        while (field < 4 && std::strcmp(label, labels[field]) != 0) {
            ++field;
        }
        if (field == 4 || !parse_decimal(value, values[field])) {
            return IMAGE_BAD_HEADER;
        }
        seen[field] = true;
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3])) {
        return IMAGE_BAD_HEADER;
    }
    return IMAGE_READ;
}

// The tuple type must be one read here, at its own depth; BLACKANDWHITE has
// maxval 1. netpbm's readers refuse a PAM without a tuple type too.
static image_refusal check_tuple_type(const pnm_header& h, const char* tuple_type) {
    for (const pam_tuple_type& type : PAM_TUPLE_TYPES) {
        if (std::strcmp(tuple_type, type.name) == 0) {
            if (h.depth != type.depth) {
                return IMAGE_UNSUPPORTED;
            }
            const bool bilevel = std::strncmp(type.name, "BLACKANDWHITE", 13) == 0;
            return bilevel && h.maxval != 1 ? IMAGE_BAD_HEADER : IMAGE_READ;
        }
    }
    return IMAGE_UNSUPPORTED;
}

// ---------------------------------------------------------------------------

// The magic and the header of either kind, every value checked.
static image_refusal read_header(image_input* in, pnm_header* h) {
    const int p = read_u8(in);
    const int digit = read_u8(in);
    if (digit < 0) {
        return IMAGE_TRUNCATED;
    }
    if (p != 'P' || digit < '1' || digit > '7') {
        return IMAGE_NOT_THIS_FORMAT;
    }
    *h = {};
    h->kind = digit - '0';
    char tuple_type[PAM_MAX_LINE + 1] = "";
    image_refusal refusal =
        h->kind == 7 ? read_pam_header(in, h, tuple_type) : read_pnm_header(in, h);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    if (h->width == 0 || h->height == 0 || h->depth == 0 || h->maxval == 0 ||
        h->maxval > PNM_MAX_MAXVAL) {
        return IMAGE_BAD_HEADER;
    }
    if (h->kind == 7) {
        refusal = check_tuple_type(*h, tuple_type);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
    }
    return picture_fits(h->width, h->height) ? IMAGE_READ : IMAGE_TOO_LARGE;
}

// ---------------------------------------------------------------------------
// Rows

// The kept pixels of a row from their scaled samples, laid over white where
// they have alpha, into the sink.
static void put_values(pnm_decoder* d, pixel_sink* sink, int64_t y) {
    const unsigned char* v = d->values.data();
    unsigned char* rgb = d->rgb.data();
    switch (d->header.depth) {
    case 1:
        put_grey_row(sink, 0, y, v, d->keep);
        return;
    case 2:
        for (uint32_t x = 0; x < d->keep; ++x, v += 2) {
            rgb[x] = over_paper(v[0], v[1]);
        }
        put_grey_row(sink, 0, y, rgb, d->keep);
        return;
    case 3:
        put_row(sink, y, v, d->keep); // already red, green and blue
        return;
    default:
        for (uint32_t x = 0; x < d->keep; ++x, rgb += 3, v += 4) {
            rgb[0] = over_paper(v[0], v[3]);
            rgb[1] = over_paper(v[1], v[3]);
            rgb[2] = over_paper(v[2], v[3]);
        }
        break;
    }
    put_row(sink, y, d->rgb.data(), d->keep);
}

// A 2-byte sample as memcpy reads it from the file's bytes, most
// significant first, turned into its value.
static std::uint16_t from_big_endian(std::uint16_t stored) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::uint16_t>(stored >> 8 | stored << 8);
#else
    return stored;
#endif
}

// The largest of count samples at p, of bytes bytes each: lanes of 16 bytes
// at a time, copied out so that the compiler knows they alias nothing and
// turns the loop into vector instructions. Every sample of every row is
// checked, most of them right of the columns kept.
static uint32_t largest_sample(const unsigned char* p, std::size_t count, uint32_t bytes) {
    constexpr std::size_t LANE_BYTES = 16;
    uint32_t largest = 0;
    std::size_t i = 0;
    if (bytes == 1) {
        unsigned char lanes[LANE_BYTES] = {};
        for (; i + LANE_BYTES <= count; i += LANE_BYTES) {
            unsigned char block[LANE_BYTES];
            std::memcpy(block, p + i, LANE_BYTES);
            for (std::size_t k = 0; k < LANE_BYTES; ++k) {
                lanes[k] = block[k] > lanes[k] ? block[k] : lanes[k];
            }
        }
        for (const unsigned char lane : lanes) {
            largest = std::max<uint32_t>(largest, lane);
        }
        for (; i < count; ++i) {
            largest = std::max<uint32_t>(largest, p[i]);
        }
    } else {
        constexpr std::size_t LANE_SAMPLES = LANE_BYTES / 2;
        std::uint16_t lanes[LANE_SAMPLES] = {};
        for (; i + LANE_SAMPLES <= count; i += LANE_SAMPLES) {
            std::uint16_t block[LANE_SAMPLES];
            std::memcpy(block, p + 2 * i, LANE_BYTES);
            for (std::size_t k = 0; k < LANE_SAMPLES; ++k) {
                const std::uint16_t sample = from_big_endian(block[k]);
                lanes[k] = sample > lanes[k] ? sample : lanes[k];
            }
        }
        for (const std::uint16_t lane : lanes) {
            largest = std::max<uint32_t>(largest, lane);
        }
        for (; i < count; ++i) {
            largest = std::max(largest, be16_at(p + 2 * i));
        }
    }
    return largest;
}

// Passes over count raw samples, each of which must be at most maxval: read
// where the bytes lie, or passed over unread when every value is allowed.
static image_refusal pass_samples(image_input* in, uint64_t count, uint32_t bytes,
                                  uint32_t maxval) {
    if (maxval == (bytes == 1 ? 255u : 65535u)) {
        return skip_bytes(in, count * bytes) ? IMAGE_READ : IMAGE_TRUNCATED;
    }
    while (count > 0) {
        if (!fill_input(in)) {
            return IMAGE_TRUNCATED;
        }
        const uint64_t at_hand = static_cast<uint64_t>(in->end - in->next) / bytes;
        if (at_hand == 0) { // a 2-byte sample split between two reads
            uint32_t sample;
            if (!read_be16(in, &sample)) {
                return IMAGE_TRUNCATED;
            }
            if (sample > maxval) {
                return IMAGE_BAD_DATA;
            }
            --count;
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min(count, at_hand));
        if (largest_sample(in->next, n, bytes) > maxval) {
            return IMAGE_BAD_DATA;
        }
        in->next += n * bytes;
        count -= n;
    }
    return IMAGE_READ;
}

// Scales count raw samples at raw into values; false when one is above
// maxval. (The table has an entry for every value of sample_bytes, so the
// check can wait for the end.)
static bool scale_raw_samples(const pnm_decoder& d, const unsigned char* raw, std::size_t count,
                              unsigned char* values) {
    const unsigned char* scaled = d.scaled.data();
    uint32_t largest = 0;
    if (d.sample_bytes == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            largest = std::max<uint32_t>(largest, raw[i]);
            values[i] = scaled[raw[i]];
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const uint32_t sample = be16_at(raw + 2 * i);
            largest = std::max(largest, sample);
            values[i] = scaled[sample];
        }
    }
    return largest <= d.header.maxval;
}

// P5, P6 and P7 rows: the kept samples read and scaled, the rest checked.
static image_refusal decode_raw_rows(image_input* in, pnm_decoder* d, pixel_sink* sink) {
    const pnm_header& h = d->header;
    const uint32_t bytes = d->sample_bytes;
    const std::size_t kept = std::size_t{d->keep} * h.depth;
    const uint64_t rest = (uint64_t{h.width} - d->keep) * h.depth;
    // Bytes of maxval 255, the most common, are their own values.
    const bool as_stored = bytes == 1 && h.maxval == 255;
    for (uint32_t y = 0; y < h.height; ++y) {
        if (!read_bytes(in, as_stored ? d->values.data() : d->raw.data(), kept * bytes)) {
            return IMAGE_TRUNCATED;
        }
        if (!as_stored && !scale_raw_samples(*d, d->raw.data(), kept, d->values.data())) {
            return IMAGE_BAD_DATA;
        }
        const image_refusal refusal = pass_samples(in, rest, bytes, h.maxval);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        put_values(d, sink, y);
    }
    return IMAGE_READ;
}

// P2 and P3 rows: every number read and checked, the kept ones scaled.
static image_refusal decode_plain_rows(image_input* in, pnm_decoder* d, pixel_sink* sink) {
    const pnm_header& h = d->header;
    const uint64_t row_samples = uint64_t{h.width} * h.depth;
    const uint64_t kept = uint64_t{d->keep} * h.depth;
    for (uint32_t y = 0; y < h.height; ++y) {
        for (uint64_t i = 0; i < row_samples; ++i) {
            uint32_t sample;
            const image_refusal refusal = read_number(in, &sample, IMAGE_BAD_DATA);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
            if (sample > h.maxval) {
                return IMAGE_BAD_DATA;
            }
            if (i < kept) {
                d->values[static_cast<std::size_t>(i)] = d->scaled[sample];
            }
        }
        put_values(d, sink, y);
    }
    return IMAGE_READ;
}

// A PBM pixel as a grey level: 1 is black.
static unsigned char grey_of_bit(bool black) {
    return black ? 0 : 255;
}

// P4 rows: the bytes of the kept pixels read, the rest passed over.
static image_refusal decode_bit_rows(image_input* in, pnm_decoder* d, pixel_sink* sink) {
    const pnm_header& h = d->header;
    const uint64_t row_bytes = (uint64_t{h.width} + 7) / 8;
    const std::size_t kept_bytes = (std::size_t{d->keep} + 7) / 8;
    unsigned char* raw = d->raw.data();
    for (uint32_t y = 0; y < h.height; ++y) {
        if (!read_bytes(in, raw, kept_bytes) || !skip_bytes(in, row_bytes - kept_bytes)) {
            return IMAGE_TRUNCATED;
        }
        for (uint32_t x = 0; x < d->keep; ++x) {
            d->rgb[x] = grey_of_bit((raw[x / 8] >> (7 - x % 8)) & 1);
        }
        put_grey_row(sink, 0, y, d->rgb.data(), d->keep);
    }
    return IMAGE_READ;
}

// P1 rows: a character a pixel, '0' or '1'.
static image_refusal decode_plain_bit_rows(image_input* in, pnm_decoder* d, pixel_sink* sink) {
    const pnm_header& h = d->header;
    for (uint32_t y = 0; y < h.height; ++y) {
        for (uint32_t x = 0; x < h.width; ++x) {
            const int c = read_past_blanks(in);
            if (c < 0) {
                return IMAGE_TRUNCATED;
            }
            if (c != '0' && c != '1') {
                return IMAGE_BAD_DATA;
            }
            if (x < d->keep) {
                d->rgb[x] = grey_of_bit(c == '1');
            }
        }
        put_grey_row(sink, 0, y, d->rgb.data(), d->keep);
    }
    return IMAGE_READ;
}

// The table of 8-bit values, (s * 255 + maxval / 2) / maxval for every
// sample s up to maxval, worked out without a division each; 0 above.
static void fill_scale(pnm_decoder* d) {
    const uint32_t maxval = d->header.maxval;
    d->scaled.assign(d->sample_bytes == 1 ? 256 : 65536, 0);
    uint32_t value = 0, numerator = maxval / 2; // numerator: s * 255 + maxval / 2
    for (uint32_t s = 0; s <= maxval; ++s, numerator += 255) {
        while (numerator >= (value + 1) * maxval) {
            ++value;
        }
        d->scaled[s] = static_cast<unsigned char>(value);
    }
}

// ---------------------------------------------------------------------------

image_refusal decode_pnm(image_input* in, pixel_sink* sink) {
    pnm_decoder d = {};
    pnm_header& h = d.header;
    const image_refusal refusal = read_header(in, &h);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    if (!sink->start(sink, h.width, h.height, ROWS_FROM_TOP)) {
        return IMAGE_NO_MEMORY;
    }
    d.keep = std::min(h.width, sink->columns);
    d.sample_bytes = h.maxval > 255 ? 2 : 1;
    d.rgb.resize(3 * std::size_t{d.keep});
    if (is_pbm(h)) {
        d.raw.resize((std::size_t{d.keep} + 7) / 8);
        return h.kind == 1 ? decode_plain_bit_rows(in, &d, sink) : decode_bit_rows(in, &d, sink);
    }
    fill_scale(&d);
    d.values.resize(std::size_t{d.keep} * h.depth);
    d.raw.resize(std::size_t{d.keep} * h.depth * d.sample_bytes);
    return is_plain(h) ? decode_plain_rows(in, &d, sink) : decode_raw_rows(in, &d, sink);
}

// ---------------------------------------------------------------------------
// Writing

bool write_pbm_file(FILE* out, BITMAP* image) {
    if (std::fprintf(out, "P4\n%d %d\n", image->w, image->h) < 0) {
        return false;
    }
    std::vector<unsigned char> bits((static_cast<std::size_t>(image->w) + 7) / 8);
    for (int y = 0; y < image->h; ++y) {
        const unsigned char* pixels = image->line[y];
        std::fill(bits.begin(), bits.end(), 0);
        for (int x = 0; x < image->w; ++x) {
            if (pixels[3 * x] == 0) { // colour 0, black: a dot
                bits[static_cast<std::size_t>(x / 8)] |=
                    static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
        if (std::fwrite(bits.data(), 1, bits.size(), out) != bits.size()) {
            return false;
        }
    }
    return true;
}
