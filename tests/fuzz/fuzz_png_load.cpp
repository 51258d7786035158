// Fuzz target: any bytes as a PNG file, loaded as encode loads it: a private
// copy, the check, then the image library's PNG addon over libpng. Neither is
// instrumented; their memory errors show when the accepted inputs are
// replayed under valgrind.
#include "image.h"

#include <allegro.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <zlib.h>

static bool start_library() {
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::abort();
    }
    set_color_depth(24);
    return true;
}

// Every whole chunk's CRC made right, so that mutations reach past the CRC
// check into the chunks and the image data.
static void mend_crcs(std::vector<unsigned char>* bytes) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = start_library();
    (void)started;
    std::vector<unsigned char> bytes(data, data + size);
    mend_crcs(&bytes);
    if (!check_image(bytes.data(), bytes.size(), IMAGE_PNG)) {
        return 0;
    }
    private_copy copy;
    if (!copy_bytes(bytes.data(), bytes.size(), &copy)) {
        std::abort();
    }
    BITMAP* image = load_image(&copy, IMAGE_PNG);
    release_copy(&copy);
    if (image == nullptr) {
        std::abort(); // the check accepted what the addon refused
    }
    destroy_bitmap(image);
    return 0;
}
