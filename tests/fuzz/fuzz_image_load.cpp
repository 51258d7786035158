// Fuzz target: any bytes as an image file of each format whose check accepts
// them, loaded as encode loads it: a private copy, the check, then the image
// library. The library is not instrumented; its memory errors show when the
// accepted inputs are replayed under valgrind.
#include "image.h"

#include <allegro.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

static bool start_library() {
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::abort();
    }
    set_color_depth(24);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = start_library();
    (void)started;
    for (const image_format format : {IMAGE_BMP, IMAGE_PCX, IMAGE_TGA, IMAGE_LBM}) {
        if (!check_image(data, size, format)) {
            continue;
        }
        private_copy copy;
        if (!copy_bytes(data, size, &copy)) {
            std::abort();
        }
        BITMAP* image = load_image(&copy, format);
        release_copy(&copy);
        if (image == nullptr) {
            std::abort(); // the check accepted what the library refused
        }
        destroy_bitmap(image);
    }
    return 0;
}
