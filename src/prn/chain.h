// The stages between a decoder's pixels and the bands, as the options ask
// for them, each a sink that hands on to the next:
//
//   decoder -> [scale] -> threshold | dither -> bands
//
// scale only with width= or pins=9; the dark rule (threshold.h) unless a
// dither (dither.h) is asked for. A run with no options passes through no
// stage but the dark rule, at 128.
#pragma once

#include "dither.h"
#include "options.h"
#include "prn.h"
#include "scale.h"
#include "threshold.h"

struct encode_chain {
    dot_bands bands;
    threshold_stage threshold;
    dither_stage dither;
    scale_stage scale;
    pixel_sink* head; // where a decoder puts its pixels
};

// The stages options ask for, ready for a decoder.
void open_encode_chain(encode_chain* chain, const encode_options& options);

// Once a picture is read whole: every stage hands on what it held, and the
// bands are complete.
void finish_encode_chain(encode_chain* chain);
