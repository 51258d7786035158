/*
 * Builds TGA files in memory and checks what the decoder makes of them: dots, colours, or the
 * reason for a refusal. A test starts from a small tga_parts value, changes some fields, turns it
 * into bytes with tga_bytes and usually passes these to decode_bytes, which fills a
 * recorded_picture. The sizes a file declares and the data it holds are set separately, so a file
 * can promise more than it has. The builders return fresh values and share no changing state, so
 * the tests can run in any order.
 */
#include "recorded_picture.h"
#include "tga.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// A TGA file in its parts: the header's fields, then the image id, the
// colour map, the pixels and whatever follows them.
struct tga_parts {
    // These are the values the header declares, not values worked out from the vectors below. A
    // test that changes map or id has to change the matching length too, unless the mismatch is
    // what it tests.
    unsigned id_length, map_type, image_type, map_first, map_length, map_bits;
    // The descriptor is one byte of flags: the tests use its low bits for the number of alpha
    // bits, 0x10 for rows from the right, 0x20 for the top row first, and 0x40 or 0x80 for
    // interleaved rows.
    unsigned width, height, bits, descriptor;
    bytes id, map, pixels, tail;
};

// Lays out the 18 header bytes, then the four parts in full, whatever lengths the header declares.
// Nothing is checked or padded, so a part that is too short lets the next part's bytes move up
// into its place.
static bytes tga_bytes(const tga_parts& t) {
    // Keeps the low 8 bits only. A 16-bit field is therefore written as the value and then the
    // value shifted by 8: 257 gives 1, 1 and 300 gives 0x2C, 0x01.
    auto byte = [](unsigned value) { return static_cast<unsigned char>(value); };
    bytes file = {byte(t.id_length),
                  byte(t.map_type),
                  byte(t.image_type),
                  byte(t.map_first),
                  byte(t.map_first >> 8),
                  byte(t.map_length),
                  byte(t.map_length >> 8),
                  byte(t.map_bits),
                  0,
                  0,
                  0,
                  0, // x and y origin
                  byte(t.width),
                  byte(t.width >> 8),
                  byte(t.height),
                  byte(t.height >> 8),
                  byte(t.bits),
                  byte(t.descriptor)};
    // The order is the one the format lays down, since a reader finds each part only by skipping
    // the declared length of those before it.
    for (const bytes* part : {&t.id, &t.map, &t.pixels, &t.tail}) {
        file.insert(file.end(), part->begin(), part->end());
    }
    return file;
}

