#include "png_file.h"

#include "alpha.h"

#include <algorithm>
#include <allegro.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>

using std::uint32_t;

constexpr uint32_t PNG_IHDR = 0x49484452;      // "IHDR"
constexpr uint32_t PNG_IDAT = 0x49444154;      // "IDAT"
constexpr uint32_t PNG_TRNS = 0x74524E53;      // "tRNS"
constexpr uint32_t PNG_ANCILLARY = 0x20000000; // the first letter's case bit: set when ancillary
constexpr uint32_t PNG_CHUNK_HEADER_SIZE = 8;  // length and type
constexpr png_uint_32 PNG_MAX_SIDE = 1000000;  // pixels a row, and rows, libpng reads
constexpr uint32_t PNG_MAX_COLOURS = 256;

// Adam7: where each pass starts and how far apart its pixels are; one pass of
// every pixel for a picture that is not interlaced.
struct png_pass {
    uint32_t x0, y0, dx, dy;
};
constexpr png_pass ADAM7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr png_pass NOT_INTERLACED = {0, 0, 1, 1};

// What libpng's messages say, as refusals: the first whose words a message
// holds counts. Any other message means bad data when it comes in IDAT, a bad
// header anywhere else.
struct png_message {
    const char* words;
    image_refusal refusal;
};
constexpr png_message PNG_MESSAGES[] = {
    {"Not a PNG file", IMAGE_NOT_THIS_FORMAT},
    {"ASCII conversion", IMAGE_NOT_THIS_FORMAT}, // the signature's CR LF changed
    {"exceeds user limit", IMAGE_TOO_LARGE},
    {"too large", IMAGE_TOO_LARGE},
    {"memory", IMAGE_NO_MEMORY},
    {"unhandled critical chunk", IMAGE_UNSUPPORTED},
    {"CRC error", IMAGE_BAD_DATA},
    {"image data", IMAGE_BAD_DATA}, // not enough, too much
    {"compressed data", IMAGE_BAD_DATA},
    {"Missing", IMAGE_BAD_HEADER}, // a chunk IDAT needs before it
};

// The decoder's state, which libpng's callbacks reach through its pointers.
struct png_reader {
    image_input* in;
    image_refusal refusal;  // the first reason found; IMAGE_READ while none
    bool chunk_read;        // a chunk header has been read
    uint32_t chunk_length;  // of the chunk libpng reads now
    uint32_t width, height; // of the picture
    bool interlaced;
    bool indexed;                               // the rows hold palette indices
    uint32_t packed_bits;                       // of a value packed below 8 bits; 0: a byte each
    uint32_t channels;                          // of the rows as libpng gives them, 8 bits each
    uint32_t colours;                           // in the palette
    unsigned char palette[3 * PNG_MAX_COLOURS]; // each colour laid over white by its alpha
    bool grey;                                  // rows as grey levels: grey, or a grey palette
    uint32_t keep;                              // pixels of a row the sink takes
    unsigned char* row;                         // a row as libpng gives it
    unsigned char* values;                      // the row's values, a byte each
    unsigned char unpacked[256][8];             // the values a packed byte holds
    unsigned char* rgb;                         // keep pixels
};

static png_reader* reader_of(png_structp png) {
    return static_cast<png_reader*>(png_get_error_ptr(png));
}

// Stops libpng's work on the file, with refusal as the reason unless an
// earlier one stands.
[[noreturn]] static void refuse(png_structp png, image_refusal refusal) {
    png_reader* reader = reader_of(png);
    if (reader->refusal == IMAGE_READ) {
        reader->refusal = refusal;
    }
    png_longjmp(png, 1);
}

static image_refusal refusal_of(const char* message, uint32_t chunk) {
    for (const png_message& known : PNG_MESSAGES) {
        if (std::strstr(message, known.words) != nullptr) {
            return known.refusal;
        }
    }
    return chunk == PNG_IDAT ? IMAGE_BAD_DATA : IMAGE_BAD_HEADER;
}

static void on_read_error(png_structp png, png_const_charp message) {
    refuse(png, refusal_of(message, png_get_io_chunk_type(png)));
}

