// The GIF decoder: files built here a field at a time, their pixels coded as
// LZW codes of one width (a clear code before the table would grow), each
// read to the picture it holds or refused with its reason.
#include "recorded_picture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

constexpr unsigned char BLACK_WHITE[] = {0, 0, 0, 255, 255, 255};

struct gif_parts {
    const char* signature = "GIF89a";
    unsigned screen_width = 4, screen_height = 3;
    bytes global = bytes(BLACK_WHITE, BLACK_WHITE + 6); // red, green, blue; empty: none
    bytes before_image;                                 // extensions, stray bytes
    unsigned left = 0, top = 0, width = 4, height = 3;
    bool interlaced = false;
    bytes local;                                          // as global
    unsigned code_size = 2;                               // the LZW minimum
    bytes indices = {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1}; // in the file's order
    std::vector<unsigned> codes;                          // in place of indices' own
    bool end_code = true;
};

void put_le16(bytes* out, unsigned value) {
    out->push_back(static_cast<unsigned char>(value & 0xFF));
    out->push_back(static_cast<unsigned char>(value >> 8));
}

// The size field of a colour table of entries colours (a power of 2).
unsigned char table_bits(const bytes& table) {
    unsigned bits = 0;
    while ((2u << bits) < table.size() / 3) {
        ++bits;
    }
    return static_cast<unsigned char>(bits);
}

// Each index a code of its own, code_size + 1 bits wide: the decoder's table
// grows with each code after the first, so a clear code comes before it
// reaches the next width.
std::vector<unsigned> literal_codes(const bytes& indices, unsigned code_size, bool end_code) {
    const unsigned clear = 1u << code_size;
    std::vector<unsigned> codes = {clear};
    unsigned since_clear = 0;
    for (unsigned char index : indices) {
        if (since_clear == clear - 2) {
            codes.push_back(clear);
            since_clear = 0;
        }
        codes.push_back(index);
        ++since_clear;
    }
    if (end_code) {
        codes.push_back(clear + 1);
    }
    return codes;
}

// Codes of code_size + 1 bits, least significant first, in sub-blocks.
bytes lzw_data(const std::vector<unsigned>& codes, unsigned code_size) {
    bytes packed;
    unsigned long long bits = 0;
    unsigned held = 0;
    for (unsigned code : codes) {
        bits |= static_cast<unsigned long long>(code) << held;
        held += code_size + 1;
        while (held >= 8) {
            packed.push_back(static_cast<unsigned char>(bits & 0xFF));
            bits >>= 8;
            held -= 8;
        }
    }
    if (held > 0) {
        packed.push_back(static_cast<unsigned char>(bits));
    }
    bytes data = {static_cast<unsigned char>(code_size)};
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t length = std::min<size_t>(255, packed.size() - at);
        data.push_back(static_cast<unsigned char>(length));
        data.insert(data.end(), packed.begin() + static_cast<long>(at),
                    packed.begin() + static_cast<long>(at + length));
    }
    data.push_back(0);
    return data;
}

bytes gif_file(const gif_parts& p) {
    bytes out(p.signature, p.signature + 6);
    put_le16(&out, p.screen_width);
    put_le16(&out, p.screen_height);
    out.push_back(static_cast<unsigned char>(p.global.empty() ? 0 : 0x80 | table_bits(p.global)));
    out.push_back(0); // background index
    out.push_back(0); // aspect ratio
    out.insert(out.end(), p.global.begin(), p.global.end());
    out.insert(out.end(), p.before_image.begin(), p.before_image.end());
    out.push_back(0x2C);
    put_le16(&out, p.left);
    put_le16(&out, p.top);
    put_le16(&out, p.width);
    put_le16(&out, p.height);
    out.push_back(static_cast<unsigned char>((p.local.empty() ? 0 : 0x80 | table_bits(p.local)) |
                                             (p.interlaced ? 0x40 : 0)));
    out.insert(out.end(), p.local.begin(), p.local.end());
    const bytes data = lzw_data(
        p.codes.empty() ? literal_codes(p.indices, p.code_size, p.end_code) : p.codes, p.code_size);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x3B);
    return out;
}

