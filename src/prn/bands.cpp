// The bands of a picture of dots: room for their column bytes, and the
// stream that carries them.
#include "prn.h"

#include <algorithm>
#include <new>

bool start_dot_bands(dot_bands* bands, std::uint32_t dots_across, std::uint32_t rows) {
    bands->dots_across = dots_across;
    bands->rows = rows;
    bands->width = static_cast<int>(std::min<std::uint32_t>(dots_across, MAX_WIDTH));
    bands->bands = static_cast<int>(rows / BAND_ROWS + (rows % BAND_ROWS != 0 ? 1 : 0));
    try {
        bands->columns.assign(
            static_cast<std::size_t>(bands->bands) * static_cast<std::size_t>(bands->width), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void clear_dot_bands(dot_bands* bands) {
    std::fill(bands->columns.begin(), bands->columns.end(), 0);
}

// One byte through the buffered stream; the tool has one thread, so the
// stream's lock is not taken for each byte.
static bool put(FILE* out, unsigned char byte) {
    return putc_unlocked(byte, out) != EOF;
}

// One band: the bit-image command, width column bytes from the left, LF.
static bool write_band(FILE* out, const dot_bands& bands, int band) {
    // A picture no column wide has no column bytes: there is nothing to point at.
    const std::size_t width = static_cast<std::size_t>(bands.width);
    const unsigned char* columns =
        width == 0 ? nullptr : bands.columns.data() + static_cast<std::size_t>(band) * width;
    return put(out, ESC) && put(out, BIT_IMAGE) && put(out, SINGLE_DENSITY) && // ESC "*" 0
           put(out, static_cast<unsigned char>(width)) && put(out, 0x00) &&    // nL nH
           (width == 0 || std::fwrite(columns, 1, width, out) == width) &&     // d1 .. dk
           put(out, LF);                                                       // LF
}

bool write_prn_stream(FILE* out, const dot_bands& bands) {
    if (!(put(out, ESC) && put(out, SET_LINE_SPACING) && put(out, bands.line_spacing))) {
        return false; // ESC "3" n
    }
    for (int band = 0; band < bands.bands; ++band) {
        if (!write_band(out, bands, band)) {
            return false;
        }
    }
    return put(out, ESC) && put(out, DEFAULT_LINE_SPACING); // ESC "2"
}
