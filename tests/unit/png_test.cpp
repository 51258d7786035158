// The PNG decoder: which files it refuses and why, and the pixels it puts,
// from files built here chunk by chunk.
#include "png_file.h"
#include "recorded_picture.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

using bytes = std::vector<unsigned char>;
using std::uint32_t;

namespace {

// These 8 bytes and the 25 of IHDR (4 length, 4 type, 13 data, 4 CRC) put the next chunk at offset
// 33, which the byte offsets in the refusal cases rely on.
const bytes SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The values are those stored in IHDR. The enum is unscoped so that they convert to the unsigned
// colour_type by themselves.
enum { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

// PNG stores its integers with the highest byte first; 13 becomes 0, 0, 0, 13.
void put_be32(bytes* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<unsigned char>(value >> shift));
    }
}

// Joins two byte strings, so that a file can be written as the sum of its chunks. The left side is
// taken by value and grown, which leaves the caller's bytes as they were.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// No zero byte is added at the end; where a chunk needs one after its keyword, the caller adds
// bytes{0}.
bytes text(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// A chunk with its length and a right CRC.
bytes chunk(const char* type, const bytes& data) {
    bytes out;
    // The length counts the data alone, not the type or the CRC, so an empty chunk has length 0
    // and takes 12 bytes in all.
    put_be32(&out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so these two are joined before it
    // is taken.
    const bytes body = text(type) + data;
    out.insert(out.end(), body.begin(), body.end());
    put_be32(&out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    return out;
}

// A complete zlib stream: header, deflate data and the Adler-32 of raw in the last 4 bytes. The
// refusal cases damage that ending.
bytes zlib_of(const bytes& raw) {
    // Holds the room available going in and the bytes written coming out. compressBound gives the
    // most that compress can need, so the buffer suffices, and the resize below drops the unused
    // rest, which would otherwise count as bytes after the stream.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// The order matters because the tests fill this by position. Interlace comes first of the optional
// fields, so {5, 1, 8, GREY, 1} is an interlaced picture, and a filter method can only be given
// after an interlace and a compression value.
struct png_header {
    uint32_t width, height;
    unsigned depth, colour_type;
    unsigned interlace = 0, compression = 0, filter = 0;
};

// The 13 bytes in the file's order, where compression and filter come before interlace, unlike in
// the struct. Nothing is checked, so bad headers can be built, and the bare data can be cut short
// and still be given a right CRC by chunk.
bytes ihdr_data(const png_header& h) {
    bytes data;
    put_be32(&data, h.width);
    put_be32(&data, h.height);
    for (unsigned field : {h.depth, h.colour_type, h.compression, h.filter, h.interlace}) {
        data.push_back(static_cast<unsigned char>(field));
    }
    return data;
}

bytes ihdr_of(const png_header& h) {
    return chunk("IHDR", ihdr_data(h));
}

// A whole file: rows are the filtered rows (filter byte first), compressed
// into one IDAT; before and after are the chunks around it.
bytes png_of(const png_header& h, const bytes& rows, const bytes& before = {},
             const bytes& after = {}) {
    // The rows are not checked against the header, so a file can hold too few, too many or badly
    // filtered rows while its CRCs and its zlib stream stay right.
    return SIGNATURE + ihdr_of(h) + before + chunk("IDAT", zlib_of(rows)) + after +
           chunk("IEND", {});
}

// Each value becomes two bytes, high byte first, as 16-bit samples and the grey and RGB values of
// tRNS are stored. Bits above the low 16 are dropped.
bytes be16s(std::initializer_list<uint32_t> values) {
    bytes out;
    for (uint32_t v : values) {
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

// The values stand on both sides of the middle: 0, 64 and 127 come out as dots, 128 and 255 as
// paper, so a row of them reads "###..".
const bytes GREYS = {0, 64, 127, 128, 255};
// Index 0 is black and 1 is white, so 2 is the first index past this palette.
const bytes BLACK_WHITE = chunk("PLTE", {0, 0, 0, 255, 255, 255});

// A 5 x 2 picture. Its second row has filter type 2, which adds the row above; with five zeros it
// repeats the first row, so both read "###..".
bytes good_grey() {
    return png_of({5, 2, 8, GREY}, bytes{0} + GREYS + bytes{2, 0, 0, 0, 0, 0});
}

// Only the lowest bit changes, which is enough for a CRC to disagree. The position must lie within
// the data.
bytes with_byte_flipped(bytes data, std::size_t at) {
    data[at] ^= 1;
    return data;
}

// The first size bytes; size may not exceed the length of data, as nothing here checks it.
bytes cut(const bytes& data, std::size_t size) {
    return bytes(data.begin(), data.begin() + static_cast<long>(size));
}

struct refused_png {
    const char* name;
    bytes file;
    image_refusal refusal;
};

// Chunks get a right CRC even when their contents are bad, so a bad field is reached and not
// hidden behind a CRC error. The cases that are about a CRC flip a bit in a finished file instead.
TEST(PngDecoder, RefusesEachMalformedFileWithItsReason) {
    // In this file IHDR's data starts at offset 16 and its CRC at 29, and IDAT starts at 33. IEND
    // takes the last 12 bytes, so size - 13 is the last byte of IDAT's CRC.
    const bytes good = good_grey();
    const bytes one_row = bytes{0} + GREYS;
    const png_header grey5 = {5, 1, 8, GREY};
    const bytes text_chunk = chunk("tEXt", text("Comment") + bytes{0} + text("hello"));
    const bytes idat = chunk("IDAT", zlib_of(one_row));
    bytes zlib_cut = zlib_of(one_row);
    // The chunk made from this is whole and its CRC right. Only the zlib stream inside ends early,
    // so the expected reason is bad data, not a truncated file.
    zlib_cut.resize(zlib_cut.size() - 4); // no Adler-32
    bytes adler_wrong = zlib_of(one_row);
    // The pixels still inflate correctly; only the checksum over them disagrees, and that alone
    // must refuse the file.
    adler_wrong.back() ^= 1;
    // The extra byte lies inside the IDAT chunk, after the stream has ended, so the chunk's CRC
    // covers it and does not give it away.
    bytes trailing = zlib_of(one_row) + bytes{0};
    // Split after 4 bytes with a tEXt chunk between the parts. Joined, the parts would be a
    // complete 5 x 2 picture, so the gap is the only thing wrong.
    const bytes two_rows = zlib_of(one_row + one_row);
    // The palette cases need the index checked after unfiltering and unpacking. With the up filter
    // the rows store 1, 1 and then 1, 0, none above 1, but the second row's first pixel is 1 + 1 =
    // 2. In the 2-bit row 0x18 is 00 01 10 00: pixels 0, 1 and 2, then two bits of padding. In the
    // Adam7 case pixel 0 comes in pass 1 and pixel 1, with index 2, in pass 6.
    const std::vector<refused_png> cases = {
        {"an empty file", {}, IMAGE_TRUNCATED},
        {"not a PNG signature", with_byte_flipped(good, 3), IMAGE_NOT_THIS_FORMAT},
        {"line ends changed", cut(SIGNATURE, 4) + bytes{0x0A, 0x1A, 0x0A} + cut(good, 40),
         IMAGE_NOT_THIS_FORMAT},
        {"cut in the signature", cut(good, 5), IMAGE_TRUNCATED},
        {"cut in IHDR", cut(good, 20), IMAGE_TRUNCATED},
        {"cut in the IDAT", cut(good, 50), IMAGE_TRUNCATED},
        {"cut before IEND", cut(good, good.size() - 12), IMAGE_TRUNCATED},
        {"cut in IEND's CRC", cut(good, good.size() - 1), IMAGE_TRUNCATED},
        {"a CRC error in IHDR", with_byte_flipped(good, 29), IMAGE_BAD_DATA},
        {"a CRC error in IDAT's CRC", with_byte_flipped(good, good.size() - 13), IMAGE_BAD_DATA},
        {"a CRC error in an ancillary chunk",
         with_byte_flipped(png_of(grey5, one_row, text_chunk), 33 + 12 + 2), IMAGE_BAD_DATA},
        {"a CRC error in IEND", with_byte_flipped(good, good.size() - 1), IMAGE_BAD_DATA},
        {"IHDR not first", SIGNATURE + text_chunk + bytes(good.begin() + 8, good.end()),
         IMAGE_BAD_HEADER},
        {"no IDAT", SIGNATURE + ihdr_of(grey5) + chunk("IEND", {}), IMAGE_BAD_HEADER},
        {"no IEND", SIGNATURE + ihdr_of(grey5) + idat, IMAGE_TRUNCATED},
        {"IEND not empty", SIGNATURE + ihdr_of(grey5) + idat + chunk("IEND", {0}),
         IMAGE_BAD_HEADER},
        {"bad zlib data",
         SIGNATURE + ihdr_of(grey5) + chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}) +
             chunk("IEND", {}),
         IMAGE_BAD_DATA},
        {"a zlib stream without its end",
         SIGNATURE + ihdr_of(grey5) + chunk("IDAT", zlib_cut) + chunk("IEND", {}), IMAGE_BAD_DATA},
        {"a wrong Adler-32",
         SIGNATURE + ihdr_of(grey5) + chunk("IDAT", adler_wrong) + chunk("IEND", {}),
         IMAGE_BAD_DATA},
        {"bytes after the zlib stream",
         SIGNATURE + ihdr_of(grey5) + chunk("IDAT", trailing) + chunk("IEND", {}), IMAGE_BAD_DATA},
        {"too little image data", png_of({5, 3, 8, GREY}, one_row + one_row), IMAGE_BAD_DATA},
        {"too much image data", png_of(grey5, one_row + one_row), IMAGE_BAD_DATA},
        {"IDAT chunks apart",
         SIGNATURE + ihdr_of({5, 2, 8, GREY}) + chunk("IDAT", cut(two_rows, 4)) + text_chunk +
             chunk("IDAT", bytes(two_rows.begin() + 4, two_rows.end())) + chunk("IEND", {}),
         IMAGE_BAD_DATA},
        {"filter type 5", png_of(grey5, bytes{5} + GREYS), IMAGE_BAD_DATA},
        {"width 0", png_of({0, 1, 8, GREY}, {0}), IMAGE_BAD_HEADER},
        {"height 0", png_of({1, 0, 8, GREY}, {}), IMAGE_BAD_HEADER},
        {"bit depth 3", png_of({5, 1, 3, GREY}, {0, 0, 0}), IMAGE_BAD_HEADER},
        {"RGB at 4 bits", png_of({1, 1, 4, RGB}, {0, 0, 0}), IMAGE_BAD_HEADER},
        {"colour type 5", png_of({1, 1, 8, 5}, {0, 0, 0}), IMAGE_BAD_HEADER},
        {"compression method 1", png_of({5, 1, 8, GREY, 0, 1}, one_row), IMAGE_BAD_HEADER},
        {"filter method 64", png_of({5, 1, 8, GREY, 0, 0, 64}, one_row), IMAGE_BAD_HEADER},
        {"interlace method 2", png_of({5, 1, 8, GREY, 2}, one_row), IMAGE_BAD_HEADER},
        {"IHDR of 12 bytes",
         SIGNATURE + chunk("IHDR", cut(ihdr_data(grey5), 12)) + idat + chunk("IEND", {}),
         IMAGE_BAD_HEADER},
        {"a width past 2^31 - 1", png_of({0x80000000u, 1, 8, GREY}, one_row), IMAGE_BAD_HEADER},
        {"2000000 pixels a row", png_of({2000000, 1, 1, GREY}, {0}), IMAGE_TOO_LARGE},
        {"10000 x 10000 pixels", png_of({10000, 10000, 1, GREY}, {0}), IMAGE_TOO_LARGE},
        {"131073 rows", png_of({1, 131073, 1, GREY}, {0}), IMAGE_TOO_LARGE},
        {"a palette picture without PLTE", png_of({2, 1, 8, PALETTE}, {0, 0, 1}), IMAGE_BAD_HEADER},
        {"PLTE in a grey picture", png_of(grey5, one_row, BLACK_WHITE), IMAGE_BAD_HEADER},
        {"PLTE of 4 bytes", png_of({2, 1, 8, PALETTE}, {0, 0, 1}, chunk("PLTE", {0, 0, 0, 0})),
         IMAGE_BAD_HEADER},
        {"PLTE after IDAT", png_of({2, 1, 8, PALETTE}, {0, 0, 1}, BLACK_WHITE, BLACK_WHITE),
         IMAGE_BAD_HEADER},
        {"an index past the palette", png_of({2, 1, 8, PALETTE}, {0, 0, 2}, BLACK_WHITE),
         IMAGE_BAD_INDEX},
        {"an index past the palette after an up filter",
         png_of({2, 2, 8, PALETTE}, {0, 1, 1, 2, 1, 0}, BLACK_WHITE), IMAGE_BAD_INDEX},
        {"an index past the palette in a 2-bit row",
         png_of({3, 1, 2, PALETTE}, {0, 0x18}, BLACK_WHITE), IMAGE_BAD_INDEX},
        {"an index past the palette right of the columns kept",
         png_of({300, 1, 8, PALETTE}, bytes{0} + bytes(299, 1) + bytes{2}, BLACK_WHITE),
         IMAGE_BAD_INDEX},
        {"an index past the palette in an Adam7 pass",
         png_of({2, 1, 8, PALETTE, 1}, {0, 0, 0, 2}, BLACK_WHITE), IMAGE_BAD_INDEX},
        {"tRNS in an RGBA picture",
         png_of({1, 1, 8, RGBA}, {0, 0, 0, 0, 0}, chunk("tRNS", bytes(6))), IMAGE_BAD_HEADER},
        {"tRNS of 3 bytes in a grey picture", png_of(grey5, one_row, chunk("tRNS", {0, 0, 0})),
         IMAGE_BAD_HEADER},
        {"tRNS longer than the palette",
         png_of({2, 1, 8, PALETTE}, {0, 0, 1}, BLACK_WHITE + chunk("tRNS", {0, 0, 0})),
         IMAGE_BAD_HEADER},
        {"tRNS before PLTE",
         png_of({2, 1, 8, PALETTE}, {0, 0, 1}, chunk("tRNS", {0}) + BLACK_WHITE), IMAGE_BAD_HEADER},
        {"two tRNS", png_of(grey5, one_row, chunk("tRNS", {0, 0}) + chunk("tRNS", {0, 0})),
         IMAGE_BAD_HEADER},
        {"tRNS after IDAT", png_of(grey5, one_row, {}, chunk("tRNS", {0, 0})), IMAGE_BAD_HEADER},
        {"an unknown critical chunk", png_of(grey5, one_row, chunk("ABCD", {})), IMAGE_UNSUPPORTED},
        {"a chunk type that is not letters", png_of(grey5, one_row, chunk("tE1t", {})),
         IMAGE_BAD_HEADER},
        {"a chunk length past 2^31 - 1",
         SIGNATURE + ihdr_of(grey5) + bytes{0x80, 0, 0, 0} + text("tEXt") + idat, IMAGE_BAD_HEADER},
    };
    for (const refused_png& c : cases) {
        // A new picture for each case, so that nothing recorded from one file is counted for the
        // next.
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(c.file, IMAGE_PNG, &picture), c.refusal) << c.name;
        EXPECT_LE(picture.starts, 1) << c.name;
        // The size must be judged from the header, before the sink is started with it. These files
        // hold a single byte of image data, so a decoder that went on to the rows would give
        // another reason.
        if (c.refusal == IMAGE_TOO_LARGE) {
            EXPECT_EQ(picture.starts, 0) << c.name << ": the sink started";
        }
    }
}

// The rows expected, from the top, with '#' for a dot and '.' for paper.
struct read_png {
    const char* name;
    bytes file;
    std::vector<std::string> dots;
};

// Laid over white, black at alpha a becomes 255 - a: 127 at alpha 128, which is a dot, and 128 at
// alpha 127, which is paper. Many pictures here are black throughout, so that a '.' in them can
// only come from transparency.
TEST(PngDecoder, ReadsStoredValuesWithAlphaOverWhite) {
    const png_header grey5 = {5, 1, 8, GREY};
    const bytes one_row = bytes{0} + GREYS;
    const bytes black_black = chunk("PLTE", {0, 0, 0, 0, 0, 0});
    // The 2-bit row 0x1B is 00 01 10 11, scaled to 0, 85, 170 and 255, hence "##..". A tRNS value
    // is compared with the whole stored sample. Of the 16-bit greys 0 and 1 only 1 is transparent,
    // though their top bytes are equal. A value of 256 at 8 bits matches nothing; cut to its low
    // byte it would turn black into paper. A tRNS shorter than the palette leaves the remaining
    // colours opaque, so {255, 0} gives "#.#" for three black entries.
    const std::vector<read_png> cases = {
        {"8-bit grey", png_of(grey5, one_row), {"###.."}},
        // Black at alpha 128 is a dot, at 127 paper; any colour at alpha 0
        // is paper.
        {"RGBA",
         png_of({4, 1, 8, RGBA}, {0, 0, 0, 0, 128, 0, 0, 0, 127, 0, 0, 0, 0, 0, 0, 0, 255}),
         {"#..#"}},
        {"grey and alpha", png_of({3, 1, 8, GREY_ALPHA}, {0, 0, 128, 0, 127, 0, 0}), {"#.."}},
        {"16-bit grey by its top byte",
         png_of({2, 1, 16, GREY}, bytes{0} + be16s({0x7FFF, 0x8000})),
         {"#."}},
        {"16-bit RGBA by its top bytes",
         png_of({2, 1, 16, RGBA}, bytes{0} + be16s({0, 0, 0, 0x80FF, 0, 0, 0, 0x7FFF})),
         {"#."}},
        {"1-bit grey", png_of({8, 1, 1, GREY}, {0, 0x0F}), {"####...."}},
        {"2-bit grey scaled to 8 bits", png_of({4, 1, 2, GREY}, {0, 0x1B}), {"##.."}},
        {"4-bit grey scaled to 8 bits: 7 is 119, 8 is 136",
         png_of({2, 1, 4, GREY}, {0, 0x78}),
         {"#."}},
        {"1-bit palette", png_of({4, 1, 1, PALETTE}, {0, 0x50}, BLACK_WHITE), {"#.#."}},
        {"palette alpha from tRNS",
         png_of({3, 1, 8, PALETTE}, {0, 0, 1, 2},
                chunk("PLTE", {0, 0, 0, 0, 0, 0, 0, 0, 0}) + chunk("tRNS", {255, 0})),
         {"#.#"}},
        {"a transparent grey", png_of(grey5, one_row, chunk("tRNS", be16s({0}))), {".##.."}},
        {"a transparent colour",
         png_of({2, 1, 8, RGB}, {0, 0, 0, 0, 1, 1, 1}, chunk("tRNS", be16s({0, 0, 0}))),
         {".#"}},
        {"a transparent 16-bit grey matches all 16 bits",
         png_of({2, 1, 16, GREY}, bytes{0} + be16s({0, 1}), chunk("tRNS", be16s({1}))),
         {"#."}},
        {"a transparent 1-bit grey",
         png_of({2, 1, 1, GREY}, {0, 0x40}, chunk("tRNS", be16s({0}))),
         {".."}},
        // pngtopam reads both tRNS faults through: no transparency.
        {"an empty tRNS in a grey picture", png_of(grey5, one_row, chunk("tRNS", {})), {"###.."}},
        {"an empty tRNS in an RGB picture",
         png_of({1, 1, 8, RGB}, {0, 0, 0, 0}, chunk("tRNS", {})),
         {"#"}},
        {"an empty tRNS in a palette picture",
         png_of({1, 1, 8, PALETTE}, {0, 0}, black_black + chunk("tRNS", {})),
         {"#"}},
        {"an empty tRNS in an RGBA picture",
         png_of({1, 1, 8, RGBA}, {0, 0, 0, 0, 255}, chunk("tRNS", {})),
         {"#"}},
        {"a transparent 8-bit grey of 256",
         png_of({2, 1, 8, GREY}, {0, 0, 255}, chunk("tRNS", be16s({0x100}))),
         {"#."}},
        {"a transparent 1-bit grey of 2",
         png_of({2, 1, 1, GREY}, {0, 0x40}, chunk("tRNS", be16s({2}))),
         {"#."}},
        {"a transparent 8-bit colour with red 256",
         png_of({1, 1, 8, RGB}, {0, 0, 0, 0}, chunk("tRNS", be16s({0x100, 0, 0}))),
         {"#"}},
        // Gamma and the like change no value: the chunks are skipped.
        {"gAMA, sRGB, cHRM, iCCP",
         png_of(grey5, one_row,
                chunk("gAMA", {0, 0, 0xEA, 0x60}) + chunk("sRGB", {0}) + chunk("cHRM", bytes(32)) +
                    chunk("iCCP", bytes(3))),
         {"###.."}},
        {"unknown ancillary chunks, before and after IDAT",
         png_of(grey5, one_row, chunk("prVt", bytes(5, 0xAA)), chunk("afTr", {})),
         {"###.."}},
        {"a palette in an RGB picture", png_of({1, 1, 8, RGB}, {0, 0, 0, 0}, BLACK_WHITE), {"#"}},
        {"more colours than the bit depth holds",
         png_of({2, 1, 1, PALETTE}, {0, 0x40}, chunk("PLTE", bytes(9, 0))),
         {"##"}},
        {"bytes after IEND", good_grey() + text("trailing"), {"###..", "###.."}},
    };
    for (const read_png& c : cases) {
        recorded_picture picture;
        // A failure ends the whole test, so the cases after it are not run; there would be no rows
        // worth comparing.
        ASSERT_EQ(decode_bytes(c.file, IMAGE_PNG, &picture), IMAGE_READ) << c.name;
        EXPECT_EQ(picture.starts, 1) << c.name;
        EXPECT_EQ(picture.dots(), c.dots) << c.name;
    }
}

// A file's image data in IDAT chunks of one byte, and empty ones around them:
// the chunks' bounds mean nothing to the stream.
TEST(PngDecoder, ReadsImageDataSplitAnyhow) {
    const bytes data = zlib_of(bytes{0} + GREYS + bytes{0} + GREYS);
    // The image data begins with an empty chunk, so the decoder meets IDAT before it has any byte
    // of the zlib header.
    bytes idats = chunk("IDAT", {});
    for (unsigned char byte : data) {
        // An empty chunk also follows each byte, so running out of input in the middle of the
        // stream must mean going on to the next chunk, not the end of the data.
        idats = idats + chunk("IDAT", {byte}) + chunk("IDAT", {});
    }
    const bytes file = SIGNATURE + ihdr_of({5, 2, 8, GREY}) + idats + chunk("IEND", {});
    recorded_picture picture;
    ASSERT_EQ(decode_bytes(file, IMAGE_PNG, &picture), IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{"###..", "###.."}));
}

// Skipped chunks count against no limit: 2000 of them, or one of 9 MB.
TEST(PngDecoder, SkipsAncillaryChunksOfAnyNumberAndLength) {
    bytes many;
    for (int i = 0; i < 2000; ++i) {
        // Each chunk takes 15 bytes, 12 of them around the 3 of data, so here it is the number
        // that is large and not the size.
        many = many + chunk("tEXt", text("a") + bytes{0} + text("b"));
    }
    const bytes one_row = bytes{0} + GREYS;
    // The 9000000 bytes are no valid zTXt contents, having no zero byte after a keyword, so the
    // file reads only if the decoder does not interpret them.
    for (const bytes& file :
         {png_of({5, 1, 8, GREY}, one_row, many),
          png_of({5, 1, 8, GREY}, one_row, chunk("zTXt", bytes(9000000, 'x')))}) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(file, IMAGE_PNG, &picture), IMAGE_READ);
        EXPECT_EQ(picture.dots(), std::vector<std::string>{"###.."});
    }
}

