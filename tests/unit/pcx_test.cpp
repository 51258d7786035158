// The PCX decoder: files built here byte by byte, each refused for the one
// thing wrong in it or read to the pixels it stands for.
#include "recorded_picture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// The fields of a PCX file; a picture of 4 x 2 black pixels, 24 bits.
struct pcx_fields {
    unsigned maker = 10, version = 5, encoding = 1, bits = 8, planes = 3;
    unsigned xmin = 0, ymin = 0, xmax = 3, ymax = 1;
    unsigned bytes_per_line = 4;
    bytes colours = bytes(48);     // the header's 16
    bytes pixels = {0xC0 | 24, 0}; // run-length coded
    bytes tail;                    // after the pixels
};

static void put_le16(bytes* out, unsigned value) {
    out->push_back(static_cast<unsigned char>(value & 0xFF));
    out->push_back(static_cast<unsigned char>(value >> 8));
}

static bytes pcx_file(const pcx_fields& f) {
    bytes out = {static_cast<unsigned char>(f.maker), static_cast<unsigned char>(f.version),
                 static_cast<unsigned char>(f.encoding), static_cast<unsigned char>(f.bits)};
    for (unsigned value : {f.xmin, f.ymin, f.xmax, f.ymax, 72u, 72u}) {
        put_le16(&out, value);
    }
    out.insert(out.end(), f.colours.begin(), f.colours.end());
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(f.planes));
    put_le16(&out, f.bytes_per_line);
    out.resize(128);
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    out.insert(out.end(), f.tail.begin(), f.tail.end());
    return out;
}

// A 256-colour palette after its 12: index i is (i, 255 - i, 7).
static bytes palette_tail() {
    bytes tail = {12};
    for (int i = 0; i < 256; ++i) {
        tail.insert(tail.end(),
                    {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 7});
    }
    return tail;
}

// 4 x 2 pixels of 8 bits in 1 plane, every index 3, lines of 4 bytes.
static pcx_fields indexed_fields() {
    pcx_fields f;
    f.planes = 1;
    f.pixels = {0xC0 | 8, 3};
    f.tail = palette_tail();
    return f;
}

static bytes header_colours(std::initializer_list<unsigned char> first) {
    bytes colours(first);
    colours.resize(48);
    return colours;
}

static bytes with(const bytes& file, std::size_t at, unsigned char value) {
    bytes changed = file;
    changed[at] = value;
    return changed;
}

static bytes cut(const bytes& file, std::size_t size) {
    return bytes(file.begin(), file.begin() + static_cast<long>(size));
}

struct refusal_case {
    const char* name;
    bytes file;
    image_refusal refusal;
};

// A case by its name: GoogleTest would otherwise print the struct's bytes,
// its padding too, which valgrind reports as unset.
static void PrintTo(const refusal_case& c, std::ostream* out) {
    *out << c.name;
}

class PcxRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(PcxRefusal, GivesItsReason) {
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(GetParam().file, IMAGE_PCX, &picture), GetParam().refusal);
}

