// The prn printer stream: ESC/P bit-image bands for a dot printer.
//
// A stream prints a monochrome picture as bands of eight dot rows, one
// bit-image command per band:
//
//   ESC "3" n                      set line spacing to n units (written: n = 0x10,
//                                  or 0x18 for a printer named by pins=)
//   ESC "*" m nL nH d1 .. dk LF    one band per bit image, k = nL + 256 * nH columns
//   ...                            (written: m = 0, nH = 0, so k = nL <= 255)
//   ESC "2"                        back to the default line spacing
//
// A picture of W columns and B bands is written as 3 + B * (W + 6) + 2 bytes;
// one with no bands is the five bytes 1B 33 10 1B 32.
//
// Each data byte is one column of a band, column 0 at the left:
//
//   bit   7   6   5   4   3   2   1   0
//       +---+---+---+---+---+---+---+---+
//   row | 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 |   rows 8b .. 8b + 7 of band b
//       +---+---+---+---+---+---+---+---+
//
// A set bit is a dot (a dark pixel), a clear bit is paper (a white pixel).
//
// The reader accepts more than the writer writes: CR and LF between commands,
// ESC with any other command byte (ignored as a pair), and ESC "3" without its
// parameter at the very end, in a stream of at most MAX_STREAM_BYTES.
// Everything else is refused with one of the codes of prn_error.
#pragma once

#include "../image/image.h"
#include "options.h"

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CR = 0x0D;
constexpr unsigned char SET_LINE_SPACING = 0x33;     // "3" n
constexpr unsigned char DEFAULT_LINE_SPACING = 0x32; // "2"
constexpr unsigned char BIT_IMAGE = 0x2A;            // "*" m nL nH d1 .. dk
constexpr unsigned char SINGLE_DENSITY = 0x00;       // mode m = 0: one byte is one column
constexpr unsigned char LINE_SPACING_UNITS = 0x10;   // n written after ESC "3"
constexpr unsigned char BAND_SPACING_UNITS = 0x18;   // n for pins=9 and 24: a band's 8 dots

constexpr int BAND_ROWS = 8;   // dot rows in one band, one per bit of a column byte
constexpr int MAX_WIDTH = 255; // nL is one byte and nH is always 0
constexpr int MAX_BANDS = 127; // the reader refuses a 128th band, the one that would
                               // bring the picture to 1024 rows
constexpr int MAX_STREAM_ROWS = MAX_BANDS * BAND_ROWS; // 1016
// The longest stream read. 127 bands take at most 127 * (5 + 255 + 1) bytes,
// 33 KiB; the rest of a longer stream can only be CR, LF and ignored
// commands. Past 16 MiB the stream is refused, so that reading any input, a
// pipe without end too, takes a fixed time.
constexpr std::uint64_t MAX_STREAM_BYTES = std::uint64_t{16} << 20;

// Why a stream is refused, in the order the reader meets them.
// The code becomes the exit status; 1 is not used.
enum prn_error {
    PRN_NOT_A_COMMAND = 2,   // a byte other than ESC, CR or LF where a command must start
    PRN_END_AFTER_ESC = 3,   // the input ends right after ESC
    PRN_END_BEFORE_MODE = 4, // the input ends after ESC "*", before the mode byte
    PRN_BAD_MODE = 5,        // the mode byte is not 0
    PRN_END_BEFORE_NL = 6,   // the input ends before nL
    PRN_END_BEFORE_NH = 7,   // the input ends before nH
    PRN_BAD_NH = 8,          // nH is not 0
    PRN_END_IN_COLUMNS = 9,  // the input ends inside the column data
    PRN_TOO_MANY_BANDS = 10, // the stream holds a 128th band
    PRN_TOO_LONG = 11,       // the stream goes on past MAX_STREAM_BYTES
};

// Conversion entry points. Each returns only after printing "Converted OK";
// every failure ends the process through fatal_exit.
void encode_to_prn(const char* from_path, const char* to_path, const encode_options& options);
void decode_from_prn(const char* from_path, const char* to_path);

// Stream level: open files in, no process exit.

constexpr int RASTER_COLUMNS = 256; // more than any band can hold
constexpr int RASTER_ROWS = 1024;   // more than any stream can hold

// The dots a stream prints, column by column: the cell of column x and row y
// is dot_buffer[x * RASTER_ROWS + y], non-zero for a dot. Every band read sets
// all 256 cells of each of its rows, paper beyond its columns; cells of rows
// no band has reached hold nothing of meaning.
struct dot_raster {
    unsigned char dot_buffer[RASTER_COLUMNS * RASTER_ROWS];
    int width; // nL of the last band, so the picture is as wide as the last band
    int rows;  // 8 per band read, bands with nL = 0 included
};

// Reads the stream in into raster, from its first row, through a buffer of
// its own. Throws the prn_error code (a plain int) of a malformed stream where
// reading stops (for PRN_TOO_LONG, at the first byte past MAX_STREAM_BYTES,
// whatever it is); a read error looks like the end of input.
void read_prn_stream(FILE* in, dot_raster* raster);

// The column bytes of every band of a picture of dots, as the stream carries
// them: band b's at columns[b * width], its top row in bit 7. The stages that
// turn pixels into dots (threshold.h, dither.h) set them; rows below the
// picture stay paper.
struct dot_bands {
    std::uint32_t dots_across; // of the picture of dots, before it is cut to MAX_WIDTH
    std::uint32_t rows;        // of the picture of dots
    int width;                 // columns written: at most MAX_WIDTH
    int bands;
    unsigned char line_spacing; // n of ESC "3" n
    std::vector<unsigned char> columns;
};

// Room for a picture of dots dots_across x rows, all paper, with the line
// spacing kept. False without the memory.
bool start_dot_bands(dot_bands* bands, std::uint32_t dots_across, std::uint32_t rows);

// Every column byte back to paper.
void clear_dot_bands(dot_bands* bands);

// The column byte that holds dot (x, y), and that dot's bit in it.
inline unsigned char* column_of(dot_bands* bands, std::uint32_t x, std::uint32_t y) {
    return bands->columns.data() +
           (std::size_t{y} / BAND_ROWS * static_cast<std::size_t>(bands->width) + x);
}

inline unsigned char bit_of(std::uint32_t y) {
    return static_cast<unsigned char>(0x80u >> (y % BAND_ROWS));
}

// Dot (x, y) of a started picture, x below width: set for a dot, clear for
// paper.
inline void set_dot(dot_bands* bands, std::uint32_t x, std::uint32_t y, bool dot) {
    unsigned char* column = column_of(bands, x, y);
    const unsigned char bit = bit_of(y);
    *column = static_cast<unsigned char>(dot ? *column | bit : *column & ~bit);
}

// Writes the whole stream for bands. False as soon as a byte cannot be
// written.
bool write_prn_stream(FILE* out, const dot_bands& bands);
