/*
 * Takes each listed fixture, decodes it once unchanged as the reference, then decodes damaged
 * copies of it, held in memory. Every damaged copy goes through one lambda, which times the
 * decode, checks the refusal and hands it back to the loop. The loop first puts five values in
 * place of byte i, then cuts the file to its first i bytes. Only the cuts are compared with the
 * reference picture, since a changed byte may rightly change the picture.
 */
#include "recorded_picture.h"

#include <cctype>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A few good files of each format, each byte replaced by a few values and the
// file cut at every length: each must be read or refused with a reason,
// nothing may crash, and no case may take long. A file cut short that is
// still read must give the whole file's picture: a file that ends early may
// not print something else.
class MutationSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(MutationSweep, EveryByteAndEveryLength) {
    const std::string name = GetParam();
    const image_format format = pick_image_format(name.c_str());
    const std::vector<unsigned char> good = read_fixture(name);
    ASSERT_FALSE(good.empty());
    recorded_picture picture, whole;
    ASSERT_EQ(decode_bytes(good, format, &whole), IMAGE_READ);

    // Decodes bytes into picture; the refusal.
    auto bounded = [&](const std::vector<unsigned char>& bytes, const std::string& what) {
        // The steady clock cannot jump when the system time is set, so a case cannot fail for
        // that.
        const auto start = std::chrono::steady_clock::now();
        const image_refusal refusal = decode_bytes(bytes, format, &picture);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 1.0) << what;
        // One picture serves all the cases, so this bound also needs decode_bytes to begin each
        // one with a fresh count.
        EXPECT_LE(picture.starts, 1) << what;
        EXPECT_TRUE(refusal >= IMAGE_READ && refusal <= IMAGE_NO_MEMORY) << what;
        // Running out of memory lies within the range above but still fails here: a damaged size
        // must be refused before it leads to a failed allocation.
        EXPECT_NE(refusal, IMAGE_NO_MEMORY) << what;
        return refusal;
    };
    for (size_t i = 0; i < good.size(); ++i) {
        // The sum wraps, so 0xFF becomes 0x00. Some values may repeat or equal the byte already
        // there; for 0x00 the five are FF, 00, FF, 80 and 01.
        const unsigned char values[] = {static_cast<unsigned char>(~good[i]), 0x00, 0xFF, 0x80,
                                        static_cast<unsigned char>(good[i] + 1)};
        for (const unsigned char value : values) {
            std::vector<unsigned char> mutated = good;
            mutated[i] = value;
            bounded(mutated, "byte " + std::to_string(i) + " = " + std::to_string(value));
        }
        // Keeps bytes 0 to i - 1, so the first cut is an empty file and the longest lacks one
        // byte.
        std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(i));
        if (bounded(cut, "cut at " + std::to_string(i)) == IMAGE_READ) {
            EXPECT_EQ(picture.rgb, whole.rgb) << "cut at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    GoodFiles, MutationSweep,
    ::testing::Values("picture-8bit-2colours.bmp", "picture-rle8.bmp", "sparse-rle4-delta.bmp",
                      "picture-os2.bmp", "picture-v5-565.bmp", "picture-v4-top-down.bmp",
                      "picture-top-down.bmp", "picture13-8bit.pcx", "picture13-24bit.pcx",
                      "picture-rle.tga", "picture-mapped.tga", "picture13.lbm",
                      "picture-chunky.lbm", "colours-planes.pcx", "picture-2bit.pcx",
                      "sparse-across-rows.pcx", "colours-cmap15.tga", "colours7-odd-cmap.lbm",
                      "picture13-deep.lbm", "colours-ham6.lbm", "colours-x4r4g4b4.bmp",
                      "picture13-rle8-padded.bmp", "picture-ehb.lbm", "picture13-padding-bits.lbm",
                      "picture13-chunky.lbm", "picture-transparent.png", "picture-interlaced.png",
                      "picture-rgba.png", "picture-rle-top-right.tga", "picture-cmap-first.tga",
                      "small-exif6.jpg", "small-progressive.jpg", "picture-alpha.pcx",
                      "picture-v3-standard.pcx", "colours-dcol565.lbm", "picture-ham6.lbm",
                      "picture-interlaced.gif", "sparse-offset.gif", "picture-lzw11.gif",
                      "picture.webp", "sparse-animated.webp", "picture13.pbm", "colours-alpha.pam",
                      "picture-g4.tif", "picture-tiles-orient6.tif", "photo-jpeg.tif",
                      "photo-strips-separate.tif"),
    [](const ::testing::TestParamInfo<const char*>& param_info) {
        std::string test_name;
        for (const char* p = param_info.param; *p != '\0'; ++p) {
            // GoogleTest takes only letters, digits and underscores here, and the names must
            // differ: "picture-rle.tga" becomes "picture_rle_tga". The cast keeps a negative char
            // from reaching isalnum, where it is undefined.
            test_name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return test_name;
    });
