// Fuzz target: any bytes as an image file of each format whose check accepts
// them, loaded as encode loads it: the check, then the image library. The
// library is not instrumented; its memory errors show when the accepted
// inputs are replayed under valgrind.
#include "image_check.h"
#include "image_file.h"

#include <allegro.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static std::string scratch_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/prnconv-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    return pattern;
}

static bool start_library() {
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::abort();
    }
    set_color_depth(24);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = start_library();
    static const std::string folder = scratch_folder();
    (void)started;
    if (size == 0) {
        return 0;
    }
    const struct {
        image_format format;
        const char* name;
    } formats[] = {{IMAGE_BMP, "/in.bmp"},
                   {IMAGE_PCX, "/in.pcx"},
                   {IMAGE_TGA, "/in.tga"},
                   {IMAGE_LBM, "/in.lbm"}};
    for (const auto& f : formats) {
        FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (in == nullptr) {
            return 0;
        }
        const bool accepted = check_image_file(in, f.format);
        std::fclose(in);
        if (!accepted) {
            continue;
        }
        const std::string path = folder + f.name;
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
            std::abort();
        }
        BITMAP* image = load_image_file(path.c_str());
        if (image == nullptr) {
            std::abort(); // the check accepted what the library refused
        }
        destroy_bitmap(image);
        unlink(path.c_str());
    }
    return 0;
}
