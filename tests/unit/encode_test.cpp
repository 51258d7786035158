/*
 * Checks the way from pixels to printer bytes: the dark rule, the packing of dots into bands and
 * the stream written from them. A band is eight rows high and holds one byte for each column, with
 * the top row in bit 7. Most tests draw a picture from text rows through an encode_chain, which is
 * declared first and outlives the bands used from it, then compare band bytes or the whole stream.
 * One test drives the threshold stage's sink directly, to choose the order of the pixels itself.
 */
#include "picture.h"
#include "prn.h"
#include "threshold.h"

#include <gtest/gtest.h>

struct dark_case {
    unsigned char rgb[3];
    bool dark;
};

// The boundary sits between 127 and 128 in each component separately.
TEST(IsDark, EveryComponentMustBeBelow128) {
    // {128, 0, 0} is dark by average but must count as paper: one component at 128 is enough.
    const dark_case cases[] = {
        {{0, 0, 0}, true},        {{127, 127, 127}, true},  {{127, 0, 127}, true},
        {{128, 0, 0}, false},     {{0, 128, 0}, false},     {{0, 0, 128}, false},
        {{128, 128, 128}, false}, {{255, 255, 255}, false}, {{127, 127, 128}, false},
    };
    for (const dark_case& c : cases) {
        EXPECT_EQ(is_dark(c.rgb), c.dark)
            << int{c.rgb[0]} << "," << int{c.rgb[1]} << "," << int{c.rgb[2]};
    }
}

using column_bytes = std::vector<unsigned char>;

// The column bytes of one band.
static column_bytes band_of(const dot_bands& bands, int band) {
    // Bands lie one after the other, each width bytes long, so in a picture 4 wide band 1 starts
    // at byte 4.
    const auto* first = bands.columns.data() + static_cast<std::size_t>(band * bands.width);
    return column_bytes(first, first + bands.width);
}