// A warning refuses the file unless it is about an ancillary chunk, which is
// skipped, or about a tRNS fault that pngtopam reads through.
static void on_read_warning(png_structp png, png_const_charp message) {
    const png_reader* reader = reader_of(png);
    const uint32_t chunk = png_get_io_chunk_type(png);
    if (chunk == PNG_TRNS) {
        if (reader->chunk_length == 0 || std::strstr(message, "out-of-range") != nullptr) {
            return;
        }
    } else if ((chunk & PNG_ANCILLARY) != 0) {
        return;
    }
    refuse(png, refusal_of(message, chunk));
}

// libpng's reads, from in; the end of the file refuses it as truncated.
// Notes each chunk's length, and refuses a file whose first chunk is not IHDR.
static void read_from_input(png_structp png, png_bytep data, size_t length) {
    png_reader* reader = reader_of(png);
    if (read_up_to(reader->in, data, length) != length) {
        refuse(png, IMAGE_TRUNCATED);
    }
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR &&
        length == PNG_CHUNK_HEADER_SIZE) {
        if (!reader->chunk_read && be32_at(data + 4) != PNG_IHDR) {
            refuse(png, IMAGE_BAD_HEADER);
        }
        reader->chunk_read = true;
        reader->chunk_length = be32_at(data);
    }
}

// ---------------------------------------------------------------------------
// The header

// The palette's colours, each laid over white by its alpha in tRNS.
static void read_palette(png_structp png, png_infop info, png_reader* reader) {
    png_colorp colours = nullptr;
    int count = 0;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_PLTE(png, info, &colours, &count) == 0 || count < 1 ||
        count > static_cast<int>(PNG_MAX_COLOURS)) {
        refuse(png, IMAGE_BAD_HEADER);
    }
    png_get_tRNS(png, info, &alpha, &alphas, nullptr);
    for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
        const unsigned a = i < static_cast<uint32_t>(alphas) ? alpha[i] : 255;
        unsigned char* rgb = reader->palette + 3 * i;
        rgb[0] = over_paper(colours[i].red, a);
        rgb[1] = over_paper(colours[i].green, a);
        rgb[2] = over_paper(colours[i].blue, a);
    }
    reader->colours = static_cast<uint32_t>(count);
}

// True when every colour of the palette, laid over white, is a grey.
static bool palette_is_grey(const png_reader& reader) {
    for (uint32_t i = 0; i < reader.colours; ++i) {
        const unsigned char* colour = reader.palette + 3 * i;
        if (colour[0] != colour[1] || colour[1] != colour[2]) {
            return false;
        }
    }
    return true;
}

// True when the file names a transparent grey or colour that its samples can
// hold; one past what the bit depth holds matches no pixel.
static bool transparent_colour_fits(png_structp png, png_infop info) {
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, nullptr, nullptr, &colour) == 0 || colour == nullptr) {
        return false;
    }
    const uint32_t most = (1u << png_get_bit_depth(png, info)) - 1;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY) {
        return colour->gray <= most;
    }
    return colour->red <= most && colour->green <= most && colour->blue <= most;
}

// Reads the chunks up to the image data, checks the picture's size, and sets
// libpng to give rows of 8-bit samples: palette indices, grey, grey and
// alpha, RGB or RGBA.
static void read_png_header(png_structp png, png_infop info, png_reader* reader) {
    png_read_info(png, info);
    reader->width = png_get_image_width(png, info);
    reader->height = png_get_image_height(png, info);
    if (!picture_fits(reader->width, reader->height)) {
        refuse(png, IMAGE_TOO_LARGE);
    }
    reader->interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const int depth = png_get_bit_depth(png, info);
    const int colour_type = png_get_color_type(png, info);
    reader->indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
    if (reader->indexed) {
        read_palette(png, info, reader);
    } else if (transparent_colour_fits(png, info)) {
        png_set_tRNS_to_alpha(png); // and 1, 2 and 4-bit grey to 8 bits
    }
    // Indices and grey levels of fewer than 8 bits are unpacked here, only as
    // far as they are needed.
    reader->packed_bits = depth < 8 && (reader->indexed || !transparent_colour_fits(png, info))
                              ? static_cast<uint32_t>(depth)
                              : 0;
    if (depth == 16) {
        png_set_strip_16(png);
    }
    png_read_update_info(png, info);
    reader->channels = png_get_channels(png, info);
    reader->grey = reader->indexed ? palette_is_grey(*reader) : reader->channels <= 2;
}

// ---------------------------------------------------------------------------
// The rows

