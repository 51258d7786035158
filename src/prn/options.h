// How encode turns pixels into dots: option words after the three
// arguments, key=value, in any order, each key at most once.
//
//   threshold=T   1 to 255 (128): a dot where red, green and blue are all
//                 below T; the dithers compare their grey level with T
//   dither=D      none, fs (Floyd-Steinberg), atkinson or bayer (8 x 8)
//   width=N       1 to 255: the picture scaled to N dots across
//   pins=P        9 or 24: bands advance exactly 8 dots (ESC "3" 24); with
//                 9 pins the rows are scaled by 6/5, for dots 1/60 inch wide
//                 and 1/72 inch apart
//
// A word without "=" is not an option and is ignored, as extra arguments
// are; a word with "=" must be one of these.
#pragma once

#include <cstdint>

enum dither_kind {
    DITHER_NONE,            // the dark rule alone
    DITHER_FLOYD_STEINBERG, // error diffusion to four neighbours
    DITHER_ATKINSON,        // error diffusion, 6 / 8 of it, to six neighbours
    DITHER_BAYER,           // an ordered 8 x 8 matrix
};

struct encode_options {
    int threshold; // 1 to 255
    dither_kind dither;
    std::uint32_t width; // dots across; 0: as many as the picture has pixels
    int pins;            // 9 or 24; 0: not said
};

constexpr encode_options DEFAULT_OPTIONS = {128, DITHER_NONE, 0, 0};

// The option words words[0 .. count - 1] of encode into options, which start
// as DEFAULT_OPTIONS. Null when all are good; otherwise the first word that is
// not an option with an allowed value (or gives a key again).
const char* parse_encode_options(int count, char* const* words, encode_options* options);

// The first word among words[0 .. count - 1] that looks like an option (has
// an "="), for an action that takes none; null when none does.
const char* first_option_word(int count, char* const* words);
