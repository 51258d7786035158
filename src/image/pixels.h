// What every decoder shares: the reasons a file is refused, the limits of a
// picture, and the pixel sink a decoder hands its pixels to, row by row or
// in any order.
#pragma once

#include <cstdint>

// Why a file was not read. The user sees only "Can't read input file!";
// tests and fuzz targets assert the reason.
enum image_refusal {
    IMAGE_READ = 0,        // not a refusal: the picture was read whole
    IMAGE_CANT_OPEN,       // the file cannot be opened or read, or is too large to read
    IMAGE_UNKNOWN_FORMAT,  // the extension names no format read here
    IMAGE_NOT_THIS_FORMAT, // the file does not start the way its format does
    IMAGE_BAD_HEADER,      // a header holds a value its format does not allow
    IMAGE_UNSUPPORTED,     // a kind of file its format allows that is not read here
    IMAGE_TOO_LARGE,       // past the limits below, or a format's own
    IMAGE_TRUNCATED,       // the file ends before its picture does
    IMAGE_BAD_INDEX,       // a pixel names a colour its palette does not have
    IMAGE_BAD_DATA,        // coded data that does not make the picture: runs past a row
                           // or the picture, bad codes, a check value that is wrong
    IMAGE_NO_MEMORY,       // no memory for what the picture needs
};

// A line of text for the reason.
const char* describe_refusal(image_refusal refusal);

// The largest picture read, in pixels: 8192 x 4096, or a strip of 255 x
// 131072. Fuzz builds set a smaller limit, so that each input decodes
// quickly.
#ifdef PRNCONV_MAX_PICTURE_PIXELS
constexpr std::uint64_t MAX_PICTURE_PIXELS = PRNCONV_MAX_PICTURE_PIXELS;
#else
constexpr std::uint64_t MAX_PICTURE_PIXELS = std::uint64_t{1} << 25;
#endif

// The most rows a picture may have: a banner 255 dots wide and 131072 rows
// (16384 bands) long.
constexpr std::uint64_t MAX_PICTURE_ROWS = std::uint64_t{1} << 17;

// True for a picture of at most MAX_PICTURE_PIXELS and MAX_PICTURE_ROWS, in
// 64-bit arithmetic.
bool picture_fits(std::uint64_t width, std::uint64_t height);

// The order in which a decoder puts a picture's rows. The stages that need
// rows in turn (scaling, error diffusion) follow the order a decoder gives
// and hold what they must when rows come any other way.
enum pixel_order {
    ROWS_FROM_TOP,    // no pixel of a row after one of a row below it
    ROWS_FROM_BOTTOM, // no pixel of a row after one of a row above it
    ANY_ORDER,        // any pixel at any time
};

// Where a decoder puts the pixels it reads: red, green and blue, a byte each,
// with any alpha already laid over white paper. (0, 0) is the top-left pixel.
// Each pixel is put at most once (since the last restart), in the order
// start names; a pixel never put is paper.
struct pixel_sink {
    void* context; // the sink's own
    // Called once, before any pixel, with the picture's size and the order
    // of its rows; sets columns. False when the sink cannot take a picture of
    // that size.
    bool (*start)(pixel_sink* sink, std::uint32_t width, std::uint32_t height, pixel_order order);
    // count pixels of 3 bytes each at rgb: the first at (x, y), each next one
    // (step_x, step_y) further on. Pixels outside the columns kept, or the
    // picture, are ignored.
    void (*put)(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                const unsigned char* rgb, std::uint32_t count);
    // The columns the sink keeps, from the left: a decoder may leave out the
    // pixels right of them when it can do so without reading less.
    std::uint32_t columns;
    // count grey levels (red, green and blue alike) of row y from column x
    // on, left to right: a grey or black-and-white row need not be widened.
    // Null when the sink takes only put; put_grey_row widens for it.
    void (*put_grey)(pixel_sink* sink, std::int64_t x, std::int64_t y, const unsigned char* grey,
                     std::uint32_t count);
    // Forgets every pixel put so far: the decoder puts the picture again
    // from its first row, in the same order. Null when nothing is kept.
    void (*restart)(pixel_sink* sink);
    // Called once after the last pixel of a picture read whole, by whoever
    // started the decoder (never by a decoder). Null when not needed.
    void (*finish)(pixel_sink* sink);
};

// count pixels of row y from its left edge.
inline void put_row(pixel_sink* sink, std::int64_t y, const unsigned char* rgb,
                    std::uint32_t count) {
    sink->put(sink, 0, y, 1, 0, rgb, count);
}

// count grey levels of row y from column x on, widened to red, green and
// blue for a sink that takes nothing else.
void put_grey_row(pixel_sink* sink, std::int64_t x, std::int64_t y, const unsigned char* grey,
                  std::uint32_t count);

// A sink with only start and put, its other entries null.
inline pixel_sink make_pixel_sink(void* context,
                                  bool (*start)(pixel_sink*, std::uint32_t, std::uint32_t,
                                                pixel_order),
                                  void (*put)(pixel_sink*, std::int64_t, std::int64_t, int, int,
                                              const unsigned char*, std::uint32_t)) {
    return {context, start, put, 0, nullptr, nullptr, nullptr};
}
