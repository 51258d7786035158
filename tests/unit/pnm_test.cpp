// The netpbm decoder: every kind of header and raster, samples scaled as
// netpbm scales them, and every refusal with its reason. The files are
// written out here byte by byte; tests/e2e/test_pnm.py compares files that
// netpbm, ImageMagick and Pillow write with what netpbm reads from them.
#include "pnm.h"
#include "recorded_picture.h"

#include <allegro.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using bytes = std::vector<unsigned char>;

// A file: a header as text, then raster bytes.
static bytes file_of(const std::string& header, const bytes& raster = {}) {
    bytes file(header.begin(), header.end());
    file.insert(file.end(), raster.begin(), raster.end());
    return file;
}

// Samples of 2 bytes, the most significant first.
static bytes wide(const std::vector<unsigned>& samples) {
    bytes out;
    for (const unsigned s : samples) {
        out.push_back(static_cast<unsigned char>(s >> 8));
        out.push_back(static_cast<unsigned char>(s & 0xFF));
    }
    return out;
}

static std::string pam_header(const std::string& fields) {
    return "P7\n" + fields + "ENDHDR\n";
}

// ---------------------------------------------------------------------------
// Pictures

struct picture_case {
    const char* name;
    bytes file;
    std::vector<std::string> dots; // '#' where the dark test prints a dot
};

// The 5 x 2 picture each case draws.
static const std::vector<std::string> LETTER = {"#.#.#", ".##.."};

static std::vector<picture_case> picture_cases() {
    return {
        {"P1, white space and comments between bits or none",
         file_of("P1\n# a comment\n5 2\n1 0 1 0 1\n#\r01100\n"), LETTER},
        {"P1, a comment right after a number", file_of("P1 5#width\n2#height\n1010101100"), LETTER},
        {"P1, the magic straight before the width, as netpbm reads it", file_of("P15 2 1010101100"),
         LETTER},
        {"P4, padding bits set", file_of("P4\n5 2\n", {0xAF, 0x67}), LETTER},
        {"P4, CR LF", file_of("P4\r\n5 2\r", {0xA8, 0x60}), LETTER},
        {"P2, maxval 15: 7 is 119, 8 is 136", file_of("P2\n5 2\n15\n7 8 0 15 7\n15 0 7 8 8\n"),
         LETTER},
        {"P5, maxval 255", file_of("P5 5 2 255\n", {0, 255, 127, 128, 0, 200, 1, 2, 128, 255}),
         LETTER},
        {"P5, a comment as the byte after maxval",
         file_of("P5 5 2 255#c\n", {0, 255, 127, 128, 0, 200, 1, 2, 128, 255}), LETTER},
        {"P5, maxval 1023: 511 is 127, 512 is 128 rounded",
         file_of("P5 5 2 1023\n", wide({0, 1023, 511, 512, 0, 512, 511, 511, 1023, 1023})), LETTER},
        {"P3, maxval 255, one component 128 is paper",
         file_of("P3 5 2 255\n0 0 0  128 0 0  127 127 127  0 128 0  0 0 0\n"
                 "0 0 128  0 0 0  1 2 3  255 255 255  127 0 128\n"),
         LETTER},
        {"P6, maxval 65535: 32767 is 127, 32768 is 128",
         file_of(
             "P6 5 2 65535\n",
             wide({0, 0, 0, 32768, 0, 0, 32767, 32767, 32767, 0,     32768, 0, 0, 0, 0, 0, 0, 65535,
                   0, 0, 0, 1,     2, 3, 65535, 65535, 65535, 32767, 32768, 0})),
         LETTER},
        {"P7 BLACKANDWHITE: 0 is black",
         file_of(pam_header("WIDTH 5\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n"),
                 {0, 1, 0, 1, 0, 1, 0, 0, 1, 1}),
         LETTER},
        {"P7 BLACKANDWHITE_ALPHA: alpha 0 is paper",
         file_of(pam_header("WIDTH 5\nHEIGHT 2\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n"),
                 {0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0}),
         LETTER},
        {"P7 GRAYSCALE, comments, blank lines and CR LF in the header",
         file_of("P7\r\n# made by hand\r\n\r\nWIDTH 5\r\n  HEIGHT\t2  \r\n#\r\nDEPTH 1\r\n"
                 "MAXVAL 255\r\nTUPLTYPE GRAYSCALE\r\nENDHDR\r\n",
                 {0, 255, 127, 128, 0, 200, 1, 2, 128, 255}),
         LETTER},
        {"P7 GRAYSCALE_ALPHA: black at alpha 128 is 127, at alpha 127 is 128",
         file_of(pam_header("WIDTH 5\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n"),
                 {0, 128, 0, 127, 0, 255, 0, 0, 0, 200, 255, 0, 0, 255, 0, 255, 0, 127, 99, 0}),
         LETTER},
        {"P7 RGB, maxval 15",
         file_of(pam_header("WIDTH 5\nHEIGHT 2\nDEPTH 3\nMAXVAL 15\nTUPLTYPE RGB\n"),
                 {0, 0, 0, 8, 0, 0, 7, 7, 7, 0,  8,  0,  0, 0, 0,
                  0, 0, 8, 7, 0, 7, 0, 0, 0, 15, 15, 15, 7, 7, 8}),
         LETTER},
        {"P7 RGB_ALPHA, maxval 65535",
         file_of(pam_header("WIDTH 5\nHEIGHT 2\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n"),
                 wide({0, 0,     0, 65535, 0,     0,     0,     0,     0, 0, 0, 65535, 0, 0,
                       0, 32767, 0, 0,     0,     65535, 0,     0,     0, 0, 0, 0,     0, 32768,
                       0, 0,     0, 65535, 65535, 65535, 65535, 65535, 0, 0, 0, 0})),
         LETTER},
        {"P7, the rest of the magic's line and of ENDHDR's is not read, as netpbm",
         file_of("P7 XV\nWIDTH 5\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR x\n",
                 {0, 255, 127, 128, 0, 200, 1, 2, 128, 255}),
         LETTER},
        {"P7, a field given twice counts with its last value, as netpbm",
         file_of(
             "P7\nWIDTH 9\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nWIDTH 5\nENDHDR\n",
             {0, 255, 127, 128, 0, 200, 1, 2, 128, 255}),
         LETTER},
    };
}

