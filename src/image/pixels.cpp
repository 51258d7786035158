/*
 * Gives refusals their text, holds a picture's size to the limits, and passes grey rows to a sink,
 * tripling each level when the sink has no put_grey.
 */
#include "pixels.h"

const char* describe_refusal(image_refusal refusal) {
    switch (refusal) {
    case IMAGE_READ:
        return "read";
    case IMAGE_CANT_OPEN:
        return "the file cannot be opened or read, or is too large";
    case IMAGE_UNKNOWN_FORMAT:
        return "the extension names no format read here";
    case IMAGE_NOT_THIS_FORMAT:
        return "the file does not start the way its format does";
    case IMAGE_BAD_HEADER:
        return "a header holds a value its format does not allow";
    case IMAGE_UNSUPPORTED:
        return "a kind of file not read here";
    case IMAGE_TOO_LARGE:
        return "the picture is too large";
    case IMAGE_TRUNCATED:
        return "the file ends before its picture does";
    case IMAGE_BAD_INDEX:
        return "a pixel names a colour the palette does not have";
    case IMAGE_BAD_DATA:
        return "coded data that does not make the picture";
    case IMAGE_NO_MEMORY:
        return "no memory for the picture";
    }
    // Reached only by a value that is none of the cases; without a default, compilers can warn of
    // an enumerator left out.
    return "unknown";
}

bool picture_fits(std::uint64_t width, std::uint64_t height) {
    // Both sides are bounded before the multiplication, which could otherwise wrap: 2^32 by 2^32
    // would give 0 and pass. A zero side is accepted.
    return width <= MAX_PICTURE_PIXELS && height <= MAX_PICTURE_ROWS &&
           width * height <= MAX_PICTURE_PIXELS;
}

void put_grey_row(pixel_sink* sink, std::int64_t x, std::int64_t y, const unsigned char* grey,
                  std::uint32_t count) {
    if (sink->put_grey != nullptr) {
        sink->put_grey(sink, x, y, grey, count);
        return;
    }
    // A fixed buffer avoids allocating for wide rows: 600 levels go out as puts of 256, 256 and
    // 88, and a count of 0 puts nothing.
    constexpr std::uint32_t CHUNK = 256;
    unsigned char rgb[3 * CHUNK];
    while (count > 0) {
        const std::uint32_t n = count < CHUNK ? count : CHUNK;
        for (std::uint32_t i = 0; i < n; ++i) {
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
        }
        sink->put(sink, x, y, 1, 0, rgb, n);
        x += n;
        grey += n;
        count -= n;
    }
}
