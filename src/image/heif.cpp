#include "heif.h"

#include "alpha.h"
#include "library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libheif/heif.h>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using std::uint32_t;
using std::uint64_t;

// The library, by the name it is loaded with (libheif 1.15 on), with its
// codecs built in.
constexpr char HEIF_LIBRARY[] = "libheif.so.1";

// libheif's functions, loaded with the library when the first HEIF is read.
struct libheif_functions {
    decltype(&heif_context_alloc) context_alloc;
    decltype(&heif_context_free) context_free;
    decltype(&heif_context_read_from_reader) context_read_from_reader;
    decltype(&heif_context_set_maximum_image_size_limit) context_set_maximum_image_size_limit;
    decltype(&heif_context_set_max_decoding_threads) context_set_max_decoding_threads;
    decltype(&heif_context_get_primary_image_handle) context_get_primary_image_handle;
    decltype(&heif_image_handle_release) image_handle_release;
    decltype(&heif_image_handle_get_width) image_handle_get_width;
    decltype(&heif_image_handle_get_height) image_handle_get_height;
    decltype(&heif_image_handle_get_ispe_width) image_handle_get_ispe_width;
    decltype(&heif_image_handle_get_ispe_height) image_handle_get_ispe_height;
    decltype(&heif_image_handle_has_alpha_channel) image_handle_has_alpha_channel;
    decltype(&heif_image_handle_get_luma_bits_per_pixel) image_handle_get_luma_bits_per_pixel;
    decltype(&heif_image_handle_get_chroma_bits_per_pixel) image_handle_get_chroma_bits_per_pixel;
    decltype(&heif_decoding_options_alloc) decoding_options_alloc;
    decltype(&heif_decoding_options_free) decoding_options_free;
    decltype(&heif_decode_image) decode;
    decltype(&heif_image_get_primary_width) image_get_primary_width;
    decltype(&heif_image_get_primary_height) image_get_primary_height;
    decltype(&heif_image_get_plane_readonly) image_get_plane_readonly;
    decltype(&heif_image_is_premultiplied_alpha) image_is_premultiplied_alpha;
    decltype(&heif_image_get_bits_per_pixel_range) image_get_bits_per_pixel_range;
    decltype(&heif_image_release) image_release;
};

static libheif_functions libheif;

// Loads libheif, once; false when it is not installed.
static bool load_libheif() {
    static const library_function FUNCTIONS[] = {
        {"heif_context_alloc", &libheif.context_alloc},
        {"heif_context_free", &libheif.context_free},
        {"heif_context_read_from_reader", &libheif.context_read_from_reader},
        {"heif_context_set_maximum_image_size_limit",
         &libheif.context_set_maximum_image_size_limit},
        {"heif_context_set_max_decoding_threads", &libheif.context_set_max_decoding_threads},
        {"heif_context_get_primary_image_handle", &libheif.context_get_primary_image_handle},
        {"heif_image_handle_release", &libheif.image_handle_release},
        {"heif_image_handle_get_width", &libheif.image_handle_get_width},
        {"heif_image_handle_get_height", &libheif.image_handle_get_height},
        {"heif_image_handle_get_ispe_width", &libheif.image_handle_get_ispe_width},
        {"heif_image_handle_get_ispe_height", &libheif.image_handle_get_ispe_height},
        {"heif_image_handle_has_alpha_channel", &libheif.image_handle_has_alpha_channel},
        {"heif_image_handle_get_luma_bits_per_pixel",
         &libheif.image_handle_get_luma_bits_per_pixel},
        {"heif_image_handle_get_chroma_bits_per_pixel",
         &libheif.image_handle_get_chroma_bits_per_pixel},
        {"heif_decoding_options_alloc", &libheif.decoding_options_alloc},
        {"heif_decoding_options_free", &libheif.decoding_options_free},
        {"heif_decode_image", &libheif.decode},
        {"heif_image_get_primary_width", &libheif.image_get_primary_width},
        {"heif_image_get_primary_height", &libheif.image_get_primary_height},
        {"heif_image_get_plane_readonly", &libheif.image_get_plane_readonly},
        {"heif_image_is_premultiplied_alpha", &libheif.image_is_premultiplied_alpha},
        {"heif_image_get_bits_per_pixel_range", &libheif.image_get_bits_per_pixel_range},
        {"heif_image_release", &libheif.image_release},
    };
    static const bool loaded =
        load_library(HEIF_LIBRARY, FUNCTIONS, sizeof FUNCTIONS / sizeof FUNCTIONS[0]);
    return loaded;
}