// A graphic control extension; transparent < 0 for none.
bytes graphic_control(int transparent, unsigned char length = 4) {
    bytes out = {0x21, 0xF9, length};
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(0);
    }
    if (transparent >= 0 && length >= 4) {
        out[3] = 1;
        out[6] = static_cast<unsigned char>(transparent);
    }
    out.push_back(0);
    return out;
}

std::vector<std::string> dots_of(const bytes& file) {
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(file, IMAGE_GIF, &picture), IMAGE_READ);
    EXPECT_EQ(picture.starts, 1);
    return picture.dots();
}

TEST(Gif, IndicesNameTheColoursOfTheGlobalTable) {
    EXPECT_EQ(dots_of(gif_file({})), (std::vector<std::string>{"#.#.", ".#.#", "##.."}));
}

TEST(Gif, ALocalTableStandsInForTheGlobalOne) {
    gif_parts p;
    p.local = {255, 255, 255, 0, 0, 0}; // white and black the other way round
    EXPECT_EQ(dots_of(gif_file(p)), (std::vector<std::string>{".#.#", "#.#.", "..##"}));
}

TEST(Gif, MinimumCodeSizesUpTo11AreRead) {
    // Size 11 makes codes of 12 bits from the first: clear 2048, end 2049.
    for (unsigned code_size : {2u, 8u, 9u, 10u, 11u}) {
        gif_parts p;
        p.code_size = code_size;
        EXPECT_EQ(dots_of(gif_file(p)), (std::vector<std::string>{"#.#.", ".#.#", "##.."}))
            << code_size;
    }
}

TEST(Gif, InterlacedRowsGoToTheirPlaces) {
    // Rows stored in pass order: 0, 8 | 4 | 2, 6 | 1, 3, 5, 7, 9; row y holds
    // one dot, in column y % 4.
    gif_parts p;
    p.width = 4;
    p.height = 10;
    p.screen_height = 10;
    p.interlaced = true;
    p.indices.clear();
    for (unsigned y : {0u, 8u, 4u, 2u, 6u, 1u, 3u, 5u, 7u, 9u}) {
        for (unsigned x = 0; x < 4; ++x) {
            p.indices.push_back(x == y % 4 ? 0 : 1);
        }
    }
    EXPECT_EQ(dots_of(gif_file(p)),
              (std::vector<std::string>{"#...", ".#..", "..#.", "...#", "#...", ".#..", "..#.",
                                        "...#", "#...", ".#.."}));
}

TEST(Gif, TheTransparentIndexIsPaper) {
    gif_parts p;
    p.before_image = graphic_control(0); // black
    EXPECT_EQ(dots_of(gif_file(p)), (std::vector<std::string>{"....", "....", "...."}));
    // The last control before the image is the one in force.
    p.before_image = graphic_control(0);
    const bytes none = graphic_control(-1);
    p.before_image.insert(p.before_image.end(), none.begin(), none.end());
    EXPECT_EQ(dots_of(gif_file(p)), (std::vector<std::string>{"#.#.", ".#.#", "##.."}));
}

TEST(Gif, AnImageSmallerThanTheScreenLiesAtItsOffsetOnPaper) {
    gif_parts p;
    p.screen_width = 7;
    p.screen_height = 5;
    p.left = 2;
    p.top = 1;
    p.indices.assign(12, 0); // all black, and black is index 0: paper is not index 0
    EXPECT_EQ(dots_of(gif_file(p)),
              (std::vector<std::string>{".......", "..####.", "..####.", "..####.", "......."}));
}

TEST(Gif, AnImageReachingPastTheScreenMakesThePictureLarger) {
    // As Pillow reads it: the picture reaches as far as the image does.
    gif_parts p;
    p.screen_width = 3;
    p.screen_height = 2;
    p.left = 1;
    p.top = 1;
    p.indices.assign(12, 0);
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(gif_file(p), IMAGE_GIF, &picture), IMAGE_READ);
    EXPECT_EQ(picture.width, 5u);
    EXPECT_EQ(picture.height, 4u);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{".....", ".####", ".####", ".####"}));
}

