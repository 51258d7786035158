// Fuzz target: any bytes through the stream reader. It must end normally with
// a raster that fits, or with one of the stream error codes 2 to 11.
#include "prn.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

static dot_raster raster;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0; // fmemopen needs a buffer; the empty stream has a unit test
    }
    FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (in == nullptr) {
        return 0;
    }
    try {
        read_prn_stream(in, &raster);
        if (raster.width < 0 || raster.width > MAX_WIDTH || raster.rows < 0 ||
            raster.rows > MAX_STREAM_ROWS || raster.rows % BAND_ROWS != 0) {
            std::abort();
        }
    } catch (int code) {
        if (code < PRN_NOT_A_COMMAND || code > PRN_TOO_LONG) {
            std::abort();
        }
    }
    std::fclose(in);
    return 0;
}
