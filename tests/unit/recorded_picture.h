// A pixel sink that keeps the pixels put into it, for tests of the decoders:
// the picture as the decoder hands it out, as many columns of it as the
// encoder keeps, and how often it started. It holds every decoder to the
// sink's contract: rows in the order start named, each pixel at most once
// since the last restart; a breach fails the test that decoded.
#pragma once

#include "image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

constexpr std::uint32_t RECORDED_COLUMNS = 255;

struct recorded_picture {
    pixel_sink sink;
    std::uint32_t width = 0, height = 0; // of the picture
    std::uint32_t kept = 0;              // columns kept, from the left
    int starts = 0;
    int restarts = 0;
    pixel_order order = ANY_ORDER;
    std::int64_t last_row = -1;     // of the last pixel put, in rows from the start of the order
    std::uint64_t grey_pixels = 0;  // put through put_grey
    std::vector<unsigned char> rgb; // 3 bytes a pixel, row by row; unset pixels 0x5A
    std::vector<unsigned char> put_count;

    // A pixel as "#" when all three components are below 128, "." when not, "?" when never put.
    char dot(std::uint32_t x, std::uint32_t y) const {
        const unsigned char* p = &rgb[3 * (std::size_t{y} * kept + x)];
        if (p[0] == 0x5A && p[1] == 0x5A && p[2] == 0x5A) {
            return '?';
        }
        return ((p[0] | p[1] | p[2]) & 0x80) == 0 ? '#' : '.';
    }

    // The picture as text rows, as dot() gives them.
    std::vector<std::string> dots() const {
        std::vector<std::string> rows(height, std::string(kept, ' '));
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < kept; ++x) {
                rows[y][x] = dot(x, y);
            }
        }
        return rows;
    }
};

inline void forget_pixels(recorded_picture* picture) {
    picture->rgb.assign(3 * std::size_t{picture->kept} * picture->height, 0x5A);
    picture->put_count.assign(std::size_t{picture->kept} * picture->height, 0);
    picture->last_row = -1;
}

inline bool record_start(pixel_sink* sink, std::uint32_t width, std::uint32_t height,
                         pixel_order order) {
    recorded_picture* picture = static_cast<recorded_picture*>(sink->context);
    picture->width = width;
    picture->height = height;
    picture->kept = width < RECORDED_COLUMNS ? width : RECORDED_COLUMNS;
    picture->order = order;
    ++picture->starts;
    forget_pixels(picture);
    sink->columns = picture->kept;
    return true;
}

// One pixel, checked against the contract.
inline void record_pixel(recorded_picture* picture, std::int64_t x, std::int64_t y,
                         const unsigned char* rgb) {
    if (x < 0 || y < 0 || x >= picture->kept || y >= picture->height) {
        return;
    }
    const std::size_t at =
        static_cast<std::size_t>(y) * picture->kept + static_cast<std::size_t>(x);
    if (picture->put_count[at]++ != 0) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") put twice";
    }
    if (picture->order != ANY_ORDER) {
        const std::int64_t row = picture->order == ROWS_FROM_TOP ? y : picture->height - 1 - y;
        if (row < picture->last_row) {
            ADD_FAILURE() << "row " << y << " put after a row beyond it";
        }
        picture->last_row = row;
    }
    picture->rgb[3 * at] = rgb[0];
    picture->rgb[3 * at + 1] = rgb[1];
    picture->rgb[3 * at + 2] = rgb[2];
}

inline void record_put(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                       const unsigned char* rgb, std::uint32_t count) {
    recorded_picture* picture = static_cast<recorded_picture*>(sink->context);
    for (std::uint32_t i = 0; i < count; ++i, x += step_x, y += step_y, rgb += 3) {
        record_pixel(picture, x, y, rgb);
    }
}

inline void record_put_grey(pixel_sink* sink, std::int64_t x, std::int64_t y,
                            const unsigned char* grey, std::uint32_t count) {
    recorded_picture* picture = static_cast<recorded_picture*>(sink->context);
    picture->grey_pixels += count;
    for (std::uint32_t i = 0; i < count; ++i, ++x) {
        const unsigned char rgb[3] = {grey[i], grey[i], grey[i]};
        record_pixel(picture, x, y, rgb);
    }
}

inline void record_restart(pixel_sink* sink) {
    recorded_picture* picture = static_cast<recorded_picture*>(sink->context);
    ++picture->restarts;
    forget_pixels(picture);
}

inline void open_recorded_picture(recorded_picture* picture) {
    *picture = {};
    picture->sink = {picture,         record_start,   record_put, 0,
                     record_put_grey, record_restart, nullptr};
}

// Decodes bytes as a file of format into picture.
inline image_refusal decode_bytes(const std::vector<unsigned char>& bytes, image_format format,
                                  recorded_picture* picture) {
    open_recorded_picture(picture);
    image_input in = input_from_memory(bytes.data(), bytes.size());
    return decode_image(&in, format, &picture->sink);
}

inline std::vector<unsigned char> read_fixture(const std::string& name) {
    std::ifstream in(std::string(PRN_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