TEST(Gif, BytesBetweenBlocksThatOpenNoneArePassedOver) {
    gif_parts p;
    p.before_image = {0x00, 0x42};
    EXPECT_EQ(dots_of(gif_file(p)), (std::vector<std::string>{"#.#.", ".#.#", "##.."}));
}

TEST(Gif, ExtensionsOfManySubBlocksArePassedOver) {
    gif_parts p;
    p.before_image = {0x21, 0xFE, 3, 'a', 'b', 'c', 1, 0x2C, 0}; // a comment; 0x2C opens no image
    const bytes control = graphic_control(0);
    p.before_image.insert(p.before_image.end(), control.begin(), control.end());
    p.before_image.insert(p.before_image.end(), {0x21, 0xFF, 2, 0x3B, 0x21, 0}); // an application's
    EXPECT_EQ(dots_of(gif_file(p)), (std::vector<std::string>{"....", "....", "...."}));
}

TEST(Gif, CodesOfTheTableMakeTheirStrings) {
    // 3-bit codes after a clear (4): a pixel index, or an entry the table
    // gained from the codes before, or the one the code itself adds: the
    // string before it and that string's first pixel (giftopnm reads each
    // the same). The image ends before the table would widen the codes.
    struct table_case {
        std::vector<unsigned> codes;
        std::string dots;
    };
    const table_case cases[] = {
        {{4, 0, 1, 6}, "#.#."},  // 6: 0 1, the first entry
        {{4, 1, 0, 7}, ".###"},  // 6: 1 0; 7: the entry 7 adds itself, 0 0
        {{4, 0, 6, 6}, "#####"}, // 6: 0 0 as it is added, then as it stands
    };
    for (const table_case& c : cases) {
        gif_parts p;
        p.width = p.screen_width = static_cast<unsigned>(c.dots.size());
        p.height = p.screen_height = 1;
        p.codes = c.codes;
        EXPECT_EQ(dots_of(gif_file(p)), std::vector<std::string>{c.dots}) << c.dots;
    }
}

TEST(Gif, ClearCodesUpToFourAPixelAndFourThousandMoreAreRead) {
    // Clear codes make no pixel: a file may not spend its bytes on them alone.
    gif_parts p;
    p.width = p.screen_width = 1;
    p.height = p.screen_height = 1;
    p.codes.assign(4 * 1 + 4096 - 1, 4);
    p.codes.push_back(0);
    EXPECT_EQ(dots_of(gif_file(p)), std::vector<std::string>{"#"});
    p.codes.insert(p.codes.begin(), 4);
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(gif_file(p), IMAGE_GIF, &picture), IMAGE_BAD_DATA);
}

TEST(Gif, OnlyTheColumnsKeptArePut) {
    gif_parts p;
    p.screen_width = 300;
    p.width = 300;
    p.height = 1;
    p.screen_height = 1;
    p.indices.assign(300, 1);
    p.indices[254] = 0;
    p.indices[255] = 0;
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(gif_file(p), IMAGE_GIF, &picture), IMAGE_READ);
    EXPECT_EQ(picture.width, 300u);
    EXPECT_EQ(picture.dots()[0], std::string(254, '.') + "#");
}

struct refused_case {
    const char* name;
    bytes file;
    image_refusal refusal;
};