static bytes repeated(const bytes& part, std::size_t times) {
    bytes out;
    for (std::size_t i = 0; i < times; ++i) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A braced number such as {0x80} in the argument becomes a vector holding that one byte, not a
// vector of that size, so packet headers can stand between pixels.
static bytes joined(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Pixels as stored: blue, green, red (and alpha); 16 bits as A RRRRR GGGGG
// BBBBB, least significant byte first.
static bytes bgr(unsigned char r, unsigned char g, unsigned char b) {
    return {b, g, r};
}

static bytes bgra(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    return {b, g, r, a};
}

// The components are not masked: alpha must be 0 or 1 and the others 0 to 31, or they spill into
// their neighbours. For example alpha 1 and green 31 give 0x8000 | 0x03E0 = 0x83E0, stored as E0
// 83.
static bytes rgb555(unsigned alpha, unsigned r, unsigned g, unsigned b) {
    const unsigned value = alpha << 15 | r << 10 | g << 5 | b;
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
}

// Good 2 x 2 pictures, the bottom row first: black, white over white, black.
static tga_parts true_colour() {
    // Zeroes every number, so there is no id or map, and descriptor 0 means the bottom row is
    // stored first, from the left.
    tga_parts t = {};
    t.image_type = 2;
    t.width = t.height = 2;
    t.bits = 24;
    t.pixels = joined({bgr(255, 255, 255), bgr(0, 0, 0), bgr(0, 0, 0), bgr(255, 255, 255)});
    return t;
}

// The same picture through a map: entry 0 is black and entry 1 white, so the indices 1, 0, 0, 1
// stand for the pixels of true_colour() in the same stored order.
static tga_parts colour_mapped() {
    tga_parts t = true_colour();
    t.map_type = 1;
    t.image_type = 1;
    t.map_length = 2;
    t.map_bits = 24;
    t.bits = 8;
    t.map = joined({bgr(0, 0, 0), bgr(255, 255, 255)});
    t.pixels = {1, 0, 0, 1};
    return t;
}

// The same four pixels as packets. A header byte below 0x80 is followed by that many plus one
// pixels; from 0x80 up, one pixel is repeated (header - 0x80) + 1 times. The data is 15 bytes, 7 +
// 4 + 4, and the refusals that cut it short count on these sizes.
static tga_parts in_packets() {
    tga_parts t = true_colour();
    t.image_type = 10;
    t.pixels = joined({{0x01},
                       bgr(255, 255, 255),
                       bgr(0, 0, 0), // 2 pixels as they are
                       {0x80},
                       bgr(0, 0, 0), // a run of 1
                       {0x00},
                       bgr(255, 255, 255)}); // 1 as it is
    return t;
}

// Takes the parts by value, so the change touches only this copy. The change is a plain function
// pointer, which means the lambdas passed in cannot capture anything.
static bytes changed(tga_parts t, void (*change)(tga_parts&)) {
    change(t);
    return tga_bytes(t);
}

// Top row first, with # for black and . for white. The file stores the bottom row first, so its
// first two pixels are the second string here.
static const std::vector<std::string> GOOD_DOTS = {"#.", ".#"};

// A failed read is reported but does not stop the caller, which then compares whatever dots the
// picture holds.
static std::vector<std::string> dots_of(const bytes& file) {
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(file, IMAGE_TGA, &picture), IMAGE_READ);
    return picture.dots();
}

// The pictures the refusals below are made from read, so that each refusal
// is for the one thing changed.
TEST(DecodeTga, TheBasesRead) {
    EXPECT_EQ(dots_of(tga_bytes(true_colour())), GOOD_DOTS);
    EXPECT_EQ(dots_of(tga_bytes(colour_mapped())), GOOD_DOTS);
    EXPECT_EQ(dots_of(tga_bytes(in_packets())), GOOD_DOTS);
}

struct refusal_case {
    const char* name;
    bytes file;
    image_refusal refusal;
};

TEST(DecodeTga, RefusesWithAReason) {
    // 18 header bytes and 12 pixel bytes. The cases below cut it to 17, one byte short of a
    // header, and to 29, one byte short of the last pixel.
    const bytes good = tga_bytes(true_colour());
    const refusal_case cases[] = {
        {"an empty file", {}, IMAGE_TRUNCATED},
        {"a header cut short", bytes(good.begin(), good.begin() + 17), IMAGE_TRUNCATED},
        // Image types
        {"type 0, no picture", changed(true_colour(), [](tga_parts& t) { t.image_type = 0; }),
         IMAGE_UNSUPPORTED},
        {"type 32, Huffman-coded", changed(true_colour(), [](tga_parts& t) { t.image_type = 32; }),
         IMAGE_UNSUPPORTED},
        {"type 33, Huffman and quadtree",
         changed(true_colour(), [](tga_parts& t) { t.image_type = 33; }), IMAGE_UNSUPPORTED},
        {"type 4", changed(true_colour(), [](tga_parts& t) { t.image_type = 4; }),
         IMAGE_BAD_HEADER},
        {"type 8, run-length of nothing",
         changed(true_colour(), [](tga_parts& t) { t.image_type = 8; }), IMAGE_BAD_HEADER},
        {"type 130", changed(true_colour(), [](tga_parts& t) { t.image_type = 130; }),
         IMAGE_BAD_HEADER},
        // The colour map
        {"colour map type 2", changed(true_colour(), [](tga_parts& t) { t.map_type = 2; }),
         IMAGE_BAD_HEADER},
        {"map entries of 12 bits", changed(colour_mapped(), [](tga_parts& t) { t.map_bits = 12; }),
         IMAGE_BAD_HEADER},
        {"an unused map of 12-bit entries",
         changed(true_colour(),
                 [](tga_parts& t) {
                     // One 12-bit entry rounded up takes 2 bytes, and both are there, so the
                     // refusal is for the entry size and not for missing data. It holds even
                     // though the pixels do not use the map.
                     t.map_type = 1;
                     t.map_length = 1;
                     t.map_bits = 12;
                     t.map = {0, 0};
                 }),
         IMAGE_BAD_HEADER},
        {"colour-mapped without a map",
         changed(colour_mapped(), [](tga_parts& t) { t.map_type = 0; }), IMAGE_BAD_HEADER},
        {"a map of no entries", changed(colour_mapped(), [](tga_parts& t) { t.map_length = 0; }),
         IMAGE_BAD_HEADER},
        {"a map of 257 entries",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // All 771 bytes of the map are present, so only the count can be at fault:
                     // 257 is one entry more than 8-bit indices can tell apart.
                     t.map_length = 257;
                     t.map = bytes(3 * 257, 0);
                 }),
         IMAGE_UNSUPPORTED},
        {"16-bit indices",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // The indices are still 1, 0, 0, 1, each now in two bytes with the low one
                     // first, so the data has the length that the new depth asks for.
                     t.bits = 16;
                     t.pixels = {1, 0, 0, 0, 0, 0, 1, 0};
                 }),
         IMAGE_UNSUPPORTED},
        {"4-bit indices", changed(colour_mapped(), [](tga_parts& t) { t.bits = 4; }),
         IMAGE_BAD_HEADER},
        {"the map cut short",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // The map needs 2 x 3 = 6 bytes. The pixels have to go as well, or the first
                     // index would be taken as the missing sixth byte and the file would run short
                     // in the pixels instead.
                     t.map.resize(5);
                     t.pixels.clear();
                 }),
         IMAGE_TRUNCATED},
        {"an unused map cut short",
         changed(true_colour(),
                 [](tga_parts& t) {
                     // 200 entries of 4 bytes need 800, and the file ends after 700. A map that is
                     // only skipped must still be there in full.
                     t.map_type = 1;
                     t.map_length = 200;
                     t.map_bits = 32;
                     t.map = bytes(700, 0);
                     t.pixels.clear();
                 }),
         IMAGE_TRUNCATED},
        // Pixel depths and the descriptor
        {"true colour of 8 bits", changed(true_colour(), [](tga_parts& t) { t.bits = 8; }),
         IMAGE_BAD_HEADER},
        {"true colour of 12 bits", changed(true_colour(), [](tga_parts& t) { t.bits = 12; }),
         IMAGE_BAD_HEADER},
        {"grey of 24 bits", changed(true_colour(), [](tga_parts& t) { t.image_type = 3; }),
         IMAGE_BAD_HEADER},
        {"rows interleaved in two",
         changed(true_colour(), [](tga_parts& t) { t.descriptor = 0x40; }), IMAGE_UNSUPPORTED},
        {"rows interleaved in four",
         changed(true_colour(), [](tga_parts& t) { t.descriptor = 0x80; }), IMAGE_UNSUPPORTED},
        {"65535 x 65535", changed(true_colour(), [](tga_parts& t) { t.width = t.height = 65535; }),
         IMAGE_TOO_LARGE},
        {"8193 x 4096",
         changed(true_colour(),
                 [](tga_parts& t) {
                     // 8193 x 4096 is 33558528 pixels, one column of 4096 more than 2^25. The file
                     // still holds only 12 pixel bytes, so the size has to be refused before the
                     // data is found to be short.
                     t.width = 8193;
                     t.height = 4096;
                 }),
         IMAGE_TOO_LARGE},
        // Lengths
        {"the image id cut short",
         changed(true_colour(),
                 [](tga_parts& t) {
                     // The id is declared but absent. With the pixels removed too, the file ends
                     // right after the header and none of the 40 bytes can be read.
                     t.id_length = 40;
                     t.pixels.clear();
                 }),
         IMAGE_TRUNCATED},
        {"raw pixels a byte short", bytes(good.begin(), good.end() - 1), IMAGE_TRUNCATED},
        {"a run's pixel cut off", changed(in_packets(), [](tga_parts& t) { t.pixels.resize(8); }),
         IMAGE_TRUNCATED},
        {"packets that end before the last row",
         changed(in_packets(), [](tga_parts& t) { t.pixels.resize(7); }), IMAGE_TRUNCATED},
        {"5000 x 4000 in packets, of 10 bytes",
         changed(in_packets(),
                 [](tga_parts& t) {
                     t.width = 5000;
                     t.height = 4000;
                 }),
         IMAGE_TRUNCATED},
        // Indices
        {"an index past the map", changed(colour_mapped(), [](tga_parts& t) { t.pixels[3] = 2; }),
         IMAGE_BAD_INDEX},
        {"an index below the map's first",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // With the first index at 1 and two entries, only 1 and 2 are valid. The last
                     // pixel's 0 would be entry -1.
                     t.map_first = 1;
                     t.pixels = {1, 2, 2, 0};
                 }),
         IMAGE_BAD_INDEX},
        {"an index past a map that starts at 1",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // The other end of the same range: 3 - 1 = 2, while the entries are 0 and 1.
                     // Comparing the index with map_length plus one, or not subtracting the first
                     // index, would move this limit.
                     t.map_first = 1;
                     t.pixels = {1, 2, 2, 3};
                 }),
         IMAGE_BAD_INDEX},
        {"a run of an index past the map",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // 0x83 is a run of 4, exactly the 2 x 2 pixels, so the packet fits and only
                     // its index is wrong.
                     t.image_type = 9;
                     t.pixels = {0x83, 2};
                 }),
         IMAGE_BAD_INDEX},
        {"a raw packet with an index past the map",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // Four indices as they are, of which only the last is bad: checking just the
                     // first index of a packet would miss it.
                     t.image_type = 9;
                     t.pixels = {0x03, 0, 1, 1, 5};
                 }),
         IMAGE_BAD_INDEX},
        {"an index past the map, right of the columns kept",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // Of 300 columns the picture keeps 255, so the bad index in column 299 would
                     // never show in the dots. The file is refused all the same.
                     t.width = 300;
                     t.height = 1;
                     t.pixels = bytes(300, 1);
                     t.pixels[299] = 2;
                 }),
         IMAGE_BAD_INDEX},
        {"a run of an index past the map, right of the columns kept",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // Two runs of 128 cover columns 0 to 255, and 0x80 | 43 is a run of 44 for
                     // columns 256 to 299. The bad run thus lies wholly outside the kept columns 0
                     // to 254.
                     t.image_type = 9;
                     t.width = 300;
                     t.height = 1;
                     t.pixels = {0xFF, 1, 0xFF, 1, 0x80 | 43, 2};
                 }),
         IMAGE_BAD_INDEX},
        {"an index past the map, left of the columns kept in a row from the right",
         changed(colour_mapped(),
                 [](tga_parts& t) {
                     // Rows run from the right here, so the first stored pixel is column 299,
                     // outside the kept columns although it is read first.
                     t.descriptor = 0x10;
                     t.width = 300;
                     t.height = 1;
                     t.pixels = bytes(300, 1);
                     t.pixels[0] = 2;
                 }),
         IMAGE_BAD_INDEX},
        // Packets
        {"a run past the last row",
         changed(in_packets(),
                 [](tga_parts& t) {
                     // 0x84 is a run of 5 where the picture has 4 pixels. Crossing from one row
                     // into the next is allowed, but crossing the end of the last row is not.
                     t.pixels = joined({{0x84}, bgr(0, 0, 0)});
                 }),
         IMAGE_BAD_DATA},
        {"a raw packet past the last row",
         changed(in_packets(),
                 [](tga_parts& t) {
                     // Three pixels and then two: the second packet starts inside the picture and
                     // only its last pixel is too many.
                     t.pixels = joined({{0x02},
                                        bgr(0, 0, 0),
                                        bgr(0, 0, 0),
                                        bgr(0, 0, 0),
                                        {0x01},
                                        bgr(0, 0, 0),
                                        bgr(0, 0, 0)});
                 }),
         IMAGE_BAD_DATA},
        {"packets in rows of width 0",
         changed(in_packets(),
                 [](tga_parts& t) {
                     // Two rows of width 0 have no place for even a run of one pixel. The refusal
                     // is for bad data, as the packet itself is complete.
                     t.width = 0;
                     t.pixels = joined({{0x80}, bgr(0, 0, 0)});
                 }),
         IMAGE_BAD_DATA},
    };
    // Each case gets a new picture, and a mismatch does not end the loop, so one run reports every
    // case that fails.
    for (const refusal_case& c : cases) {
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(c.file, IMAGE_TGA, &picture), c.refusal) << c.name;
    }
}

