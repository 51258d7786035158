#include "pcx.h"

#include "packfile.h"

#include <cstdint>

using std::uint32_t;
using std::uint64_t;

constexpr uint32_t PCX_HEADER_SIZE = 128;
constexpr uint32_t PCX_MAKER = 10;
constexpr uint32_t PCX_RUN_LENGTH = 1;
constexpr uint32_t PCX_RUN_FLAG = 0xC0;
constexpr uint32_t PCX_PALETTE_MARK = 12;
constexpr uint32_t PCX_PALETTE_SIZE = 768;
constexpr uint32_t PCX_HEADER_COLOURS = 16;
// Writers pad a line to an even number of bytes, some to a multiple of 4 or
// 8. The reader decodes every byte of every line, so a line far longer than
// the picture is wide would cost time out of all proportion to the picture.
constexpr int64_t PCX_MAX_LINE_PADDING = 7;

bool check_pcx_file(image_source* source) {
    unsigned char head[PCX_HEADER_SIZE];
    for (unsigned char& byte : head) {
        const int value = read_u8(source);
        if (value < 0) {
            return false;
        }
        byte = static_cast<unsigned char>(value);
    }
    auto word = [&](int at) { return static_cast<int64_t>(head[at] | head[at + 1] << 8); };
    const int64_t width = word(8) - word(4) + 1;
    const int64_t height = word(10) - word(6) + 1;
    const uint32_t planes = head[65];
    const int64_t bytes_per_line = word(66);
    if (head[0] != PCX_MAKER || head[2] != PCX_RUN_LENGTH || head[3] != 8 ||
        (planes != 1 && planes != 3) || width < 1 || height < 1 ||
        !picture_fits(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) ||
        bytes_per_line < width || bytes_per_line > width + PCX_MAX_LINE_PADDING) {
        return false;
    }
    // The runs of each row: none may reach past the row's end, where the
    // reader drops it.
    const uint64_t row_bytes = static_cast<uint64_t>(bytes_per_line) * planes;
    bool used[256] = {};
    for (int64_t y = 0; y < height; ++y) {
        uint64_t x = 0;
        while (x < row_bytes) {
            uint32_t value, count = 1;
            if (!read_byte(source, &value)) {
                return false;
            }
            if ((value & PCX_RUN_FLAG) == PCX_RUN_FLAG) {
                count = value & ~PCX_RUN_FLAG;
                if (!read_byte(source, &value)) {
                    return false;
                }
            }
            if (x + count > row_bytes) {
                return false;
            }
            if (planes == 1 && count > 0 && x < static_cast<uint64_t>(width)) {
                used[value] = true;
            }
            x += count;
        }
    }
    if (planes == 3) {
        return true;
    }
    // The reader takes the first 12 after the pixels as the start of a
    // 256-colour palette; without one only the header's 16 colours exist.
    for (;;) {
        const int byte = read_u8(source);
        if (byte < 0) {
            for (uint32_t index = PCX_HEADER_COLOURS; index < 256; ++index) {
                if (used[index]) {
                    return false;
                }
            }
            return true;
        }
        if (static_cast<uint32_t>(byte) == PCX_PALETTE_MARK) {
            return bytes_left(source) >= PCX_PALETTE_SIZE;
        }
    }
}

BITMAP* load_pcx_file(private_copy* copy) {
    return read_copy_with_library(copy, load_pcx_pf);
}
