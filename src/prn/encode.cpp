// The encode action: an image file in, a prn stream out.
#include "prn.h"

#include "../image/image.h"
#include "../image/output_file.h"
#include "../main/fatal_exit.h"

#include <algorithm>
#include <new>

constexpr char MSG_TRUNCATED[] = "Maximum width is 255. Truncated.";

static dot_bands* bands_of(pixel_sink* sink) {
    return static_cast<dot_bands*>(sink->context);
}

// A picture of width x height: every band's column bytes, paper to start.
static bool start_bands(pixel_sink* sink, std::uint32_t width, std::uint32_t height) {
    dot_bands* bands = bands_of(sink);
    bands->picture_width = width;
    bands->width = static_cast<int>(std::min<std::uint32_t>(width, MAX_WIDTH));
    bands->bands = static_cast<int>(height / BAND_ROWS + (height % BAND_ROWS != 0 ? 1 : 0));
    sink->columns = static_cast<std::uint32_t>(bands->width);
    try {
        bands->columns.assign(static_cast<std::size_t>(bands->bands) * sink->columns, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The pixel at (x, y) into its column byte: the dot test sets or clears its
// bit, bit 7 for the band's top row.
static void pack_pixel(dot_bands* bands, std::int64_t x, std::int64_t y, const unsigned char* rgb) {
    unsigned char& column =
        bands->columns[static_cast<std::size_t>((y / BAND_ROWS) * bands->width + x)];
    const unsigned char bit = static_cast<unsigned char>(0x80u >> (y % BAND_ROWS));
    column = static_cast<unsigned char>(is_dark(rgb) ? column | bit : column & ~bit);
}

static void pack_pixels(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                        const unsigned char* rgb, std::uint32_t count) {
    dot_bands* bands = bands_of(sink);
    const std::int64_t width = bands->width;
    const std::int64_t rows = std::int64_t{bands->bands} * BAND_ROWS;
    if (step_x == 1 && step_y == 0) {
        // Part of a row, the way most decoders put pixels: one bit of
        // consecutive column bytes.
        if (y < 0 || y >= rows || x >= width) {
            return;
        }
        const std::int64_t first = x < 0 ? -x : 0;
        const std::int64_t end = std::min<std::int64_t>(count, width - x);
        unsigned char* columns =
            bands->columns.data() + static_cast<std::size_t>((y / BAND_ROWS) * width + x);
        const unsigned char bit = static_cast<unsigned char>(0x80u >> (y % BAND_ROWS));
        for (std::int64_t i = first; i < end; ++i) {
            const unsigned char* pixel = rgb + 3 * i;
            columns[i] =
                static_cast<unsigned char>((columns[i] & ~bit) | (is_dark(pixel) ? bit : 0));
        }
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i, x += step_x, y += step_y, rgb += 3) {
        if (x >= 0 && x < width && y >= 0 && y < rows) {
            pack_pixel(bands, x, y, rgb);
        }
    }
}

void open_dot_bands(dot_bands* bands) {
    bands->sink = {bands, start_bands, pack_pixels, 0};
    bands->picture_width = 0;
    bands->width = 0;
    bands->bands = 0;
    bands->columns.clear();
}

// One byte through the buffered stream; the tool has one thread, so the
// stream's lock is not taken for each byte.
static bool put(FILE* out, unsigned char byte) {
    return putc_unlocked(byte, out) != EOF;
}

// One band: the bit-image command, width column bytes from the left, LF.
static bool write_band(FILE* out, const dot_bands& bands, int band) {
    const unsigned char* columns = bands.columns.data() + static_cast<std::size_t>(band) *
                                                              static_cast<std::size_t>(bands.width);
    const std::size_t width = static_cast<std::size_t>(bands.width);
    return put(out, ESC) && put(out, BIT_IMAGE) && put(out, SINGLE_DENSITY) && // ESC "*" 0
           put(out, static_cast<unsigned char>(width)) && put(out, 0x00) &&    // nL nH
           std::fwrite(columns, 1, width, out) == width &&                     // d1 .. dk
           put(out, LF);                                                       // LF
}

bool write_prn_stream(FILE* out, const dot_bands& bands) {
    if (!(put(out, ESC) && put(out, SET_LINE_SPACING) && put(out, LINE_SPACING_UNITS))) {
        return false; // ESC "3" n
    }
    for (int band = 0; band < bands.bands; ++band) {
        if (!write_band(out, bands, band)) {
            return false;
        }
    }
    return put(out, ESC) && put(out, DEFAULT_LINE_SPACING); // ESC "2"
}

void encode_to_prn(const char* from_path, const char* to_path) {
    static dot_bands bands;
    open_dot_bands(&bands);
    // The output is not touched unless the whole picture reads.
    if (read_image_file(from_path, &bands.sink) != IMAGE_READ) {
        fatal_exit(STATUS_CANT_READ, MSG_CANT_READ);
    }
    FILE* out = open_output_file(to_path);
    if (out == nullptr) {
        fatal_exit(STATUS_CANT_WRITE, MSG_CANT_WRITE);
    }
    if (bands.picture_width > MAX_WIDTH) {
        std::puts(MSG_TRUNCATED);
    }
    const bool written = write_prn_stream(out, bands);
    if (!close_output_file(out, to_path, written)) {
        fatal_exit(STATUS_CANT_WRITE, MSG_CANT_WRITE);
    }
    std::puts(MSG_CONVERTED_OK);
}
