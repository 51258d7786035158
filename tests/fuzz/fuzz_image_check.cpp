// Fuzz target: any bytes through the image file check, as each of the four
// formats. It must end, and quickly; sanitizers report anything else.
#include "image.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    for (const image_format format : {IMAGE_BMP, IMAGE_PCX, IMAGE_TGA, IMAGE_LBM}) {
        FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (in == nullptr) {
            return 0;
        }
        check_image_file(in, format);
        std::fclose(in);
    }
    return 0;
}