std::vector<refused_case> refused_cases() {
    std::vector<refused_case> cases;
    auto add = [&](const char* name, const gif_parts& p, image_refusal refusal) {
        cases.push_back({name, gif_file(p), refusal});
    };
    const bytes good = gif_file({});
    gif_parts p;
    p.signature = "GIF88a";
    add("an unknown version", p, IMAGE_NOT_THIS_FORMAT);
    cases.push_back({"not a GIF", bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0},
                     IMAGE_NOT_THIS_FORMAT});
    cases.push_back({"empty", bytes{}, IMAGE_TRUNCATED});
    cases.push_back({"cut in the screen", bytes(good.begin(), good.begin() + 9), IMAGE_TRUNCATED});
    cases.push_back(
        {"cut in the global table", bytes(good.begin(), good.begin() + 15), IMAGE_TRUNCATED});
    cases.push_back(
        {"cut in the image's header", bytes(good.begin(), good.begin() + 22), IMAGE_TRUNCATED});
    cases.push_back({"cut in the LZW data", bytes(good.begin(), good.end() - 5), IMAGE_TRUNCATED});
    cases.push_back(
        {"cut before the sub-blocks end", bytes(good.begin(), good.end() - 2), IMAGE_TRUNCATED});
    p = {};
    p.screen_width = 65535;
    p.screen_height = 65535;
    add("a screen of 65535 x 65535", p, IMAGE_TOO_LARGE);
    p = {};
    p.screen_width = 8192;
    p.screen_height = 4097;
    add("a screen of one row more than the limit allows", p, IMAGE_TOO_LARGE);
    p = {};
    p.left = 65535 - 4;
    p.top = 65535 - 3;
    add("an image reaching far past the screen", p, IMAGE_TOO_LARGE);
    p = {};
    p.global.clear();
    add("no colour table", p, IMAGE_BAD_HEADER);
    p = {};
    p.width = 0;
    add("an image of no columns", p, IMAGE_BAD_HEADER);
    p = {};
    p.before_image = graphic_control(1, 3);
    add("a graphic control of 3 bytes", p, IMAGE_BAD_HEADER);
    cases.push_back({"no image before the trailer",
                     bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0, 0, 0, 0x3B},
                     IMAGE_BAD_DATA});
    cases.push_back({"no image, no trailer",
                     bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0, 0, 0}, IMAGE_TRUNCATED});
    p = {};
    p.indices[5] = 2;
    add("an index past a table of 2 colours", p, IMAGE_BAD_INDEX);
    p = {};
    p.before_image = graphic_control(3);
    p.indices[5] = 3;
    add("the transparent index past the table", p, IMAGE_BAD_INDEX);
    p = {};
    p.code_size = 12;
    add("a minimum code size of 12, codes of 13 bits", p, IMAGE_BAD_DATA);
    p = {};
    p.code_size = 11;
    p.codes = {2048, 0, 256, 2049}; // clear, then an index no table has
    add("an index past 255", p, IMAGE_BAD_INDEX);
    p = {};
    p.codes = {4, 6, 0, 1, 5}; // clear, then a code the table does not hold
    add("a code not in the table", p, IMAGE_BAD_DATA);
    p = {};
    p.global.insert(p.global.end(), {0, 0, 0, 0, 0, 0}); // 4 colours: index 2 has one
    p.codes = {4, 0, 7, 5};                              // 7 past the table's next entry, 6
    add("a code past the table's next entry", p, IMAGE_BAD_DATA);
    cases.push_back({"cut in an extension",
                     bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0, 0, 0, 0x21, 0xFE, 5, 'a'},
                     IMAGE_TRUNCATED});
    p = {};
    p.codes = {4, 0, 1, 5}; // the end code after 2 of 12 pixels
    add("the end code before the last pixel", p, IMAGE_BAD_DATA);
    p = {};
    p.end_code = false;
    p.indices.resize(6); // the sub-blocks end after 6 of 12 pixels
    add("the data ending before the last pixel", p, IMAGE_BAD_DATA);
    return cases;
}

TEST(Gif, MalformedFilesAreRefusedWithTheirReason) {
    for (const refused_case& c : refused_cases()) {
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(c.file, IMAGE_GIF, &picture), c.refusal) << c.name;
        EXPECT_LE(picture.starts, 1) << c.name;
    }
}

TEST(Gif, NothingIsStartedForAPictureTooLarge) {
    gif_parts p;
    p.left = 65535 - 4;
    p.top = 65535 - 3;
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(gif_file(p), IMAGE_GIF, &picture), IMAGE_TOO_LARGE);
    EXPECT_EQ(picture.starts, 0);
}

} // namespace
