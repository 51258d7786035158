#include "prn.h"

#include <cctype>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// What reading a stream gave: the error code, or 0 with the raster's size.
struct read_result {
    int code;
    int width;
    int rows;
};

static read_result read_bytes(const std::string& bytes, dot_raster* raster) {
    FILE* in = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), in);
    std::rewind(in);
    read_result result{0, 0, 0};
    try {
        read_prn_stream(in, raster);
        result = {0, raster->width, raster->rows};
    } catch (int code) {
        result.code = code;
    }
    std::fclose(in);
    return result;
}

static read_result read_bytes(const std::string& bytes) {
    auto raster = std::make_unique<dot_raster>();
    return read_bytes(bytes, raster.get());
}

// A band as the encoder writes it: ESC "*" 0 n 0, n column bytes, LF.
static std::string band(int columns, char column_byte = '\xFF') {
    return std::string("\x1B*\x00", 3) + static_cast<char>(columns) + '\0' +
           std::string(static_cast<size_t>(columns), column_byte) + "\n";
}

static const std::string START("\x1B\x33\x10", 3);
static const std::string END("\x1B\x32", 2);

struct stream_case {
    const char* name;
    std::string bytes;
    read_result expected;
};

static const stream_case STREAM_CASES[] = {
    // What the reader accepts.
    {"empty", "", {0, 0, 0}},
    {"only CR and LF", "\r\n\n\r", {0, 0, 0}},
    {"one band as written", START + band(3) + END, {0, 3, 8}},
    {"CR and LF around commands",
     "\r\n" + START + "\n\r\n" + band(2) + "\r" + END + "\n",
     {0, 2, 8}},
    {"line spacing parameter missing at the end", band(1) + "\x1B\x33", {0, 1, 8}},
    {"line spacing parameter is any byte", std::string("\x1B\x33\x1B", 3) + band(1), {0, 1, 8}},
    {"other ESC pairs are ignored", std::string("\x1B@\x1B\x00\x1B\x1B", 6) + band(1), {0, 1, 8}},
    {"a band with no columns", band(0), {0, 0, 8}},
    {"the last band sets the width", band(20) + band(20) + band(10), {0, 10, 24}},
    {"a wider last band widens the picture", band(10) + band(20), {0, 20, 16}},
    // Every error code at its point in the grammar.
    {"a stray byte where a command starts",
     START + std::string(1, '\0'),
     {PRN_NOT_A_COMMAND, 0, 0}},
    {"a form feed where a command starts", "\x0C", {PRN_NOT_A_COMMAND, 0, 0}},
    {"a column byte after the band", band(1) + "x", {PRN_NOT_A_COMMAND, 0, 0}},
    {"the input ends after ESC", START + "\x1B", {PRN_END_AFTER_ESC, 0, 0}},
    {"the input ends before the mode", "\x1B*", {PRN_END_BEFORE_MODE, 0, 0}},
    {"mode 1", "\x1B*\x01\x05", {PRN_BAD_MODE, 0, 0}},
    {"the input ends before nL", std::string("\x1B*\x00", 3), {PRN_END_BEFORE_NL, 0, 0}},
    {"the input ends before nH", std::string("\x1B*\x00\x05", 4), {PRN_END_BEFORE_NH, 0, 0}},
    {"nH is not 0", std::string("\x1B*\x00\x05\x01", 5), {PRN_BAD_NH, 0, 0}},
    {"the input ends in the columns", band(5).substr(0, 7), {PRN_END_IN_COLUMNS, 0, 0}},
    {"the input ends before any column", band(5).substr(0, 5), {PRN_END_IN_COLUMNS, 0, 0}},
};

// Test names say which case failed; the bytes are not printed.
static void PrintTo(const stream_case& c, std::ostream* out) {
    *out << c.name;
}

class StreamGrammar : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamGrammar, ReadsOrRefusesAtTheRightPoint) {
    const stream_case& c = GetParam();
    const read_result got = read_bytes(c.bytes);
    EXPECT_EQ(got.code, c.expected.code);
    if (c.expected.code == 0) {
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.rows, c.expected.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamGrammar, ::testing::ValuesIn(STREAM_CASES),
                         [](const ::testing::TestParamInfo<stream_case>& param_info) {
                             std::string name;
                             for (const char* p = param_info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(StreamLimits, At127BandsAndRefusedAt128) {
    std::string bands;
    for (int i = 0; i < 127; ++i) {
        bands += band(1);
    }
    const read_result fits = read_bytes(bands);
    EXPECT_EQ(fits.code, 0);
    EXPECT_EQ(fits.rows, 1016);
    EXPECT_EQ(read_bytes(bands + band(1)).code, PRN_TOO_MANY_BANDS);
    // Refused as soon as the 128th band is read, whatever follows.
    EXPECT_EQ(read_bytes(bands + band(0) + "garbage").code, PRN_TOO_MANY_BANDS);
}

TEST(StreamLimits, At16MiBAndRefusedPastIt) {
    const std::size_t limit = MAX_STREAM_BYTES;
    EXPECT_EQ(read_bytes(std::string(limit, '\n')).code, 0);
    EXPECT_EQ(read_bytes(std::string(limit + 1, '\n')).code, PRN_TOO_LONG);
    // A band that ends at the limit is read; one byte later it is not.
    const std::string last = band(2);
    const read_result fits = read_bytes(std::string(limit - last.size(), '\n') + last);
    EXPECT_EQ(fits.code, 0);
    EXPECT_EQ(fits.width, 2);
    EXPECT_EQ(read_bytes(std::string(limit - last.size() + 1, '\n') + last).code, PRN_TOO_LONG);
    // The byte past the limit refuses the stream, whatever it is: ESC there
    // does not leave the stream ending after ESC.
    EXPECT_EQ(read_bytes(std::string(limit, '\r') + "\x1B").code, PRN_TOO_LONG);
    EXPECT_EQ(read_bytes(std::string(limit - 1, '\r') + "\x1B").code, PRN_END_AFTER_ESC);
}

static bool dot(const dot_raster& raster, int x, int y) {
    return raster.dot_buffer[x * RASTER_ROWS + y] != 0;
}

TEST(StreamRaster, Bit7LandsInTheBandsTopRow) {
    auto raster = std::make_unique<dot_raster>();
    read_bytes(band(2, '\x81') + band(2, '\x40'), raster.get());
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 16; ++y) {
            EXPECT_EQ(dot(*raster, x, y), y == 0 || y == 7 || y == 9) << x << "," << y;
        }
    }
}

// A narrower band leaves the columns it does not have as paper, even where an
// earlier read of another stream left dots.
TEST(StreamRaster, ColumnsABandDoesNotHaveArePaper) {
    auto raster = std::make_unique<dot_raster>();
    read_bytes(band(255) + band(255), raster.get());
    read_bytes(band(10) + band(20), raster.get());
    EXPECT_EQ(raster->width, 20);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(dot(*raster, x, 0), x < 10) << x;
        EXPECT_TRUE(dot(*raster, x, 8)) << x;
    }
}