// A sink that cannot take the picture.
TEST(DecodeTga, ASinkWithoutRoomIsNoMemory) {
    // The start callback refuses any size and any order. The file is a good one, so the refusal
    // can only come from the sink.
    pixel_sink sink = make_pixel_sink(
        nullptr, [](pixel_sink*, std::uint32_t, std::uint32_t, pixel_order) { return false; },
        nullptr);
    const bytes file = tga_bytes(true_colour());
    image_input in = input_from_memory(file.data(), file.size());
    EXPECT_EQ(decode_tga(&in, &sink), IMAGE_NO_MEMORY);
}

struct colour_case {
    const char* name;
    tga_parts file; // 2 x 1
    bytes rgb;      // both pixels as read, alpha laid over white
};

// With a single row it makes no difference whether the top or the bottom row is stored first. The
// width is 2 whatever the pixels hold; tests with longer rows set it afterwards.
static tga_parts one_row(unsigned image_type, unsigned bits, const bytes& pixels) {
    tga_parts t = {};
    t.image_type = image_type;
    t.width = 2;
    t.height = 1;
    t.bits = bits;
    t.pixels = pixels;
    return t;
}

// The number of entries follows from the map's size, with entry bits rounded up to bytes: 4 bytes
// of 15-bit entries give 4 / 2 = 2. map_bits must not be 0, as that would divide by zero.
static tga_parts mapped_row(unsigned map_bits, const bytes& map, const bytes& indices) {
    tga_parts t = one_row(1, 8, indices);
    t.map_type = 1;
    t.map_bits = map_bits;
    t.map_length = static_cast<unsigned>(map.size() / ((map_bits + 7) / 8));
    t.map = map;
    return t;
}

