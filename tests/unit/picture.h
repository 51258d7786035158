// Test pictures drawn as text: '#' is a black pixel, '.' a white one.
#pragma once

#include "prn.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The rows, which must all have the same length, put into bands through
// their sink, row by row from the top, as a decoder puts them.
inline void draw_picture(dot_bands* bands, const std::vector<std::string>& rows) {
    open_dot_bands(bands);
    const std::uint32_t width = rows.empty() ? 0 : static_cast<std::uint32_t>(rows[0].size());
    bands->sink.start(&bands->sink, width, static_cast<std::uint32_t>(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<unsigned char> rgb;
        for (const char c : rows[y]) {
            rgb.insert(rgb.end(), 3, c == '#' ? 0 : 255);
        }
        put_row(&bands->sink, static_cast<std::int64_t>(y), rgb.data(), width);
    }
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
