/*
 * Builds small BMP files in memory and checks how the decoder reads or refuses them. Each test
 * starts from a good set of fields, changes the few that matter and has make_bmp lay them out as a
 * file, which decode_bytes then decodes into a recorded picture. Refusals are compared by reason,
 * so a case must be sound in all but the one point it tests. Pictures are compared as rows of text
 * from the top down, "#" for a dark dot and "." for paper.
 */
#include "recorded_picture.h"

#include <gtest/gtest.h>
#include <utility>

using bytes = std::vector<unsigned char>;

// A BMP from its fields: a 40-byte info header unless info_size says
// otherwise (12 for OS/2 1.x), then masks, palette and data as given.
struct bmp_fields {
    std::int32_t width = 2, height = 2;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0, colours_used = 0, info_size = 40;
    bytes masks, palette, data;
    std::int64_t offset = -1; // where the data starts; -1 right after the palette
};

// Low byte first, as BMP stores its numbers: 300 in 2 bytes becomes 0x2C, 0x01.
static void put_le(bytes* out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

static bytes make_bmp(const bmp_fields& f) {
    bytes info;
    put_le(&info, f.info_size, 4);
    if (f.info_size == 12) {
        // The 12-byte header has 16-bit sizes and ends after the bits a pixel, so compression and
        // colours_used have no effect here.
        put_le(&info, static_cast<std::uint16_t>(f.width), 2);
        put_le(&info, static_cast<std::uint16_t>(f.height), 2);
        put_le(&info, 1, 2);
        put_le(&info, f.bits, 2);
    } else {
        // The cast keeps the two's complement bits of a negative size: a height of -2 is stored as
        // 0xFFFFFFFE.
        put_le(&info, static_cast<std::uint32_t>(f.width), 4);
        put_le(&info, static_cast<std::uint32_t>(f.height), 4);
        put_le(&info, 1, 2);
        put_le(&info, f.bits, 2);
        put_le(&info, f.compression, 4);
        put_le(&info, f.data.size(), 4);
        put_le(&info, 0, 8);
        put_le(&info, f.colours_used, 4);
        put_le(&info, 0, 4);
        // The fields above fill 40 bytes. A longer header is padded with zeros, which leaves room
        // for a test to write its masks inside it.
        info.resize(f.info_size, 0);
    }
    // The 14 is the file header. For one_bit() the data starts at 14 + 40 + 0 + 8 = 62 and the
    // file is 70 bytes long.
    const std::size_t start = 14 + info.size() + f.masks.size() + f.palette.size();
    bytes file = {'B', 'M'};
    put_le(&file, start + f.data.size(), 4);
    put_le(&file, 0, 4);
    put_le(&file, f.offset < 0 ? start : static_cast<std::uint64_t>(f.offset), 4);
    // The other parts are const through f, so info must be const too for the list to have one
    // pointer type.
    for (const bytes* part : {&std::as_const(info), &f.masks, &f.palette, &f.data}) {
        file.insert(file.end(), part->begin(), part->end());
    }
    return file;
}

static bytes le32s(std::initializer_list<std::uint32_t> values) {
    bytes out;
    for (const std::uint32_t v : values) {
        put_le(&out, v, 4);
    }
    return out;
}

// Two colours, white and black, as Windows stores them.
static const bytes WHITE_BLACK = {255, 255, 255, 0, 0, 0, 0, 0};

// 2 x 2, 1 bit: the bottom row (stored first) black then white, the top row white.
static bmp_fields one_bit() {
    bmp_fields f;
    f.bits = 1;
    f.palette = WHITE_BLACK;
    // Each row is padded to 4 bytes. The leftmost pixel is the highest bit, so 0x80 is index 1
    // (black), then index 0 (white).
    f.data = {0x80, 0, 0, 0, 0x00, 0, 0, 0};
    return f;
}

// Run-length rows of a 2 x 2, 8-bit picture.
static bmp_fields rle8(bytes codes) {
    bmp_fields f = one_bit();
    f.bits = 8;
    f.compression = 1;
    f.data = std::move(codes);
    return f;
}

// Takes the fields by value, so a change made for one case can't leak into the next.
template <typename Change> static bytes changed(bmp_fields f, Change change) {
    change(&f);
    return make_bmp(f);
}

struct refusal_case {
    const char* name;
    bytes file;
    image_refusal expected;
};

TEST(DecodeBmp, EachRefusalHasItsReason) {
    const bytes good = make_bmp(one_bit());
    bytes not_bm = good;
    not_bm[1] = 'X';
    const refusal_case cases[] = {
        {"empty", {}, IMAGE_TRUNCATED},
        {"not BM", not_bm, IMAGE_NOT_THIS_FORMAT},
        {"info header cut short", bytes(good.begin(), good.begin() + 30), IMAGE_TRUNCATED},
        {"an 80-byte info header", changed(one_bit(), [](bmp_fields* f) { f->info_size = 80; }),
         IMAGE_UNSUPPORTED},
        {"7 bits a pixel", changed(one_bit(), [](bmp_fields* f) { f->bits = 7; }),
         IMAGE_BAD_HEADER},
        {"JPEG inside", changed(one_bit(), [](bmp_fields* f) { f->compression = 4; }),
         IMAGE_UNSUPPORTED},
        {"OS/2 2.x Huffman",
         changed(one_bit(),
                 [](bmp_fields* f) {
                     // Compression 3 means bit masks in the 40-byte header but Huffman coding in
                     // the 64-byte one, so the header size has to change with it.
                     f->info_size = 64;
                     f->compression = 3;
                 }),
         IMAGE_UNSUPPORTED},
        {"RLE8 on 24 bits", changed(one_bit(), [](bmp_fields* f) { f->compression = 1; }),
         IMAGE_BAD_HEADER},
        {"RLE from the top down", changed(rle8({0, 1}), [](bmp_fields* f) { f->height = -2; }),
         IMAGE_BAD_HEADER},
        {"a negative width", changed(one_bit(), [](bmp_fields* f) { f->width = -2; }),
         IMAGE_BAD_HEADER},
        {"a height of -2^31", changed(one_bit(), [](bmp_fields* f) { f->height = INT32_MIN; }),
         IMAGE_BAD_HEADER},
        {"100000 x 100000",
         changed(one_bit(),
                 [](bmp_fields* f) {
                     f->width = 100000;
                     f->height = 100000;
                 }),
         IMAGE_TOO_LARGE},
        {"131073 rows", changed(one_bit(), [](bmp_fields* f) { f->height = 131073; }),
         IMAGE_TOO_LARGE},
        {"3 colours used in 1 bit",
         changed(one_bit(),
                 [](bmp_fields* f) {
                     // The palette grows to three whole entries, so the only thing wrong is that 1
                     // bit can't index a third colour.
                     f->colours_used = 3;
                     f->palette.resize(12, 0);
                 }),
         IMAGE_BAD_HEADER},
        {"more colours used than stored",
         changed(one_bit(),
                 [](bmp_fields* f) {
                     // 4 bits allow 16 colours, so a count of 3 is fine in itself, but the palette
                     // holds two entries of 4 bytes.
                     f->bits = 4;
                     f->colours_used = 3;
                 }),
         IMAGE_BAD_HEADER},
        {"no palette", changed(one_bit(), [](bmp_fields* f) { f->palette.clear(); }),
         IMAGE_BAD_HEADER},
        {"the data offset inside the header",
         changed(one_bit(), [](bmp_fields* f) { f->offset = 20; }), IMAGE_BAD_HEADER},
        {"the data offset past the end", changed(one_bit(), [](bmp_fields* f) { f->offset = 999; }),
         IMAGE_TRUNCATED},
        {"the last row cut short", bytes(good.begin(), good.end() - 1), IMAGE_TRUNCATED},
        {"an index past the palette",
         changed(one_bit(),
                 [](bmp_fields* f) {
                     // One colour is left, index 0, while the first stored pixel has index 1.
                     f->palette.resize(4);
                     f->colours_used = 1;
                 }),
         IMAGE_BAD_INDEX},
        {"overlapping masks",
         changed(bmp_fields{},
                 [](bmp_fields* f) {
                     // Red 0x7C00 covers bits 10 to 14 and green 0x07E0 bits 5 to 10, so both
                     // claim bit 10.
                     f->bits = 16;
                     f->compression = 3;
                     f->masks = le32s({0x7C00, 0x07E0, 0x001F});
                     f->data.assign(8, 0);
                 }),
         IMAGE_BAD_HEADER},
        {"masks past the pixel's bits",
         changed(bmp_fields{},
                 [](bmp_fields* f) {
                     // Red takes bits 16 to 20, which a 16-bit pixel does not have. The masks
                     // don't overlap, so that can't be the reason for the refusal.
                     f->bits = 16;
                     f->compression = 3;
                     f->masks = le32s({0x1F0000, 0x03E0, 0x001F});
                     f->data.assign(8, 0);
                 }),
         IMAGE_BAD_HEADER},
        {"RLE8 run past the row", make_bmp(rle8({5, 1, 0, 1})), IMAGE_BAD_DATA},
        {"RLE8 index past the palette", make_bmp(rle8({2, 7, 0, 1})), IMAGE_BAD_INDEX},
        {"RLE8 move below the picture", make_bmp(rle8({0, 2, 0, 2, 0, 1})), IMAGE_BAD_DATA},
        {"RLE8 data ends early", make_bmp(rle8({2, 1, 0, 0})), IMAGE_TRUNCATED},
        {"RLE8 announcing 8192 x 4096 in 2 bytes",
         changed(rle8({0, 1}),
                 [](bmp_fields* f) {
                     // 8192 x 4096 is exactly 2^25 pixels, within the size limit, so the refusal
                     // must come from the data being far too short for the picture.
                     f->width = 8192;
                     f->height = 4096;
                 }),
         IMAGE_BAD_DATA},
    };
    for (const refusal_case& c : cases) {
        recorded_picture picture;
        // The second decode runs only when the comparison fails, to put the actual reason into the
        // message.
        EXPECT_EQ(decode_bytes(c.file, IMAGE_BMP, &picture), c.expected)
            << c.name << ": " << describe_refusal(decode_bytes(c.file, IMAGE_BMP, &picture));
    }
}

// Rows stored from the bottom up come out from the top down, and a negative
// height stores them from the top.
TEST(DecodeBmp, RowOrder) {
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(make_bmp(one_bit()), IMAGE_BMP, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{"..", "#."}));
    ASSERT_EQ(decode_bytes(changed(one_bit(), [](bmp_fields* f) { f->height = -2; }), IMAGE_BMP,
                           &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{"#.", ".."}));
}

