// Transparency: a picture whose file declares alpha is laid over white
// paper before anything else looks at it, each component as
//
//   c' = (c * a + 255 * (255 - a)) / 255
//
// so a pixel of alpha 0 is paper whatever colour it stores, and black at
// alpha 128 gives 127, at alpha 127 gives 128.
#pragma once

#include "pixels.h"

#include <cstdint>

// One component c of alpha a, laid over white.
inline unsigned char over_paper(unsigned c, unsigned a) {
    return static_cast<unsigned char>((c * a + 255 * (255 - a)) / 255);
}

// count pixels of red, green, blue and alpha, laid over white, into rgb.
void lay_over_paper(const unsigned char* rgba, unsigned char* rgb, std::uint32_t count);

// count pixels of red, green, blue and alpha, their alpha left out, into rgb.
void drop_alpha(const unsigned char* rgba, unsigned char* rgb, std::uint32_t count);

// Rows whose alpha counts only once some pixel of the picture has alpha other
// than 0: older writers leave unused alpha bytes 0 and mean the picture to be
// opaque. Rows come in the file's order, from the bottom up or the top down.
struct zero_alpha_rows {
    bool bottom_up;
    std::uint32_t height;
    std::uint32_t rows_put; // so far
    bool alpha_seen;        // some pixel of a row put so far has alpha other than 0
};

// Puts the file's next row: count pixels of red, green, blue and alpha at
// rgba, from the left. any_alpha says whether a pixel of the whole row, those
// left out of rgba included, has alpha other than 0; with the first such row
// the sink restarts and the rows put before it, all of alpha 0, are put
// again as paper. rgb has room for count pixels.
void put_zero_alpha_row(zero_alpha_rows* rows, pixel_sink* sink, const unsigned char* rgba,
                        std::uint32_t count, bool any_alpha, unsigned char* rgb);