// ---------------------------------------------------------------------------
// The bytes: libheif's reader over the input

// The file as libheif reads it: in place (a regular file, or bytes in
// memory), or a pipe's bytes held whole.
struct heif_source {
    image_input* in;
    const unsigned char* held; // null when read in place
    uint64_t size;
    uint64_t position; // where libheif reads next
};

static int64_t heif_position(void* user) {
    return static_cast<int64_t>(static_cast<heif_source*>(user)->position);
}

// Exactly size bytes from the position on; anything less fails the read.
static int heif_read(void* out, std::size_t size, void* user) {
    heif_source* s = static_cast<heif_source*>(user);
    if (size == 0) {
        return 0; // libheif may ask for nothing, at a null
    }
    if (s->position > s->size || size > s->size - s->position) {
        return 1;
    }
    if (s->held != nullptr) {
        std::memcpy(out, s->held + s->position, size);
    } else if (read_at(s->in, s->position, out, size) != size) {
        return 1;
    }
    s->position += size;
    return 0;
}

static int heif_seek(int64_t position, void* user) {
    heif_source* s = static_cast<heif_source*>(user);
    if (position < 0 || static_cast<uint64_t>(position) > s->size) {
        return 1;
    }
    s->position = static_cast<uint64_t>(position);
    return 0;
}

// The file is whole: a size past its end is never reached.
static heif_reader_grow_status heif_wait_for_size(int64_t size, void* user) {
    const heif_source* s = static_cast<heif_source*>(user);
    return size >= 0 && static_cast<uint64_t>(size) <= s->size
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

// ---------------------------------------------------------------------------
// Messages: libheif returns its errors; the AV1 decoder prints its own

// A refusal for libheif's error.
static image_refusal refusal_of(const heif_error& error) {
    switch (error.code) {
    case heif_error_Ok:
        return IMAGE_READ;
    case heif_error_Unsupported_filetype:
        return IMAGE_NOT_THIS_FORMAT;
    case heif_error_Unsupported_feature:
        return IMAGE_UNSUPPORTED;
    case heif_error_Memory_allocation_error:
        return error.subcode == heif_suberror_Security_limit_exceeded ? IMAGE_TOO_LARGE
                                                                      : IMAGE_NO_MEMORY;
    case heif_error_Invalid_input:
        if (error.subcode == heif_suberror_End_of_data) {
            return IMAGE_TRUNCATED;
        }
        return error.subcode == heif_suberror_No_ftyp_box ? IMAGE_NOT_THIS_FORMAT : IMAGE_BAD_DATA;
    default:
        return IMAGE_BAD_DATA;
    }
}

// Standard error sent to /dev/null while a codec runs: dav1d prints what
// it finds wrong in a picture, and has no setting that libheif passes on
// to keep it quiet. Whatever the tool prints comes after.
struct quiet_stderr {
    int saved = -1;
};

static void silence_stderr(quiet_stderr* quiet) {
#ifdef PRNCONV_KEEP_CODEC_MESSAGES
    (void)quiet;
    return;
#endif
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        return;
    }
    quiet->saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (quiet->saved >= 0) {
        dup2(null_fd, STDERR_FILENO);
    }
    close(null_fd);
}

static void restore_stderr(quiet_stderr* quiet) {
    if (quiet->saved >= 0) {
        dup2(quiet->saved, STDERR_FILENO);
        close(quiet->saved);
        quiet->saved = -1;
    }
}

// ---------------------------------------------------------------------------
// The picture

