/*
 * Puts a frame's rows into a sink with white wherever the frame does not reach. open_frame_rows
 * must come first, as it sizes both buffers; put_frame_row then sends whatever rgb holds at that
 * moment.
 */
#include "frame.h"

#include <algorithm>

using std::uint32_t;
using std::uint64_t;

void open_frame_rows(frame_rows* rows, const frame_place& frame, uint32_t keep) {
    rows->place = frame;
    rows->keep = keep;
    // With keep 100, a frame at left 90 and 30 wide keeps 10 pixels; from left 100 on it keeps
    // none, and keep - left cannot wrap.
    rows->kept = frame.left < keep ? std::min(frame.width, keep - frame.left) : 0;
    rows->paper.assign(3 * std::size_t{keep}, 255);
    rows->rgb.assign(3 * std::size_t{rows->kept}, 255);
}

void put_paper_rows(pixel_sink* sink, const frame_rows& rows, uint32_t first, uint32_t end) {
    for (uint32_t y = first; y < end; ++y) {
        put_row(sink, y, rows.paper.data(), rows.keep);
    }
}

void put_frame_row(pixel_sink* sink, const frame_rows& rows, uint32_t row) {
    const frame_place& at = rows.place;
    const std::int64_t y = std::int64_t{at.top} + row;
    const uint64_t right = uint64_t{at.left} + at.width;
    sink->put(sink, 0, y, 1, 0, rows.paper.data(), std::min(at.left, rows.keep));
    sink->put(sink, at.left, y, 1, 0, rows.rgb.data(), rows.kept);
    if (right < rows.keep) {
        sink->put(sink, static_cast<std::int64_t>(right), y, 1, 0, rows.paper.data(),
                  rows.keep - static_cast<uint32_t>(right));
    }
}