static std::vector<refusal_case> refusal_cases() {
    const bytes good = pcx_file(pcx_fields());
    const bytes indexed = pcx_file(indexed_fields());
    auto fields = [](auto change) {
        pcx_fields f;
        change(&f);
        return pcx_file(f);
    };
    return {
        {"empty", {}, IMAGE_TRUNCATED},
        {"maker_11", with(good, 0, 11), IMAGE_NOT_THIS_FORMAT},
        {"header_cut", cut(good, 100), IMAGE_TRUNCATED},
        {"not_run_length_coded", with(good, 2, 0), IMAGE_UNSUPPORTED},
        {"3_bits", with(good, 3, 3), IMAGE_BAD_HEADER},
        {"no_planes", with(good, 65, 0), IMAGE_BAD_HEADER},
        {"8_bits_in_2_planes", with(good, 65, 2), IMAGE_UNSUPPORTED},
        {"8_bits_in_5_planes", with(good, 65, 5), IMAGE_UNSUPPORTED},
        {"1_bit_in_5_planes", fields([](pcx_fields* f) { f->bits = 1, f->planes = 5; }),
         IMAGE_UNSUPPORTED},
        {"2_bits_in_2_planes", fields([](pcx_fields* f) { f->bits = 2, f->planes = 2; }),
         IMAGE_UNSUPPORTED},
        {"xmax_before_xmin", fields([](pcx_fields* f) { f->xmin = 4; }), IMAGE_BAD_HEADER},
        {"ymax_before_ymin", fields([](pcx_fields* f) { f->ymin = 2; }), IMAGE_BAD_HEADER},
        {"65536_x_65536", fields([](pcx_fields* f) { f->xmax = f->ymax = 65535; }),
         IMAGE_TOO_LARGE},
        {"8192_x_4097",
         fields([](pcx_fields* f) { f->xmax = 8191, f->ymax = 4096, f->bytes_per_line = 8192; }),
         IMAGE_TOO_LARGE},
        {"line_shorter_than_the_width", with(good, 66, 3), IMAGE_BAD_HEADER},
        {"line_8_bytes_longer_than_the_width", with(good, 66, 12), IMAGE_TOO_LARGE},
        {"1_bit_line_3_bytes_longer", // 4 bytes for 4 pixels: 3 more than they need
         fields([](pcx_fields* f) {
             f->bits = 1, f->planes = 1, f->pixels = {0xC0 | 8, 0};
         }),
         IMAGE_READ},
        {"1_bit_line_8_bytes_longer",
         fields([](pcx_fields* f) { f->bits = 1, f->planes = 1, f->bytes_per_line = 9; }),
         IMAGE_TOO_LARGE},
        {"pixels_cut_in_the_last_row", fields([](pcx_fields* f) {
             f->pixels = {0xC0 | 23, 0};
         }),
         IMAGE_TRUNCATED},
        {"a_run_without_its_value", fields([](pcx_fields* f) {
             f->pixels = {0xC0 | 12, 0, 0xC3};
         }),
         IMAGE_TRUNCATED},
        {"a_run_past_the_last_row", fields([](pcx_fields* f) {
             f->pixels = {0xC0 | 25, 0};
         }),
         IMAGE_BAD_DATA},
        {"no_alpha_plane_in_the_last_row", fields([](pcx_fields* f) {
             f->planes = 4, f->pixels = {0xC0 | 28, 0};
         }),
         IMAGE_TRUNCATED},
        {"8_bits_a_run_past_the_last_row", with(indexed, 128, 0xC0 | 9), IMAGE_BAD_DATA},
        {"8_bits_without_the_256_colours", cut(indexed, indexed.size() - 769), IMAGE_TRUNCATED},
        {"8_bits_256_colours_cut_short", cut(indexed, indexed.size() - 1), IMAGE_TRUNCATED},
        {"8_bits_no_12_before_the_colours", with(indexed, indexed.size() - 769, 11),
         IMAGE_TRUNCATED},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, PcxRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<refusal_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The pixel at (x, y) as red, green, blue.
static bytes pixel(const recorded_picture& picture, std::uint32_t x, std::uint32_t y) {
    const auto at = picture.rgb.begin() + 3 * static_cast<long>(y * picture.kept + x);
    return bytes(at, at + 3);
}

// 16 pixels of 4 bits, indices 0 to 15, in one row.
static pcx_fields sixteen_indices(unsigned version, const bytes& colours) {
    pcx_fields f;
    f.version = version;
    f.bits = 4;
    f.planes = 1;
    f.xmax = 15;
    f.ymax = 0;
    f.bytes_per_line = 8;
    f.colours = colours;
    // 0xCD and 0xEF have the run flag: they are coded as runs of one.
    f.pixels = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xC1, 0xCD, 0xC1, 0xEF};
    return f;
}

// Version 3 without colours: the standard 16, as pcxtoppm writes them out.
TEST(PcxColours, Version3WithoutColoursHasTheStandardOnes) {
    const bytes expected[16] = {{0, 0, 0},     {255, 255, 255}, {0, 170, 0},    {0, 170, 170},
                                {170, 0, 0},   {170, 0, 170},   {170, 170, 0},  {170, 170, 170},
                                {85, 85, 85},  {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
                                {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(pcx_file(sixteen_indices(3, bytes(48))), IMAGE_PCX, &picture),
              IMAGE_READ);
    for (std::uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(pixel(picture, x, 0), expected[x]) << "index " << x;
    }
}

// Other versions, or version 3 with colours: the header's, zeros as black.
TEST(PcxColours, HeaderColoursOtherwise) {
    bytes colours(48);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        colours[i] = static_cast<unsigned char>(5 * i + 1);
    }
    for (unsigned version : {0u, 2u, 3u, 5u}) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(pcx_file(sixteen_indices(version, colours)), IMAGE_PCX, &picture),
                  IMAGE_READ);
        for (std::uint32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(pixel(picture, x, 0),
                      bytes(colours.begin() + 3 * x, colours.begin() + 3 * x + 3))
                << "version " << version << ", index " << x;
        }
    }
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(pcx_file(sixteen_indices(5, bytes(48))), IMAGE_PCX, &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.rgb, bytes(3 * 16, 0));
}

