#include "alpha.h"

#include <allegro.h>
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

static std::int64_t row_y(const zero_alpha_rows& rows, uint32_t k) {
    return rows.bottom_up ? std::int64_t{rows.height} - 1 - k : std::int64_t{k};
}

void put_zero_alpha_row(zero_alpha_rows* rows, pixel_sink* sink, const unsigned char* rgba,
                        uint32_t count, bool any_alpha, unsigned char* rgb) {
    if (any_alpha && !rows->alpha_seen) {
        rows->alpha_seen = true;
        const std::vector<unsigned char> paper(3 * std::size_t{sink->columns}, 255);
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

// Until every format has a decoder of its own.
static int over_paper(int c, int a) {
    return (c * a + 255 * (255 - a)) / 255;
}

static bool alpha_all_zero(BITMAP* rgba) {
    for (int y = 0; y < rgba->h; ++y) {
        const std::uint32_t* pixels = reinterpret_cast<const std::uint32_t*>(rgba->line[y]);
        for (int x = 0; x < rgba->w; ++x) {
            if (geta32(static_cast<int>(pixels[x])) != 0) {
                return false;
            }
        }
    }
    return true;
}

BITMAP* lay_over_paper(BITMAP* rgba, bool all_zero_is_opaque) {
    BITMAP* image = create_bitmap_ex(24, rgba->w, rgba->h);
    if (image == nullptr) {
        return nullptr;
    }
    const bool opaque = all_zero_is_opaque && alpha_all_zero(rgba);
    for (int y = 0; y < rgba->h; ++y) {
        const std::uint32_t* from = reinterpret_cast<const std::uint32_t*>(rgba->line[y]);
        const uintptr_t row = reinterpret_cast<uintptr_t>(image->line[y]);
        for (int x = 0; x < rgba->w; ++x) {
            const int c = static_cast<int>(from[x]);
            const int a = opaque ? 255 : geta32(c);
            bmp_write24(row + 3 * static_cast<uintptr_t>(x),
                        makecol24(over_paper(getr32(c), a), over_paper(getg32(c), a),
                                  over_paper(getb32(c), a)));
        }
    }
    return image;
}