// Replaces the whole descriptor, so a caller wanting both alpha bits and an origin must pass them
// together.
static tga_parts with_descriptor(tga_parts t, unsigned descriptor) {
    t.descriptor = descriptor;
    return t;
}

// 5-bit components widen as netpbm widens them (15 -> 123, 16 -> 132, on
// either side of the dark test); alpha 128 over white gives 127, alpha 127
// gives 128.
TEST(DecodeTga, EachKindOfPixelGivesItsColour) {
    // Each case where alpha counts has at least one alpha other than 0, because a picture with 0
    // throughout is read as opaque. Where the top bit must be ignored, the two pixels differ in
    // it, so using it as alpha would turn the first one white.
    const colour_case cases[] = {
        {"grey", one_row(3, 8, {0x7F, 0x80}), {127, 127, 127, 128, 128, 128}},
        {"15 bits",
         one_row(2, 15, joined({rgb555(0, 15, 16, 31), rgb555(1, 0, 0, 0)})),
         {123, 132, 255, 0, 0, 0}},
        {"16 bits, the top bit unused without alpha bits",
         one_row(2, 16, joined({rgb555(0, 31, 0, 0), rgb555(1, 0, 31, 0)})),
         {255, 0, 0, 0, 255, 0}},
        {"16 bits, the top bit alpha with 1 alpha bit",
         with_descriptor(one_row(2, 16, joined({rgb555(0, 0, 0, 0), rgb555(1, 0, 0, 0)})), 1),
         {255, 255, 255, 0, 0, 0}},
        {"15 bits, the top bit alpha with 1 alpha bit",
         with_descriptor(one_row(2, 15, joined({rgb555(0, 0, 0, 0), rgb555(1, 0, 0, 0)})), 1),
         {255, 255, 255, 0, 0, 0}},
        {"24 bits",
         one_row(2, 24, joined({bgr(1, 2, 3), bgr(200, 100, 50)})),
         {1, 2, 3, 200, 100, 50}},
        {"32 bits, 8 alpha bits",
         with_descriptor(one_row(2, 32, joined({bgra(0, 0, 0, 128), bgra(0, 0, 0, 127)})), 8),
         {127, 127, 127, 128, 128, 128}},
        {"32 bits, no alpha bits declared: alpha all the same",
         one_row(2, 32, joined({bgra(0, 0, 0, 128), bgra(0, 0, 0, 127)})),
         {127, 127, 127, 128, 128, 128}},
        {"grey and alpha",
         with_descriptor(one_row(3, 16, {0, 128, 0, 127}), 8),
         {127, 127, 127, 128, 128, 128}},
        {"grey and alpha, no alpha bits declared",
         one_row(3, 16, {0, 128, 200, 255}),
         {127, 127, 127, 200, 200, 200}},
        {"map of grey entries", mapped_row(8, {0x10, 0xF0}, {1, 0}), {240, 240, 240, 16, 16, 16}},
        {"map of 15-bit entries",
         mapped_row(15, joined({rgb555(0, 31, 0, 0), rgb555(0, 0, 0, 31)}), {0, 1}),
         {255, 0, 0, 0, 0, 255}},
        {"map of 16-bit entries: no alpha bit, whatever the descriptor",
         with_descriptor(mapped_row(16, joined({rgb555(0, 0, 0, 0), rgb555(1, 0, 0, 31)}), {0, 1}),
                         1),
         {0, 0, 0, 0, 0, 255}},
        {"map of 24-bit entries",
         mapped_row(24, joined({bgr(9, 8, 7), bgr(6, 5, 4)}), {1, 0}),
         {6, 5, 4, 9, 8, 7}},
        {"map of 32-bit entries, with alpha",
         mapped_row(32, joined({bgra(0, 0, 0, 0), bgra(0, 0, 0, 128)}), {0, 1}),
         {255, 255, 255, 127, 127, 127}},
    };
    for (const colour_case& c : cases) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(tga_bytes(c.file), IMAGE_TGA, &picture), IMAGE_READ) << c.name;
        EXPECT_EQ(picture.rgb, c.rgb) << c.name;
    }
}

