/*
 * Turns grey levels into dots in the bands, either by carrying each pixel's rounding error to its
 * neighbours or by comparing it with a fixed 8 x 8 table of limits. Opening the stage wires its
 * functions into the sink. After that a start sizes the buffers, puts feed levels through
 * take_level, and a finish diffuses whatever is still held. Without the finish, an error diffusion
 * lacks at least its last gathered row.
 */
#include "dither.h"

#include <algorithm>
#include <new>

constexpr unsigned char PAPER_LEVEL = 255;

// The Bayer matrix of order 8: the order in which a growing grey level fills
// an 8 x 8 tile with dots.
constexpr int BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

static dither_stage* stage_of(pixel_sink* sink) {
    return static_cast<dither_stage*>(sink->context);
}

static bool diffuses(const dither_stage& stage) {
    return stage.kind != DITHER_BAYER;
}

// No error carried, no level gathered, no row diffused yet.
static void reset(dither_stage* stage) {
    stage->row = -1;
    std::fill(stage->levels.begin(), stage->levels.end(), PAPER_LEVEL);
    for (std::vector<int>& errors : stage->errors) {
        std::fill(errors.begin(), errors.end(), 0);
    }
}

static bool start_dither(pixel_sink* sink, std::uint32_t width, std::uint32_t height,
                         pixel_order order) {
    dither_stage* stage = stage_of(sink);
    if (!start_dot_bands(stage->bands, width, height)) {
        return false;
    }
    // Read back only after start_dot_bands, which caps the width at MAX_WIDTH; everything below is
    // sized by the capped value.
    stage->width = static_cast<std::uint32_t>(stage->bands->width);
    stage->height = height;
    sink->columns = stage->width;
    stage->rolling = order == ROWS_FROM_TOP;
    if (diffuses(*stage)) {
        try {
            const std::size_t rows = stage->rolling ? 1 : height;
            stage->levels.assign(rows * stage->width, PAPER_LEVEL);
            for (std::vector<int>& errors : stage->errors) {
                errors.assign(stage->width, 0);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    reset(stage);
    return true;
}

// Row y of grey levels into the bands by error diffusion, with the errors
// carried to it; the errors it makes go on to the next rows.
static void diffuse_row(dither_stage* stage, std::uint32_t y, const unsigned char* levels) {
    const int width = static_cast<int>(stage->width);
    int* here = stage->errors[0].data();
    int* below = stage->errors[1].data();
    int* twice_below = stage->errors[2].data();
    // Eight rows share each column byte, so a dot is ORed in as this row's bit and leaves the
    // other rows' dots alone.
    unsigned char* columns = column_of(stage->bands, 0, y);
    const unsigned char bit = bit_of(y);
    for (int x = 0; x < width; ++x) {
        const int v = levels[x] + here[x];
        const bool dot = v < stage->threshold;
        // With T = 128, a level of 100 gives a dot and e = 100; a level of 200 gives paper and e =
        // -55.
        const int e = v - (dot ? 0 : 255);
        if (dot) {
            columns[x] = static_cast<unsigned char>(columns[x] | bit);
        }
        if (stage->kind == DITHER_FLOYD_STEINBERG) {
            // For e = 100 the shares are 43, 18 and 31, and the fourth neighbour takes the
            // remaining 8, so truncation loses nothing inside the picture.
            const int right = 7 * e / 16, below_left = 3 * e / 16, straight_below = 5 * e / 16;
            if (x + 1 < width) {
                // Added to the row being walked, so the next turn of the loop already sees it;
                // this is why x must run from left to right.
                here[x + 1] += right;
                below[x + 1] += e - right - below_left - straight_below;
            }
            if (x > 0) {
                below[x - 1] += below_left;
            }
            below[x] += straight_below;
        } else { // Atkinson
            // For e = 100, q is 12 and 72 goes on in all; an error smaller than 8 either way
            // passes nothing on.
            const int q = e / 8;
            if (x + 1 < width) {
                here[x + 1] += q;
                below[x + 1] += q;
            }
            if (x + 2 < width) {
                here[x + 2] += q;
            }
            if (x > 0) {
                below[x - 1] += q;
            }
            below[x] += q;
            twice_below[x] += q;
        }
    }
    // The errors move up a row.
    std::rotate(stage->errors, stage->errors + 1, stage->errors + 3);
    // The rotation brings the row just used round to the last place with its spent errors still in
    // it; uncleared, they would be added again two rows later.
    std::fill(stage->errors[2].begin(), stage->errors[2].end(), 0);
}

// Rolling: diffuses the row gathered and the rows never put up to row y,
// which is gathered next.
static void advance_to(dither_stage* stage, std::int64_t y) {
    // With row 2 gathered and y = 5, this diffuses row 2, then rows 3 and 4 as paper, and stops
    // with row 5 current. Skipped rows are diffused too, so that carried errors pass down through
    // them in turn. When y is already the current row, nothing happens.
    for (; stage->row < y; ++stage->row) {
        if (stage->row >= 0) {
            diffuse_row(stage, static_cast<std::uint32_t>(stage->row), stage->levels.data());
            std::fill(stage->levels.begin(), stage->levels.end(), PAPER_LEVEL);
        }
    }
}

// The grey level of the pixel at (x, y), inside the columns kept and the
// picture, to the dither.
static void take_level(dither_stage* stage, std::uint32_t x, std::uint32_t y, unsigned char level) {
    if (!diffuses(*stage)) {
        // At T = 128 a matrix entry of 0 has the limit 128, so only levels 0 and 1 make a dot
        // there; an entry of 63 has the limit 16193, so levels up to 253 do.
        const bool dot = 64 * level < stage->bayer_limits[y % 8][x % 8];
        set_dot(stage->bands, x, y, dot);
    } else if (!stage->rolling) {
        // Widened before the multiplication, so the index cannot wrap at 32 bits.
        stage->levels[std::size_t{y} * stage->width + x] = level;
    } else if (y >= stage->row) { // a row put again after the next began is too late
        advance_to(stage, y);
        stage->levels[x] = level;
    }
}

// Compared as signed 64-bit values, so a negative coordinate stays negative and is refused; the
// callers narrow to 32 bits only after this test.
static bool inside(const dither_stage& stage, std::int64_t x, std::int64_t y) {
    return x >= 0 && x < stage.width && y >= 0 && y < stage.height;
}

static void put_dither(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                       const unsigned char* rgb, std::uint32_t count) {
    dither_stage* stage = stage_of(sink);
    for (std::uint32_t i = 0; i < count; ++i, x += step_x, y += step_y, rgb += 3) {
        // Tested for each pixel and not once per run, because the steps can carry a run into or
        // out of the kept area.
        if (inside(*stage, x, y)) {
            take_level(stage, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                       grey_level(rgb));
        }
    }
}

static void put_dither_grey(pixel_sink* sink, std::int64_t x, std::int64_t y,
                            const unsigned char* grey, std::uint32_t count) {
    dither_stage* stage = stage_of(sink);
    for (std::uint32_t i = 0; i < count; ++i, ++x) {
        if (inside(*stage, x, y)) {
            take_level(stage, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                       grey[i]);
        }
    }
}

// Wipes the dots and the carried state but keeps the sizes, buffers and row order of the last
// start.
static void restart_dither(pixel_sink* sink) {
    dither_stage* stage = stage_of(sink);
    clear_dot_bands(stage->bands);
    reset(stage);
}

static void finish_dither(pixel_sink* sink) {
    dither_stage* stage = stage_of(sink);
    if (!diffuses(*stage)) {
        return;
    }
    if (stage->rolling) {
        // Passing the height, one past the last row, forces out the gathered row and any rows
        // below it that were never put.
        advance_to(stage, stage->height);
        return;
    }
    for (std::uint32_t y = 0; y < stage->height; ++y) {
        diffuse_row(stage, y, stage->levels.data() + std::size_t{y} * stage->width);
    }
}

void open_dither_stage(dither_stage* stage, dot_bands* bands, dither_kind kind, int threshold) {
    stage->sink = {stage,           start_dither,   put_dither,   0,
                   put_dither_grey, restart_dither, finish_dither};
    stage->bands = bands;
    stage->kind = kind;
    stage->threshold = threshold;
    // With no width or height, inside() refuses every pixel until a start sets them.
    stage->width = stage->height = 0;
    stage->rolling = false;
    stage->row = -1;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The threshold is folded in here once, so the test for each pixel is one
            // multiplication and one comparison.
            stage->bayer_limits[y][x] = 255 * BAYER[y][x] + 128 - 64 * (128 - threshold);
        }
    }
}
