// The stages between a decoder and the bands give the same dots however the
// decoder puts the picture: rows from the top, from the bottom, pixels in
// any order, grey rows or colour, and after a restart. The streams' values
// themselves are checked against an independent reference end to end
// (tests/e2e/test_options.py); here the orders are held to each other.
#include "chain.h"
#include "scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using std::uint32_t;

struct test_picture {
    uint32_t width, height;
    std::vector<unsigned char> rgb;
    const unsigned char* at(uint32_t x, uint32_t y) const {
        return &rgb[3 * (std::size_t{y} * width + x)];
    }
};

// A picture of noise and smooth ramps, the same every run.
test_picture make_picture(uint32_t width, uint32_t height, bool grey) {
    test_picture p = {width, height, std::vector<unsigned char>(3 * std::size_t{width} * height)};
    std::mt19937 random(width * 1000 + height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            unsigned char* px = &p.rgb[3 * (std::size_t{y} * width + x)];
            const unsigned ramp = (x * 255 / std::max(1u, width - 1) + y * 7) % 256;
            px[0] = static_cast<unsigned char>((ramp + random() % 40) % 256);
            px[1] = grey ? px[0] : static_cast<unsigned char>(random() % 256);
            px[2] = grey ? px[0] : static_cast<unsigned char>(255 - ramp);
        }
    }
    return p;
}

enum put_way { TOP_DOWN, BOTTOM_UP, SCATTERED, GREY_ROWS, RESTARTED };

// The bands the options make of the picture, put the way named.
std::vector<unsigned char> bands_of(const test_picture& p, const encode_options& options,
                                    put_way way) {
    encode_chain chain;
    open_encode_chain(&chain, options);
    pixel_sink* sink = chain.head;
    const pixel_order order = way == BOTTOM_UP   ? ROWS_FROM_BOTTOM
                              : way == SCATTERED ? ANY_ORDER
                                                 : ROWS_FROM_TOP;
    EXPECT_TRUE(sink->start(sink, p.width, p.height, order));
    if (way == RESTARTED) {
        // Rows of something else first, then all again.
        const std::vector<unsigned char> black(3 * std::size_t{p.width}, 0);
        for (uint32_t y = 0; y < p.height / 2; ++y) {
            put_row(sink, y, black.data(), p.width);
        }
        sink->restart(sink);
    }
    if (way == SCATTERED) {
        std::vector<uint32_t> order_of(std::size_t{p.width} * p.height);
        for (uint32_t i = 0; i < order_of.size(); ++i) {
            order_of[i] = i;
        }
        std::shuffle(order_of.begin(), order_of.end(), std::mt19937(5));
        for (const uint32_t i : order_of) {
            const uint32_t x = i % p.width, y = i / p.width;
            sink->put(sink, x, y, 1, 0, p.at(x, y), 1);
        }
    } else {
        for (uint32_t k = 0; k < p.height; ++k) {
            const uint32_t y = way == BOTTOM_UP ? p.height - 1 - k : k;
            if (way == GREY_ROWS) {
                std::vector<unsigned char> grey(p.width);
                for (uint32_t x = 0; x < p.width; ++x) {
                    grey[x] = p.at(x, y)[0];
                }
                // In two pieces, as a frame and the paper beside it come.
                const uint32_t half = p.width / 2;
                put_grey_row(sink, 0, y, grey.data(), half);
                put_grey_row(sink, half, y, grey.data() + half, p.width - half);
            } else {
                put_row(sink, y, p.at(0, y), p.width);
            }
        }
    }
    finish_encode_chain(&chain);
    return chain.bands.columns;
}

struct chain_case {
    const char* words;
    encode_options options;
};

const chain_case CASES[] = {
    {"threshold=100", {100, DITHER_NONE, 0, 0}},
    {"dither=fs", {128, DITHER_FLOYD_STEINBERG, 0, 0}},
    {"dither=atkinson", {128, DITHER_ATKINSON, 0, 0}},
    {"dither=bayer threshold=90", {90, DITHER_BAYER, 0, 0}},
    {"width=23 dither=fs", {128, DITHER_FLOYD_STEINBERG, 23, 0}},
    {"width=200 dither=atkinson", {128, DITHER_ATKINSON, 200, 0}},
    {"pins=9", {128, DITHER_NONE, 0, 9}},
    {"pins=9 width=255 dither=fs", {128, DITHER_FLOYD_STEINBERG, 255, 9}},
    {"width=1", {128, DITHER_NONE, 1, 0}},
};