// index - first names the entry.
TEST(DecodeTga, AMapStartingPastIndex0) {
    // Index 6 is entry 6 - 5 = 1, white, and index 5 is entry 0, black.
    tga_parts t = mapped_row(24, joined({bgr(0, 0, 0), bgr(255, 255, 255)}), {6, 5});
    t.map_first = 5;
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(tga_bytes(t), IMAGE_TGA, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{".#"}));
}

// Writers that leave unused alpha 0 mean an opaque picture: black pixels of
// alpha 0 everywhere print, in every kind of pixel that has alpha.
TEST(DecodeTga, AlphaZeroEverywhereIsOpaque) {
    // Every case is a black pixel and then a white one. If their alpha were applied, both would
    // become paper and the dots would be two points; the # shows that it was not.
    const tga_parts cases[] = {
        one_row(2, 32, joined({bgra(0, 0, 0, 0), bgra(255, 255, 255, 0)})),
        with_descriptor(one_row(2, 32, joined({bgra(0, 0, 0, 0), bgra(255, 255, 255, 0)})), 8),
        with_descriptor(one_row(2, 16, joined({rgb555(0, 0, 0, 0), rgb555(0, 31, 31, 31)})), 1),
        one_row(3, 16, {0, 0, 255, 0}),
        mapped_row(32, joined({bgra(0, 0, 0, 0), bgra(255, 255, 255, 0)}), {0, 1}),
    };
    for (const tga_parts& t : cases) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(tga_bytes(t), IMAGE_TGA, &picture), IMAGE_READ) << t.bits;
        EXPECT_EQ(picture.dots(), (std::vector<std::string>{"#."})) << t.bits;
    }
}

