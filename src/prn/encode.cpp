// The encode action: an image file in, a prn stream out.
#include "prn.h"

#include "chain.h"

#include "../image/image.h"
#include "../image/output_file.h"
#include "../main/fatal_exit.h"

#include <algorithm>
#include <new>

constexpr char MSG_TRUNCATED[] = "Maximum width is 255. Truncated.";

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

void open_encode_chain(encode_chain* chain, const encode_options& options) {
    dot_bands& bands = chain->bands;
    bands = {};
    // A printer named by its pins advances each band by its own 8 dots.
    bands.line_spacing = options.pins != 0 ? BAND_SPACING_UNITS : LINE_SPACING_UNITS;
    pixel_sink* dots;
    if (options.dither == DITHER_NONE) {
        open_threshold_stage(&chain->threshold, &bands, options.threshold);
        dots = &chain->threshold.sink;
    } else {
        open_dither_stage(&chain->dither, &bands, options.dither, options.threshold);
        dots = &chain->dither.sink;
    }
    // A 9-pin printer's dots are 1/60 inch wide and 1/72 inch apart: 6/5 as
    // many rows keep the picture's proportions.
    const bool nine_pins = options.pins == 9;
    if (options.width != 0 || nine_pins) {
        open_scale_stage(&chain->scale, dots, options.width, nine_pins ? 6 : 1, nine_pins ? 5 : 1);
        chain->head = &chain->scale.sink;
    } else {
        chain->head = dots;
    }
}

void finish_encode_chain(encode_chain* chain) {
    if (chain->head->finish != nullptr) {
        chain->head->finish(chain->head);
    }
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

void encode_to_prn(const char* from_path, const char* to_path, const encode_options& options) {
    static encode_chain chain;
    open_encode_chain(&chain, options);
    // The output is not touched unless the whole picture reads.
    if (read_image_file(from_path, chain.head) != IMAGE_READ) {
        fatal_exit(STATUS_CANT_READ, MSG_CANT_READ);
    }
    finish_encode_chain(&chain);
    FILE* out = open_output_file(to_path);
    if (out == nullptr) {
        fatal_exit(STATUS_CANT_WRITE, MSG_CANT_WRITE);
    }
    if (chain.bands.dots_across > MAX_WIDTH) {
        std::puts(MSG_TRUNCATED);
    }
    const bool written = write_prn_stream(out, chain.bands);
    if (!close_output_file(out, to_path, written)) {
        fatal_exit(STATUS_CANT_WRITE, MSG_CANT_WRITE);
    }
    std::puts(MSG_CONVERTED_OK);
}