// What libheif holds for one read, released in turn.
struct heif_reading {
    heif_context* context = nullptr;
    heif_image_handle* handle = nullptr;
    heif_decoding_options* options = nullptr;
    heif_image* image = nullptr;
};

static void release(heif_reading* reading) {
    if (reading->image != nullptr) {
        libheif.image_release(reading->image);
    }
    if (reading->options != nullptr) {
        libheif.decoding_options_free(reading->options);
    }
    if (reading->handle != nullptr) {
        libheif.image_handle_release(reading->handle);
    }
    if (reading->context != nullptr) {
        libheif.context_free(reading->context);
    }
}

// The file's first box is its file type box.
static bool starts_like_heif(heif_source* source) {
    unsigned char box[8];
    source->position = 0;
    const bool whole = heif_read(box, sizeof box, source) == 0;
    source->position = 0;
    return whole && std::memcmp(box + 4, "ftyp", 4) == 0;
}

// How the decoded picture's colours are laid out: 3 or 4 samples a pixel
// (with alpha), each a byte, or two (little-endian) of bits bits.
struct heif_layout {
    bool alpha;
    int bits;
    int samples;        // a pixel's
    int sample_bytes;   // 1 or 2
    bool premultiplied; // the colours already multiplied by alpha
};

// One row's count pixels as 8-bit samples, samples of more than 8 bits by
// their top 8.
static void eight_bit_row(const heif_layout& layout, const unsigned char* row, uint32_t count,
                          unsigned char* out) {
    const std::size_t values = std::size_t{count} * static_cast<unsigned>(layout.samples);
    if (layout.sample_bytes == 1) {
        std::memcpy(out, row, values);
        return;
    }
    const int shift = layout.bits - 8;
    for (std::size_t i = 0; i < values; ++i) {
        out[i] = static_cast<unsigned char>(
            (unsigned{row[2 * i]} | unsigned{row[2 * i + 1]} << 8) >> shift);
    }
}

// Puts the decoded picture's rows, from the top, with any alpha laid over
// white.
static void put_rows(const heif_reading& reading, const heif_layout& layout, uint32_t width,
                     uint32_t height, pixel_sink* sink) {
    int stride = 0;
    const unsigned char* plane =
        libheif.image_get_plane_readonly(reading.image, heif_channel_interleaved, &stride);
    const uint32_t count = std::min(width, sink->columns);
    const bool as_stored = layout.sample_bytes == 1 && !layout.alpha;
    std::vector<unsigned char> samples(
        as_stored ? 0 : std::size_t{count} * static_cast<unsigned>(layout.samples));
    std::vector<unsigned char> rgb(layout.alpha ? std::size_t{count} * 3 : 0);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row =
            plane + static_cast<std::size_t>(y) * static_cast<unsigned>(stride);
        if (as_stored) {
            put_row(sink, y, row, count);
            continue;
        }
        eight_bit_row(layout, row, count, samples.data());
        if (!layout.alpha) {
            put_row(sink, y, samples.data(), count);
            continue;
        }
        if (layout.premultiplied) {
            for (uint32_t x = 0; x < count; ++x) {
                const unsigned alpha = samples[4 * x + 3];
                for (uint32_t c = 0; c < 3; ++c) {
                    rgb[3 * x + c] = static_cast<unsigned char>(
                        std::min(255u, samples[4 * x + c] + 255u - alpha));
                }
            }
        } else {
            lay_over_paper(samples.data(), rgb.data(), count);
        }
        put_row(sink, y, rgb.data(), count);
    }
}

// What the picture's planes take decoded, at most: as coded (before a turn
// or a crop), three samples a pixel (full chroma) and one of alpha, of two
// bytes past 8 bits.
static uint64_t planes_bytes(const heif_image_handle* handle, bool alpha) {
    const int coded_width = std::max(libheif.image_handle_get_ispe_width(handle),
                                     libheif.image_handle_get_width(handle));
    const int coded_height = std::max(libheif.image_handle_get_ispe_height(handle),
                                      libheif.image_handle_get_height(handle));
    const int bits = std::max(libheif.image_handle_get_luma_bits_per_pixel(handle),
                              libheif.image_handle_get_chroma_bits_per_pixel(handle));
    const uint64_t samples = alpha ? 4 : 3;
    const uint64_t bytes = bits > 8 ? 2 : 1;
    return static_cast<uint64_t>(std::max(coded_width, 1)) *
           static_cast<uint64_t>(std::max(coded_height, 1)) * samples * bytes;
}