// The values each byte of a row packed below 8 bits holds, from its top
// bits down: indices as they are, grey levels widened to 8 bits.
static void fill_unpacked(png_reader* reader) {
    const uint32_t bits = reader->packed_bits;
    const uint32_t mask = (1u << bits) - 1;
    const unsigned scale = reader->indexed ? 1 : 255 / mask;
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (uint32_t i = 0; i < 8 / bits; ++i) {
            reader->unpacked[byte][i] =
                static_cast<unsigned char>(((byte >> (8 - bits * (i + 1))) & mask) * scale);
        }
    }
}

// The first count values of the row just read, packed below 8 bits, a byte
// each into values (which has room for 7 more).
static void unpack_row(png_reader* reader, uint32_t count) {
    const uint32_t per_byte = 8 / reader->packed_bits;
    const uint32_t bytes = (count + per_byte - 1) / per_byte;
    for (uint32_t k = 0; k < bytes; ++k) {
        std::memcpy(reader->values + k * per_byte, reader->unpacked[reader->row[k]], per_byte);
    }
}

// Every index of the palette row just read, columns pixels long, must name
// a colour of the palette.
static void check_indices(png_structp png, const png_reader* reader, uint32_t columns) {
    for (uint32_t x = 0; x < columns; ++x) {
        if (reader->values[x] >= reader->colours) {
            refuse(png, IMAGE_BAD_INDEX);
        }
    }
}

// The first count pixels of the row just read as grey levels laid over
// white, for a picture whose rows are grey.
static const unsigned char* greys_of_row(const png_reader* reader, uint32_t count) {
    const unsigned char* p = reader->values;
    unsigned char* grey = reader->rgb;
    if (reader->indexed) {
        for (uint32_t x = 0; x < count; ++x) {
            grey[x] = reader->palette[3 * p[x]];
        }
        return grey;
    }
    if (reader->channels == 1) {
        return p;
    }
    for (uint32_t x = 0; x < count; ++x) { // grey and alpha
        grey[x] = over_paper(p[2 * x], p[2 * x + 1]);
    }
    return grey;
}

// The first count pixels of the row just read, as red, green and blue laid
// over white.
static const unsigned char* colours_of_row(const png_reader* reader, uint32_t count) {
    const unsigned char* p = reader->values;
    unsigned char* rgb = reader->rgb;
    if (reader->indexed) {
        for (uint32_t x = 0; x < count; ++x) {
            std::memcpy(rgb + 3 * x, reader->palette + 3 * p[x], 3);
        }
        return rgb;
    }
    switch (reader->channels) {
    case 1: // grey
        for (uint32_t x = 0; x < count; ++x) {
            std::memset(rgb + 3 * x, p[x], 3);
        }
        return rgb;
    case 2: // grey and alpha
        for (uint32_t x = 0; x < count; ++x) {
            std::memset(rgb + 3 * x, over_paper(p[2 * x], p[2 * x + 1]), 3);
        }
        return rgb;
    case 3: // RGB, as the sink takes it
        return p;
    default: // RGBA
        lay_over_paper(p, rgb, count);
        return rgb;
    }
}

