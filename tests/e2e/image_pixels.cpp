// For the end-to-end tests: decodes an image file as the encoder does and
// writes the pixels the decoder put as a binary PPM on standard output, so
// that a test can compare them with an independent reader's.
//
//   image_pixels FILE [COLUMNS]
//
// COLUMNS is how many columns the sink keeps, from the left (default: all),
// as the encoder keeps 255; pixels never put come out as 0x5A. Status 0 with
// the picture; 2 with the refusal's reason on standard error.
#include "image.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

struct kept_picture {
    pixel_sink sink;
    std::uint32_t width, height, keep; // keep: columns asked for
    std::vector<unsigned char> rgb;    // sink.columns of each row
};

static bool start(pixel_sink* sink, std::uint32_t width, std::uint32_t height, pixel_order) {
    kept_picture* picture = static_cast<kept_picture*>(sink->context);
    picture->width = width;
    picture->height = height;
    sink->columns = picture->keep < width ? picture->keep : width;
    picture->rgb.assign(3 * std::size_t{sink->columns} * height, 0x5A);
    return true;
}

static void put(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                const unsigned char* rgb, std::uint32_t count) {
    kept_picture* picture = static_cast<kept_picture*>(sink->context);
    for (std::uint32_t i = 0; i < count; ++i, x += step_x, y += step_y, rgb += 3) {
        if (x < 0 || y < 0 || x >= sink->columns || y >= picture->height) {
            continue;
        }
        const std::size_t at =
            3 * (static_cast<std::size_t>(y) * sink->columns + static_cast<std::size_t>(x));
        picture->rgb[at] = rgb[0];
        picture->rgb[at + 1] = rgb[1];
        picture->rgb[at + 2] = rgb[2];
    }
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: image_pixels FILE [COLUMNS]\n", stderr);
        return 1;
    }
    kept_picture picture = {};
    picture.sink = make_pixel_sink(&picture, start, put);
    picture.keep =
        argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : UINT32_MAX;
    const image_refusal refusal = read_image_file(argv[1], &picture.sink);
    if (refusal != IMAGE_READ) {
        std::fprintf(stderr, "%s\n", describe_refusal(refusal));
        return 2;
    }
    std::printf("P6\n%u %u\n255\n", picture.sink.columns, picture.height);
    std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