// Reads the file and decodes its primary image into reading, whose layout,
// width and height it sets.
static image_refusal read_with_libheif(heif_source* source, heif_reading* reading,
                                       heif_layout* layout, int* width_out, int* height_out) {
    reading->context = libheif.context_alloc();
    if (reading->context == nullptr) {
        return IMAGE_NO_MEMORY;
    }
    // libheif refuses a side of this many pixels or more, in every item.
    libheif.context_set_maximum_image_size_limit(reading->context,
                                                 static_cast<int>(MAX_PICTURE_ROWS + 1));
    // The tiles of a picture decoded one after another: one codec's working
    // memory at a time.
    libheif.context_set_max_decoding_threads(reading->context, 1);
    const heif_reader reader = {1, heif_position, heif_read, heif_seek, heif_wait_for_size};
    image_refusal refusal =
        refusal_of(libheif.context_read_from_reader(reading->context, &reader, source, nullptr));
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    refusal =
        refusal_of(libheif.context_get_primary_image_handle(reading->context, &reading->handle));
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    // The picture as shown and as coded, and what its planes take decoded,
    // before anything is decoded.
    const int width = libheif.image_handle_get_width(reading->handle);
    const int height = libheif.image_handle_get_height(reading->handle);
    if (width <= 0 || height <= 0) {
        return IMAGE_BAD_HEADER;
    }
    const bool alpha = libheif.image_handle_has_alpha_channel(reading->handle) != 0;
    if (!picture_fits(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) ||
        planes_bytes(reading->handle, alpha) > HEIF_MAX_DECODED_BYTES) {
        return IMAGE_TOO_LARGE;
    }
    reading->options = libheif.decoding_options_alloc();
    if (reading->options == nullptr) {
        return IMAGE_NO_MEMORY;
    }
    // Samples past 8 bits come as they are, to be cut to their top 8 bits
    // here; libheif's own conversion to 8 bits rounds.
    const int bits = std::max(libheif.image_handle_get_luma_bits_per_pixel(reading->handle),
                              libheif.image_handle_get_chroma_bits_per_pixel(reading->handle));
    const bool deep = bits > 8;
    reading->options->strict_decoding = 1;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    refusal = refusal_of(libheif.decode(reading->handle, &reading->image, heif_colorspace_RGB,
                                        chroma, reading->options));
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    *layout = {alpha, 8, alpha ? 4 : 3, deep ? 2 : 1, false};
    if (deep) {
        layout->bits =
            libheif.image_get_bits_per_pixel_range(reading->image, heif_channel_interleaved);
    }
    layout->premultiplied = alpha && libheif.image_is_premultiplied_alpha(reading->image) != 0;
    // The decoded picture is the size its header promised, its samples as
    // asked for, or it is refused.
    int stride = 0;
    if (libheif.image_get_primary_width(reading->image) != width ||
        libheif.image_get_primary_height(reading->image) != height ||
        libheif.image_get_plane_readonly(reading->image, heif_channel_interleaved, &stride) ==
            nullptr ||
        stride / (layout->samples * layout->sample_bytes) < width || layout->bits < 8 ||
        layout->bits > 16) {
        return IMAGE_BAD_DATA;
    }
    *width_out = width;
    *height_out = height;
    return IMAGE_READ;
}

// The process's data (its heap and private mappings, thread stacks
// included) held to grow by at most HEIF_MAX_PEAK_MEMORY while libheif
// works: the codecs allocate what the coded stream asks for, which may claim
// a larger picture than the file's header, and take no limit from libheif.
// Past it an allocation fails, and the codec's error refuses the file.
struct data_limit {
    rlimit saved;
    bool set;
};

