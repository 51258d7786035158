/*
 * Turns pixels into printer dots by comparing each with one threshold, and sets the dots as bits
 * in column bytes, BAND_ROWS rows to a band. open_threshold_stage wires the callbacks into a sink,
 * and each callback finds its stage again through the sink's context. The start callback must
 * succeed before pixels are put, since the put callbacks clip against the bands' width and write
 * into their columns. Colour and grey pixels take separate paths to the same bits, each with a
 * quicker form for the threshold 128.
 */
#include "threshold.h"

#include <algorithm>
#include <cstring>

static threshold_stage* stage_of(pixel_sink* sink) {
    return static_cast<threshold_stage*>(sink->context);
}

// The order of the pixels is ignored because each is decided without its neighbours.
static bool start_threshold(pixel_sink* sink, std::uint32_t width, std::uint32_t height,
                            pixel_order) {
    dot_bands* bands = stage_of(sink)->bands;
    if (!start_dot_bands(bands, width, height)) {
        return false;
    }
    // Read only after start_dot_bands has succeeded, so that the sink asks for the columns the
    // bands hold.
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

// The largest component is below the threshold exactly when all three are. A threshold of 0 makes
// no dots, and 255 leaves only pixels with a component of 255 as paper.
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
template <int stride, typename Rule>
static void pack_run(dot_bands* bands, std::int64_t x, std::int64_t y, const unsigned char* pixels,
                     std::uint32_t count, Rule dark) {
    const std::int64_t width = bands->width;
    if (y < 0 || y >= std::int64_t{bands->bands} * BAND_ROWS || x >= width) {
        return;
    }
    // Clips the run to the columns held. With x = -3, first is 3 and pixel 3 lands in column 0;
    // with width 255, x = 250 and count 10, end is 5. A run wholly left of the picture has first
    // >= end and puts nothing.
    const std::int64_t first = x < 0 ? -x : 0;
    const std::int64_t end = std::min<std::int64_t>(count, width - x);
    unsigned char* columns =
        bands->columns.data() + static_cast<std::size_t>((y / BAND_ROWS) * width + x);
    const unsigned char bit = bit_of(static_cast<std::uint32_t>(y));
    // Each pixel is put once, onto paper: its bit is only ever set.
    for (std::int64_t i = first; i < end; ++i) {
        const unsigned char* pixel = pixels + stride * i;
        bool is_dot;
        // The argument's type picks the rule's overload: a grey level goes by value, a colour
        // pixel by pointer.
        if constexpr (stride == 1) {
            is_dot = dark(*pixel);
        } else {
            is_dot = dark(pixel);
        }
        columns[i] = static_cast<unsigned char>(columns[i] | (is_dot ? bit : 0));
    }
}

// Only a run going right along one row can share a band and a bit. Other steps, as in turned
// pictures, change row or direction, so every pixel is checked against the bounds by itself.
template <typename Rule>
static void pack_pixels(dot_bands* bands, std::int64_t x, std::int64_t y, int step_x, int step_y,
                        const unsigned char* rgb, std::uint32_t count, Rule dark) {
    if (step_x == 1 && step_y == 0) {
        pack_run<3>(bands, x, y, rgb, count, dark);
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

// count grey levels into one bit of as many column bytes, eight at a time:
// a level below 128 is one whose top bit is clear, and sets the bit.
static void pack_grey_below_128(unsigned char* columns, const unsigned char* grey,
                                std::int64_t count, unsigned char bit) {
    constexpr std::uint64_t TOP_BITS = 0x8080808080808080u;
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t levels, bytes;
        // memcpy lets both runs start at any address, aligned or not.
        std::memcpy(&levels, grey + i, 8);
        std::memcpy(&bytes, columns + i, 8);
        // A level of 0x7F inverts to 0x80, shifts down to 1 and is multiplied into bit; 0x80 gives
        // 0. Levels and columns are loaded alike, so byte order doesn't matter.
        bytes |= ((~levels & TOP_BITS) >> 7) * bit; // each byte 0 or bit: no carry
        std::memcpy(columns + i, &bytes, 8);
    }
    // The last count mod 8 levels: of 255, 31 words take 248 and 7 are left.
    for (; i < count; ++i) {
        columns[i] = static_cast<unsigned char>(columns[i] | ((grey[i] & 0x80) == 0 ? bit : 0));
    }
}

static void put_threshold_grey(pixel_sink* sink, std::int64_t x, std::int64_t y,
                               const unsigned char* grey, std::uint32_t count) {
    const threshold_stage* stage = stage_of(sink);
    dot_bands* bands = stage->bands;
    if (stage->threshold == 128) {
        const std::int64_t first = x < 0 ? -x : 0;
        const std::int64_t end = std::min<std::int64_t>(count, bands->width - x);
        // Tested before the casts below, so that neither a negative row nor an empty run reaches
        // column_of.
        if (y < 0 || y >= std::int64_t{bands->bands} * BAND_ROWS || first >= end) {
            return;
        }
        pack_grey_below_128(
            column_of(bands, static_cast<std::uint32_t>(x + first), static_cast<std::uint32_t>(y)),
            grey + first, end - first, bit_of(static_cast<std::uint32_t>(y)));
    } else {
        pack_run<1>(stage->bands, x, y, grey, count, below_threshold{stage->threshold});
    }
}

// Runs only ever add bits, so dots from an earlier attempt would stay in the picture unless wiped
// here.
static void restart_threshold(pixel_sink* sink) {
    clear_dot_bands(stage_of(sink)->bands);
}

void open_threshold_stage(threshold_stage* stage, dot_bands* bands, int threshold) {
    // The context is the stage's own address, so the stage must stay where it is while the sink is
    // in use.
    stage->sink = {stage,  start_threshold, put_threshold, 0, put_threshold_grey, restart_threshold,
                   nullptr};
    stage->bands = bands;
    // The cast keeps the low eight bits, so the caller must pass 0 to 255: 256 would become 0.
    stage->threshold = static_cast<unsigned char>(threshold);
}