TEST(PnmPictures, EachKindReadsItsPicture) {
    for (const picture_case& c : picture_cases()) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(c.file, IMAGE_PNM, &picture), IMAGE_READ) << c.name;
        EXPECT_EQ(picture.starts, 1) << c.name;
        EXPECT_EQ(picture.width, 5u) << c.name;
        EXPECT_EQ(picture.height, 2u) << c.name;
        EXPECT_EQ(picture.dots(), c.dots) << c.name;
    }
}

// The 8-bit value of a sample is netpbm's, (s * 255 + maxval / 2) / maxval;
// alpha the same, then laid over white.
TEST(PnmPictures, SamplesScaleToEightBitsRoundedToNearest) {
    struct scale_case {
        const char* name;
        bytes file;
        bytes grey; // the first component of each pixel
    };
    const scale_case cases[] = {
        {"maxval 1", file_of("P2 2 1 1\n0 1\n"), {0, 255}},
        {"maxval 3", file_of("P5 4 1 3\n", {0, 1, 2, 3}), {0, 85, 170, 255}},
        {"maxval 15", file_of("P5 4 1 15\n", {1, 7, 8, 14}), {17, 119, 136, 238}},
        {"maxval 100", file_of("P5 3 1 100\n", {1, 50, 99}), {3, 128, 252}},
        {"maxval 1023", file_of("P5 3 1 1023\n", wide({1, 512, 1022})), {0, 128, 255}},
        {"maxval 65535", file_of("P5 3 1 65535\n", wide({128, 32767, 65279})), {0, 127, 254}},
        {"maxval 256", file_of("P5 2 1 256\n", wide({1, 255})), {1, 254}},
        {"alpha 100 of maxval 200 over white",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 200\nTUPLTYPE GRAYSCALE_ALPHA\n"),
                 {0, 100}),
         {127}},
    };
    for (const scale_case& c : cases) {
        recorded_picture picture;
        ASSERT_EQ(decode_bytes(c.file, IMAGE_PNM, &picture), IMAGE_READ) << c.name;
        bytes grey;
        for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
            grey.push_back(picture.rgb[i]);
        }
        EXPECT_EQ(grey, c.grey) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Refusals

struct refusal_case {
    const char* name;
    bytes file;
    image_refusal refusal;
};

