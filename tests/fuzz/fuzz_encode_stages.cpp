// Fuzz target: option words and a picture through the stages encode chains
// between a decoder and the bands. The input is
//
//   option words, up to a line feed
//   width (0 to 299, its low byte), height (0 to 47), order, a seed, and
//   the width's high bit: a byte each
//   the pixels' bytes, used over and over
//
// Bad words are refused; with good ones the picture is put in the order
// named (rows from the top, from the bottom, or pixels in an order the seed
// shuffles; some rows as grey, some in pieces), and must make exactly the
// bands it makes put row by row from the top, and a stream of the length
// the format says.
#include "chain.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using std::uint32_t;

struct fuzz_picture {
    uint32_t width, height;
    std::vector<unsigned char> rgb;
    bool grey_rows; // every pixel of a row alike in its three components
};

// The bands the chain makes of picture, put in order; false when a stage
// refuses the picture at its start.
static bool bands_of(const encode_options& options, const fuzz_picture& p, pixel_order order,
                     std::uint32_t seed, encode_chain* chain) {
    open_encode_chain(chain, options);
    pixel_sink* sink = chain->head;
    if (!sink->start(sink, p.width, p.height, order)) {
        return false;
    }
    std::mt19937 random(seed);
    if (order == ANY_ORDER) {
        std::vector<uint32_t> pixels(std::size_t{p.width} * p.height);
        for (uint32_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = i;
        }
        std::shuffle(pixels.begin(), pixels.end(), random);
        for (const uint32_t i : pixels) {
            sink->put(sink, i % p.width, i / p.width, 1, 0, p.rgb.data() + 3 * std::size_t{i}, 1);
        }
    } else {
        for (uint32_t k = 0; k < p.height; ++k) {
            const uint32_t y = order == ROWS_FROM_BOTTOM ? p.height - 1 - k : k;
            const unsigned char* row = p.rgb.data() + 3 * std::size_t{y} * p.width;
            // A row in up to three pieces, as a frame and the paper beside it.
            const uint32_t a = p.width == 0 ? 0 : static_cast<uint32_t>(random() % (p.width + 1));
            const uint32_t b =
                a + (p.width == a ? 0 : static_cast<uint32_t>(random() % (p.width - a + 1)));
            const uint32_t cuts[4] = {0, a, b, p.width};
            for (int piece = 0; piece < 3; ++piece) {
                const uint32_t from = cuts[piece], count = cuts[piece + 1] - from;
                if (p.grey_rows) {
                    std::vector<unsigned char> grey(count);
                    for (uint32_t x = 0; x < count; ++x) {
                        grey[x] = row[3 * (from + x)];
                    }
                    put_grey_row(sink, from, y, grey.data(), count);
                } else {
                    sink->put(sink, from, y, 1, 0, row + 3 * from, count);
                }
            }
        }
    }
    finish_encode_chain(chain);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* end_of_words =
        static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
    if (end_of_words == nullptr || size - static_cast<std::size_t>(end_of_words - data) < 6) {
        return 0;
    }
    // The words, split at spaces, as a shell would hand them over.
    std::string text(reinterpret_cast<const char*>(data),
                     static_cast<std::size_t>(end_of_words - data));
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = std::min(text.find(' ', at), text.size());
        if (space > at) {
            words.push_back(text.substr(at, space - at));
        }
        at = space + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    encode_options options;
    const char* bad = parse_encode_options(static_cast<int>(argv.size()), argv.data(), &options);
    if (bad != nullptr) {
        if (std::strchr(bad, '=') == nullptr) {
            std::abort(); // a word without "=" is never an option
        }
        return 0;
    }
    const std::uint8_t* p = end_of_words + 1;
    const std::uint32_t width = (p[0] + 256u * (p[4] & 1u)) % 300u, height = p[1] % 48u;
    // No more than 2^16 dots, so that an input runs in a millisecond.
    if (width != 0 && height != 0 && (options.width != 0 || options.pins == 9)) {
        const std::uint64_t across = options.width != 0 ? options.width : width;
        const bool nine = options.pins == 9;
        if (across * scaled_rows(width, height, across, nine ? 6 : 1, nine ? 5 : 1) > 65536) {
            return 0;
        }
    }
    const std::size_t left = size - static_cast<std::size_t>(p - data) - 5;
    fuzz_picture picture = {width, height, {}, (p[2] & 4) != 0};
    const pixel_order order = static_cast<pixel_order>(p[2] % 3);
    const std::uint32_t seed = p[3];
    const std::uint8_t* pixels = p + 5;
    picture.rgb.resize(3 * std::size_t{picture.width} * picture.height);
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        picture.rgb[i] = left == 0 ? 255 : pixels[i % left];
    }
    if (picture.grey_rows) {
        for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
            picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
        }
    }
    static encode_chain in_order, as_named;
    const bool taken = bands_of(options, picture, ROWS_FROM_TOP, seed, &in_order);
    const bool taken_as_named = bands_of(options, picture, order, seed, &as_named);
    if (order != ANY_ORDER && taken_as_named != taken) {
        std::abort(); // only rows in no order may need more than rows in turn
    }
    if (!taken || !taken_as_named) {
        return 0;
    }
    if (as_named.bands.columns != in_order.bands.columns) {
        std::abort();
    }
    char* bytes = nullptr;
    std::size_t length = 0;
    FILE* out = open_memstream(&bytes, &length);
    const bool written = write_prn_stream(out, in_order.bands);
    std::fclose(out);
    const dot_bands& b = in_order.bands;
    if (!written ||
        length != 5 + static_cast<std::size_t>(b.bands) * (static_cast<std::size_t>(b.width) + 6) ||
        b.width > MAX_WIDTH) {
        std::abort();
    }
    std::free(bytes);
    return 0;
}
