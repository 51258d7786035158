// Test pictures drawn as text: '#' is a black pixel, '.' a white one.
#pragma once

#include <allegro.h>
#include <cstdio>
#include <string>
#include <vector>

// A 24-bit memory bitmap of the rows, which must all have the same length.
inline BITMAP* draw_picture(const std::vector<std::string>& rows) {
    const int width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    BITMAP* image = create_bitmap_ex(24, width, static_cast<int>(rows.size()));
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        for (int x = 0; x < width; ++x) {
            const bool dot = rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
            putpixel(image, x, y, dot ? makecol24(0, 0, 0) : makecol24(255, 255, 255));
        }
    }
    return image;
}

// Everything written to a stream by write, as bytes.
template <typename Write> std::vector<unsigned char> bytes_written(Write write) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    write(out);
    std::fclose(out);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}
