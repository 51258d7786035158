// The encode action: an image file in, a prn stream out.
#include "prn.h"

#include "../main/fatal_exit.h"
#include "image_file.h"
#include "output_file.h"

#include <algorithm>
#include <allegro.h>

constexpr int DARK_LIMIT = 128; // a component at or above this is paper
constexpr char MSG_TRUNCATED[] = "Maximum width is 255. Truncated.";

bool is_dark(int colour) {
    return getr24(colour) < DARK_LIMIT && getg24(colour) < DARK_LIMIT &&
           getb24(colour) < DARK_LIMIT;
}

unsigned char pack_column(BITMAP* image, int x, int band) {
    unsigned char column = 0;
    for (int j = 0; j < BAND_ROWS; ++j) {
        // Bit 0 is the band's bottom row, bit 7 its top row. Rows below the
        // image read as -1, which is white.
        const int y = band * BAND_ROWS + (BAND_ROWS - 1 - j);
        if (is_dark(getpixel(image, x, y))) {
            column |= static_cast<unsigned char>(1u << j);
        }
    }
    return column;
}

static bool put(FILE* out, unsigned char byte) {
    return std::putc(byte, out) != EOF;
}

// One band: the bit-image command, width column bytes from the left, LF.
static bool write_band(FILE* out, BITMAP* image, int band, int width) {
    const bool header = put(out, ESC) && put(out, BIT_IMAGE) && put(out, SINGLE_DENSITY) &&
                        put(out, static_cast<unsigned char>(width)) && put(out, 0x00);
    if (!header) {
        return false;
    }
    for (int x = 0; x < width; ++x) {
        if (!put(out, pack_column(image, x, band))) {
            return false;
        }
    }
    return put(out, LF);
}

bool write_prn_stream(FILE* out, BITMAP* image) {
    const int width = std::min(image->w, MAX_WIDTH);
    const int bands = image->h / BAND_ROWS + (image->h % BAND_ROWS != 0 ? 1 : 0);

    if (!(put(out, ESC) && put(out, SET_LINE_SPACING) && put(out, LINE_SPACING_UNITS))) {
        return false;
    }
    for (int band = 0; band < bands; ++band) {
        if (!write_band(out, image, band, width)) {
            return false;
        }
    }
    return put(out, ESC) && put(out, DEFAULT_LINE_SPACING);
}

void encode_to_prn(const char* from_path, const char* to_path) {
    // The output is not touched unless the picture loads.
    BITMAP* image = load_image_file(from_path);
    if (image == nullptr) {
        fatal_exit(STATUS_CANT_READ, MSG_CANT_READ);
    }
    FILE* out = open_output_file(to_path);
    if (out == nullptr) {
        fatal_exit(STATUS_CANT_WRITE, MSG_CANT_WRITE);
    }
    if (image->w > MAX_WIDTH) {
        std::puts(MSG_TRUNCATED);
    }
    const bool written = write_prn_stream(out, image);
    if (!close_output_file(out, to_path, written)) {
        fatal_exit(STATUS_CANT_WRITE, MSG_CANT_WRITE);
    }
    std::puts(MSG_CONVERTED_OK);
}