// 1 bit in 1 plane: black and white when the first two colours are black,
// in any version; the header's two otherwise.
TEST(PcxColours, OneBitBlackAndWhite) {
    struct {
        unsigned version;
        bytes colours;
        bytes zero, one;
    } cases[] = {
        {5, bytes(48), {0, 0, 0}, {255, 255, 255}},
        {2, header_colours({0, 0, 0, 0, 0, 0, 9, 9, 9}), {0, 0, 0}, {255, 255, 255}},
        {3, bytes(48), {0, 0, 0}, {255, 255, 255}},
        {5, header_colours({200, 0, 0, 0, 0, 200}), {200, 0, 0}, {0, 0, 200}},
        {3, header_colours({200, 0, 0, 0, 0, 200}), {200, 0, 0}, {0, 0, 200}},
    };
    for (const auto& c : cases) {
        pcx_fields f;
        f.version = c.version;
        f.bits = 1;
        f.planes = 1;
        f.xmax = 1;
        f.ymax = 0;
        f.bytes_per_line = 2;
        f.colours = c.colours;
        f.pixels = {0x40, 0x00}; // 0 then 1
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(pcx_file(f), IMAGE_PCX, &picture), IMAGE_READ);
        EXPECT_EQ(pixel(picture, 0, 0), c.zero) << "version " << c.version;
        EXPECT_EQ(pixel(picture, 1, 0), c.one) << "version " << c.version;
    }
}

// 1 bit in 4 planes: bit i of the index in plane i.
TEST(PcxPixels, IndexBitIInPlaneI) {
    pcx_fields f;
    f.bits = 1;
    f.planes = 4;
    f.xmax = 7;
    f.ymax = 0;
    f.bytes_per_line = 2;
    for (unsigned i = 0; i < 16; ++i) {
        f.colours[3 * i] = static_cast<unsigned char>(i);
    }
    // Pixel x has index (x + 1) * 3 % 16: 3, 6, 9, 12, 15, 2, 5, 8.
    f.pixels = {0xC0 | 1, 0b10101010, 0, 0xC0 | 1, 0b11001100, 0, 0b01011010, 0, 0b00111001, 0};
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(pcx_file(f), IMAGE_PCX, &picture), IMAGE_READ);
    const unsigned char expected[] = {3, 6, 9, 12, 15, 2, 5, 8};
    for (std::uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(pixel(picture, x, 0)[0], expected[x]) << "pixel " << x;
    }
}

// 8 bits in 4 planes: the fourth is alpha, laid over white.
TEST(PcxPixels, FourthPlaneIsAlphaOverWhite) {
    pcx_fields f;
    f.planes = 4;
    f.ymax = 0;
    f.pixels = {0,    0,    0xC1, 200,  10,    // red, 200 as a run of one
                0,    0,    100,  20,          // green
                0,    0,    50,   30,          // blue
                0x80, 0x7F, 0x00, 0xC1, 0xFF}; // alpha: a run of one 255 last
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(pcx_file(f), IMAGE_PCX, &picture), IMAGE_READ);
    EXPECT_EQ(pixel(picture, 0, 0), (bytes{127, 127, 127}));
    EXPECT_EQ(pixel(picture, 1, 0), (bytes{128, 128, 128}));
    EXPECT_EQ(pixel(picture, 2, 0), (bytes{255, 255, 255}));
    EXPECT_EQ(pixel(picture, 3, 0), (bytes{10, 20, 30}));
}