// The first alpha other than 0 may come rows after the first, or right of
// the columns kept: the rows before it, all of alpha 0, become paper.
TEST(DecodeTga, AlphaFoundLateMakesTheRowsBeforeItPaper) {
    // The clear pixels are black underneath, so treating them as opaque would print them. Rows
    // taken as opaque at first must therefore change once the solid pixel, stored last, is met.
    const bytes clear = bgra(0, 0, 0, 0), solid = bgra(0, 0, 0, 255);
    tga_parts column = one_row(2, 32, joined({clear, clear, solid}));
    column.width = 1;
    column.height = 3;
    for (const unsigned descriptor : {0x00u, 0x20u}) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(tga_bytes(with_descriptor(column, descriptor)), IMAGE_TGA, &picture),
                  IMAGE_READ);
        EXPECT_EQ(picture.dots(), descriptor == 0 ? (std::vector<std::string>{"#", ".", "."})
                                                  : (std::vector<std::string>{".", ".", "#"}));
    }
    // 300 columns, alpha only in the last one stored: the 255 kept are paper.
    tga_parts wide = one_row(2, 32, joined({repeated(clear, 299), solid}));
    // From the left the solid pixel is column 299 and is not kept, yet its alpha still has to
    // count, or the 255 kept columns would come out black. From the right it is column 0 and
    // prints there.
    wide.width = 300;
    for (const unsigned descriptor : {0x00u, 0x10u}) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(tga_bytes(with_descriptor(wide, descriptor)), IMAGE_TGA, &picture),
                  IMAGE_READ);
        ASSERT_EQ(picture.kept, 255u);
        const std::string kept = picture.dots()[0];
        EXPECT_EQ(kept, descriptor == 0 ? std::string(255, '.') : "#" + std::string(254, '.'));
    }
}

