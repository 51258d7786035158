#include "alpha.h"

#include <allegro.h>
#include <cstdint>

int over_paper(int c, int a) {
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
