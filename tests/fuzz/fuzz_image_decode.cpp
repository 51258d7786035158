// Fuzz target: any bytes as an image file of one format, FUZZ_FORMAT (the
// build makes a target of this file for each format), decoded from a heap
// buffer of exactly their size, so AddressSanitizer sees any read past its
// end. Each input must be read or refused with a reason, and quickly; the
// libraries some formats are read through are not instrumented, so the
// corpus is also replayed under valgrind.
#include "image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

// Every whole PNG chunk's CRC made right, so that mutations reach past the
// CRC check into the chunks and the image data.
static void mend_png_crcs(std::vector<unsigned char>* bytes) {
    std::size_t at = 8;
    while (at + 12 <= bytes->size()) {
        unsigned char* chunk = bytes->data() + at;
        const std::uint64_t length = std::uint64_t{chunk[0]} << 24 | std::uint64_t{chunk[1]} << 16 |
                                     std::uint64_t{chunk[2]} << 8 | chunk[3];
        if (length > bytes->size() - at - 12) {
            return;
        }
        const uLong crc = crc32(crc32(0, nullptr, 0), chunk + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i) {
            chunk[8 + length + static_cast<std::uint64_t>(i)] =
                static_cast<unsigned char>(crc >> (24 - 8 * i));
        }
        at += 12 + length;
    }
}

// A sink like the encoder's: 255 columns at most, started once, before any
// pixel.
struct fuzz_sink {
    pixel_sink sink;
    int starts;
};

static bool start(pixel_sink* sink, std::uint32_t width, std::uint32_t, pixel_order) {
    if (static_cast<fuzz_sink*>(sink->context)->starts++ != 0) {
        std::abort();
    }
    sink->columns = width < 255 ? width : 255;
    return true;
}

static void put(pixel_sink* sink, std::int64_t, std::int64_t, int, int, const unsigned char* rgb,
                std::uint32_t count) {
    if (static_cast<fuzz_sink*>(sink->context)->starts != 1) {
        std::abort();
    }
    volatile unsigned char sum = 0;
    for (std::uint32_t i = 0; i < 3 * count; ++i) {
        sum = static_cast<unsigned char>(sum + rgb[i]); // every pixel put is read
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    if (FUZZ_FORMAT == IMAGE_PNG) {
        mend_png_crcs(&bytes);
    }
    // A buffer of its own, exactly the input's size.
    unsigned char* exact = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) {
        std::memcpy(exact, bytes.data(), size);
    }
    fuzz_sink sink = {};
    sink.sink = make_pixel_sink(&sink, start, put);
    image_input in = input_from_memory(exact, size);
    const image_refusal refusal = decode_image(&in, FUZZ_FORMAT, &sink.sink);
    if (refusal < IMAGE_READ || refusal > IMAGE_NO_MEMORY ||
        (refusal == IMAGE_READ && sink.starts != 1)) {
        std::abort();
    }
    std::free(exact);
    return 0;
}
