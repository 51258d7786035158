// Test pictures drawn as text: '#' is a black pixel, '.' a white one.
#pragma once

#include "chain.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The rows, which must all have the same length, put through the stages
// options ask for, row by row from the top, as a decoder puts them; the
// bands they make.
inline const dot_bands& draw_picture(encode_chain* chain, const std::vector<std::string>& rows,
                                     const encode_options& options = DEFAULT_OPTIONS) {
    open_encode_chain(chain, options);
    pixel_sink* sink = chain->head;
    const std::uint32_t width = rows.empty() ? 0 : static_cast<std::uint32_t>(rows[0].size());
    sink->start(sink, width, static_cast<std::uint32_t>(rows.size()), ROWS_FROM_TOP);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<unsigned char> rgb;
        for (const char c : rows[y]) {
            rgb.insert(rgb.end(), 3, c == '#' ? 0 : 255);
        }
        put_row(sink, static_cast<std::int64_t>(y), rgb.data(), width);
    }
    finish_encode_chain(chain);
    return chain->bands;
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
