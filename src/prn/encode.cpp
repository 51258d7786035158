// The encode action: an image file in, a prn stream out.
#include "prn.h"

#include "../image/image.h"
#include "../image/output_file.h"
#include "../main/fatal_exit.h"

#include <algorithm>
#include <allegro.h>
#include <cstdint>

constexpr int DARK_BITS = 0x808080; // the top bit of each component: 128 or more is paper
constexpr char MSG_TRUNCATED[] = "Maximum width is 255. Truncated.";

bool is_dark(int colour) {
    // Each component of a 24-bit colour is one byte of it, so all three are
    // below 128 exactly when none of the three bytes has its top bit set.
    return (colour & DARK_BITS) == 0;
}

void pack_band(BITMAP* image, int band, int width, unsigned char* columns) {
    std::fill(columns, columns + width, 0);
    // Row by row from the band's top row, bit 7, down to its bottom row,
    // bit 0; rows below the image are paper and set no bit.
    for (int i = 0; i < BAND_ROWS; ++i) {
        const int y = band * BAND_ROWS + i;
        if (y >= image->h) {
            break;
        }
        const uintptr_t row = reinterpret_cast<uintptr_t>(image->line[y]);
        const unsigned char bit = static_cast<unsigned char>(0x80u >> i);
        for (int x = 0; x < width; ++x) {
            if (is_dark(bmp_read24(row + 3 * static_cast<uintptr_t>(x)))) {
                columns[x] |= bit;
            }
        }
    }
}

// One byte through the buffered stream; the tool has one thread, so the
// stream's lock is not taken for each byte.
static bool put(FILE* out, unsigned char byte) {
    return putc_unlocked(byte, out) != EOF;
}

// One band: the bit-image command, width column bytes from the left, LF.
static bool write_band(FILE* out, BITMAP* image, int band, int width) {
    const bool header = put(out, ESC) && put(out, BIT_IMAGE) && put(out, SINGLE_DENSITY) &&
                        put(out, static_cast<unsigned char>(width)) && put(out, 0x00);
    if (!header) {
        return false;
    }
    unsigned char columns[MAX_WIDTH];
    pack_band(image, band, width, columns);
    for (int x = 0; x < width; ++x) {
        if (!put(out, columns[x])) {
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
