#include "image.h"

#include <allegro.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

static std::vector<unsigned char> read_fixture(const std::string& name) {
    std::ifstream in(std::string(PRN_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads bytes as a file named name, through the check and the library, as
// encode does. True when a picture came back.
static bool load_bytes(const std::vector<unsigned char>& bytes, const std::string& name) {
    // Named for this process too: ctest may run the sweep twice at once, once
    // under valgrind.
    const std::string path =
        ::testing::TempDir() + "sweep-" + std::to_string(getpid()) + "-" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    std::fclose(out);
    BITMAP* image = load_image_file(path.c_str());
    std::remove(path.c_str());
    if (image == nullptr) {
        return false;
    }
    destroy_bitmap(image);
    return true;
}

// A few good files of each format, each byte replaced by a few values and the
// file cut at every length: whatever the check accepts must load, nothing may
// crash, and no case may take long.
class MutationSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(MutationSweep, EveryByteAndEveryLength) {
    const std::string name = GetParam();
    const std::vector<unsigned char> good = read_fixture(name);
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(load_bytes(good, name));

    auto bounded = [&](const std::vector<unsigned char>& bytes, const std::string& what) {
        const auto start = std::chrono::steady_clock::now();
        load_bytes(bytes, name);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 1.0) << what;
    };
    for (size_t i = 0; i < good.size(); ++i) {
        const unsigned char values[] = {static_cast<unsigned char>(~good[i]), 0x00, 0xFF, 0x80,
                                        static_cast<unsigned char>(good[i] + 1)};
        for (const unsigned char value : values) {
            std::vector<unsigned char> mutated = good;
            mutated[i] = value;
            bounded(mutated, "byte " + std::to_string(i) + " = " + std::to_string(value));
        }
        bounded(std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(i)),
                "cut at " + std::to_string(i));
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
                      "picture-rgba.png"),
    [](const ::testing::TestParamInfo<const char*>& param_info) {
        std::string test_name;
        for (const char* p = param_info.param; *p != '\0'; ++p) {
            test_name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return test_name;
    });