using pixel_of = std::function<bytes(uint32_t x, uint32_t y)>;

// The rows of a picture of pixel_size bytes a pixel, filter 0, as they are
// stored: in one pass, or Adam7's seven.
bytes rows_of(uint32_t width, uint32_t height, bool adam7, const pixel_of& pixel) {
    // A pass takes the pixels at x0, x0 + dx and so on, in the rows y0, y0 + dy and so on.
    struct pass {
        uint32_t x0, y0, dx, dy;
    };
    // Together the seven passes hold every pixel exactly once. For 5 x 3 they hold 1, 1, 0, 1, 3,
    // 4 and 5 pixels, 15 in all. The plain picture is a single pass with steps of 1.
    const std::vector<pass> passes =
        adam7 ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
              : std::vector<pass>{{0, 0, 1, 1}};
    bytes rows;
    for (const pass& p : passes) {
        // Without this a pass with no columns would still add a filter byte for each of its rows:
        // at 1 x 1, passes 2, 4 and 6 would leave three stray bytes. A pass that starts below the
        // picture needs no test, as the loop over y does not run.
        if (p.x0 >= width) {
            continue; // an empty pass has no rows at all
        }
        for (uint32_t y = p.y0; y < height; y += p.dy) {
            // Each row of each pass has its own filter byte; 0 means the pixels follow unchanged.
            rows.push_back(0);
            for (uint32_t x = p.x0; x < width; x += p.dx) {
                rows = rows + pixel(x, y);
            }
        }
    }
    return rows;
}

