// A frame smaller than its picture: GIF images and WebP animation frames lie
// at an offset on a picture (the logical screen, the canvas) that is paper
// wherever no frame lies.
#pragma once

#include "pixels.h"

#include <cstdint>

// Where a frame lies on its picture, in pixels.
struct frame_place {
    std::uint32_t left, top, width, height;
};

// White in every column kept of the picture's rows, except where the frame
// lies: whole rows above and below it, and beside it within its rows. keep is
// the columns kept from the left. Throws std::bad_alloc without the memory
// for a row of paper.
void put_paper_around(pixel_sink* sink, std::uint32_t picture_height, const frame_place& frame,
                      std::uint32_t keep);

// How many of the frame's columns, from its left edge, lie within the keep
// columns kept from the picture's left.
std::uint32_t frame_columns_kept(const frame_place& frame, std::uint32_t keep);