static std::vector<refusal_case> refusal_cases() {
    const std::string gray = "DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n";
    return {
        // The magic.
        {"empty", file_of(""), IMAGE_TRUNCATED},
        {"P alone", file_of("P"), IMAGE_TRUNCATED},
        {"not P", file_of("Q5 1 1 255\n", {0}), IMAGE_NOT_THIS_FORMAT},
        {"P8", file_of("P8 1 1 255\n", {0}), IMAGE_NOT_THIS_FORMAT},
        {"P0", file_of("P0 1 1 255\n", {0}), IMAGE_NOT_THIS_FORMAT},
        {"BMP", file_of("BM"), IMAGE_NOT_THIS_FORMAT},
        // PNM headers.
        {"no width", file_of("P1\n"), IMAGE_TRUNCATED},
        {"no maxval", file_of("P5 1 1"), IMAGE_TRUNCATED},
        {"no byte after maxval", file_of("P5 1 1 255"), IMAGE_TRUNCATED},
        {"a comment to the end of the file", file_of("P5 1 1 # no end"), IMAGE_TRUNCATED},
        {"a letter for the width", file_of("P1 x 1\n1"), IMAGE_BAD_HEADER},
        {"a negative width", file_of("P1 -1 1\n1"), IMAGE_BAD_HEADER},
        {"a signed width", file_of("P1 +1 1\n1"), IMAGE_BAD_HEADER},
        {"a letter ends the width", file_of("P1 1x1\n1"), IMAGE_BAD_HEADER},
        {"a letter ends maxval", file_of("P5 1 1 255A", {0}), IMAGE_BAD_HEADER},
        {"vertical tab, not white space in netpbm", file_of("P1\v1 1\n1"), IMAGE_BAD_HEADER},
        {"width 0", file_of("P1 0 1\n"), IMAGE_BAD_HEADER},
        {"height 0", file_of("P4 1 0\n"), IMAGE_BAD_HEADER},
        {"maxval 0", file_of("P5 1 1 0\n", {0}), IMAGE_BAD_HEADER},
        {"maxval 65536", file_of("P5 1 1 65536\n", {0, 0}), IMAGE_BAD_HEADER},
        {"maxval of 30 digits", file_of("P2 1 1 999999999999999999999999999999\n0\n"),
         IMAGE_BAD_HEADER},
        {"width of 30 digits", file_of("P1 999999999999999999999999999999 1\n1"), IMAGE_TOO_LARGE},
        {"height 2^32 + 1", file_of("P1 1 4294967297\n1"), IMAGE_TOO_LARGE},
        {"8193 x 4096 pixels", file_of("P4 8193 4096\n"), IMAGE_TOO_LARGE},
        {"131073 rows", file_of("P4 1 131073\n"), IMAGE_TOO_LARGE},
        // Rasters.
        {"P1: a 2", file_of("P1 2 1\n12"), IMAGE_BAD_DATA},
        {"P1: short", file_of("P1 2 1\n1"), IMAGE_TRUNCATED},
        {"P2: above maxval", file_of("P2 2 1 10\n10 11\n"), IMAGE_BAD_DATA},
        {"P2: a letter", file_of("P2 2 1 10\n10 x\n"), IMAGE_BAD_DATA},
        {"P2: a negative sample", file_of("P2 2 1 10\n1 -1\n"), IMAGE_BAD_DATA},
        {"P2: a letter ends a sample", file_of("P2 2 1 10\n1x 1\n"), IMAGE_BAD_DATA},
        {"P2: no byte after the last sample, as netpbm and ImageMagick", file_of("P2 2 1 10\n1 1"),
         IMAGE_TRUNCATED},
        {"P3: short", file_of("P3 1 1 255\n1 2\n"), IMAGE_TRUNCATED},
        {"P4: short", file_of("P4 9 2\n", {0, 0, 0}), IMAGE_TRUNCATED},
        {"P5: above maxval", file_of("P5 3 1 100\n", {100, 101, 0}), IMAGE_BAD_DATA},
        {"P5: 2 bytes above maxval", file_of("P5 2 1 1000\n", wide({1000, 1001})), IMAGE_BAD_DATA},
        {"P5: short", file_of("P5 2 2 255\n", {0, 0, 0}), IMAGE_TRUNCATED},
        {"P6: short by a byte", file_of("P6 1 1 65535\n", {0, 0, 0, 0, 0}), IMAGE_TRUNCATED},
        // PAM headers.
        {"PAM: no ENDHDR", file_of("P7\nWIDTH 1\nHEIGHT 1\n" + gray), IMAGE_TRUNCATED},
        {"PAM: no end to the magic's line", file_of("P7"), IMAGE_TRUNCATED},
        {"PAM: no WIDTH", file_of(pam_header("HEIGHT 1\n" + gray), {0}), IMAGE_BAD_HEADER},
        {"PAM: no MAXVAL",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nTUPLTYPE GRAYSCALE\n"), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: WIDTH 0", file_of(pam_header("WIDTH 0\nHEIGHT 1\n" + gray), {0}), IMAGE_BAD_HEADER},
        {"PAM: DEPTH 0",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n")),
         IMAGE_BAD_HEADER},
        {"PAM: MAXVAL 0",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\nTUPLTYPE GRAYSCALE\n"), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: MAXVAL 65536",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nTUPLTYPE GRAYSCALE\n"),
                 {0, 0}),
         IMAGE_BAD_HEADER},
        {"PAM: a negative WIDTH", file_of(pam_header("WIDTH -1\nHEIGHT 1\n" + gray), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: WIDTH without a value", file_of(pam_header("WIDTH\nHEIGHT 1\n" + gray), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: a comment after a value",
         file_of(pam_header("WIDTH 1 # one\nHEIGHT 1\n" + gray), {0}), IMAGE_BAD_HEADER},
        {"PAM: a comment not first on its line",
         file_of(pam_header(" # c\nWIDTH 1\nHEIGHT 1\n" + gray), {0}), IMAGE_BAD_HEADER},
        {"PAM: a label in lower case", file_of(pam_header("width 1\nHEIGHT 1\n" + gray), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: an unknown label", file_of(pam_header("WIDTH 1\nHEIGHT 1\nSIZE 1\n" + gray), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: a line of 256 bytes",
         file_of(pam_header("WIDTH " + std::string(249, '0') + "1\nHEIGHT 1\n" + gray), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: WIDTH of 30 digits",
         file_of(pam_header("WIDTH 999999999999999999999999999999\nHEIGHT 1\n" + gray), {0}),
         IMAGE_TOO_LARGE},
        {"PAM: no TUPLTYPE, as netpbm",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), {0}), IMAGE_UNSUPPORTED},
        {"PAM: TUPLTYPE without a value",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE\n"), {0}),
         IMAGE_BAD_HEADER},
        {"PAM: TUPLTYPE CMYK",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n"),
                 {0, 0, 0, 0}),
         IMAGE_UNSUPPORTED},
        {"PAM: TUPLTYPE in lower case",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE grayscale\n"), {0}),
         IMAGE_UNSUPPORTED},
        {"PAM: two TUPLTYPE lines",
         file_of(
             pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAY\nTUPLTYPE SCALE\n"),
             {0}),
         IMAGE_UNSUPPORTED},
        {"PAM: RGB of depth 4",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n"),
                 {0, 0, 0, 0}),
         IMAGE_UNSUPPORTED},
        {"PAM: GRAYSCALE_ALPHA of depth 1",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n"),
                 {0}),
         IMAGE_UNSUPPORTED},
        {"PAM: BLACKANDWHITE of maxval 255",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\n"),
                 {0}),
         IMAGE_BAD_HEADER},
        // PAM rasters.
        {"PAM: BLACKANDWHITE sample 2",
         file_of(pam_header("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n"),
                 {1, 2}),
         IMAGE_BAD_DATA},
        {"PAM: alpha above maxval",
         file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 99\nTUPLTYPE GRAYSCALE_ALPHA\n"),
                 {0, 100}),
         IMAGE_BAD_DATA},
        {"PAM: short", file_of(pam_header("WIDTH 2\nHEIGHT 1\n" + gray), {0}), IMAGE_TRUNCATED},
    };
}

