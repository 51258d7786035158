// The WebP decoder: the fixtures cwebp and img2webp wrote read to the
// picture they hold, and the same files with sizes, tags and data spoilt a
// field at a time refused with their reason; the chunks walked as libwebp's
// demuxer checks them, alpha where the file declares it, and what a
// lossless header makes libwebp allocate held to the memory budget.
#include "recorded_picture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Offsets in the fixtures: the RIFF size, the first chunk's size, and the
// canvas of an extended file (width - 1, height - 1, 3 bytes each).
constexpr size_t RIFF_SIZE_AT = 4;
constexpr size_t FIRST_CHUNK_SIZE_AT = 16;
constexpr size_t CANVAS_AT = 24;
constexpr size_t FLAGS_AT = 20;         // of an extended file
constexpr size_t ANIMATED_ANIM_AT = 30; // sparse-animated.webp's ANIM chunk

std::vector<std::string> dots_of(const bytes& file, image_format format) {
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(file, format, &picture), IMAGE_READ);
    EXPECT_EQ(picture.starts, 1);
    return picture.dots();
}

void set_le(bytes* file, size_t at, unsigned value, int count) {
    for (int i = 0; i < count; ++i) {
        (*file)[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

unsigned le32(const bytes& file, size_t at) {
    return le32_at(&file[at]);
}

bytes chunk(const char* tag, const bytes& data) {
    bytes c(tag, tag + 4);
    c.resize(8);
    set_le(&c, 4, static_cast<unsigned>(data.size()), 4);
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) {
        c.push_back(0);
    }
    return c;
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes riff(const bytes& chunks) {
    bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    set_le(&file, RIFF_SIZE_AT, static_cast<unsigned>(chunks.size() + 4), 4);
    return file + chunks;
}

// An extended file's first chunk: its flags (0x10 alpha, 0x02 animation) and
// canvas.
bytes vp8x(unsigned width, unsigned height, unsigned char flags) {
    bytes data = {flags, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    set_le(&data, 4, width - 1, 3);
    set_le(&data, 7, height - 1, 3);
    return chunk("VP8X", data);
}

// The chunks of a file, after its RIFF header.
bytes chunks_of(const bytes& file) {
    return bytes(file.begin() + 12, file.end());
}

// The file with its RIFF size made right again.
bytes with_riff_size(bytes file) {
    set_le(&file, RIFF_SIZE_AT, static_cast<unsigned>(file.size() - 8), 4);
    return file;
}

TEST(Webp, LosslessLossyAndAlphaGiveThePicture) {
    const std::vector<std::string> expected = dots_of(read_fixture("picture-24bit.bmp"), IMAGE_BMP);
    for (const char* name : {"picture.webp", "picture-lossy.webp", "picture-alpha.webp"}) {
        EXPECT_EQ(dots_of(read_fixture(name), IMAGE_WEBP), expected) << name;
    }
}

TEST(Webp, AnAnimationsFirstFrameLiesAtItsOffsetOnPaper) {
    // img2webp trimmed the first frame to the rows with dots: 15 x 7 at (0, 2).
    EXPECT_EQ(dots_of(read_fixture("sparse-animated.webp"), IMAGE_WEBP),
              dots_of(read_fixture("sparse-rle8-delta.bmp"), IMAGE_BMP));
}

struct refused_case {
    std::string name;
    bytes file;
    image_refusal refusal;
};

std::vector<refused_case> refused_cases() {
    const bytes lossless = read_fixture("picture.webp");
    const bytes lossy = read_fixture("picture-lossy.webp");
    const bytes animated = read_fixture("sparse-animated.webp");
    std::vector<refused_case> cases;
    bytes f = lossless;
    f[3] = 'X';
    cases.push_back({"RIFX", f, IMAGE_NOT_THIS_FORMAT});
    f = lossless;
    f[11] = 'Q';
    cases.push_back({"WEBQ", f, IMAGE_NOT_THIS_FORMAT});
    cases.push_back({"empty", {}, IMAGE_TRUNCATED});
    cases.push_back({"cut in the RIFF header", bytes(lossless.begin(), lossless.begin() + 10),
                     IMAGE_TRUNCATED});
    cases.push_back(
        {"cut in the chunk", bytes(lossless.begin(), lossless.end() - 3), IMAGE_TRUNCATED});
    f = lossless;
    set_le(&f, RIFF_SIZE_AT, le32(f, RIFF_SIZE_AT) + 2, 4);
    cases.push_back({"a RIFF size past the file", f, IMAGE_TRUNCATED});
    f = lossless;
    set_le(&f, RIFF_SIZE_AT, 32u << 20, 4);
    cases.push_back({"a RIFF size past what is read", f, IMAGE_TOO_LARGE});
    f = lossless;
    set_le(&f, RIFF_SIZE_AT, 0xFFFFFFFF, 4);
    cases.push_back({"a RIFF size of 4 GiB", f, IMAGE_TOO_LARGE});
    f = lossless;
    set_le(&f, RIFF_SIZE_AT, 4, 4);
    cases.push_back({"a RIFF size without room for a chunk", f, IMAGE_BAD_HEADER});
    f = lossless;
    set_le(&f, RIFF_SIZE_AT, 20, 4);
    cases.push_back({"a chunk running past the RIFF size", f, IMAGE_BAD_HEADER});
    f = lossless;
    set_le(&f, FIRST_CHUNK_SIZE_AT, le32(f, FIRST_CHUNK_SIZE_AT) + 100, 4);
    cases.push_back({"a chunk size past the file", f, IMAGE_BAD_HEADER});
    f = lossless;
    f[20] = 0x2E; // the lossless signature byte
    cases.push_back({"a lossless picture without its signature", f, IMAGE_BAD_HEADER});
    f = animated;
    set_le(&f, CANVAS_AT, 16383, 3);
    cases.push_back({"a canvas 16384 wide", f, IMAGE_TOO_LARGE});
    f = animated;
    set_le(&f, CANVAS_AT, 8191, 3);
    set_le(&f, CANVAS_AT + 3, 4096, 3);
    cases.push_back({"a canvas of 8192 x 4097", f, IMAGE_TOO_LARGE});
    // The lossy data cut short, the sizes made to match.
    f = bytes(lossy.begin(), lossy.end() - 60);
    set_le(&f, RIFF_SIZE_AT, le32(f, RIFF_SIZE_AT) - 60, 4);
    set_le(&f, FIRST_CHUNK_SIZE_AT, le32(f, FIRST_CHUNK_SIZE_AT) - 60, 4);
    cases.push_back({"lossy data cut short", f, IMAGE_TRUNCATED});
    return cases;
}

TEST(Webp, MalformedFilesAreRefusedWithTheirReason) {
    for (const refused_case& c : refused_cases()) {
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(c.file, IMAGE_WEBP, &picture), c.refusal) << c.name;
        EXPECT_LE(picture.starts, 1) << c.name;
    }
}

// webpgen.py's palette picture, 13 x 6: index (x / 3 + y) % 4 of white,
// black, light grey, and one past them, which libwebp decodes to
// transparent black: a dot where alpha does not count.
std::vector<std::string> palette_dots(bool past_end_is_a_dot) {
    std::vector<std::string> rows(6, std::string(13, '.'));
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            const size_t index = (x / 3 + y) % 4;
            rows[y][x] = index == 1 || (index == 3 && past_end_is_a_dot) ? '#' : '.';
        }
    }
    return rows;
}

// An animation of one frame, the VP8L chunk given, over all the canvas.
bytes animation_of(const bytes& vp8l, unsigned char flags) {
    bytes anmf(16, 0);
    set_le(&anmf, 6, 13 - 1, 3);
    set_le(&anmf, 9, 6 - 1, 3);
    return riff(vp8x(13, 6, flags) + chunk("ANIM", bytes(6, 0)) + chunk("ANMF", anmf + vp8l));
}

TEST(Webp, AlphaCountsWhereTheFileDeclaresIt) {
    // A still lossless picture's alpha by its header's bit, as dwebp, Pillow
    // and ImageMagick read it; an animation's by VP8X's flag, as Pillow does.
    const bytes without_bit = chunks_of(read_fixture("palette-past-end.webp"));
    const bytes with_bit = chunks_of(read_fixture("palette-past-end-alpha.webp"));
    const struct {
        const char* name;
        bytes file;
        bool opaque;
    } cases[] = {
        {"lossless, no alpha bit", riff(without_bit), true},
        {"lossless, the alpha bit", riff(with_bit), false},
        {"VP8X without the alpha flag, the alpha bit", riff(vp8x(13, 6, 0) + with_bit), false},
        {"VP8X with the alpha flag, no alpha bit", riff(vp8x(13, 6, 0x10) + without_bit), true},
        {"an animation without the alpha flag, the alpha bit", animation_of(with_bit, 0x02), true},
        {"an animation with the alpha flag, no alpha bit", animation_of(without_bit, 0x12), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dots_of(c.file, IMAGE_WEBP), palette_dots(c.opaque)) << c.name;
    }
}

TEST(Webp, ChunksPassedOverCostNothing) {
    // 100000 empty chunks of a tag no reader knows after an extended file's
    // picture, and after a simple file's (which are not read).
    for (const char* name : {"picture-alpha.webp", "picture.webp"}) {
        bytes file = read_fixture(name);
        const std::vector<std::string> expected = dots_of(file, IMAGE_WEBP);
        const bytes empty = chunk("XTRA", {});
        for (int i = 0; i < 100000; ++i) {
            file.insert(file.end(), empty.begin(), empty.end());
        }
        EXPECT_EQ(dots_of(with_riff_size(file), IMAGE_WEBP), expected) << name;
    }
}

TEST(Webp, WhatALosslessHeaderMakesLibwebpAllocateIsHeldToTheBudget) {
    // 200 x 200 and 220 x 220, all black, naming 2500 and 3000 code groups
    // with a colour cache of 2^11: libwebp allocates 20 KiB a group.
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(read_fixture("lossless-2500-groups.webp"), IMAGE_WEBP, &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.dots(), std::vector<std::string>(200, std::string(200, '#')));
    EXPECT_EQ(decode_bytes(read_fixture("lossless-3000-groups.webp"), IMAGE_WEBP, &picture),
              IMAGE_TOO_LARGE);
    EXPECT_EQ(picture.starts, 1);
}

std::vector<refused_case> walk_cases() {
    const bytes lossless = read_fixture("picture.webp");
    const bytes animated = read_fixture("sparse-animated.webp");
    const bytes still = chunks_of(read_fixture("picture-alpha.webp")); // VP8X, ALPH, VP8
    const bytes vp8l = chunks_of(lossless);
    std::vector<refused_case> cases;
    bytes f = lossless;
    f[15] = 'Q';
    cases.push_back({"a first chunk of a tag no reader knows", f, IMAGE_BAD_HEADER});
    cases.push_back(
        {"VP8X twice", riff(vp8x(16, 10, 0) + vp8x(16, 10, 0) + vp8l), IMAGE_BAD_HEADER});
    cases.push_back({"VP8X of a flag unknown", riff(vp8x(16, 10, 0x01) + vp8l), IMAGE_BAD_HEADER});
    cases.push_back({"VP8X of a canvas other than its picture", riff(vp8x(16, 11, 0) + vp8l),
                     IMAGE_BAD_HEADER});
    cases.push_back({"an extended file without a picture",
                     riff(vp8x(16, 10, 0) + chunk("EXIF", {1})), IMAGE_BAD_HEADER});
    cases.push_back({"two pictures", riff(vp8x(16, 10, 0) + vp8l + vp8l), IMAGE_BAD_HEADER});
    cases.push_back({"ALPH before a lossless picture",
                     riff(vp8x(16, 10, 0x10) + chunk("ALPH", {0}) + vp8l), IMAGE_BAD_HEADER});
    const long vp8x_end = 18, alph_end = vp8x_end + 8 + ((le32(still, vp8x_end + 4) + 1) & ~1u);
    const bytes alpha_after = bytes(still.begin(), still.begin() + vp8x_end) +
                              bytes(still.begin() + alph_end, still.end()) +
                              bytes(still.begin() + vp8x_end, still.begin() + alph_end);
    cases.push_back({"ALPH after its lossy picture", riff(alpha_after), IMAGE_BAD_HEADER});
    cases.push_back({"bytes after the last chunk, too few for another",
                     with_riff_size(riff(still) + bytes{0, 0, 0, 0}), IMAGE_BAD_HEADER});
    f = animated;
    f[ANIMATED_ANIM_AT] = 'X';
    cases.push_back({"animation frames without ANIM first", f, IMAGE_BAD_HEADER});
    f = animated;
    set_le(&f, CANVAS_AT, 14, 3);
    cases.push_back({"an animation frame past the canvas", f, IMAGE_BAD_HEADER});
    f = animated;
    f[FLAGS_AT] = 0x10;
    cases.push_back({"frames only, in a file that is no animation", f, IMAGE_BAD_HEADER});
    cases.push_back(
        {"a still picture in an animation", with_riff_size(animated + vp8l), IMAGE_BAD_HEADER});
    return cases;
}

TEST(Webp, ChunksAreCheckedAsLibwebpsDemuxerChecksThem) {
    for (const refused_case& c : walk_cases()) {
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(c.file, IMAGE_WEBP, &picture), c.refusal) << c.name;
        EXPECT_EQ(picture.starts, 0) << c.name;
    }
}

} // namespace
