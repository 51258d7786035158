#include "frame.h"

#include <algorithm>
#include <vector>

using std::uint32_t;
using std::uint64_t;

void put_paper_around(pixel_sink* sink, uint32_t picture_height, const frame_place& frame,
                      uint32_t keep) {
    const std::vector<unsigned char> paper_row(3 * std::size_t{keep}, 255);
    const unsigned char* paper = paper_row.data();
    const uint64_t right = uint64_t{frame.left} + frame.width;
    for (uint32_t y = 0; y < picture_height; ++y) {
        if (y < frame.top || y - frame.top >= frame.height) {
            put_row(sink, y, paper, keep);
            continue;
        }
        sink->put(sink, 0, y, 1, 0, paper, std::min(frame.left, keep));
        if (right < keep) {
            sink->put(sink, static_cast<std::int64_t>(right), y, 1, 0, paper,
                      keep - static_cast<uint32_t>(right));
        }
    }
}

uint32_t frame_columns_kept(const frame_place& frame, uint32_t keep) {
    return frame.left < keep ? std::min(frame.width, keep - frame.left) : 0;
}
