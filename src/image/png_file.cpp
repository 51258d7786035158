#include "png_file.h"

#include "alpha.h"
#include "packfile.h"

#include <algorithm>
#include <allegro.h>
#include <cstdint>
#include <cstring>
#include <loadpng.h>
#include <png.h>
#include <vector>
#include <zlib.h>

using std::uint32_t;
using std::uint64_t;

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t PNG_IHDR = 0x49484452;     // "IHDR"
constexpr uint32_t PNG_PLTE = 0x504C5445;     // "PLTE"
constexpr uint32_t PNG_TRNS = 0x74524E53;     // "tRNS"
constexpr uint32_t PNG_IDAT = 0x49444154;     // "IDAT"
constexpr uint32_t PNG_IEND = 0x49454E44;     // "IEND"
constexpr uint32_t PNG_CRITICAL = 0x20000000; // the first letter's case bit: clear when critical
constexpr uint32_t PNG_MAX_LENGTH = 0x7FFFFFFF;
constexpr uint32_t PNG_IHDR_SIZE = 13;
constexpr uint32_t PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6;
constexpr uint32_t PNG_FILTERS = 5; // none, sub, up, average, Paeth
// What libpng reads at most: pixels a row and rows, and ancillary chunks it
// keeps. The addon does not change them.
constexpr uint32_t PNG_MAX_SIDE = 1000000;
constexpr uint32_t PNG_MAX_ANCILLARY = 1000;
// The gamma under which the addon's correction is none: its own default for
// the file, whose gAMA chunk and its kind it never sees.
constexpr double PNG_NO_CORRECTION = 2.2;

// ---------------------------------------------------------------------------
// The check

struct png_header {
    uint32_t width, height, depth, colour_type, interlace;
    uint32_t channels; // samples a pixel: 1 grey or index, 2, 3 or 4
    uint32_t colours;  // in the palette, 0 until PLTE
};

// Adam7: where each pass starts and how far apart its pixels are.
constexpr uint32_t ADAM7_X0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t ADAM7_DX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t ADAM7_Y0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t ADAM7_DY[7] = {8, 8, 8, 4, 4, 2, 2};

static uint64_t pass_size(uint32_t size, uint32_t start, uint32_t step) {
    return size > start ? (uint64_t{size} - start + step - 1) / step : 0;
}

static uint64_t row_bytes(const png_header& header, uint64_t pixels) {
    return (pixels * header.channels * header.depth + 7) / 8;
}

