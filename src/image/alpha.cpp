/*
 * Turns four-byte pixels into three-byte rows, either blended over white or with alpha dropped.
 * put_zero_alpha_row picks between the two and keeps its state in zero_alpha_rows, so it must be
 * called once per row, in file order.
 */
#include "alpha.h"

#include <cstring>
#include <vector>

using std::uint32_t;

void lay_over_paper(const unsigned char* rgba, unsigned char* rgb, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, rgba += 4, rgb += 3) {
        rgb[0] = over_paper(rgba[0], rgba[3]);
        rgb[1] = over_paper(rgba[1], rgba[3]);
        rgb[2] = over_paper(rgba[2], rgba[3]);
    }
}

void drop_alpha(const unsigned char* rgba, unsigned char* rgb, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, rgba += 4, rgb += 3) {
        std::memcpy(rgb, rgba, 3);
    }
}

// Bottom up with height 10, row 0 of the file lands at y 9 and row 9 at y 0.
static std::int64_t row_y(const zero_alpha_rows& rows, uint32_t k) {
    return rows.bottom_up ? std::int64_t{rows.height} - 1 - k : std::int64_t{k};
}

void put_zero_alpha_row(zero_alpha_rows* rows, pixel_sink* sink, const unsigned char* rgba,
                        uint32_t count, bool any_alpha, unsigned char* rgb) {
    if (any_alpha && !rows->alpha_seen) {
        // The rows put so far, all of alpha 0, turn out to be paper: the
        // picture starts again with them.
        rows->alpha_seen = true;
        if (sink->restart != nullptr) {
            sink->restart(sink);
        }
        const std::vector<unsigned char> paper(3 * std::size_t{sink->columns}, 255);
        // rows_put does not count the current row yet, so when the first row already has alpha
        // nothing is put again.
        for (uint32_t k = 0; k < rows->rows_put; ++k) {
            put_row(sink, row_y(*rows, k), paper.data(), sink->columns);
        }
    }
    if (rows->alpha_seen) {
        lay_over_paper(rgba, rgb, count);
    } else {
        drop_alpha(rgba, rgb, count);
    }
    put_row(sink, row_y(*rows, rows->rows_put), rgb, count);
    ++rows->rows_put;
}
