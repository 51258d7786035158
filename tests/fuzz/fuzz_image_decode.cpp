// Fuzz target: any bytes as an image file of one format, FUZZ_FORMAT (the
// build makes a target of this file for each format), decoded from a heap
// buffer of exactly their size, so AddressSanitizer sees any read past its
// end. Each input must be read or refused with a reason, and quickly; the
// libraries some formats are read through are not instrumented, so the
// corpus is also replayed under valgrind.
//
// Memory: each input's heap, counted by the sanitizer allocator's hooks from
// what was live when the input started, must stay within the budget every
// file has, 64 MiB (JPEG_MAX_PEAK_MEMORY for a JPEG, which may hold a
// progressive file's coefficients; HEIF_MAX_PEAK_MEMORY for HEIC and AVIF,
// whose codecs hold the picture whole, several times over); past it the target aborts, so a decoder
// that allocates past the budget is found, however it spreads its
// allocations (libFuzzer's -malloc_limit_mb sees single allocations only).
// The fuzz build caps pictures at PRNCONV_MAX_PICTURE_PIXELS (2^20 pixels,
// 1/32 of the tool's 2^25): there 64 MiB is 64 bytes for each pixel of the
// largest picture, so the cap finds memory that does not follow the picture
// (held for each byte, chunk, scan or frame of the file) or that follows it
// at many bytes a pixel, not a decoder that holds a whole picture at a few
// bytes a pixel: that is for the edges group at full size. The replay builds
// with the sanitizers (PRNCONV_SANITIZE) check the full-size limits on the
// seeds and regressions. A build without a sanitizer runtime has no hooks:
// it counts nothing, and its replay checks only that each input is read or
// refused with a reason (valgrind then checks its memory use for errors).
#include "heif.h"
#include "image.h"
#include "jpeg.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_COUNTS_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_COUNTS_MEMORY 1
#endif

#ifdef FUZZ_COUNTS_MEMORY
// A block the allocator cannot give (past a limit the decoder set on the
// process's data, as the HEIF reader does) fails as it fails in the tool, so
// that the decoder's refusal is what is tested, not the sanitizer's abort.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

// The same for C++'s blocks: the sanitizer's operator new aborts where the
// tool's throws, so these take their blocks from malloc and throw when it
// has none.
static void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

static void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    const std::size_t align = static_cast<std::size_t>(alignment);
    void* p = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

// The sanitizer allocator's interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

constexpr std::int64_t MEMORY_BUDGET = FUZZ_FORMAT == IMAGE_JPEG ? JPEG_MAX_PEAK_MEMORY
                                       : FUZZ_FORMAT == IMAGE_HEIF
                                           ? static_cast<std::int64_t>(HEIF_MAX_PEAK_MEMORY)
                                           : std::int64_t{64} << 20;

static std::atomic<std::int64_t> live_bytes{0};  // all the process holds
static std::atomic<std::int64_t> input_start{0}; // what it held as the input started

static void count_malloc(const volatile void*, std::size_t size) {
    const std::int64_t live = live_bytes += static_cast<std::int64_t>(size);
    if (live - input_start.load() > MEMORY_BUDGET) {
        constexpr char message[] = "fuzz target: an input's heap went past its budget\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
            // The abort says it all the same.
        }
        std::abort();
    }
}

static void count_free(const volatile void* p) {
    live_bytes -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
}

// Starts counting, once, and takes what is live now as the input's start.
static void start_counting() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
    static_cast<void>(installed);
    input_start = live_bytes.load();
}
#else
static void start_counting() {}
#endif

// Every whole PNG chunk's CRC made right, so that mutations reach past the
// CRC check into the chunks and the image data.
static void mend_png_crcs(std::vector<unsigned char>* bytes) {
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

// A sink like the encoder's: 255 columns at most, started once, before any
// pixel.
struct fuzz_sink {
    pixel_sink sink;
    int starts;
};

static bool start(pixel_sink* sink, std::uint32_t width, std::uint32_t, pixel_order) {
    if (static_cast<fuzz_sink*>(sink->context)->starts++ != 0) {
        std::abort();
    }
    sink->columns = width < 255 ? width : 255;
    return true;
}

static void put(pixel_sink* sink, std::int64_t, std::int64_t, int, int, const unsigned char* rgb,
                std::uint32_t count) {
    if (static_cast<fuzz_sink*>(sink->context)->starts != 1) {
        std::abort();
    }
    volatile unsigned char sum = 0;
    for (std::uint32_t i = 0; i < 3 * count; ++i) {
        sum = static_cast<unsigned char>(sum + rgb[i]); // every pixel put is read
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start_counting();
    std::vector<unsigned char> bytes(data, data + size);
    if (FUZZ_FORMAT == IMAGE_PNG) {
        mend_png_crcs(&bytes);
    }
    // A buffer of its own, exactly the input's size.
    unsigned char* exact = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) {
        std::memcpy(exact, bytes.data(), size);
    }
    fuzz_sink sink = {};
    sink.sink = make_pixel_sink(&sink, start, put);
    image_input in = input_from_memory(exact, size);
    const image_refusal refusal = decode_image(&in, FUZZ_FORMAT, &sink.sink);
    if (refusal < IMAGE_READ || refusal > IMAGE_NO_MEMORY ||
        (refusal == IMAGE_READ && sink.starts != 1)) {
        std::abort();
    }
    std::free(exact);
    return 0;
}