static bool valid_depth(uint32_t colour_type, uint32_t depth) {
    switch (colour_type) {
    case PNG_GREY:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PNG_PALETTE:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PNG_RGB:
    case PNG_GREY_ALPHA:
    case PNG_RGBA:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

static uint32_t channels_of(uint32_t colour_type) {
    switch (colour_type) {
    case PNG_RGB:
        return 3;
    case PNG_GREY_ALPHA:
        return 2;
    case PNG_RGBA:
        return 4;
    default:
        return 1;
    }
}

static uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

static bool read_png_header(const unsigned char* data, png_header* header) {
    *header = {be32(data), be32(data + 4), data[8], data[9], data[12], channels_of(data[9]), 0};
    return header->width >= 1 && header->height >= 1 && header->width <= PNG_MAX_SIDE &&
           header->height <= PNG_MAX_SIDE && picture_fits(header->width, header->height) &&
           valid_depth(header->colour_type, header->depth) && data[10] == 0 && data[11] == 0 &&
           header->interlace <= 1;
}

// The filtered rows, as the IDAT chunks' zlib stream gives them: every row of
// every pass there, each starting with a known filter, and nothing more. For a
// palette picture the rows are unfiltered too, and every index must name a
// colour the palette has.
struct png_rows {
    const png_header* header;
    z_stream zlib;
    bool ended;
    uint32_t pass;                            // 0 to 6 for Adam7, 0 without
    uint64_t rows_left;                       // in this pass
    uint64_t row_size;                        // bytes of this pass's rows, without the filter byte
    uint64_t row_pos;                         // in the current row, 0 for the filter byte
    uint32_t filter;                          // of the current row
    uint64_t pass_width;                      // pixels a row in this pass
    std::vector<unsigned char> row, previous; // for palette pictures
};

// Moves to the next pass that has pixels; false when there is none.
static bool start_pass(png_rows* rows, uint32_t pass) {
    const png_header& header = *rows->header;
    for (; pass < (header.interlace ? 7u : 1u); ++pass) {
        const uint64_t width = header.interlace
                                   ? pass_size(header.width, ADAM7_X0[pass], ADAM7_DX[pass])
                                   : header.width;
        const uint64_t height = header.interlace
                                    ? pass_size(header.height, ADAM7_Y0[pass], ADAM7_DY[pass])
                                    : header.height;
        if (width > 0 && height > 0) {
            rows->pass = pass;
            rows->pass_width = width;
            rows->rows_left = height;
            rows->row_size = row_bytes(header, width);
            rows->row_pos = 0;
            if (header.colour_type == PNG_PALETTE) {
                rows->row.assign(rows->row_size, 0);
                rows->previous.assign(rows->row_size, 0);
            }
            return true;
        }
    }
    rows->rows_left = 0;
    return false;
}

static unsigned char paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// A whole palette row, unfiltered: every index inside the width must name a
// colour the palette has.
static bool check_palette_row(png_rows* rows) {
    const png_header& header = *rows->header;
    std::vector<unsigned char>& row = rows->row;
    const std::vector<unsigned char>& up = rows->previous;
    for (uint64_t i = 0; i < row.size(); ++i) {
        const int left = i > 0 ? row[i - 1] : 0;
        const int above = up[i];
        const int corner = i > 0 ? up[i - 1] : 0;
        int predicted = 0;
        switch (rows->filter) {
        case 1:
            predicted = left;
            break;
        case 2:
            predicted = above;
            break;
        case 3:
            predicted = (left + above) / 2;
            break;
        case 4:
            predicted = paeth(left, above, corner);
            break;
        default:
            break;
        }
        row[i] = static_cast<unsigned char>(row[i] + predicted);
    }
    const uint32_t per_byte = 8 / header.depth;
    for (uint64_t x = 0; x < rows->pass_width; ++x) {
        const uint32_t byte = row[x / per_byte];
        const uint32_t shift = 8 - header.depth * (static_cast<uint32_t>(x % per_byte) + 1);
        if (((byte >> shift) & ((1u << header.depth) - 1)) >= header.colours) {
            return false;
        }
    }
    rows->previous.swap(rows->row);
    return true;
}

// Takes count bytes of the inflated stream.
static bool take_rows(png_rows* rows, const unsigned char* bytes, uint64_t count) {
    const bool palette = rows->header->colour_type == PNG_PALETTE;
    while (count > 0) {
        if (rows->rows_left == 0) {
            return false; // more than the picture
        }
        if (rows->row_pos == 0) {
            rows->filter = *bytes++;
            --count;
            rows->row_pos = 1;
            if (rows->filter >= PNG_FILTERS) {
                return false;
            }
            continue;
        }
        const uint64_t take = std::min(count, rows->row_size + 1 - rows->row_pos);
        if (palette) {
            std::memcpy(rows->row.data() + rows->row_pos - 1, bytes, take);
        }
        bytes += take;
        count -= take;
        rows->row_pos += take;
        if (rows->row_pos == rows->row_size + 1) {
            if (palette && !check_palette_row(rows)) {
                return false;
            }
            rows->row_pos = 0;
            if (--rows->rows_left == 0) {
                start_pass(rows, rows->pass + 1);
            }
        }
    }
    return true;
}

// One IDAT chunk's data into the stream.
static bool inflate_idat(png_rows* rows, const unsigned char* data, uint32_t size) {
    if (rows->ended) {
        return size == 0;
    }
    unsigned char out[16384];
    rows->zlib.next_in = const_cast<unsigned char*>(data);
    rows->zlib.avail_in = size;
    while (rows->zlib.avail_in > 0 && !rows->ended) {
        rows->zlib.next_out = out;
        rows->zlib.avail_out = sizeof out;
        const int result = inflate(&rows->zlib, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            return false;
        }
        if (!take_rows(rows, out, sizeof out - rows->zlib.avail_out)) {
            return false;
        }
        rows->ended = result == Z_STREAM_END;
    }
    // The stream may end only with its last chunk.
    return rows->zlib.avail_in == 0;
}

struct png_chunk {
    uint32_t length, type;
    const unsigned char* data;
};

// The next chunk, past its CRC; false at the end of the file or when the
// chunk is not whole or its type not four letters.
static bool next_chunk(image_source* source, png_chunk* chunk) {
    if (!read_be32(source, &chunk->length) || chunk->length > PNG_MAX_LENGTH ||
        bytes_left(source) < uint64_t{chunk->length} + 8) {
        return false;
    }
    const unsigned char* type = source->data + source->pos;
    chunk->type = be32(type);
    chunk->data = type + 4;
    for (int i = 0; i < 4; ++i) {
        const unsigned char letter = static_cast<unsigned char>(type[i] | 0x20);
        if (letter < 'a' || letter > 'z') {
            return false;
        }
    }
    return skip_bytes(source, uint64_t{chunk->length} + 8);
}

// The next chunk, as next_chunk, with its CRC right.
static bool read_chunk(image_source* source, png_chunk* chunk) {
    if (!next_chunk(source, chunk)) {
        return false;
    }
    const unsigned char* type = chunk->data - 4;
    const uLong expected = crc32(crc32(0, nullptr, 0), type, chunk->length + 4);
    return be32(type + 4 + chunk->length) == expected;
}

// The chunks between IHDR and IEND, and the image data, in their order.
static bool check_png_chunks(image_source* source, png_header* header, png_rows* rows) {
    bool seen_palette = false, seen_transparency = false, in_data = false, after_data = false;
    uint32_t ancillary = 0;
    png_chunk chunk;
    while (read_chunk(source, &chunk)) {
        if (in_data && chunk.type != PNG_IDAT) {
            in_data = false;
            after_data = true;
        }
        switch (chunk.type) {
        case PNG_IEND:
            return chunk.length == 0 && after_data && rows->ended && rows->rows_left == 0;
        case PNG_IDAT:
            if (after_data || (header->colour_type == PNG_PALETTE && !seen_palette) ||
                !inflate_idat(rows, chunk.data, chunk.length)) {
                return false;
            }
            in_data = true;
            break;
        case PNG_PLTE:
            header->colours = chunk.length / 3;
            if (seen_palette || after_data || chunk.length % 3 != 0 || header->colours < 1 ||
                header->colours > 256 || (header->colour_type & 2) == 0 ||
                (header->colour_type == PNG_PALETTE && header->colours > 1u << header->depth)) {
                return false;
            }
            seen_palette = true;
            break;
        case PNG_TRNS:
            if (seen_transparency || after_data || (header->colour_type & 4) != 0 ||
                (header->colour_type == PNG_PALETTE &&
                 (!seen_palette || chunk.length > header->colours)) ||
                (header->colour_type == PNG_GREY && chunk.length != 2) ||
                (header->colour_type == PNG_RGB && chunk.length != 6)) {
                return false;
            }
            seen_transparency = true;
            break;
        default:
            if ((chunk.type & PNG_CRITICAL) == 0 || ++ancillary > PNG_MAX_ANCILLARY) {
                return false; // a critical chunk the reader does not know
            }
            break;
        }
    }
    return false;
}

bool check_png_file(image_source* source) {
    png_chunk ihdr;
    png_header header;
    if (bytes_left(source) < sizeof PNG_SIGNATURE ||
        std::memcmp(source->data, PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0 ||
        !skip_bytes(source, sizeof PNG_SIGNATURE) || !read_chunk(source, &ihdr) ||
        ihdr.type != PNG_IHDR || ihdr.length != PNG_IHDR_SIZE ||
        !read_png_header(ihdr.data, &header)) {
        return false;
    }
    png_rows rows{};
    rows.header = &header;
    if (inflateInit(&rows.zlib) != Z_OK) {
        return false;
    }
    start_pass(&rows, 0);
    const bool good = check_png_chunks(source, &header, &rows);
    inflateEnd(&rows.zlib);
    return good;
}

// ---------------------------------------------------------------------------
// The file the addon reads: the checked file with only the chunks that make
// its pixels, served from the copy a stretch at a time. Without the others
// the addon corrects no gamma, and libpng finds nothing to warn about on
// standard error.

struct png_stretch {
    uint64_t start, size;
};

struct served_png {
    const unsigned char* file;
    std::vector<png_stretch> stretches;
    size_t current;
    uint64_t pos; // in the current stretch
};

static bool makes_pixels(uint32_t type) {
    return type == PNG_IHDR || type == PNG_PLTE || type == PNG_TRNS || type == PNG_IDAT ||
           type == PNG_IEND;
}

// The stretches of the checked file to serve: the signature and the chunks
// that make the pixels, up to IEND. The check has seen every CRC right.
static void find_stretches(const private_copy& copy, served_png* png) {
    image_source source = open_source(copy.data, copy.size);
    skip_bytes(&source, sizeof PNG_SIGNATURE);
    png_stretch stretch = {0, sizeof PNG_SIGNATURE};
    png_chunk chunk;
    while (next_chunk(&source, &chunk)) {
        const uint64_t chunk_size = uint64_t{chunk.length} + 12;
        if (makes_pixels(chunk.type)) {
            stretch.size += chunk_size;
        } else {
            png->stretches.push_back(stretch);
            stretch = {source.pos, 0};
        }
        if (chunk.type == PNG_IEND) {
            break;
        }
    }
    png->stretches.push_back(stretch);
}

static served_png* served_of(void* userdata) {
    return static_cast<served_png*>(userdata);
}

static long served_fread(void* p, long n, void* userdata) {
    served_png* png = served_of(userdata);
    unsigned char* out = static_cast<unsigned char*>(p);
    uint64_t done = 0;
    while (n > 0 && done < static_cast<uint64_t>(n) && png->current < png->stretches.size()) {
        const png_stretch& stretch = png->stretches[png->current];
        const uint64_t count = std::min(static_cast<uint64_t>(n) - done, stretch.size - png->pos);
        std::memcpy(out + done, png->file + stretch.start + png->pos, count);
        done += count;
        png->pos += count;
        if (png->pos == stretch.size) {
            ++png->current;
            png->pos = 0;
        }
    }
    return static_cast<long>(done);
}

static int served_getc(void* userdata) {
    unsigned char byte;
    return served_fread(&byte, 1, userdata) == 1 ? byte : EOF;
}

static int served_ungetc(int, void*) {
    return EOF; // the addon reads whole blocks only
}

static int served_putc(int, void*) {
    return EOF;
}

static long served_fwrite(const void*, long, void*) {
    return 0;
}

static int served_fseek(void*, int) {
    return -1;
}

static int served_feof(void* userdata) {
    return served_of(userdata)->current >= served_of(userdata)->stretches.size();
}

static int served_ferror(void*) {
    return 0;
}

static int served_fclose(void*) {
    return 0;
}

static PACKFILE_VTABLE served_vtable = {served_fclose, served_getc, served_ungetc,
                                        served_fread,  served_putc, served_fwrite,
                                        served_fseek,  served_feof, served_ferror};

BITMAP* load_png_file(private_copy* copy) {
    image_source source = open_source(copy->data, copy->size);
    if (!check_png_file(&source)) {
        return nullptr;
    }
    served_png png{};
    png.file = copy->data;
    find_stretches(*copy, &png);
    // The addon keeps the alpha of a picture that has any only while the
    // library is asked not to convert it away.
    const double screen_gamma = _png_screen_gamma;
    const int conversion = get_color_conversion();
    _png_screen_gamma = PNG_NO_CORRECTION;
    set_color_conversion(COLORCONV_KEEP_ALPHA);
    BITMAP* image = read_with_library(pack_fopen_vtable(&served_vtable, &png), load_png_pf);
    set_color_conversion(conversion);
    _png_screen_gamma = screen_gamma;
    if (image != nullptr && bitmap_color_depth(image) == 32) {
        // A picture that is all transparent is all paper, as every viewer
        // shows it.
        BITMAP* over = lay_over_paper(image, false);
        destroy_bitmap(image);
        image = over;
    }
    return image;
}

// ---------------------------------------------------------------------------
// Writing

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
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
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