// Stored rows "#.." then "##.": the descriptor's bit 5 says whether the first
// is the top row, bit 4 whether rows run from the right. Raw, and in packets
// that run on from one row into the next.
TEST(DecodeTga, EveryOrigin) {
    tga_parts raw = one_row(2, 24, {});
    raw.width = 3;
    raw.height = 2;
    const bytes black = bgr(0, 0, 0), white = bgr(255, 255, 255);
    raw.pixels = joined({black, white, white, black, black, white});
    tga_parts packets = raw;
    packets.image_type = 10;
    // The first packet holds all of the first stored row and one pixel of the second, so the place
    // in the row has to carry on within a packet, in either direction.
    packets.pixels = joined({{0x03},
                             black,
                             white,
                             white,
                             black, // 4 as they are
                             {0x80},
                             black, // a run of 1
                             {0x00},
                             white}); // 1 as it is
    struct origin {
        unsigned descriptor;
        std::vector<std::string> dots;
    };
    const origin origins[] = {
        {0x00, {"##.", "#.."}}, // bottom left
        {0x20, {"#..", "##."}}, // top left
        {0x10, {".##", "..#"}}, // bottom right
        {0x30, {"..#", ".##"}}, // top right
    };
    for (const tga_parts& t : {raw, packets}) {
        for (const origin& o : origins) {
            recorded_picture picture;
            ASSERT_EQ(
                decode_bytes(tga_bytes(with_descriptor(t, o.descriptor)), IMAGE_TGA, &picture),
                IMAGE_READ);
            EXPECT_EQ(picture.dots(), o.dots) << t.image_type << " " << o.descriptor;
        }
    }
}

