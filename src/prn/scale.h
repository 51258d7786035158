// Scaling, the stage before the dots when width= or pins=9 asks for it: the
// picture of W x H pixels becomes N x R dots, N = width= (W without it) and
//
//   R = round-half-up(H x N / W x k), at least 1,   k = 6/5 for pins=9, else 1
//
// Dot (i, j) covers the area [iW/N, (i+1)W/N) x [jH/R, (j+1)H/R) of the
// picture; each of its red, green and blue is the area-weighted mean of the
// pixels under it, rounded half up. In whole numbers, with overlaps counted
// in 1/N pixel across and 1/R pixel down, so that a dot's overlaps add up to
// W x H:
//
//   value = (2 S + W H) div (2 W H),   S = sum of overlap_x overlap_y value
//
// What is summed is each pixel's darkness, 255 - value, so that a pixel never
// put counts as paper. Only the dots of the columns kept (the first 255) are
// made, from the pixels under them.
//
// Rows that come from the top (or from the bottom) are summed one row at a
// time, and each dot row goes on to the next stage as soon as the pixel
// rows under it are in: the stage holds two rows of sums. Rows that come in
// any other order (interlaced, turned) are summed into every dot's sums, held
// whole (SCALE_MAX_HELD_BYTES), and go on at the end, from the top.
#pragma once

#include "prn.h"

#include <cstdint>
#include <vector>

// The most the sums of a picture's dots may take when its rows come in no
// order: 32 MiB, 1398101 dots (255 x 5482).
constexpr std::uint64_t SCALE_MAX_HELD_BYTES = std::uint64_t{32} << 20;

// The widest picture scaled: its whole rows are summed, and a decoder holds a
// row of them (a few bytes a pixel) where it would hold only the 255 columns
// kept of a picture printed as it is.
constexpr std::uint64_t SCALE_MAX_WIDTH = std::uint64_t{1} << 20;

struct scale_stage {
    pixel_sink sink;                        // takes a decoder's pixels
    pixel_sink* next;                       // takes the dots' colours, a row at a time
    std::uint32_t dots_across_asked;        // N; 0: as many as the picture has pixels
    std::uint32_t stretch_num, stretch_den; // k
    // The picture and its dots.
    std::uint64_t width, height;         // W, H
    std::uint64_t dots_across, dot_rows; // N, R
    std::uint32_t kept;                  // dots across made: at most MAX_WIDTH
    bool passing;                        // N = W and R = H: pixels go straight on
    bool reversed;                       // rows come from the bottom
    bool holding;                        // rows come in no order: all sums held
    // Rows in turn, counted in the order they come.
    std::int64_t row;                    // the pixel row being summed; -1 before the first
    bool row_touched;                    // some pixel of it has been put
    std::uint64_t next_dot_row;          // the first not yet handed on
    std::vector<std::uint64_t> row_sums; // kept x 3: overlap_x darkness of the row
    std::vector<std::uint64_t> carry;    // kept x 3: of the dot row under way
    std::vector<std::uint64_t> held;     // dot_rows x kept x 3, when holding
    std::vector<unsigned char> out;      // kept x 3: a dot row handed on
};

// Ready to scale a picture to dots_across (0: its own width), its rows
// stretched by stretch_num / stretch_den, into next.
void open_scale_stage(scale_stage* stage, pixel_sink* next, std::uint32_t dots_across,
                      std::uint32_t stretch_num, std::uint32_t stretch_den);

// The rows of the picture of dots, as the rule above gives them: at least 1.
std::uint64_t scaled_rows(std::uint64_t width, std::uint64_t height, std::uint64_t dots_across,
                          std::uint32_t stretch_num, std::uint32_t stretch_den);