static uint32_t pass_size(uint32_t size, uint32_t start, uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// Every row of every pass, each into the sink as it is read: a pass's pixels
// stand dx columns apart. The rows of a grey picture that is not interlaced
// go as grey levels.
static void read_png_rows(png_structp png, png_reader* reader, pixel_sink* sink) {
    const uint32_t passes = reader->interlaced ? 7 : 1;
    for (uint32_t i = 0; i < passes; ++i) {
        const png_pass& pass = reader->interlaced ? ADAM7[i] : NOT_INTERLACED;
        const uint32_t columns = pass_size(reader->width, pass.x0, pass.dx);
        const uint32_t rows = pass_size(reader->height, pass.y0, pass.dy);
        if (columns == 0 || rows == 0) {
            continue; // libpng passes over an empty pass too
        }
        const uint32_t count = pass_size(reader->keep, pass.x0, pass.dx);
        for (uint32_t r = 0; r < rows; ++r) {
            png_read_row(png, reader->row, nullptr);
            if (reader->packed_bits != 0) {
                // A palette row's every index is checked.
                unpack_row(reader, reader->indexed ? columns : count);
            }
            if (reader->indexed) {
                check_indices(png, reader, columns);
            }
            const std::int64_t y = std::int64_t{pass.y0} + std::int64_t{r} * pass.dy;
            if (reader->grey && !reader->interlaced) {
                put_grey_row(sink, 0, y, greys_of_row(reader, count), count);
            } else {
                sink->put(sink, pass.x0, y, static_cast<int>(pass.dx), 0,
                          colours_of_row(reader, count), count);
            }
        }
    }
}

// libpng reports errors by jumping back here, past no object that has a
// destructor to run.
static image_refusal read_png(png_structp png, png_infop info, png_reader* reader,
                              pixel_sink* sink) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return reader->refusal != IMAGE_READ ? reader->refusal : IMAGE_BAD_DATA;
    }
    png_set_read_fn(png, reader, read_from_input);
    png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
    // libpng allocates nothing by a chunk's length for the chunks read here
    // (PLTE and tRNS have room of their own, IDAT is inflated as it comes),
    // and no skipped chunk is too long: the only bound is the file's.
    png_set_chunk_malloc_max(png, MAX_IMAGE_FILE_BYTES);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_check_for_invalid_index(png, 0); // the rows are checked here, at once
    read_png_header(png, info, reader);
    if (!sink->start(sink, reader->width, reader->height,
                     reader->interlaced ? ANY_ORDER : ROWS_FROM_TOP)) {
        refuse(png, IMAGE_NO_MEMORY);
    }
    reader->keep = std::min(reader->width, sink->columns);
    // libpng leaves the bits past a packed row's last value as they were:
    // zero, here.
    reader->row = static_cast<unsigned char*>(std::calloc(png_get_rowbytes(png, info), 1));
    reader->values = reader->packed_bits != 0
                         ? static_cast<unsigned char*>(std::malloc(std::size_t{reader->width} + 8))
                         : reader->row;
    reader->rgb = static_cast<unsigned char*>(std::malloc(3 * std::size_t{reader->keep} + 3));
    if (reader->row == nullptr || reader->values == nullptr || reader->rgb == nullptr) {
        refuse(png, IMAGE_NO_MEMORY);
    }
    if (reader->packed_bits != 0) {
        fill_unpacked(reader);
    }
    read_png_rows(png, reader, sink);
    png_read_end(png, info);
    return IMAGE_READ;
}

image_refusal decode_png(image_input* in, pixel_sink* sink) {
    png_reader reader = {};
    reader.in = in;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_read_error, on_read_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const image_refusal refusal =
        info != nullptr ? read_png(png, info, &reader, sink) : IMAGE_NO_MEMORY;
    png_destroy_read_struct(&png, &info, nullptr);
    if (reader.values != reader.row) {
        std::free(reader.values);
    }
    std::free(reader.row);
    std::free(reader.rgb);
    return refusal;
}

// ---------------------------------------------------------------------------
// Writing

static void on_write_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

static void on_write_warning(png_structp, png_const_charp) {}

static void write_to_stream(png_structp png, png_bytep data, png_size_t length) {
    FILE* out = static_cast<FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, out) != length) {
        png_error(png, "write error");
    }
}

static void flush_stream(png_structp) {}

// Row y of the picture as grey bits, 1 for white paper, 0 for a black dot.
static void pack_row(BITMAP* image, int y, png_bytep bits) {
    const unsigned char* pixels = image->line[y];
    std::memset(bits, 0, static_cast<size_t>(image->w + 7) / 8);
    for (int x = 0; x < image->w; ++x) {
        if (pixels[3 * x] != 0) {
            bits[x / 8] = static_cast<png_byte>(bits[x / 8] | 0x80 >> (x % 8));
        }
    }
}

// libpng reports errors by jumping back here, past no object that has a
// destructor to run.
static bool write_png_rows(png_structp png, png_infop info, BITMAP* image, png_bytep bits) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->w), static_cast<png_uint_32>(image->h),
                 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image->h; ++y) {
        pack_row(image, y, bits);
        png_write_row(png, bits);
    }
    png_write_end(png, info);
    return true;
}

bool write_png_file(FILE* out, BITMAP* image) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_write_error, on_write_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> bits(static_cast<size_t>(image->w + 7) / 8);
    bool written = false;
    if (info != nullptr) {
        png_set_write_fn(png, out, write_to_stream, flush_stream);
        written = write_png_rows(png, info, image, bits.data());
    }
    png_destroy_write_struct(&png, &info);
    return written;
}