// In a row from the right, the columns kept are the pixels stored last.
TEST(DecodeTga, RowsFromTheRightKeepTheirLeftColumns) {
    // Stored pixel p is column 299 - p: 299 is column 0, 45 is column 254, the last one kept, and
    // 44 is column 255, just outside. An offset wrong by one either way would change the dots.
    bytes row;
    for (int p = 0; p < 300; ++p) {
        const bool dark = p == 299 || p == 45 || p == 44;
        row = joined({row, dark ? bgr(0, 0, 0) : bgr(255, 255, 255)});
    }
    tga_parts t = with_descriptor(one_row(2, 24, row), 0x10);
    t.width = 300;
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(tga_bytes(t), IMAGE_TGA, &picture), IMAGE_READ);
    ASSERT_EQ(picture.kept, 255u);
    EXPECT_EQ(picture.dots()[0], "#" + std::string(253, '.') + "#"); // column 255 is not kept
}

// Whatever the file holds besides the picture is passed over: the image id,
// a colour map a true-colour picture does not use (of any entry size), and a
// TGA 2.0 footer.
TEST(DecodeTga, IdUnusedMapAndFooterArePassedOver) {
    const bytes footer = {0,   0,   0,   0,   0,   0,   0,   0,   'T', 'R', 'U', 'E', 'V',
                          'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    // The map sizes run from 0 to 12 bytes, so skipping a wrong number of bytes would shift the
    // pixels and spoil the dots.
    for (const unsigned map_bits : {0u, 8u, 15u, 16u, 24u, 32u}) {
        tga_parts t = true_colour();
        t.id_length = 3;
        t.id = {'a', 'b', 'c'};
        t.map_type = 1;
        // The first index adds nothing to the bytes to skip: only map_length entries are stored,
        // wherever they start.
        t.map_first = 7;
        t.map_bits = map_bits;
        t.map_length = map_bits == 0 ? 0 : 3;
        t.map = bytes(t.map_length * ((map_bits + 7) / 8), 0x55);
        t.tail = footer;
        EXPECT_EQ(dots_of(tga_bytes(t)), GOOD_DOTS) << map_bits;
        t.image_type = 10;
        t.pixels = in_packets().pixels;
        EXPECT_EQ(dots_of(tga_bytes(t)), GOOD_DOTS) << map_bits;
    }
}

// A picture of no columns or no rows reads, as it always has; run-length
// packets cannot fit a row of no pixels (above), but need none for no rows.
TEST(DecodeTga, EmptyPictures) {
    for (const unsigned image_type : {1u, 2u, 3u, 9u, 10u, 11u}) {
        // Types 9 to 11 are the packet forms of 1 to 3, so the remainder by 8 gives the kind of
        // pixel: 1 for indices, 2 for true colour, 3 for grey.
        tga_parts t = image_type % 8 == 1 ? colour_mapped() : true_colour();
        t.image_type = image_type;
        t.bits = image_type % 8 == 2 ? 24 : 8;
        t.height = 0;
        t.pixels.clear();
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(tga_bytes(t), IMAGE_TGA, &picture), IMAGE_READ) << image_type;
        // The sink is started exactly once even without rows, so it learns the size of an empty
        // picture. This is checked before the same picture is used for a second read.
        EXPECT_EQ(picture.starts, 1);
        if (image_type < 8) {
            t.width = 0;
            t.height = 2;
            EXPECT_EQ(decode_bytes(tga_bytes(t), IMAGE_TGA, &picture), IMAGE_READ) << image_type;
        }
    }
}