// Runs that go on from one plane into the next and one row into the next
// (but not past the last), xmin and ymin not 0, lines padded by 7 bytes.
TEST(PcxPixels, RunsAcrossPlanesAndRows) {
    pcx_fields f;
    f.xmin = 10, f.xmax = 11, f.ymin = 20, f.ymax = 22; // 2 x 3
    f.bytes_per_line = 9;
    // Rows of 27 bytes: red 9, green 9, blue 9.
    f.pixels = {0xC0 | 30, 40, 0xC0 | 51, 90};
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(pcx_file(f), IMAGE_PCX, &picture), IMAGE_READ);
    ASSERT_EQ(picture.width, 2u);
    ASSERT_EQ(picture.height, 3u);
    EXPECT_EQ(pixel(picture, 0, 0), (bytes{40, 40, 40}));
    EXPECT_EQ(pixel(picture, 1, 1), (bytes{40, 90, 90})); // red from the run begun a row above
    EXPECT_EQ(pixel(picture, 0, 2), (bytes{90, 90, 90}));
}

// The 256 colours are found at the first 12 after the pixels, however far.
TEST(PcxPixels, EightBitsColoursAfterOtherBytes) {
    pcx_fields f = indexed_fields();
    f.tail.insert(f.tail.begin(), {0, 0xFF, 0xC1});
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(pcx_file(f), IMAGE_PCX, &picture), IMAGE_READ);
    EXPECT_EQ(pixel(picture, 3, 1), (bytes{3, 252, 7}));
}

// A picture 300 wide: the sink keeps 255 columns, the rest is still decoded.
TEST(PcxPixels, ColumnsPastTheKeptOnesAreReadNotPut) {
    for (unsigned planes : {1u, 3u}) {
        pcx_fields f;
        f.planes = planes;
        f.xmax = 299;
        f.ymax = 1;
        f.bytes_per_line = 300;
        f.pixels.clear();
        for (unsigned row = 0; row < 2; ++row) {
            for (unsigned plane = 0; plane < planes; ++plane) {
                for (unsigned x = 0; x < 300; x += 50) {
                    f.pixels.insert(f.pixels.end(),
                                    {0xC0 | 50, static_cast<unsigned char>(x / 50 + row)});
                }
            }
        }
        if (planes == 1) {
            f.tail = palette_tail();
        }
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(pcx_file(f), IMAGE_PCX, &picture), IMAGE_READ) << planes;
        ASSERT_EQ(picture.kept, 255u);
        const unsigned char value = 5 + 1; // column 254 of row 1
        const unsigned char green = planes == 1 ? 255 - value : value;
        const unsigned char blue = planes == 1 ? 7 : value;
        EXPECT_EQ(pixel(picture, 254, 1), (bytes{value, green, blue}));
        EXPECT_EQ(std::count(picture.rgb.begin(), picture.rgb.end(), 0x5A), 0) << planes;
    }
}

// ImageMagick's RGBA PCX: black at alpha 128 (127, a dot) left, at 127
// (128, paper) right; white stays white.
TEST(PcxFixtures, ImageMagickAlpha) {
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(read_fixture("picture-alpha.pcx"), IMAGE_PCX, &picture), IMAGE_READ);
    EXPECT_EQ(pixel(picture, 0, 0), (bytes{127, 127, 127}));
    EXPECT_EQ(pixel(picture, 6, 0), (bytes{255, 255, 255}));
    EXPECT_EQ(pixel(picture, 15, 0), (bytes{128, 128, 128}));
    EXPECT_EQ(picture.dots()[3], "####............");
}

// Version 3 without colours: picture.pbm in the standard colours 0 and 8.
TEST(PcxFixtures, Version3StandardColours) {
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(read_fixture("picture-v3-standard.pcx"), IMAGE_PCX, &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.dots()[0], "######.........#");
    EXPECT_EQ(pixel(picture, 0, 0), (bytes{0, 0, 0}));
    EXPECT_EQ(pixel(picture, 1, 0), (bytes{85, 85, 85}));
}