// The process's data now, in bytes, as /proc/self/status counts it; 0 when
// it cannot be read.
static uint64_t data_in_use() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmData: %llu kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return static_cast<uint64_t>(kib) * 1024;
}

static void limit_data(data_limit* limit) {
    limit->set = false;
    const uint64_t in_use = data_in_use();
    if (in_use == 0 || getrlimit(RLIMIT_DATA, &limit->saved) != 0) {
        return;
    }
    rlimit lowered = limit->saved;
    const uint64_t most = in_use + HEIF_MAX_PEAK_MEMORY;
    if (lowered.rlim_cur != RLIM_INFINITY && lowered.rlim_cur <= most) {
        return; // already held closer
    }
    lowered.rlim_cur = static_cast<rlim_t>(most);
    limit->set = setrlimit(RLIMIT_DATA, &lowered) == 0;
}

static void restore_data_limit(const data_limit* limit) {
    if (limit->set) {
        setrlimit(RLIMIT_DATA, &limit->saved);
    }
}

// The codecs run on one CPU while libheif works: dav1d starts a thread and
// a frame of its own for each CPU the process may use, which libheif gives
// no setting for (an AVIF of 8192 x 4096 in 4:4:4 took 473 MiB on two CPUs,
// 238 MiB on one), so that what a picture takes does not grow with the
// machine. The CPUs are those of the calling thread, which the codecs'
// threads inherit.
struct one_cpu {
    cpu_set_t saved;
    bool set;
};

static void run_on_one_cpu(one_cpu* cpus) {
    cpus->set = false;
    if (sched_getaffinity(0, sizeof cpus->saved, &cpus->saved) != 0) {
        return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cpus->saved)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            cpus->set = sched_setaffinity(0, sizeof one, &one) == 0;
            return;
        }
    }
}

static void restore_cpus(const one_cpu* cpus) {
    if (cpus->set) {
        sched_setaffinity(0, sizeof cpus->saved, &cpus->saved);
    }
}

static image_refusal decode_guarded(image_input* in, pixel_sink* sink) {
    std::vector<unsigned char> held;
    heif_source source = {in, nullptr, 0, 0};
    if (input_is_seekable(in)) {
        if (in->size > HEIF_MAX_FILE_BYTES) {
            return IMAGE_TOO_LARGE;
        }
        source.size = in->size;
    } else {
        if (!hold_rest_of_input(in, HEIF_MAX_FILE_BYTES, &held)) {
            return in->failed ? IMAGE_CANT_OPEN : IMAGE_TOO_LARGE;
        }
        source.held = held.data();
        source.size = held.size();
    }
    if (!starts_like_heif(&source)) {
        return in->failed ? IMAGE_CANT_OPEN : IMAGE_NOT_THIS_FORMAT;
    }
    if (!load_libheif()) {
        return IMAGE_UNSUPPORTED;
    }
    heif_reading reading;
    heif_layout layout = {};
    int width = 0, height = 0;
    image_refusal refusal;
    quiet_stderr quiet;
    data_limit limit;
    silence_stderr(&quiet);
    one_cpu cpus;
    run_on_one_cpu(&cpus);
    limit_data(&limit);
    try {
        refusal = read_with_libheif(&source, &reading, &layout, &width, &height);
    } catch (const std::bad_alloc&) {
        refusal = IMAGE_NO_MEMORY;
    }
    restore_data_limit(&limit);
    restore_cpus(&cpus);
    restore_stderr(&quiet);
    if (refusal == IMAGE_READ) {
        if (sink->start(sink, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                        ROWS_FROM_TOP)) {
            put_rows(reading, layout, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     sink);
        } else {
            refusal = IMAGE_TOO_LARGE;
        }
    }
    release(&reading);
    return refusal == IMAGE_READ && in->failed ? IMAGE_CANT_OPEN : refusal;
}

image_refusal decode_heif(image_input* in, pixel_sink* sink) {
    return decode_guarded(in, sink);
}
