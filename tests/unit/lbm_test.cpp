/*
 * Checks the LBM reader against files built in memory, so every header field, size and pixel bit
 * can be set or spoilt at will. Small builders nest from the inside out: pixel values become plane
 * bits, those become chunk data, and the chunks are wrapped in a FORM whose size field is worked
 * out from them. Each test hands the resulting bytes to decode_bytes with a recorded_picture, then
 * compares the returned image_refusal and, for readable files, the recorded colours or dots. One
 * test is a table of files that must be refused, each with its exact reason; the others cover
 * chunk order, the colour modes and the padding.
 */
#include "recorded_picture.h"

#include <gtest/gtest.h>
#include <string>

using bytes = std::vector<unsigned char>;
using index_rows = std::vector<std::vector<std::uint32_t>>;

// Writes the low count bytes of value, highest first, and drops any bits above them: 0x102030 with
// count 3 gives 10 20 30. The count must not exceed 4, since a 32-bit value can't be shifted by 32
// or more.
static void put_be(bytes* out, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

static void append(bytes* out, const bytes& more) {
    out->insert(out->end(), more.begin(), more.end());
}

// A chunk: id, size, data, a pad byte when the size is odd.
static bytes chunk(const char* id, const bytes& data) {
    // The id must have at least four characters, as exactly four are copied and its terminator is
    // not.
    bytes out(id, id + 4);
    put_be(&out, static_cast<std::uint32_t>(data.size()), 4);
    append(&out, data);
    // The pad byte keeps the next chunk at an even offset and isn't counted in the size: three
    // bytes of data give size 3 and a chunk of 12 bytes.
    if (data.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

// Joins the chunks just as they are given, so a caller can slip in raw bytes that chunk would
// never produce, such as a head with a false size.
static bytes form(const char* type, const std::vector<bytes>& chunks) {
    bytes body(type, type + 4);
    for (const bytes& c : chunks) {
        append(&body, c);
    }
    bytes out = {'F', 'O', 'R', 'M'};
    // The FORM's size counts the four type bytes and all chunks with their pads, but not the eight
    // bytes of the FORM head itself.
    put_be(&out, static_cast<std::uint32_t>(body.size()), 4);
    append(&out, body);
    return out;
}

// Builds the 20 data bytes of the header. Masking is the last parameter here yet is written before
// compression, so a call such as bmhd(3, 2, 1, 0, 1) means uncompressed with a mask plane.
static bytes bmhd(std::uint32_t width, std::uint32_t height, std::uint32_t planes,
                  std::uint32_t compression = 0, std::uint32_t masking = 0) {
    bytes data;
    put_be(&data, width, 2);
    put_be(&data, height, 2);
    put_be(&data, 0, 4); // x, y
    data.push_back(static_cast<unsigned char>(planes));
    data.push_back(static_cast<unsigned char>(masking));
    data.push_back(static_cast<unsigned char>(compression));
    data.push_back(0);   // pad
    put_be(&data, 0, 2); // transparent colour
    data.push_back(1);   // aspect
    data.push_back(1);
    put_be(&data, width, 2);
    put_be(&data, height, 2);
    return chunk("BMHD", data);
}

static bytes long_chunk(const char* id, std::uint32_t value) {
    bytes data;
    put_be(&data, value, 4);
    return chunk(id, data);
}

static bytes camg(std::uint32_t mode) {
    return long_chunk("CAMG", mode);
}

// A chunk head that says 2^31 - 1 bytes follow.
static const bytes OVERLONG = {'A', 'N', 'N', 'O', 0x7F, 0xFF, 0xFF, 0xFF};

// A colour map of colours given as 0xRRGGBB.
static bytes cmap(const std::vector<std::uint32_t>& colours) {
    bytes data;
    for (const std::uint32_t c : colours) {
        put_be(&data, c, 3);
    }
    return chunk("CMAP", data);
}

// Uncompressed ILBM rows of planes planes (then mask_planes more of all ones).
static bytes planes_of(const index_rows& rows, std::uint32_t planes,
                       std::uint32_t mask_planes = 0) {
    const std::size_t width = rows[0].size();
    // Each plane row is rounded up to whole 16-bit words: a width of 3 takes 2 bytes, 300 takes
    // 38. The width comes from the first row, so there must be one, and later rows must be no
    // shorter.
    const std::size_t plane_bytes = (width + 15) / 16 * 2;
    bytes out;
    for (const auto& row : rows) {
        for (std::uint32_t p = 0; p < planes + mask_planes; ++p) {
            bytes line(plane_bytes, 0);
            for (std::size_t x = 0; x < width; ++x) {
                // Mask planes follow the picture's own planes and get a one for every pixel. The
                // test for p < 32 keeps the shift defined for pictures of more than 32 planes,
                // whose higher planes are left zero.
                if (p >= planes || (p < 32 && ((row[x] >> p) & 1) != 0)) {
                    // The leftmost pixel goes to the highest bit, so the row 0, 1, 1 becomes 0x60
                    // followed by a zero byte.
                    line[x / 8] = static_cast<unsigned char>(line[x / 8] | 0x80u >> (x % 8));
                }
            }
            append(&out, line);
        }
    }
    return out;
}

static bytes body(const index_rows& rows, std::uint32_t planes) {
    return chunk("BODY", planes_of(rows, planes));
}

// 3 x 2 in two colours, white (0) and black (1).
static const index_rows PICTURE = {{0, 1, 1}, {1, 0, 0}};
static const std::vector<std::uint32_t> WHITE_BLACK = {0xFFFFFF, 0x000000};
static const std::vector<std::string> PICTURE_DOTS = {".##", "#.."};

// Puts the header for a 3 x 2 picture of one plane, uncompressed and without a mask, before the
// given chunks. Files that need the header elsewhere or different call form directly.
static bytes two_colours(std::vector<bytes> chunks_after_bmhd) {
    chunks_after_bmhd.insert(chunks_after_bmhd.begin(), bmhd(3, 2, 1));
    return form("ILBM", chunks_after_bmhd);
}

// Overwrites bytes in a copy and leaves the length alone, so at plus the number of values must lie
// within the file. Offset 0 is the FORM id, 4 its size and 8 its type.
static bytes with(bytes file, std::size_t at, std::initializer_list<unsigned char> values) {
    std::copy(values.begin(), values.end(), file.begin() + static_cast<long>(at));
    return file;
}

static const std::uint32_t EHB = 0x80, HAM = 0x800;

// A 6-plane picture of one row of values, with map and mode around it.
static bytes six_planes(const std::vector<std::uint32_t>& values, const bytes& map,
                        std::uint32_t mode, bool mode_last) {
    const std::uint32_t width = static_cast<std::uint32_t>(values.size());
    // One row of six-plane values; the two modes put the same chunks in a different order, so both
    // must decode alike.
    const bytes rows = body({values}, 6);
    return mode_last ? form("ILBM", {bmhd(width, 1, 6), map, rows, camg(mode)})
                     : form("ILBM", {bmhd(width, 1, 6), camg(mode), map, rows});
}

// Colour i is a grey of level 4i, so levels are distinct up to 64 colours: colour 31 is 0x7C7C7C
// and colour 63 is 0xFCFCFC. From 64 on they repeat.
static std::vector<std::uint32_t> greys(std::uint32_t count) {
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < count; ++i) {
        colours.push_back(0x010101 * (i * 4 % 256));
    }
    return colours;
}

struct refusal_case {
    const char* name;
    bytes file;
    image_refusal expected;
};

TEST(DecodeLbm, EachRefusalHasItsReason) {
    const bytes good = two_colours({cmap(WHITE_BLACK), body(PICTURE, 1)});
    // Wraps ByteRun1 data as a BODY that has to unpack to four bytes, two for each row.
    auto byte_run = [&](const bytes& rows) {
        return form("ILBM", {bmhd(3, 2, 1, 1), cmap(WHITE_BLACK), chunk("BODY", rows)});
    };
    const index_rows wide_row = {std::vector<std::uint32_t>(300, 0)};
    index_rows wide_past_map = wide_row;
    // Only the last of 300 pixels is wrong, so a check that stops early in the row would miss it.
    wide_past_map[0][299] = 2;
    // Some cases turn on small numbers. The ByteRun1 byte 256 - 2 repeats the next byte three
    // times, one more than the 2-byte row holds. In the case of runs going on past the BODY, its
    // size says 4, and the two bytes after that would complete the second row if they were read.
    // For EHB, index 34 is the half of colour 2, which a map of two colours lacks. With the empty
    // HAM6 map both pixels are modifies and name no map colour, but the row still needs colour 0
    // to start from.
    const refusal_case cases[] = {
        {"empty", {}, IMAGE_TRUNCATED},
        {"not a FORM", with(good, 0, {'L', 'I', 'S', 'T'}), IMAGE_NOT_THIS_FORMAT},
        {"a FORM of sound", with(good, 8, {'8', 'S', 'V', 'X'}), IMAGE_NOT_THIS_FORMAT},
        {"FORM cut short", bytes(good.begin(), good.begin() + 10), IMAGE_TRUNCATED},
        {"FORM larger than the file", with(good, 4, {0, 1, 0, 0}), IMAGE_TRUNCATED},
        {"FORM too small for its type", with(good, 4, {0, 0, 0, 2}), IMAGE_BAD_HEADER},
        {"BMHD of 24 bytes", form("ILBM", {chunk("BMHD", bytes(24, 1)), body(PICTURE, 1)}),
         IMAGE_BAD_HEADER},
        {"width 0", form("ILBM", {bmhd(0, 2, 1), cmap(WHITE_BLACK), body(PICTURE, 1)}),
         IMAGE_BAD_HEADER},
        {"0 planes", form("ILBM", {bmhd(3, 2, 0), cmap(WHITE_BLACK), body(PICTURE, 1)}),
         IMAGE_BAD_HEADER},
        {"compression 2", form("ILBM", {bmhd(3, 2, 1, 2), cmap(WHITE_BLACK), body(PICTURE, 1)}),
         IMAGE_UNSUPPORTED},
        {"8192 x 8192", form("ILBM", {bmhd(8192, 8192, 1), cmap(WHITE_BLACK), body(PICTURE, 1)}),
         IMAGE_TOO_LARGE},
        {"BODY before the BMHD", form("ILBM", {body(PICTURE, 1), bmhd(3, 2, 1), cmap(WHITE_BLACK)}),
         IMAGE_BAD_HEADER},
        {"no BODY", two_colours({cmap(WHITE_BLACK)}), IMAGE_TRUNCATED},
        {"a chunk past the FORM before the BODY", two_colours({OVERLONG, body(PICTURE, 1)}),
         IMAGE_BAD_HEADER},
        {"CMAP of 300 colours", two_colours({chunk("CMAP", bytes(900, 0)), body(PICTURE, 1)}),
         IMAGE_TOO_LARGE},
        {"9 planes of colour-map indices",
         form("ILBM", {bmhd(3, 2, 9), cmap(WHITE_BLACK), body(PICTURE, 9)}), IMAGE_UNSUPPORTED},
        {"23 planes", form("ILBM", {bmhd(3, 2, 23), body(PICTURE, 23)}), IMAGE_UNSUPPORTED},
        {"51 planes: 17 a component", form("ILBM", {bmhd(3, 2, 51), body(PICTURE, 51)}),
         IMAGE_UNSUPPORTED},
        {"PBM of 4 planes",
         form("PBM ", {bmhd(3, 2, 4), cmap(WHITE_BLACK), chunk("BODY", bytes(8, 0))}),
         IMAGE_BAD_HEADER},
        {"PBM with a mask plane",
         form("PBM ", {bmhd(3, 2, 8, 0, 1), cmap(WHITE_BLACK), chunk("BODY", bytes(8, 0))}),
         IMAGE_BAD_HEADER},
        {"BODY too short for its rows",
         two_colours({cmap(WHITE_BLACK), chunk("BODY", planes_of({PICTURE[0]}, 1))}),
         IMAGE_TRUNCATED},
        {"a mask plane missing",
         form("ILBM", {bmhd(3, 2, 1, 0, 1), cmap(WHITE_BLACK), body(PICTURE, 1)}), IMAGE_TRUNCATED},
        {"ByteRun1 run past the row", byte_run({256 - 2, 0, 1, 0, 0}), IMAGE_BAD_DATA},
        {"ByteRun1 literal past the row", byte_run({2, 0, 0, 0, 1, 0, 0}), IMAGE_BAD_DATA},
        {"ByteRun1 rows ending inside the BODY's last row", byte_run({1, 0x60, 0, 0x80}),
         IMAGE_TRUNCATED},
        {"ByteRun1 runs going on past the BODY",
         form("ILBM", {bmhd(3, 2, 1, 1),
                       cmap(WHITE_BLACK),
                       {'B', 'O', 'D', 'Y', 0, 0, 0, 4, 1, 0x60, 0, 1, 0x80, 0}}),
         IMAGE_TRUNCATED},
        {"no colour map", two_colours({body(PICTURE, 1)}), IMAGE_BAD_INDEX},
        {"index 2 with 2 colours",
         form("ILBM", {bmhd(3, 2, 2), cmap(WHITE_BLACK), body({{0, 1, 2}, {0, 0, 0}}, 2)}),
         IMAGE_BAD_INDEX},
        {"index past the map in column 299, past those printed",
         form("ILBM", {bmhd(300, 1, 2), cmap(WHITE_BLACK), body(wide_past_map, 2)}),
         IMAGE_BAD_INDEX},
        {"PBM index past the map",
         form("PBM ", {bmhd(3, 1, 8), cmap(WHITE_BLACK), chunk("BODY", {0, 1, 7, 0})}),
         IMAGE_BAD_INDEX},
        {"EHB: the half of a colour past a 2-colour map",
         six_planes({0, 34}, cmap(WHITE_BLACK), EHB, false), IMAGE_BAD_INDEX},
        {"EHB: between the map and 32", six_planes({0, 33, 5}, cmap(WHITE_BLACK), EHB, false),
         IMAGE_BAD_INDEX},
        {"EHB: a 31-colour map, index 31 among halves",
         six_planes({31, 32, 40}, cmap(greys(31)), EHB, false), IMAGE_BAD_INDEX},
        {"EHB with its CAMG after the BODY", six_planes({0, 34}, cmap(WHITE_BLACK), EHB, true),
         IMAGE_BAD_INDEX},
        {"HAM6: colour 5 of 4", six_planes({0, 5, 0x10}, cmap(greys(4)), HAM, false),
         IMAGE_BAD_INDEX},
        {"HAM6 with its CAMG after the BODY", six_planes({0, 5, 0x10}, cmap(greys(4)), HAM, true),
         IMAGE_BAD_INDEX},
        {"HAM6 with an empty map", six_planes({0x1F, 0x2F}, chunk("CMAP", {}), HAM, false),
         IMAGE_BAD_INDEX},
    };
    for (const refusal_case& c : cases) {
        // A new recorder for each case, so that starts counts this file alone.
        recorded_picture picture;
        const image_refusal refusal = decode_bytes(c.file, IMAGE_LBM, &picture);
        EXPECT_EQ(refusal, c.expected) << c.name << ": " << describe_refusal(refusal);
        // A refusal may come before or after the picture is started, so none or one start is
        // accepted, but never a second.
        EXPECT_LE(picture.starts, 1) << c.name;
    }
}

// The chunks a picture needs may stand anywhere, others between them; a CMAP
// or CAMG after the BODY counts, and a chunk running past the FORM after the
// BODY ends it.
TEST(DecodeLbm, ChunksInAnyOrder) {
    const bytes anno = chunk("ANNO", {'h', 'i', '!'});
    // The last file has a second map, all black, and a second BODY after the first; the expected
    // dots show that the first of each is the one used. The three-byte ANNO also makes the reader
    // step over a pad byte to find the next chunk.
    const std::vector<bytes> files = {
        two_colours({cmap(WHITE_BLACK), body(PICTURE, 1)}),
        two_colours({anno, body(PICTURE, 1), anno, cmap(WHITE_BLACK)}),
        form("ILBM", {anno, cmap(WHITE_BLACK), bmhd(3, 2, 1), anno, body(PICTURE, 1)}),
        two_colours({cmap(WHITE_BLACK), body(PICTURE, 1), OVERLONG}),
        two_colours({cmap(WHITE_BLACK), body(PICTURE, 1), cmap({0, 0}), body({{1, 1, 1}}, 1)}),
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(files[i], IMAGE_LBM, &picture), IMAGE_READ) << i;
        EXPECT_EQ(picture.starts, 1) << i;
        EXPECT_EQ(picture.dots(), PICTURE_DOTS) << i;
    }
}

// Spells out expected pixels as three bytes each, red first, to match the recorded rgb.
static std::vector<unsigned char> rgb_of(std::initializer_list<std::uint32_t> colours) {
    bytes out;
    for (const std::uint32_t c : colours) {
        put_be(&out, c, 3);
    }
    return out;
}

// Extra half-brite: pixels 32 to 63 are the halves of colours 0 to 31, but a
// map of 64 colours is used as it stands (as ilbmtoppm reads it).
TEST(DecodeLbm, ExtraHalfBrite) {
    recorded_picture picture;
    std::vector<std::uint32_t> colours = greys(32);
    // Uneven components show that each is halved by itself and rounded down: 0xFF80FE becomes
    // 0x7F407F. Index 63 is the half of colour 31, 0x7C to 0x3E.
    colours[1] = 0xFF80FE;
    ASSERT_EQ(decode_bytes(six_planes({1, 33, 63}, cmap(colours), EHB, false), IMAGE_LBM, &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.rgb, rgb_of({0xFF80FE, 0x7F407F, 0x3E3E3E}));
    // With 64 colours, indices 33 and 63 name map entries even though the mode is set. The
    // recorder is used again, so the comparison also needs the second decode to replace the first
    // one's pixels.
    colours = greys(64);
    ASSERT_EQ(decode_bytes(six_planes({1, 33, 63}, cmap(colours), EHB, true), IMAGE_LBM, &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.rgb, rgb_of({colours[1], colours[33], colours[63]}));
}

// Hold and modify: rows start from the map's colour 0, whatever stands
// before; each modify replaces a component's top bits.
TEST(DecodeLbm, HoldAndModifyRowsStartFromColourZero) {
    const std::vector<std::uint32_t> colours = {0xC8C8C8, 0x102030, 0xFFFFFF, 0x000000};
    // red 0, then blue 0xF, then colour 1, then green 0xA; the second row
    // again starts with red 0.
    const index_rows rows = {{0x20, 0x1F, 0x01, 0x3A}, {0x20, 0x02, 0x03, 0x00}};
    for (const bool mode_last : {false, true}) {
        const bytes file =
            mode_last ? form("ILBM", {bmhd(4, 2, 6), body(rows, 6), cmap(colours), camg(HAM)})
                      : form("ILBM", {bmhd(4, 2, 6), camg(HAM), cmap(colours), body(rows, 6)});
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(file, IMAGE_LBM, &picture), IMAGE_READ) << mode_last;
        EXPECT_EQ(picture.rgb, rgb_of({0x08C8C8, 0x08C8F8, 0x102030, 0x10A030, //
                                       0x08C8C8, 0xFFFFFF, 0x000000, 0xC8C8C8}))
            << mode_last;
    }
    // HAM8: six bits of a component replaced, the low two held.
    const index_rows ham8 = {{0x80 | 0x3F, 0xC0 | 0x01}};
    recorded_picture picture;
    ASSERT_EQ(
        decode_bytes(form("ILBM", {bmhd(2, 1, 8), cmap({0x030303}), camg(HAM), body(ham8, 8)}),
                     IMAGE_LBM, &picture),
        IMAGE_READ);
    EXPECT_EQ(picture.rgb, rgb_of({0xFF0303, 0xFF0703}));
}

// Deep and direct-colour pixels scaled as ilbmtoppm then pamdepth scale
// them: to the widest component's range, then to 8 bits, each rounded.
TEST(DecodeLbm, DeepAndDirectColour) {
    recorded_picture picture;
    // 9 planes, no colour map: 3 bits of red, green, blue.
    ASSERT_EQ(decode_bytes(form("ILBM", {bmhd(2, 1, 9), body({{3 | 4 << 3 | 7 << 6, 1}}, 9)}),
                           IMAGE_LBM, &picture),
              IMAGE_READ);
    // Out of 7, the levels 3, 4 and 1 scale to 109.3, 145.7 and 36.4, rounded to 0x6D, 0x92 and
    // 0x24.
    EXPECT_EQ(picture.rgb, rgb_of({0x6D92FF, 0x240000}));
    // 48 planes: 16 bits a component, either side of the dark test's 128.
    const std::uint64_t deep48 = 0x7F7FULL | 0x8000ULL << 16 | 0xFFFFULL << 32;
    // The planes are laid out by hand because index_rows holds 32-bit values, too narrow for 48
    // planes. Each plane is one pixel in the top bit of a 2-byte row.
    bytes planes48;
    for (std::uint32_t p = 0; p < 48; ++p) {
        planes48.push_back(static_cast<unsigned char>((deep48 >> p & 1) << 7));
        planes48.push_back(0);
    }
    ASSERT_EQ(
        decode_bytes(form("ILBM", {bmhd(1, 1, 48), chunk("BODY", planes48)}), IMAGE_LBM, &picture),
        IMAGE_READ);
    // Dividing by 257 takes 16 bits to 8: 0x7F7F gives exactly 127, while 0x8000 gives just over
    // 127.5 and rounds up to 128.
    EXPECT_EQ(picture.rgb, rgb_of({0x7F80FF}));
    // DCOL 2:3:1: red 1 of 3 is 2 of 7, green 3 of 7, blue 1 of 1 is 7 of 7.
    const bytes dcol = chunk("DCOL", {2, 3, 1, 0});
    ASSERT_EQ(decode_bytes(form("ILBM", {bmhd(1, 1, 6), dcol, body({{1 | 3 << 2 | 1 << 5}}, 6)}),
                           IMAGE_LBM, &picture),
              IMAGE_READ);
    // Then 2 of 7 is 72.9, rounded to 0x49, and 3 of 7 is 0x6D.
    EXPECT_EQ(picture.rgb, rgb_of({0x496DFF}));
    // A DCOL whose planes do not add up is skipped: the picture is indices.
    const bytes odd_dcol = chunk("DCOL", {2, 2, 1, 0});
    ASSERT_EQ(
        decode_bytes(form("ILBM", {bmhd(3, 2, 1), odd_dcol, cmap(WHITE_BLACK), body(PICTURE, 1)}),
                     IMAGE_LBM, &picture),
        IMAGE_READ);
    EXPECT_EQ(picture.dots(), PICTURE_DOTS);
}

// A mask plane after each row's planes is read and left aside; bits past
// the width, and a PBM row's pad byte, are no pixels.
TEST(DecodeLbm, MaskPlanesAndPadding) {
    recorded_picture picture;
    // The mask rows are all ones within the width, so taking one for picture data would turn white
    // pixels black and change the dots.
    ASSERT_EQ(decode_bytes(form("ILBM", {bmhd(3, 2, 1, 0, 1), cmap(WHITE_BLACK),
                                         chunk("BODY", planes_of(PICTURE, 1, 1))}),
                           IMAGE_LBM, &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.dots(), PICTURE_DOTS);
    bytes padded = two_colours({cmap(WHITE_BLACK), body(PICTURE, 1)});
    // The BODY comes last and holds four bytes, so the first row starts 4 bytes from the end and
    // the second 2. 0x1F sets the five bits after the three pixels.
    padded[padded.size() - 4] |= 0x1F; // both rows' bits past column 3
    padded[padded.size() - 2] |= 0x1F;
    ASSERT_EQ(decode_bytes(padded, IMAGE_LBM, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), PICTURE_DOTS);
    // A PBM row has one byte per pixel, and three pixels are padded to four bytes. The pad is 9,
    // past the two-colour map, so reading it as a pixel would get the file refused.
    const bytes pbm =
        form("PBM ", {bmhd(3, 2, 8), cmap(WHITE_BLACK), chunk("BODY", {0, 1, 1, 9, 1, 0, 0, 9})});
    ASSERT_EQ(decode_bytes(pbm, IMAGE_LBM, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), PICTURE_DOTS);
}
