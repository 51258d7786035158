// The WebP decoder: the fixtures cwebp and img2webp wrote read to the
// picture they hold, and the same files with sizes, tags and data spoilt a
// field at a time refused with their reason.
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

} // namespace