// Interlaced pictures of every size that leaves passes empty come out pixel
// for pixel as the same picture stored plainly, every pixel put.
TEST(PngDecoder, ReadsAdam7PassesAsThePlainPicture) {
    // The colours depend on both x and y, so that pixels put in the wrong place tend to show.
    // Where x + y is a multiple of 3 the pixel is fully transparent, and elsewhere alpha is 200,
    // so blending with white is compared as well.
    const pixel_of rgba = [](uint32_t x, uint32_t y) {
        return bytes{static_cast<unsigned char>(x * 37 + y * 11),
                     static_cast<unsigned char>(x * 5 + y * 91),
                     static_cast<unsigned char>((x ^ y) * 29),
                     static_cast<unsigned char>((x + y) % 3 == 0 ? 0 : 200)};
    };
    // 1 x 1 fills only pass 1, 2 x 1 adds pass 6, and 1 x 2 adds pass 7 instead. 3 x 5 leaves pass
    // 2 empty and 5 x 3 leaves pass 3 empty, while 8 x 8 fills all seven. The width of 300 goes
    // past the columns the sink keeps.
    const uint32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 2},   {3, 5},  {5, 3},
                                 {8, 8}, {9, 9}, {17, 11}, {300, 3}};
    for (const auto& size : sizes) {
        const uint32_t width = size[0], height = size[1];
        recorded_picture plain, interlaced;
        ASSERT_EQ(
            decode_bytes(png_of({width, height, 8, RGBA}, rows_of(width, height, false, rgba)),
                         IMAGE_PNG, &plain),
            IMAGE_READ);
        ASSERT_EQ(
            decode_bytes(png_of({width, height, 8, RGBA, 1}, rows_of(width, height, true, rgba)),
                         IMAGE_PNG, &interlaced),
            IMAGE_READ)
            << width << " x " << height;
        EXPECT_EQ(interlaced.rgb, plain.rgb) << width << " x " << height;
        // Equal colours would also result if both decodes left the same pixel unwritten, so the
        // rows are searched for '?' too.
        for (const std::string& row : interlaced.dots()) {
            EXPECT_EQ(row.find('?'), std::string::npos) << width << " x " << height;
        }
    }
}

// Every kind the fixtures hold reads, interlaced or not, as the plain picture.
TEST(PngDecoder, FixturesInterlacedOrNotReadAlike) {
    recorded_picture plain, interlaced;
    ASSERT_EQ(decode_bytes(read_fixture("picture.png"), IMAGE_PNG, &plain), IMAGE_READ);
    ASSERT_EQ(decode_bytes(read_fixture("picture-interlaced.png"), IMAGE_PNG, &interlaced),
              IMAGE_READ);
    // Compared as dots and not as colours, so the two files need only agree on which pixels are
    // black and which are paper.
    EXPECT_EQ(interlaced.dots(), plain.dots());
}

} // namespace