TEST(PnmRefusals, EachMalformedFileIsRefusedWithItsReason) {
    for (const refusal_case& c : refusal_cases()) {
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(c.file, IMAGE_PNM, &picture), c.refusal) << c.name;
        if (c.refusal != IMAGE_TRUNCATED && c.refusal != IMAGE_BAD_DATA) {
            EXPECT_EQ(picture.starts, 0) << c.name << ": refused before the picture starts";
        }
    }
}

// 300 columns: the encoder keeps 255, but every sample of a row counts.
TEST(PnmRefusals, ColumnsPastThoseKeptAreChecked) {
    // Samples a maxval above the largest allowed, one at a time, each at a
    // column and row: among the columns kept, right of them where the
    // samples are checked 16 bytes at a time, and in the last few.
    for (const unsigned maxval : {100u, 1000u}) {
        const std::string header = "P5 300 2 " + std::to_string(maxval) + "\n";
        const std::size_t bytes_each = maxval > 255 ? 2 : 1;
        const bytes raster(300 * 2 * bytes_each, 0);
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(file_of(header, raster), IMAGE_PNM, &picture), IMAGE_READ);
        EXPECT_EQ(picture.kept, 255u);
        for (const std::size_t at : {10u, 260u, 290u, 299u, 300u + 271u, 599u}) {
            bytes bad = raster;
            bad[bytes_each * at + bytes_each - 1] = static_cast<unsigned char>((maxval + 1) & 0xFF);
            if (bytes_each == 2) {
                bad[2 * at] = static_cast<unsigned char>((maxval + 1) >> 8);
            }
            EXPECT_EQ(decode_bytes(file_of(header, bad), IMAGE_PNM, &picture), IMAGE_BAD_DATA)
                << "maxval " << maxval << ", sample " << at;
        }
    }
    std::string plain = "P2 300 1 7\n";
    for (int x = 0; x < 300; ++x) {
        plain += x == 299 ? "8\n" : "7 ";
    }
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(file_of(plain), IMAGE_PNM, &picture), IMAGE_BAD_DATA);
    // Past the columns kept, a file too short is still found out.
    EXPECT_EQ(decode_bytes(file_of("P6 300 1 255\n", bytes(899, 0)), IMAGE_PNM, &picture),
              IMAGE_TRUNCATED);
    EXPECT_EQ(decode_bytes(file_of("P4 300 1\n", bytes(37, 0)), IMAGE_PNM, &picture),
              IMAGE_TRUNCATED);
}