TEST(PackBands, Bit7IsTheTopRowOfTheBand) {
    encode_chain chain;
    const dot_bands& bands = draw_picture(&chain, {
                                                      "#.......",
                                                      "........",
                                                      "........",
                                                      "........",
                                                      "........",
                                                      "........",
                                                      "........",
                                                      "........",
                                                  });
    EXPECT_EQ(band_of(bands, 0), (column_bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// Ten rows: the second band holds rows 8 and 9, and rows 10-15 below the
// picture are paper.
TEST(PackBands, RowsBelowThePictureArePaper) {
    encode_chain chain;
    const dot_bands& bands = draw_picture(&chain, {
                                                      "#..#",
                                                      ".#.#",
                                                      "..##",
                                                      "...#",
                                                      "...#",
                                                      "...#",
                                                      "...#",
                                                      "..##",
                                                      "#..#",
                                                      ".#.#",
                                                  });
    ASSERT_EQ(bands.bands, 2);
    // Column 2 is dark in rows 2 and 7, giving 0x20 + 0x01 = 0x21. Column 3 is dark in all eight
    // rows, giving 0xFF.
    EXPECT_EQ(band_of(bands, 0), (column_bytes{0x80, 0x40, 0x21, 0xFF}));
    EXPECT_EQ(band_of(bands, 1), (column_bytes{0x80, 0x40, 0x00, 0xC0}));
}

// The dark rule decides each pixel alone: pixels in any order and
// direction; what lies outside the columns kept is dropped.
TEST(PackBands, PixelsInAnyOrderAndDirection) {
    dot_bands bands = {};
    threshold_stage stage;
    open_threshold_stage(&stage, &bands, 128);
    pixel_sink* sink = &stage.sink;
    // The sink must be started before any put. Of the 300 columns it keeps 255, and 9 rows need a
    // second band.
    ASSERT_TRUE(sink->start(sink, 300, 9, ANY_ORDER));
    EXPECT_EQ(sink->columns, 255u);
    const unsigned char black[9] = {}, white[3] = {255, 255, 255};
    // The arguments are the first pixel's column and row, the step to the next pixel, the colours
    // and the count. Row 8 is the top of band 1 (0x80) and row 7 the bottom of band 0 (0x01), so
    // this run crosses a band edge.
    sink->put(sink, 2, 8, 0, -1, black, 2);   // column 2, rows 8 and 7 upwards
    sink->put(sink, 2, 6, 1, 0, white, 1);    // and row 6 of it paper
    sink->put(sink, 256, 0, -1, 0, black, 3); // columns 256 and 255 are dropped, 254 kept
    // Exactly 0x01: had the white pixel in row 6 been taken as dark, this would be 0x03.
    EXPECT_EQ(band_of(bands, 0)[2], 0x01);
    EXPECT_EQ(band_of(bands, 1)[2], 0x80);
    EXPECT_EQ(band_of(bands, 0)[254], 0x80);
}

TEST(WriteStream, SixteenByTenIsTwoBandsIn49Bytes) {
    encode_chain chain;
    const dot_bands& bands = draw_picture(&chain, {
                                                      "######.........#",
                                                      "#.............#.",
                                                      "#............#..",
                                                      "####........#...",
                                                      "#..........#....",
                                                      "#.........#.....",
                                                      "#........#......",
                                                      "#.......#.......",
                                                      "#......#.......#",
                                                      "#######........#",
                                                  });
    // 3 bytes open the stream, each band takes 5 + 16 + 1 = 22 and 2 close it: 3 + 44 + 2 = 49.
    // The column count is stored low byte first. In band 0, column 1 is dark in rows 0 and 3, so
    // 0x80 + 0x10 = 0x90.
    const std::vector<unsigned char> expected = {
        0x1B, 0x33, 0x10,                                     // ESC "3" 16
        0x1B, 0x2A, 0x00, 0x10, 0x00,                         // band 0: 16 columns
        0xFF, 0x90, 0x90, 0x90, 0x80, 0x80, 0x00, 0x00,       //
        0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x0A, // LF
        0x1B, 0x2A, 0x00, 0x10, 0x00,                         // band 1
        0xC0, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x80,       //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x0A, // LF
        0x1B, 0x32,                                           // ESC "2"
    };
    bool written = false;
    const auto bytes = bytes_written([&](FILE* out) { written = write_prn_stream(out, bands); });
    EXPECT_TRUE(written);
    EXPECT_EQ(bytes, expected);
}

TEST(WriteStream, NoRowsIsFiveBytes) {
    encode_chain chain;
    const dot_bands& bands = draw_picture(&chain, {});
    const auto bytes = bytes_written([&](FILE* out) { write_prn_stream(out, bands); });
    // Without bands only the opening ESC "3" 16 and the closing ESC "2" remain.
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x1B, 0x33, 0x10, 0x1B, 0x32}));
}

// Columns from 255 on are not written; every band says 255.
TEST(WriteStream, WidePictureIsCutAt255Columns) {
    encode_chain chain;
    const dot_bands& bands = draw_picture(&chain, {std::string(300, '#')});
    const auto bytes = bytes_written([&](FILE* out) { write_prn_stream(out, bands); });
    // The opening, 255 columns, the band's 5-byte prefix with its LF, and the closing: 266 bytes
    // for the one band a single row needs.
    ASSERT_EQ(bytes.size(), 3u + 255u + 6u + 2u);
    // Bytes 3 to 5 are ESC, "*" and 0, so the column count is in bytes 6 and 7 and the first
    // column in byte 8. The last column, 254, is byte 262, and the LF follows at once.
    EXPECT_EQ(bytes[6], 255);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 0x80);
    EXPECT_EQ(bytes[8 + 254], 0x80);
    EXPECT_EQ(bytes[8 + 255], 0x0A);
}

TEST(WriteStream, AFullDeviceIsReported) {
    FILE* out = std::fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    // /dev/full refuses every write for lack of space. A stream this short would fit in stdio's
    // buffer, so without buffering the error shows up at the write itself instead of waiting for a
    // flush.
    std::setvbuf(out, nullptr, _IONBF, 0);
    encode_chain chain;
    const dot_bands& bands = draw_picture(&chain, std::vector<std::string>(8, "...."));
    EXPECT_FALSE(write_prn_stream(out, bands));
    std::fclose(out);
}