TEST(Stages, EveryOrderOfPuttingGivesTheSameDots) {
    for (const bool grey : {false, true}) {
        for (const auto& size : {std::pair<uint32_t, uint32_t>{57, 41}, {300, 9}, {3, 50}}) {
            const test_picture p = make_picture(size.first, size.second, grey);
            for (const chain_case& c : CASES) {
                SCOPED_TRACE(std::string(c.words) + (grey ? " grey " : " colour ") +
                             std::to_string(p.width) + "x" + std::to_string(p.height));
                const auto expected = bands_of(p, c.options, TOP_DOWN);
                EXPECT_EQ(bands_of(p, c.options, BOTTOM_UP), expected);
                EXPECT_EQ(bands_of(p, c.options, SCATTERED), expected);
                EXPECT_EQ(bands_of(p, c.options, RESTARTED), expected);
                if (grey) {
                    EXPECT_EQ(bands_of(p, c.options, GREY_ROWS), expected);
                }
            }
        }
    }
}

// Rows never put are paper, in every order: a dither still carries error
// into them.
TEST(Stages, RowsNeverPutArePaper) {
    const test_picture p = make_picture(30, 20, false);
    for (const chain_case& c : CASES) {
        SCOPED_TRACE(c.words);
        test_picture with_paper = p;
        for (uint32_t y = 5; y < 12; ++y) {
            std::fill_n(&with_paper.rgb[3 * std::size_t{y} * p.width], 3 * p.width, 255);
        }
        const auto expected = bands_of(with_paper, c.options, TOP_DOWN);
        for (const pixel_order order : {ROWS_FROM_TOP, ROWS_FROM_BOTTOM, ANY_ORDER}) {
            encode_chain chain;
            open_encode_chain(&chain, c.options);
            pixel_sink* sink = chain.head;
            ASSERT_TRUE(sink->start(sink, p.width, p.height, order));
            for (uint32_t k = 0; k < p.height; ++k) {
                const uint32_t y = order == ROWS_FROM_BOTTOM ? p.height - 1 - k : k;
                if (y < 5 || y >= 12) {
                    put_row(sink, y, p.at(0, y), p.width);
                }
            }
            finish_encode_chain(&chain);
            EXPECT_EQ(chain.bands.columns, expected) << order;
        }
    }
}

TEST(Stages, ScalingPastTheLimitsIsRefusedAtTheStart) {
    struct limit_case {
        const char* name;
        encode_options options;
        uint32_t width, height;
        pixel_order order;
        bool taken;
    };
    const limit_case cases[] = {
        // 131072 rows, 6/5 of them more: past the rows a picture may have.
        {"banner at pins=9", {128, DITHER_NONE, 0, 9}, 255, 131072, ROWS_FROM_TOP, false},
        {"banner as it is", {128, DITHER_NONE, 255, 0}, 255, 131072, ROWS_FROM_TOP, true},
        {"one pixel to 255 x 255", {128, DITHER_NONE, 255, 0}, 1, 1, ANY_ORDER, true},
        // Rows in no order hold every dot's sums: 255 x 5482 dots fit, one
        // more row of them does not; rows in turn hold two rows.
        {"held sums at the limit", {128, DITHER_NONE, 255, 0}, 256, 5503, ANY_ORDER, true},
        {"held sums just past", {128, DITHER_NONE, 255, 0}, 256, 5504, ANY_ORDER, false},
        {"rows in turn", {128, DITHER_NONE, 255, 0}, 256, 5504, ROWS_FROM_BOTTOM, true},
        // Whole rows are summed: 2^20 pixels at most.
        {"widest scaled", {128, DITHER_NONE, 255, 0}, 1u << 20, 1, ROWS_FROM_TOP, true},
        {"wider", {128, DITHER_NONE, 255, 0}, (1u << 20) + 1, 1, ROWS_FROM_TOP, false},
        {"wider, not scaled", {128, DITHER_NONE, 0, 24}, 1u << 25, 1, ROWS_FROM_TOP, true},
    };
    EXPECT_EQ(scaled_rows(256, 5503, 255, 1, 1), 5482u);
    EXPECT_EQ(scaled_rows(256, 5504, 255, 1, 1), 5483u);
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        encode_chain chain;
        open_encode_chain(&chain, c.options);
        EXPECT_EQ(chain.head->start(chain.head, c.width, c.height, c.order), c.taken);
    }
}

} // namespace
