// The encode action: an image file in, a prn stream out.
#include "prn.h"

#include "chain.h"

#include "../image/image.h"
#include "../image/output_file.h"
#include "../main/fatal_exit.h"

constexpr char MSG_TRUNCATED[] = "Maximum width is 255. Truncated.";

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
