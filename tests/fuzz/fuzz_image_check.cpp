// Fuzz target: any bytes through the image file check, as each of the
// formats. It must end, and quickly; sanitizers report anything else.
#include "image.h"

#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const image_format format : {IMAGE_BMP, IMAGE_PCX, IMAGE_TGA, IMAGE_LBM, IMAGE_PNG}) {
        check_image(data, size, format);
    }
    return 0;
}
