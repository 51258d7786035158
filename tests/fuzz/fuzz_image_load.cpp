// Fuzz target: any bytes as an image file of each format whose check accepts
// them, loaded as encode loads it: the check, then the image library. The
// library is not instrumented; its memory errors show when the accepted
// inputs are replayed under valgrind.
#include "image.h"

#include <allegro.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <unistd.h>

static bool start_library() {
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::abort();
    }
    set_color_depth(24);
    return true;
}

// The LBM reader opens files by name, so LBM inputs go through a file.
static std::string scratch_lbm() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/prnconv-fuzz-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        std::abort();
    }
    return folder + "/in.lbm";
}

static FILE* open_input(const std::uint8_t* data, std::size_t size, image_format format,
                        const std::string& lbm_path) {
    if (format != IMAGE_LBM) {
        return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    }
    FILE* out = std::fopen(lbm_path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
        std::abort();
    }
    return std::fopen(lbm_path.c_str(), "rb");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = start_library();
    static const std::string lbm_path = scratch_lbm();
    (void)started;
    if (size == 0) {
        return 0;
    }
    for (const image_format format : {IMAGE_BMP, IMAGE_PCX, IMAGE_TGA, IMAGE_LBM}) {
        FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (in == nullptr) {
            return 0;
        }
        const bool accepted = check_image_file(in, format);
        std::fclose(in);
        if (!accepted) {
            continue;
        }
        in = open_input(data, size, format, lbm_path);
        if (in == nullptr) {
            std::abort();
        }
        BITMAP* image = load_image(in, format, lbm_path.c_str());
        std::fclose(in);
        if (image == nullptr) {
            std::abort(); // the check accepted what the library refused
        }
        destroy_bitmap(image);
    }
    return 0;
}
