// A frame smaller than its picture: GIF images and WebP animation frames lie
// at an offset on a picture (the logical screen, the canvas) that is paper
// wherever no frame lies. A decoder puts the paper rows above the frame, then
// each row of the frame with the paper beside it, then the paper rows below:
// every pixel once, and from the top when the frame's rows come so.
#pragma once

#include "pixels.h"

#include <cstdint>
#include <vector>

// Where a frame lies on its picture, in pixels.
struct frame_place {
    std::uint32_t left, top, width, height;
};

// The pixels a decoder puts a frame with, for keep columns kept of the
// picture: a row of paper, and the kept pixels of a frame row. Throws
// std::bad_alloc without the memory.
struct frame_rows {
    frame_place place;
    std::uint32_t keep;               // columns kept of the picture, from its left
    std::uint32_t kept;               // of the frame's columns, from its left
    std::vector<unsigned char> paper; // keep white pixels
    std::vector<unsigned char> rgb;   // room for kept pixels of the frame
};

// Ready to put frame on a picture whose kept columns are keep.
void open_frame_rows(frame_rows* rows, const frame_place& frame, std::uint32_t keep);

// Paper in rows [first, end) of the picture, every kept column.
void put_paper_rows(pixel_sink* sink, const frame_rows& rows, std::uint32_t first,
                    std::uint32_t end);

// Row row of the frame, its kept pixels in rows.rgb, at its place, with the
// paper left and right of it.
void put_frame_row(pixel_sink* sink, const frame_rows& rows, std::uint32_t row);