// ---------------------------------------------------------------------------
// Where the reading stops

// Of several images in a file the first is read, and not a byte after it.
TEST(PnmFirstImage, NothingAfterItIsRead) {
    const bytes first[] = {
        file_of("P1 2 1\n01"),
        file_of("P2 2 1 255\n0 255\n"),
        file_of("P4 2 1\n", {0x40}),
        file_of("P6 1 1 255\n", {1, 2, 3}),
        file_of(pam_header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"), {0}),
    };
    for (const bytes& image : first) {
        bytes file = image;
        const bytes next = file_of("P5 1 1 255\n", {9});
        file.insert(file.end(), next.begin(), next.end());
        recorded_picture picture;
        open_recorded_picture(&picture);
        image_input in = input_from_memory(file.data(), file.size());
        EXPECT_EQ(decode_image(&in, IMAGE_PNM, &picture.sink), IMAGE_READ);
        EXPECT_EQ(input_position(&in), image.size()) << std::string(image.begin(), image.end());
    }
}

// A file is read 64 KiB at a time: a 2-byte sample may lie across two reads.
TEST(PnmFirstImage, ASampleAcrossTwoReadsOfTheFileIsChecked) {
    // The header is 17 bytes, so sample 32759 starts at byte 65535: row 32,
    // column 759 of 1000, right of the columns kept.
    const std::string header = "P5\n1000 40\n01000\n";
    ASSERT_EQ(header.size(), 17u);
    char path[] = "/tmp/pnm-test-XXXXXX.pgm";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const unsigned sample : {1000u, 1001u}) {
        bytes raster(1000 * 40 * 2, 0);
        raster[2 * 32759] = static_cast<unsigned char>(sample >> 8);
        raster[2 * 32759 + 1] = static_cast<unsigned char>(sample & 0xFF);
        const bytes file = file_of(header, raster);
        FILE* out = std::fopen(path, "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
        ASSERT_EQ(std::fclose(out), 0);
        recorded_picture picture;
        open_recorded_picture(&picture);
        EXPECT_EQ(read_image_file(path, &picture.sink),
                  sample == 1000 ? IMAGE_READ : IMAGE_BAD_DATA);
    }
    unlink(path);
}

// ---------------------------------------------------------------------------
// Writing

// The picture's own size, then rows of whole bytes, a dot a 1 bit.
TEST(PbmWriter, RowsOfBitsPaddedToWholeBytes) {
    BITMAP* image = create_bitmap(10, 2);
    ASSERT_NE(image, nullptr);
    clear_to_color(image, makecol(255, 255, 255));
    putpixel(image, 0, 0, 0);
    putpixel(image, 9, 0, 0);
    putpixel(image, 8, 1, 0);
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    ASSERT_TRUE(write_pbm_file(out, image));
    std::fclose(out);
    const bytes expected = file_of("P4\n10 2\n", {0x80, 0x40, 0x00, 0x80});
    EXPECT_EQ(bytes(buffer, buffer + size), expected);
    std::free(buffer);
    destroy_bitmap(image);
}

TEST(PbmWriter, AWriteThatFailsIsReported) {
    BITMAP* image = create_bitmap(8, 8);
    ASSERT_NE(image, nullptr);
    clear_to_color(image, 0);
    FILE* out = std::fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);
    EXPECT_FALSE(write_pbm_file(out, image));
    std::fclose(out);
    destroy_bitmap(image);
}