// What no run-length code sets is the palette's first colour.
TEST(DecodeBmp, RunLengthGapsArePaletteColourZero) {
    bmp_fields f = rle8({0, 2, 1, 1, 1, 1, 0, 1}); // move to (1, 1), one black pixel, end
    // With black as colour 0, the three pixels no code sets come out dark. The one pixel that is
    // set has index 1, white here, and the move from the bottom left put it at the top right,
    // hence "#." over "##".
    f.palette = {0, 0, 0, 0, 255, 255, 255, 0};    // colour 0 black, 1 white
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(make_bmp(f), IMAGE_BMP, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{"#.", "##"}));
}

// 32 bits with an alpha mask: laid over white, unless the alpha is 0
// everywhere, which writers that leave it unused mean as opaque.
TEST(DecodeBmp, AlphaZeroEverywhereIsOpaque) {
    bmp_fields f;
    // 56 bytes hold the usual 40 and four masks of 4 bytes, the last for alpha.
    f.info_size = 56;
    f.bits = 32;
    f.compression = 3;
    f.data.assign(16, 0); // four black pixels, alpha 0
    bytes file = make_bmp(f);
    const bytes masks = le32s({0xFF0000, 0xFF00, 0xFF, 0xFF000000});
    // The masks go over the zero padding at bytes 54 to 69, inside the header. Passing them in
    // f.masks would put them after it and move the data.
    std::copy(masks.begin(), masks.end(), file.begin() + 14 + 40);
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(file, IMAGE_BMP, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{"##", "##"}));
    // The alpha mask 0xFF000000 is the last byte of each pixel in the file. One alpha that isn't 0
    // makes alpha count for the whole picture, so the other three pixels become transparent and
    // show white.
    file.back() = 0xFF; // the top-right pixel (stored last) opaque: the rest is paper
    ASSERT_EQ(decode_bytes(file, IMAGE_BMP, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{".#", ".."}));
}
