// The dark rule, the last stage of the plain encode: a pixel is a dot when
// its red, green and blue are all below the threshold (128 unless
// threshold= says otherwise), paper otherwise. Each pixel is decided alone,
// so pixels may come in any order; only the dots of the columns kept are
// held, in the bands.
#pragma once

#include "prn.h"

struct threshold_stage {
    pixel_sink sink; // takes a decoder's pixels, or a scaled picture's
    dot_bands* bands;
    unsigned char threshold;
};

// Ready to take a picture into bands.
void open_threshold_stage(threshold_stage* stage, dot_bands* bands, int threshold);

// True when a pixel prints as a dot by the default rule: red, green and blue
// all below 128.
inline bool is_dark(const unsigned char* rgb) {
    // All three are below 128 exactly when none has its top bit set.
    return ((rgb[0] | rgb[1] | rgb[2]) & 0x80) == 0;
}
