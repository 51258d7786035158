#include "threshold.h"

#include <algorithm>

static threshold_stage* stage_of(pixel_sink* sink) {
    return static_cast<threshold_stage*>(sink->context);
}

static bool start_threshold(pixel_sink* sink, std::uint32_t width, std::uint32_t height,
                            pixel_order) {
    dot_bands* bands = stage_of(sink)->bands;
    if (!start_dot_bands(bands, width, height)) {
        return false;
    }
    sink->columns = static_cast<std::uint32_t>(bands->width);
    return true;
}

// The rule at 128, the default, is a test of the top bits.
struct below_128 {
    bool operator()(const unsigned char* rgb) const {
        return is_dark(rgb);
    }
    bool operator()(unsigned char grey) const {
        return (grey & 0x80) == 0;
    }
};

struct below_threshold {
    unsigned char threshold;
    bool operator()(const unsigned char* rgb) const {
        return std::max({rgb[0], rgb[1], rgb[2]}) < threshold;
    }
    bool operator()(unsigned char grey) const {
        return grey < threshold;
    }
};

// count pixels of row y from x on, stride bytes apart (3 for red, green and
// blue, 1 for grey levels), into one bit of consecutive column bytes: the way
// most decoders put pixels.
template <typename Rule>
static void pack_run(dot_bands* bands, std::int64_t x, std::int64_t y, const unsigned char* pixels,
                     std::uint32_t count, int stride, Rule dark) {
    const std::int64_t width = bands->width;
    if (y < 0 || y >= std::int64_t{bands->bands} * BAND_ROWS || x >= width) {
        return;
    }
    const std::int64_t first = x < 0 ? -x : 0;
    const std::int64_t end = std::min<std::int64_t>(count, width - x);
    unsigned char* columns =
        bands->columns.data() + static_cast<std::size_t>((y / BAND_ROWS) * width + x);
    const unsigned char bit = bit_of(static_cast<std::uint32_t>(y));
    for (std::int64_t i = first; i < end; ++i) {
        const unsigned char* pixel = pixels + stride * i;
        bool is_dot;
        if (stride == 1) {
            is_dot = dark(*pixel);
        } else {
            is_dot = dark(pixel);
        }
        columns[i] = static_cast<unsigned char>((columns[i] & ~bit) | (is_dot ? bit : 0));
    }
}

template <typename Rule>
static void pack_pixels(dot_bands* bands, std::int64_t x, std::int64_t y, int step_x, int step_y,
                        const unsigned char* rgb, std::uint32_t count, Rule dark) {
    if (step_x == 1 && step_y == 0) {
        pack_run(bands, x, y, rgb, count, 3, dark);
        return;
    }
    const std::int64_t width = bands->width;
    const std::int64_t rows = std::int64_t{bands->bands} * BAND_ROWS;
    for (std::uint32_t i = 0; i < count; ++i, x += step_x, y += step_y, rgb += 3) {
        if (x >= 0 && x < width && y >= 0 && y < rows) {
            set_dot(bands, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), dark(rgb));
        }
    }
}

static void put_threshold(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                          const unsigned char* rgb, std::uint32_t count) {
    const threshold_stage* stage = stage_of(sink);
    if (stage->threshold == 128) {
        pack_pixels(stage->bands, x, y, step_x, step_y, rgb, count, below_128{});
    } else {
        pack_pixels(stage->bands, x, y, step_x, step_y, rgb, count,
                    below_threshold{stage->threshold});
    }
}

static void put_threshold_grey(pixel_sink* sink, std::int64_t x, std::int64_t y,
                               const unsigned char* grey, std::uint32_t count) {
    const threshold_stage* stage = stage_of(sink);
    if (stage->threshold == 128) {
        pack_run(stage->bands, x, y, grey, count, 1, below_128{});
    } else {
        pack_run(stage->bands, x, y, grey, count, 1, below_threshold{stage->threshold});
    }
}

static void restart_threshold(pixel_sink* sink) {
    clear_dot_bands(stage_of(sink)->bands);
}

void open_threshold_stage(threshold_stage* stage, dot_bands* bands, int threshold) {
    stage->sink = {stage,  start_threshold, put_threshold, 0, put_threshold_grey, restart_threshold,
                   nullptr};
    stage->bands = bands;
    stage->threshold = static_cast<unsigned char>(threshold);
}
