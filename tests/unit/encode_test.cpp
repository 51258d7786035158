#include "picture.h"
#include "prn.h"

#include <gtest/gtest.h>

struct dark_case {
    int r, g, b;
    bool dark;
};

// The boundary sits between 127 and 128 in each component separately.
TEST(IsDark, EveryComponentMustBeBelow128) {
    const dark_case cases[] = {
        {0, 0, 0, true},        {127, 127, 127, true},  {127, 0, 127, true},
        {128, 0, 0, false},     {0, 128, 0, false},     {0, 0, 128, false},
        {128, 128, 128, false}, {255, 255, 255, false}, {127, 127, 128, false},
    };
    for (const dark_case& c : cases) {
        EXPECT_EQ(is_dark(makecol24(c.r, c.g, c.b)), c.dark) << c.r << "," << c.g << "," << c.b;
    }
}

// The column bytes of one band, as a vector.
static std::vector<unsigned char> band_of(BITMAP* image, int band, int width) {
    std::vector<unsigned char> columns(static_cast<size_t>(width), 0xAA);
    pack_band(image, band, width, columns.data());
    return columns;
}

using column_bytes = std::vector<unsigned char>;

TEST(PackBand, Bit7IsTheTopRowOfTheBand) {
    BITMAP* image = draw_picture({
        "#.......",
        "........",
        "........",
        "........",
        "........",
        "........",
        "........",
        "........",
    });
    EXPECT_EQ(band_of(image, 0, 8), (column_bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    destroy_bitmap(image);
}

// Ten rows: the second band holds rows 8 and 9, and rows 10-15 below the
// image are paper.
TEST(PackBand, RowsBelowTheImageArePaper) {
    BITMAP* image = draw_picture({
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
    EXPECT_EQ(band_of(image, 0, 4), (column_bytes{0x80, 0x40, 0x21, 0xFF}));
    EXPECT_EQ(band_of(image, 1, 4), (column_bytes{0x80, 0x40, 0x00, 0xC0}));
    destroy_bitmap(image);
}

// Only the columns asked for are packed, from the left.
TEST(PackBand, TheWidthAskedFor) {
    BITMAP* image = draw_picture({"##.#"});
    EXPECT_EQ(band_of(image, 0, 2), (column_bytes{0x80, 0x80}));
    destroy_bitmap(image);
}

TEST(WriteStream, SixteenByTenIsTwoBandsIn49Bytes) {
    BITMAP* image = draw_picture({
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
    const auto bytes = bytes_written([&](FILE* out) { written = write_prn_stream(out, image); });
    EXPECT_TRUE(written);
    EXPECT_EQ(bytes, expected);
    destroy_bitmap(image);
}

TEST(WriteStream, NoRowsIsFiveBytes) {
    BITMAP* image = create_bitmap_ex(24, 3, 0);
    const auto bytes = bytes_written([&](FILE* out) { write_prn_stream(out, image); });
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x1B, 0x33, 0x10, 0x1B, 0x32}));
    destroy_bitmap(image);
}

// Columns from 255 on are not written; every band says 255.
TEST(WriteStream, WideImageIsCutAt255Columns) {
    BITMAP* image = create_bitmap_ex(24, 300, 1);
    clear_to_color(image, makecol24(0, 0, 0));
    const auto bytes = bytes_written([&](FILE* out) { write_prn_stream(out, image); });
    ASSERT_EQ(bytes.size(), 3u + 255u + 6u + 2u);
    EXPECT_EQ(bytes[6], 255);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 0x80);
    EXPECT_EQ(bytes[8 + 254], 0x80);
    EXPECT_EQ(bytes[8 + 255], 0x0A);
    destroy_bitmap(image);
}

TEST(WriteStream, AFullDeviceIsReported) {
    FILE* out = std::fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);
    BITMAP* image = create_bitmap_ex(24, 4, 8);
    EXPECT_FALSE(write_prn_stream(out, image));
    std::fclose(out);
    destroy_bitmap(image);
}
