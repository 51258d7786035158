#include "tiff.h"

#include "alpha.h"
#include "library.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <tiffio.h>
#include <vector>

using std::int64_t;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

// The library, by the name it is loaded with (libtiff 4.5 on).
constexpr char TIFF_LIBRARY[] = "libtiff.so.6";

constexpr std::size_t TIFF_HEADER_SIZE = 8;
constexpr std::size_t TIFF_ENTRY_SIZE = 12;
constexpr std::size_t TIFF_READ_AHEAD = 65536;
constexpr uint32_t TIFF_MAX_SAMPLES = 5; // CMYK and one more, RGB and two, grey and four
// The most libtiff allocates at once: a strip or tile as stored, a little
// rounded up; every other block it holds (tag data, the strips' offsets and
// byte counts, CCITT working rows) is smaller.
constexpr tmsize_t TIFF_MAX_ALLOCATION = static_cast<tmsize_t>(TIFF_MAX_STORED_BYTES + 65536);
// libjpeg's own limit on what it holds for a JPEG of several scans, set
// while libtiff creates its decompressor: below the 1 MiB that libtiff
// counts for any such JPEG, so that it refuses every one; a JPEG of one scan
// holds nothing by this limit.
constexpr const char* TIFF_JPEG_MEMORY = "1M";

// How an orientation turns a stored pixel (sx, sy) of a W x H picture, as in
// jpeg.cpp: with transposed, the stored row sy becomes column sy; flip_x and
// flip_y then mirror the columns and rows of the picture as seen.
struct turn {
    bool transposed, flip_x, flip_y;
};

constexpr turn TURNS[9] = {
    {false, false, false}, // (no orientation 0)
    {false, false, false}, // 1 as stored
    {false, true, false},  // 2 mirrored left to right
    {false, true, true},   // 3 turned half round
    {false, false, true},  // 4 mirrored top to bottom
    {true, false, false},  // 5 transposed
    {true, true, false},   // 6 turned a quarter clockwise
    {true, true, true},    // 7 transversed
    {true, false, true},   // 8 turned a quarter anticlockwise
};

// libtiff's functions, loaded with the library when the first TIFF is read.
struct libtiff_functions {
    decltype(&TIFFClientOpenExt) ClientOpenExt;
    decltype(&TIFFClose) Close;
    decltype(&TIFFComputeTile) ComputeTile;
    decltype(&TIFFGetField) GetField;
    decltype(&TIFFGetFieldDefaulted) GetFieldDefaulted;
    decltype(&TIFFGetStrileByteCount) GetStrileByteCount;
    decltype(&TIFFGetStrileOffset) GetStrileOffset;
    decltype(&TIFFIsCODECConfigured) IsCODECConfigured;
    decltype(&TIFFIsTiled) IsTiled;
    decltype(&TIFFNumberOfStrips) NumberOfStrips;
    decltype(&TIFFNumberOfTiles) NumberOfTiles;
    decltype(&TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&TIFFReadEncodedStrip) ReadEncodedStrip;
    decltype(&TIFFReadEncodedTile) ReadEncodedTile;
    decltype(&TIFFReadScanline) ReadScanline;
    decltype(&TIFFScanlineSize64) ScanlineSize64;
    decltype(&TIFFSetErrorHandler) SetErrorHandler;
    decltype(&TIFFSetField) SetField;
    decltype(&TIFFSetWarningHandler) SetWarningHandler;
    decltype(&TIFFTileRowSize64) TileRowSize64;
};

static libtiff_functions libtiff;

// Loads libtiff, once; false when it is not installed.
static bool load_libtiff() {
    static const library_function FUNCTIONS[] = {
        {"TIFFClientOpenExt", &libtiff.ClientOpenExt},
        {"TIFFClose", &libtiff.Close},
        {"TIFFComputeTile", &libtiff.ComputeTile},
        {"TIFFGetField", &libtiff.GetField},
        {"TIFFGetFieldDefaulted", &libtiff.GetFieldDefaulted},
        {"TIFFGetStrileByteCount", &libtiff.GetStrileByteCount},
        {"TIFFGetStrileOffset", &libtiff.GetStrileOffset},
        {"TIFFIsCODECConfigured", &libtiff.IsCODECConfigured},
        {"TIFFIsTiled", &libtiff.IsTiled},
        {"TIFFNumberOfStrips", &libtiff.NumberOfStrips},
        {"TIFFNumberOfTiles", &libtiff.NumberOfTiles},
        {"TIFFOpenOptionsAlloc", &libtiff.OpenOptionsAlloc},
        {"TIFFOpenOptionsFree", &libtiff.OpenOptionsFree},
        {"TIFFOpenOptionsSetErrorHandlerExtR", &libtiff.OpenOptionsSetErrorHandlerExtR},
        {"TIFFOpenOptionsSetMaxSingleMemAlloc", &libtiff.OpenOptionsSetMaxSingleMemAlloc},
        {"TIFFOpenOptionsSetWarningHandlerExtR", &libtiff.OpenOptionsSetWarningHandlerExtR},
        {"TIFFReadEncodedStrip", &libtiff.ReadEncodedStrip},
        {"TIFFReadEncodedTile", &libtiff.ReadEncodedTile},
        {"TIFFReadScanline", &libtiff.ReadScanline},
        {"TIFFScanlineSize64", &libtiff.ScanlineSize64},
        {"TIFFSetErrorHandler", &libtiff.SetErrorHandler},
        {"TIFFSetField", &libtiff.SetField},
        {"TIFFSetWarningHandler", &libtiff.SetWarningHandler},
        {"TIFFTileRowSize64", &libtiff.TileRowSize64},
    };
    static const bool loaded =
        load_library(TIFF_LIBRARY, FUNCTIONS, sizeof FUNCTIONS / sizeof FUNCTIONS[0]);
    return loaded;
}

enum tiff_colours { TIFF_GREY, TIFF_PALETTE, TIFF_RGB, TIFF_CMYK };
enum tiff_alpha { TIFF_OPAQUE, TIFF_ASSOCIATED, TIFF_UNASSOCIATED };

// The file as libtiff reads it: in place (a regular file, or bytes in
// memory), or a pipe's bytes held whole.
struct tiff_source {
    image_input* in;
    const unsigned char* held; // null when read in place
    uint64_t size;
    uint64_t position; // where libtiff reads next
    // A file's bytes read ahead, for libtiff's many small reads (an entry's
    // values, a strip of a few bytes): TIFF_READ_AHEAD of them from offset.
    std::vector<unsigned char> ahead;
    uint64_t ahead_offset;
    std::size_t ahead_size;
};

// The stored part the sink keeps: rows [row_first, row_end), columns
// [column_first, column_end).
struct stored_part {
    uint32_t row_first, row_end, column_first, column_end;
};

// One stored row's samples: with contiguous samples, plane[0] holds all of a
// pixel's together; with separate planes, plane[c] holds sample c alone.
struct sample_row {
    const unsigned char* plane[TIFF_MAX_SAMPLES];
};

// The decoder's state, which libtiff's callbacks reach through their
// pointers.
struct tiff_reader {
    tiff_source source;
    TIFF* tif;
    image_refusal refusal; // the first reason found; IMAGE_READ while none
    bool decoding;         // the directory is read; pixels are being read
    // The stored picture.
    uint32_t width, height;
    uint32_t bits;     // of a sample
    uint32_t samples;  // of a pixel, extra ones included
    uint32_t channels; // colour samples: 1, 3 or 4
    uint32_t planes;   // samples read, each from planes of its own when separate
    tiff_colours colours;
    tiff_alpha alpha; // of the sample after the colour ones
    bool separate;
    bool tiled;
    bool extra_samples_declared;      // IFD0 has ExtraSamples
    uint32_t rows_per_strip;          // strips
    uint32_t tile_width, tile_length; // tiles
    uint64_t row_bytes; // of a row of a strip, or of a tile, one plane's when separate
    turn t;
    std::vector<unsigned char> levels;  // grey: each sample's grey; palette: its red, green, blue
    std::vector<unsigned char> values;  // converted pixels, grey or RGB
    std::vector<unsigned char> rgb;     // values widened to RGB for the sink
    std::vector<unsigned char> decoded; // rows, strips or tiles as libtiff decodes them
};

// Notes refusal as the reason, unless an earlier one stands.
static void note_refusal(tiff_reader* r, image_refusal refusal) {
    if (r->refusal == IMAGE_READ) {
        r->refusal = refusal;
    }
}

// ---------------------------------------------------------------------------
// The bytes: libtiff's procedures over the source

// Up to count bytes from offset on into out, as many as the file holds.
static std::size_t read_source(tiff_source* s, uint64_t offset, void* out, std::size_t count) {
    if (offset >= s->size) {
        return 0;
    }
    count = static_cast<std::size_t>(std::min<uint64_t>(count, s->size - offset));
    if (s->held != nullptr) {
        std::memcpy(out, s->held + offset, count);
        return count;
    }
    if (s->ahead.empty() || count >= TIFF_READ_AHEAD) {
        return read_at(s->in, offset, out, count); // bytes in memory, or a large read
    }
    if (offset < s->ahead_offset || offset + count > s->ahead_offset + s->ahead_size) {
        s->ahead_offset = offset;
        s->ahead_size = read_at(s->in, offset, s->ahead.data(), TIFF_READ_AHEAD);
    }
    count = static_cast<std::size_t>(
        std::min<uint64_t>(count, s->ahead_offset + s->ahead_size - offset));
    std::memcpy(out, s->ahead.data() + (offset - s->ahead_offset), count);
    return count;
}

static tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t count) {
    tiff_source* s = &static_cast<tiff_reader*>(handle)->source;
    if (count <= 0) {
        return 0;
    }
    const std::size_t got = read_source(s, s->position, out, static_cast<std::size_t>(count));
    s->position += got;
    return static_cast<tmsize_t>(got);
}

static tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
    return -1;
}

static toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    tiff_source* s = &static_cast<tiff_reader*>(handle)->source;
    const uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->size : 0;
    if (offset > UINT64_MAX - base) {
        return static_cast<toff_t>(-1);
    }
    s->position = base + offset;
    return s->position;
}

static int tiff_close(thandle_t) {
    return 0;
}

static toff_t tiff_size(thandle_t handle) {
    return static_cast<tiff_reader*>(handle)->source.size;
}

// No mapping: libtiff reads every strip through tiff_read.
static int tiff_map(thandle_t, void**, toff_t*) {
    return 0;
}

static void tiff_unmap(thandle_t, void*, toff_t) {}

// ---------------------------------------------------------------------------
// Messages: nothing printed, errors and lost pixels refused

// What libtiff's messages say, as refusals: the first whose words a message
// holds counts. Any other error means bad data while pixels are read, a bad
// header before.
struct tiff_message {
    const char* words;
    image_refusal refusal;
};
constexpr tiff_message TIFF_MESSAGES[] = {
    {"beyond the", IMAGE_TOO_LARGE},              // an allocation past TIFF_MAX_ALLOCATION
    {"would require libjpeg", IMAGE_UNSUPPORTED}, // a JPEG of several scans
    {"progressive", IMAGE_UNSUPPORTED},           // a progressive JPEG (a warning)
    {"not configured", IMAGE_UNSUPPORTED},        // a compression libtiff lacks
    {"not implemented", IMAGE_UNSUPPORTED},
    {"not supported", IMAGE_UNSUPPORTED}, // a predictor, a sample size
    {"Read error", IMAGE_TRUNCATED},      // a strip past the end of the file
    {"Seek error", IMAGE_TRUNCATED},
    {"Out of memory", IMAGE_NO_MEMORY},
    {"No space", IMAGE_NO_MEMORY},
    {"Cannot allocate", IMAGE_NO_MEMORY},
    {"Failed to allocate", IMAGE_NO_MEMORY},
    {"memory allocation failed", IMAGE_NO_MEMORY},
};

static image_refusal refusal_of(const char* message, bool decoding) {
    for (const tiff_message& known : TIFF_MESSAGES) {
        if (std::strstr(message, known.words) != nullptr) {
            return known.refusal;
        }
    }
    return decoding ? IMAGE_BAD_DATA : IMAGE_BAD_HEADER;
}

// An error refuses the file, whatever libtiff does next; but for a bad
// Orientation, which libtiff drops (so the picture is as stored, as every
// reader shows it).
static int on_error(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    tiff_reader* r = static_cast<tiff_reader*>(user);
    char message[256];
    std::vsnprintf(message, sizeof message, format, arguments);
    if (r->decoding || std::strstr(message, "\"Orientation\"") == nullptr) {
        note_refusal(r, refusal_of(message, r->decoding));
    }
    return 1; // no other handler
}

// Warnings about the directory (an unknown tag, tags out of order, a
// missing byte count libtiff works out for itself) pass, but for a byte
// count that does not fit the strip it counts, which libtiff would replace
// with one that reads other bytes of the file as pixels. While pixels are
// read, each warning says pixels are lost or made up (libjpeg's, premature
// ends of fax lines, runs cut short) or a JPEG libtiff should not be given
// (progressive), and refuses the file: but for old-style LZW codes, which
// libtiff reads in full.
static int on_warning(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    tiff_reader* r = static_cast<tiff_reader*>(user);
    char message[256];
    std::vsnprintf(message, sizeof message, format, arguments);
    if (r->decoding ? std::strstr(message, "Old-style LZW") == nullptr
                    : std::strstr(message, "Bogus") != nullptr) {
        note_refusal(r, refusal_of(message, r->decoding));
    }
    return 1;
}

// libtiff's own handlers, for the process: none, so that nothing is printed
// even by a message that has no file to go with.
static void no_handler(const char*, const char*, va_list) {}

// ---------------------------------------------------------------------------
// IFD0, walked before libtiff reads it

// A number of size bytes (1, 2 or 4) in either byte order.
static uint32_t number_at(const unsigned char* p, std::size_t size, bool little) {
    if (size == 1) {
        return p[0];
    }
    if (size == 2) {
        return little ? le16_at(p) : be16_at(p);
    }
    return little ? le32_at(p) : be32_at(p);
}

// The bytes of a value of a TIFF type; 0 for a type libtiff passes over.
static uint64_t type_size(uint32_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: // BYTE, ASCII, SBYTE, UNDEFINED
        return 1;
    case 3:
    case 8: // SHORT, SSHORT
        return 2;
    case 4:
    case 9:
    case 11:
    case 13: // LONG, SLONG, FLOAT, IFD
        return 4;
    case 5:
    case 10:
    case 12: // RATIONAL, SRATIONAL, DOUBLE
        return 8;
    default:
        return 0;
    }
}

// What IFD0 says of the picture's geometry; a tag not in IFD0 has libtiff's
// default. And which of two tags it has, whose absence libtiff does not
// tell: ColorMap (libtiff would read a palette picture of 8 bits or more
// without it as grey) and ExtraSamples.
struct ifd_geometry {
    uint64_t width, height, samples, rows_per_strip, tile_width, tile_length, photometric;
    bool separate, tiled, colour_map, extra_samples;
};

// Notes the entry's value in geometry when its tag is one of the geometry's
// and its value one number in place, as libtiff takes it (the first entry
// of a tag counts, as libtiff passes over the others).
static void note_geometry(const unsigned char* entry, bool little, uint32_t* seen,
                          ifd_geometry* g) {
    const uint32_t tag = number_at(entry, 2, little);
    const uint32_t type = number_at(entry + 2, 2, little);
    const uint32_t count = number_at(entry + 4, 4, little);
    const uint64_t size = type_size(type);
    g->colour_map = g->colour_map || tag == 320;
    g->extra_samples = g->extra_samples || tag == 338;
    if (count != 1 || size == 0 || size > 4 || type == 2 || type == 11) {
        return;
    }
    const uint64_t value = number_at(entry + 8, static_cast<std::size_t>(size), little);
    struct field {
        uint32_t tag;
        uint64_t* value;
    };
    uint64_t planar = g->separate ? 2 : 1;
    const field fields[] = {{256, &g->width},          {257, &g->height},
                            {262, &g->photometric},    {277, &g->samples},
                            {278, &g->rows_per_strip}, {284, &planar},
                            {322, &g->tile_width},     {323, &g->tile_length}};
    for (uint32_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (fields[i].tag == tag && (*seen & 1u << i) == 0) {
            *seen |= 1u << i;
            *fields[i].value = value;
            g->tiled = g->tiled || tag == 322 || tag == 323;
        }
    }
    g->separate = planar == 2;
}

// The strips or tiles the geometry makes, all planes' together.
static uint64_t strips_of(const ifd_geometry& g) {
    const uint64_t planes = g.separate ? std::max<uint64_t>(g.samples, 1) : 1;
    if (g.tiled) {
        const uint64_t across = (g.width + std::max<uint64_t>(g.tile_width, 1) - 1) /
                                std::max<uint64_t>(g.tile_width, 1);
        const uint64_t down = (g.height + std::max<uint64_t>(g.tile_length, 1) - 1) /
                              std::max<uint64_t>(g.tile_length, 1);
        return across * down * planes;
    }
    const uint64_t rows = std::max<uint64_t>(g.rows_per_strip, 1);
    return (g.height + rows - 1) / rows * planes;
}

// Reads the header and IFD0's entries, and bounds what libtiff will hold
// for them: the entries, the data they point to (as far as the file holds
// it), the strips or tiles. Refuses a file that is not a classic TIFF, or
// whose IFD0 lies past its end.
static image_refusal walk_ifd0(tiff_reader* r) {
    tiff_source* s = &r->source;
    unsigned char header[TIFF_HEADER_SIZE];
    const std::size_t got = read_source(s, 0, header, TIFF_HEADER_SIZE);
    const bool little = got >= 2 && header[0] == 'I' && header[1] == 'I';
    const bool big = got >= 2 && header[0] == 'M' && header[1] == 'M';
    if (got < 4) {
        const unsigned char* start = got > 0 && header[0] == 'M'
                                         ? reinterpret_cast<const unsigned char*>("MM\0*")
                                         : reinterpret_cast<const unsigned char*>("II*\0");
        return std::memcmp(header, start, got) == 0 ? IMAGE_TRUNCATED : IMAGE_NOT_THIS_FORMAT;
    }
    const uint32_t version = number_at(header + 2, 2, little);
    if (!(little || big) || (version != 42 && version != 43)) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    if (version == 43) {
        return IMAGE_UNSUPPORTED; // BigTIFF
    }
    if (got < TIFF_HEADER_SIZE) {
        return IMAGE_TRUNCATED;
    }
    const uint64_t ifd = number_at(header + 4, 4, little);
    if (ifd < TIFF_HEADER_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    unsigned char count_bytes[2];
    if (read_source(s, ifd, count_bytes, 2) != 2) {
        return IMAGE_TRUNCATED;
    }
    const uint32_t count = number_at(count_bytes, 2, little);
    if (count == 0) {
        return IMAGE_BAD_HEADER;
    }
    if (count > TIFF_MAX_ENTRIES) {
        return IMAGE_TOO_LARGE;
    }
    std::vector<unsigned char> entries(count * TIFF_ENTRY_SIZE);
    if (read_source(s, ifd + 2, entries.data(), entries.size()) != entries.size()) {
        return IMAGE_TRUNCATED;
    }
    ifd_geometry geometry = {0, 0, 1, UINT32_MAX, 0, 0, 0, false, false, false, false};
    uint32_t seen = 0;
    uint64_t tag_bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = &entries[i * TIFF_ENTRY_SIZE];
        const uint64_t size =
            type_size(number_at(entry + 2, 2, little)) * number_at(entry + 4, 4, little);
        if (size > 4) {
            const uint64_t offset = number_at(entry + 8, 4, little);
            tag_bytes += offset < s->size ? std::min(size, s->size - offset) : 0;
        }
        note_geometry(entry, little, &seen, &geometry);
    }
    if (tag_bytes > TIFF_MAX_TAG_BYTES || strips_of(geometry) > TIFF_MAX_STRIPS ||
        geometry.width * geometry.height > MAX_PICTURE_PIXELS) {
        return IMAGE_TOO_LARGE;
    }
    r->extra_samples_declared = geometry.extra_samples;
    return geometry.photometric == PHOTOMETRIC_PALETTE && !geometry.colour_map ? IMAGE_BAD_HEADER
                                                                               : IMAGE_READ;
}

// ---------------------------------------------------------------------------
// The kind of picture

static bool allowed_compression(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JPEG:
        return libtiff.IsCODECConfigured(compression) != 0;
    default:
        return false;
    }
}

// The colours of the picture from its photometric, its samples and their
// size; YCbCr, which only JPEG stores, is handed out as RGB by libjpeg.
static image_refusal choose_colours(tiff_reader* r, uint16_t photometric, uint16_t compression) {
    TIFF* tif = r->tif;
    uint16_t inkset = INKSET_CMYK;
    libtiff.GetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        r->colours = TIFF_GREY;
        r->channels = 1;
        break;
    case PHOTOMETRIC_PALETTE:
        r->colours = TIFF_PALETTE;
        r->channels = 1;
        break;
    case PHOTOMETRIC_RGB:
        r->colours = TIFF_RGB;
        r->channels = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (inkset != INKSET_CMYK) {
            return IMAGE_UNSUPPORTED;
        }
        r->colours = TIFF_CMYK;
        r->channels = 4;
        break;
    case PHOTOMETRIC_YCBCR:
        if (compression != COMPRESSION_JPEG || r->separate) {
            return IMAGE_UNSUPPORTED;
        }
        if (libtiff.SetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) {
            return IMAGE_BAD_HEADER;
        }
        r->colours = TIFF_RGB;
        r->channels = 3;
        break;
    default: // CIE L*a*b*, LogLuv, colour filter arrays, ...
        return IMAGE_UNSUPPORTED;
    }
    if (r->samples < r->channels) {
        return IMAGE_BAD_HEADER;
    }
    if (r->samples > TIFF_MAX_SAMPLES) {
        return IMAGE_UNSUPPORTED;
    }
    const bool any_depth = r->colours == TIFF_GREY || r->colours == TIFF_PALETTE;
    if (!(r->bits == 8 || r->bits == 16 || (any_depth && r->bits >= 1 && r->bits <= 16))) {
        return IMAGE_UNSUPPORTED;
    }
    // The first extra sample: alpha, or unspecified and passed over; with no
    // ExtraSamples at all, unassociated alpha, as netpbm writes it and
    // Pillow, netpbm and ImageMagick read it.
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    libtiff.GetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    r->alpha = TIFF_OPAQUE;
    if (r->samples > r->channels && !r->extra_samples_declared) {
        r->alpha = TIFF_UNASSOCIATED;
    } else if (r->samples > r->channels && extras > 0) {
        r->alpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA   ? TIFF_ASSOCIATED
                   : kinds[0] == EXTRASAMPLE_UNASSALPHA ? TIFF_UNASSOCIATED
                                                        : TIFF_OPAQUE;
    }
    if (r->alpha != TIFF_OPAQUE &&
        (r->colours == TIFF_PALETTE || r->colours == TIFF_CMYK || r->bits % 8 != 0)) {
        return IMAGE_UNSUPPORTED; // alpha with grey and RGB of 8 and 16 bits only
    }
    r->planes = r->separate ? r->channels + (r->alpha != TIFF_OPAQUE ? 1 : 0) : 1;
    return IMAGE_READ;
}

// Each sample's grey, or each index's colour, in levels.
static image_refusal make_levels(tiff_reader* r, bool min_is_white) {
    const uint32_t count = 1u << r->bits, most = count - 1;
    if (r->colours == TIFF_GREY) {
        r->levels.resize(count);
        for (uint32_t v = 0; v < count; ++v) {
            const uint32_t grey = r->bits == 16 ? v >> 8 : (v * 255 + most / 2) / most;
            r->levels[v] = static_cast<unsigned char>(min_is_white ? 255 - grey : grey);
        }
    } else if (r->colours == TIFF_PALETTE) {
        uint16_t *reds = nullptr, *greens = nullptr, *blues = nullptr;
        if (libtiff.GetField(r->tif, TIFFTAG_COLORMAP, &reds, &greens, &blues) != 1) {
            return IMAGE_BAD_HEADER;
        }
        r->levels.resize(3 * std::size_t{count});
        for (uint32_t v = 0; v < count; ++v) {
            r->levels[3 * v] = static_cast<unsigned char>(reds[v] >> 8);
            r->levels[3 * v + 1] = static_cast<unsigned char>(greens[v] >> 8);
            r->levels[3 * v + 2] = static_cast<unsigned char>(blues[v] >> 8);
        }
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------
// The pixels

// Sample c of pixel x of row, as stored.
static uint32_t sample_at(const tiff_reader* r, const sample_row& row, uint32_t x, uint32_t c) {
    const unsigned char* plane = r->separate ? row.plane[c] : row.plane[0];
    const uint64_t index = r->separate ? x : uint64_t{x} * r->samples + c;
    if (r->bits == 8) {
        return plane[index];
    }
    if (r->bits == 16) { // in the machine's byte order, as libtiff hands it out
        uint16_t value;
        std::memcpy(&value, plane + 2 * index, 2);
        return value;
    }
    // Packed from the most significant bit; a sample spans at most 3 bytes.
    const uint64_t bit = index * r->bits;
    const unsigned char* p = plane + bit / 8;
    const uint32_t shift = static_cast<uint32_t>(bit % 8);
    uint32_t window = uint32_t{p[0]} << 16;
    if (shift + r->bits > 8) {
        window |= uint32_t{p[1]} << 8;
    }
    if (shift + r->bits > 16) {
        window |= p[2];
    }
    return window >> (24 - shift - r->bits) & ((1u << r->bits) - 1);
}

// A sample of 8 or 16 bits as 8 bits.
static unsigned top_byte(const tiff_reader* r, uint32_t value) {
    return r->bits == 16 ? value >> 8 : value;
}

// a * b / 255 rounded to nearest, for a and b of 0 to 255.
static unsigned muldiv255(unsigned a, unsigned b) {
    const unsigned t = a * b + 128;
    return ((t >> 8) + t) >> 8;
}

// c of alpha a laid over white paper: unassociated as alpha.h says,
// associated (c already multiplied by a) as c + 255 - a.
static unsigned char over_white(const tiff_reader* r, unsigned c, unsigned a) {
    if (r->alpha == TIFF_ASSOCIATED) {
        return static_cast<unsigned char>(std::min(255u, c + 255 - a));
    }
    return r->alpha == TIFF_UNASSOCIATED ? over_paper(c, a) : static_cast<unsigned char>(c);
}

// count stored pixels of row from column x on, into r->values: a grey byte
// each for grey pictures, red, green and blue for the others.
static void convert_pixels(tiff_reader* r, const sample_row& row, uint32_t x, uint32_t count,
                           unsigned char* out) {
    const unsigned char* p = row.plane[0];
    if (r->colours == TIFF_GREY && r->samples == 1 && r->bits == 1) { // bilevel, the commonest
        for (uint32_t i = 0; i < count; ++i, ++x) {
            out[i] = r->levels[p[x / 8] >> (7 - x % 8) & 1];
        }
        return;
    }
    if (r->colours == TIFF_GREY && r->samples == 1 && r->bits == 8) {
        for (uint32_t i = 0; i < count; ++i) {
            out[i] = r->levels[p[x + i]];
        }
        return;
    }
    const uint32_t a = r->channels; // the alpha sample
    for (uint32_t i = 0; i < count; ++i, ++x) {
        switch (r->colours) {
        case TIFF_GREY: {
            const unsigned grey = r->levels[sample_at(r, row, x, 0)];
            out[i] = r->alpha == TIFF_OPAQUE
                         ? static_cast<unsigned char>(grey)
                         : over_white(r, grey, top_byte(r, sample_at(r, row, x, a)));
            break;
        }
        case TIFF_PALETTE:
            std::memcpy(out + 3 * i, &r->levels[3 * std::size_t{sample_at(r, row, x, 0)}], 3);
            break;
        case TIFF_RGB: {
            const unsigned alpha =
                r->alpha == TIFF_OPAQUE ? 255 : top_byte(r, sample_at(r, row, x, a));
            for (uint32_t c = 0; c < 3; ++c) {
                out[3 * i + c] = over_white(r, top_byte(r, sample_at(r, row, x, c)), alpha);
            }
            break;
        }
        case TIFF_CMYK: {
            const unsigned not_black = 255 - top_byte(r, sample_at(r, row, x, 3));
            for (uint32_t c = 0; c < 3; ++c) {
                const unsigned ink = top_byte(r, sample_at(r, row, x, c));
                out[3 * i + c] = static_cast<unsigned char>(not_black - muldiv255(ink, not_black));
            }
            break;
        }
        }
    }
}

// The bytes a converted pixel takes in r->values.
static uint32_t value_size(const tiff_reader* r) {
    return r->colours == TIFF_GREY ? 1 : 3;
}

// Reverses count converted pixels in place.
static void reverse_pixels(const tiff_reader* r, unsigned char* values, uint32_t count) {
    const uint32_t size = value_size(r);
    for (uint32_t i = 0; i < count / 2; ++i) {
        std::swap_ranges(values + size * i, values + size * (i + 1),
                         values + size * (count - 1 - i));
    }
}

// The sink calls: every pixel goes through one of these two, each pixel
// once. Rows come from the top down for orientations 1 and 2 always, and
// for 3 and 4 when the file is tiled (strips give them from the bottom
// up); orientations 5 to 8 give columns, downwards, in any order.

// The count converted pixels as RGB: grey ones (bilevel and grey pictures)
// are at hand as a byte a pixel, widened here for a column of the picture.
static const unsigned char* rgb_of(tiff_reader* r, const unsigned char* values, uint32_t count) {
    if (r->colours != TIFF_GREY) {
        return values;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::memset(&r->rgb[3 * std::size_t{i}], values[i], 3);
    }
    return r->rgb.data();
}

// count converted pixels as a row of the picture as seen, from its left
// edge.
// A grey row (bilevel and grey pictures, the commonest TIFF) goes as it is.
static void put_picture_row(tiff_reader* r, pixel_sink* sink, int64_t y,
                            const unsigned char* values, uint32_t count) {
    if (r->colours == TIFF_GREY) {
        put_grey_row(sink, 0, y, values, count);
    } else {
        sink->put(sink, 0, y, 1, 0, values, count);
    }
}

// count converted pixels down column x of the picture as seen, from row y.
static void put_picture_column(tiff_reader* r, pixel_sink* sink, int64_t x, int64_t y,
                               const unsigned char* values, uint32_t count) {
    sink->put(sink, x, y, 0, 1, rgb_of(r, values, count), count);
}

// Stored pixels [first, first + count) of stored row sy, converted, to where
// the orientation puts them, as a column of the picture as seen (transposed
// orientations).
static void put_stored_segment(tiff_reader* r, pixel_sink* sink, uint32_t sy, uint32_t first,
                               uint32_t count, const sample_row& row, uint32_t row_x) {
    unsigned char* values = r->values.data();
    convert_pixels(r, row, row_x, count, values);
    const int64_t x = r->t.flip_x ? int64_t{r->height} - 1 - sy : sy;
    int64_t y = first;
    if (r->t.flip_y) {
        reverse_pixels(r, values, count);
        y = int64_t{r->width} - first - count;
    }
    put_picture_column(r, sink, x, y, values, count);
}

// The converted row in r->values, stored columns part.column_first on, to
// where the orientation puts it (not transposed): a row of the picture as
// seen, from its left edge.
static void put_stored_row(tiff_reader* r, pixel_sink* sink, uint32_t sy, const stored_part& part) {
    const uint32_t count = part.column_end - part.column_first;
    if (r->t.flip_x) {
        reverse_pixels(r, r->values.data(), count);
    }
    const int64_t y = r->t.flip_y ? int64_t{r->height} - 1 - sy : sy;
    put_picture_row(r, sink, y, r->values.data(), count);
}

// The sample row of a row held in r->decoded: bytes apart from one plane to
// the next, row bytes apart from one row to the next.
static sample_row row_in(const tiff_reader* r, uint64_t at, uint64_t plane_bytes) {
    sample_row row = {};
    for (uint32_t p = 0; p < r->planes; ++p) {
        row.plane[p] = r->decoded.data() + at + p * plane_bytes;
    }
    return row;
}

// libtiff's result, with any refusal its messages gave.
static image_refusal checked(const tiff_reader* r, bool ok) {
    if (r->refusal != IMAGE_READ) {
        return r->refusal;
    }
    return ok ? IMAGE_READ : IMAGE_BAD_DATA;
}

// Strips of contiguous samples, a row at a time: the rows of part, from the
// start of the strip holding the first (libtiff decodes a strip from its
// start only).
static image_refusal read_contiguous_strips(tiff_reader* r, const stored_part& part,
                                            pixel_sink* sink) {
    const uint32_t count = part.column_end - part.column_first;
    for (uint32_t y = part.row_first - part.row_first % r->rows_per_strip; y < part.row_end; ++y) {
        const image_refusal refusal =
            checked(r, libtiff.ReadScanline(r->tif, r->decoded.data(), y, 0) == 1);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        if (y < part.row_first) {
            continue;
        }
        const sample_row row = row_in(r, 0, 0);
        if (r->t.transposed) {
            put_stored_segment(r, sink, y, 0, count, row, 0);
        } else {
            convert_pixels(r, row, part.column_first, count, r->values.data());
            put_stored_row(r, sink, y, part);
        }
    }
    return IMAGE_READ;
}

// Strips of separate planes: each plane's strip of a band of rows, then the
// band's rows of part.
static image_refusal read_separate_strips(tiff_reader* r, const stored_part& part,
                                          pixel_sink* sink) {
    const uint32_t strips_per_plane = libtiff.NumberOfStrips(r->tif) / r->samples;
    const uint64_t strip_bytes = r->row_bytes * r->rows_per_strip;
    const uint32_t count = part.column_end - part.column_first;
    for (uint32_t strip = part.row_first / r->rows_per_strip;
         strip * uint64_t{r->rows_per_strip} < part.row_end; ++strip) {
        for (uint32_t p = 0; p < r->planes; ++p) {
            const tmsize_t got = libtiff.ReadEncodedStrip(r->tif, p * strips_per_plane + strip,
                                                          r->decoded.data() + p * strip_bytes,
                                                          static_cast<tmsize_t>(strip_bytes));
            const image_refusal refusal = checked(r, got >= 0);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
        }
        const uint32_t top = strip * r->rows_per_strip;
        const uint32_t end = std::min(part.row_end, top + r->rows_per_strip);
        for (uint32_t y = std::max(top, part.row_first); y < end; ++y) {
            const sample_row row = row_in(r, (y - top) * r->row_bytes, strip_bytes);
            if (r->t.transposed) {
                put_stored_segment(r, sink, y, 0, count, row, 0);
            } else {
                convert_pixels(r, row, part.column_first, count, r->values.data());
                put_stored_row(r, sink, y, part);
            }
        }
    }
    return IMAGE_READ;
}

// The tile at stored (x, y), every plane read, into r->decoded from at on.
static image_refusal read_tile(tiff_reader* r, uint32_t x, uint32_t y, uint64_t at) {
    const uint64_t tile_bytes = r->row_bytes * r->tile_length;
    for (uint32_t p = 0; p < r->planes; ++p) {
        const tmsize_t got = libtiff.ReadEncodedTile(
            r->tif, libtiff.ComputeTile(r->tif, x, y, 0, static_cast<uint16_t>(p)),
            r->decoded.data() + at + p * tile_bytes, static_cast<tmsize_t>(tile_bytes));
        const image_refusal refusal = checked(r, got >= 0);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
    }
    return IMAGE_READ;
}

// Tiles, not transposed: the tiles of part's columns in a row of tiles held
// together, then their rows put one by one, a whole row of the picture as
// seen each; the rows of tiles from the bottom up when the picture is seen
// upside down, so that its rows come from the top down.
static image_refusal read_tile_rows(tiff_reader* r, const stored_part& part, pixel_sink* sink) {
    const uint64_t tile_bytes = r->row_bytes * r->tile_length * r->planes;
    const uint32_t first_tile = part.column_first / r->tile_width;
    const uint32_t tile_rows = (r->height + r->tile_length - 1) / r->tile_length;
    for (uint32_t i = 0; i < tile_rows; ++i) {
        const uint32_t tile_row = r->t.flip_y ? tile_rows - 1 - i : i;
        const uint32_t top = tile_row * r->tile_length;
        for (uint32_t x = first_tile * r->tile_width; x < part.column_end; x += r->tile_width) {
            const image_refusal refusal =
                read_tile(r, x, top, (x / r->tile_width - first_tile) * tile_bytes);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
        }
        const uint32_t rows = std::min(r->tile_length, r->height - top);
        for (uint32_t j = 0; j < rows; ++j) {
            const uint32_t y = top + (r->t.flip_y ? rows - 1 - j : j);
            for (uint32_t x = part.column_first; x < part.column_end;) {
                const uint32_t tile = x / r->tile_width;
                const uint32_t end = std::min(part.column_end, (tile + 1) * r->tile_width);
                const sample_row row =
                    row_in(r, (tile - first_tile) * tile_bytes + (y - top) * r->row_bytes,
                           r->row_bytes * r->tile_length);
                convert_pixels(r, row, x - tile * r->tile_width, end - x,
                               r->values.data() + value_size(r) * (x - part.column_first));
                x = end;
            }
            put_stored_row(r, sink, y, part);
        }
    }
    return IMAGE_READ;
}

// Tiles, transposed: the rows of tiles holding part's rows, a tile at a
// time, each of its rows in part put at once as part of a column.
static image_refusal read_tile_columns(tiff_reader* r, const stored_part& part, pixel_sink* sink) {
    for (uint32_t top = part.row_first - part.row_first % r->tile_length; top < part.row_end;
         top += r->tile_length) {
        for (uint32_t x = 0; x < r->width; x += r->tile_width) {
            const image_refusal refusal = read_tile(r, x, top, 0);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
            const uint32_t count = std::min(r->tile_width, r->width - x);
            const uint32_t end = std::min(part.row_end, top + r->tile_length);
            for (uint32_t y = std::max(top, part.row_first); y < end; ++y) {
                const sample_row row =
                    row_in(r, (y - top) * r->row_bytes, r->row_bytes * r->tile_length);
                put_stored_segment(r, sink, y, x, count, row, 0);
            }
        }
    }
    return IMAGE_READ;
}

// ---------------------------------------------------------------------------
// What is read

// What the sink keeps of the stored picture, kept columns of the picture as
// seen.
static stored_part part_kept(const tiff_reader* r, uint32_t kept) {
    const uint32_t width = r->width, height = r->height;
    if (kept == 0) {
        return {0, 0, 0, 0};
    }
    if (r->t.transposed) { // the picture's column x is stored row x, or height - 1 - x
        return r->t.flip_x ? stored_part{height - kept, height, 0, width}
                           : stored_part{0, kept, 0, width};
    }
    return r->t.flip_x ? stored_part{0, height, width - kept, width}
                       : stored_part{0, height, 0, kept};
}

// Whether strip or tile number i holds a pixel of part.
static bool holds_part(const tiff_reader* r, uint32_t i, const stored_part& part) {
    if (!r->tiled) {
        const uint32_t per_plane = libtiff.NumberOfStrips(r->tif) / (r->separate ? r->samples : 1);
        const uint64_t top = uint64_t{i % per_plane} * r->rows_per_strip;
        return i / per_plane < r->planes && top < part.row_end &&
               top + r->rows_per_strip > part.row_first;
    }
    const uint32_t across = (r->width + r->tile_width - 1) / r->tile_width;
    const uint32_t down = (r->height + r->tile_length - 1) / r->tile_length;
    const uint32_t in_plane = i % (across * down);
    if (i / (across * down) >= r->planes) {
        return false;
    }
    const uint64_t left = uint64_t{in_plane % across} * r->tile_width;
    const uint64_t top = uint64_t{in_plane / across} * r->tile_length;
    return top < part.row_end && top + r->tile_length > part.row_first && left < part.column_end &&
           left + r->tile_width > part.column_first;
}

// Every strip or tile must lie within the file; those holding a pixel of
// part, which libtiff reads whole, may be at most TIFF_MAX_STORED_BYTES.
static image_refusal check_strips(tiff_reader* r, const stored_part& part) {
    const uint32_t count =
        r->tiled ? libtiff.NumberOfTiles(r->tif) : libtiff.NumberOfStrips(r->tif);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = libtiff.GetStrileOffset(r->tif, i);
        const uint64_t bytes = libtiff.GetStrileByteCount(r->tif, i);
        if (offset > r->source.size || bytes > r->source.size - offset) {
            return IMAGE_TRUNCATED;
        }
        if (bytes > TIFF_MAX_STORED_BYTES && holds_part(r, i, part)) {
            return IMAGE_TOO_LARGE;
        }
    }
    return r->refusal;
}

// Makes room for what is decoded at once, and the converted pixels, unless
// they and libtiff's working rows are more than TIFF_MAX_DECODED_BYTES.
static image_refusal make_room(tiff_reader* r, const stored_part& part, uint16_t compression) {
    uint64_t decoded;
    if (r->tiled) {
        const uint64_t tiles = r->t.transposed ? 1
                                               : (part.column_end - 1) / r->tile_width -
                                                     part.column_first / r->tile_width + 1;
        decoded = tiles * r->planes * r->row_bytes * r->tile_length;
    } else {
        decoded = r->separate ? r->planes * r->row_bytes * r->rows_per_strip : r->row_bytes;
    }
    const uint64_t segment = r->tiled && r->t.transposed ? r->tile_width : r->width;
    uint64_t held = decoded + 6 * segment;
    if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
        compression == COMPRESSION_CCITTFAX4) {
        held += 8 * uint64_t{r->width} + r->row_bytes;
    }
    if (held > TIFF_MAX_DECODED_BYTES) {
        return IMAGE_TOO_LARGE;
    }
    r->decoded.resize(static_cast<std::size_t>(decoded));
    r->values.resize(static_cast<std::size_t>(3 * segment));
    r->rgb.resize(static_cast<std::size_t>(3 * segment));
    return IMAGE_READ;
}

// Reads libtiff's directory into r and checks it: a kind of picture read
// here, within the limits.
static image_refusal read_directory(tiff_reader* r, uint16_t* compression) {
    TIFF* tif = r->tif;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0, orientation = ORIENTATION_TOPLEFT;
    if (libtiff.GetField(tif, TIFFTAG_IMAGEWIDTH, &r->width) != 1 ||
        libtiff.GetField(tif, TIFFTAG_IMAGELENGTH, &r->height) != 1 ||
        libtiff.GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || r->width == 0 ||
        r->height == 0) {
        return IMAGE_BAD_HEADER;
    }
    libtiff.GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    libtiff.GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    libtiff.GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, compression);
    libtiff.GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    libtiff.GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    libtiff.GetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    r->bits = bits;
    r->samples = samples;
    r->separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    r->t = TURNS[orientation >= 1 && orientation <= 8 ? orientation : 1];
    if (!allowed_compression(*compression) || format != SAMPLEFORMAT_UINT) {
        return IMAGE_UNSUPPORTED;
    }
    const bool ccitt = *compression == COMPRESSION_CCITTRLE ||
                       *compression == COMPRESSION_CCITTFAX3 ||
                       *compression == COMPRESSION_CCITTFAX4;
    if ((ccitt && (bits != 1 || samples != 1)) || (*compression == COMPRESSION_JPEG && bits != 8)) {
        return IMAGE_UNSUPPORTED;
    }
    image_refusal refusal = choose_colours(r, photometric, *compression);
    if (refusal == IMAGE_READ) {
        refusal = make_levels(r, photometric == PHOTOMETRIC_MINISWHITE);
    }
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    const bool transposed = r->t.transposed;
    if (!picture_fits(transposed ? r->height : r->width, transposed ? r->width : r->height)) {
        return IMAGE_TOO_LARGE;
    }
    r->tiled = libtiff.IsTiled(tif) != 0;
    if (r->tiled) {
        libtiff.GetField(tif, TIFFTAG_TILEWIDTH, &r->tile_width);
        libtiff.GetField(tif, TIFFTAG_TILELENGTH, &r->tile_length);
        r->row_bytes = libtiff.TileRowSize64(tif);
        if (r->tile_width == 0 || r->tile_length == 0) {
            return IMAGE_BAD_HEADER;
        }
    } else {
        r->rows_per_strip = r->height;
        libtiff.GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r->rows_per_strip);
        r->rows_per_strip = std::max(1u, std::min(r->rows_per_strip, r->height));
        r->row_bytes = libtiff.ScanlineSize64(tif);
    }
    return r->row_bytes == 0 ? IMAGE_BAD_HEADER : r->refusal;
}

// Everything that calls libtiff once the file is open.
static image_refusal read_picture(tiff_reader* r, pixel_sink* sink) {
    uint16_t compression = COMPRESSION_NONE;
    image_refusal refusal = read_directory(r, &compression);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    const uint32_t out_width = r->t.transposed ? r->height : r->width;
    const uint32_t out_height = r->t.transposed ? r->width : r->height;
    const pixel_order order = r->t.transposed            ? ANY_ORDER
                              : r->t.flip_y && !r->tiled ? ROWS_FROM_BOTTOM
                                                         : ROWS_FROM_TOP;
    if (!sink->start(sink, out_width, out_height, order)) {
        return IMAGE_NO_MEMORY;
    }
    const stored_part part = part_kept(r, std::min(out_width, sink->columns));
    refusal = check_strips(r, part);
    if (refusal == IMAGE_READ && part.row_first < part.row_end) {
        refusal = make_room(r, part, compression);
    }
    if (refusal != IMAGE_READ || part.row_first == part.row_end) {
        return refusal;
    }
    r->decoding = true;
    if (r->tiled) {
        return r->t.transposed ? read_tile_columns(r, part, sink) : read_tile_rows(r, part, sink);
    }
    return r->separate ? read_separate_strips(r, part, sink)
                       : read_contiguous_strips(r, part, sink);
}

// JPEGMEM, libjpeg's limit, set for one decode and put back as it was.
struct jpeg_memory_setting {
    bool had;
    std::string value;
};

static void set_jpeg_memory(jpeg_memory_setting* old) {
    const char* value = std::getenv("JPEGMEM");
    old->had = value != nullptr;
    old->value = old->had ? value : "";
    setenv("JPEGMEM", TIFF_JPEG_MEMORY, 1);
}

static void restore_jpeg_memory(const jpeg_memory_setting& old) {
    if (old.had) {
        setenv("JPEGMEM", old.value.c_str(), 1);
    } else {
        unsetenv("JPEGMEM");
    }
}

// Opens the file with libtiff, held to TIFF_MAX_ALLOCATION and silenced,
// reads it, and closes it.
static image_refusal read_with_libtiff(tiff_reader* r, pixel_sink* sink) {
    if (!load_libtiff()) {
        return IMAGE_UNSUPPORTED;
    }
    libtiff.SetErrorHandler(no_handler);
    libtiff.SetWarningHandler(no_handler);
    jpeg_memory_setting jpeg_memory;
    set_jpeg_memory(&jpeg_memory);
    TIFFOpenOptions* options = libtiff.OpenOptionsAlloc();
    if (options == nullptr) {
        restore_jpeg_memory(jpeg_memory);
        return IMAGE_NO_MEMORY;
    }
    libtiff.OpenOptionsSetMaxSingleMemAlloc(options, TIFF_MAX_ALLOCATION);
    libtiff.OpenOptionsSetErrorHandlerExtR(options, on_error, r);
    libtiff.OpenOptionsSetWarningHandlerExtR(options, on_warning, r);
    // "m": no mapping; "C": a single uncompressed strip read as strips of
    // about 8 KiB (libtiff's strip chopping).
    r->tif = libtiff.ClientOpenExt("tiff", "rmC", r, tiff_read, tiff_write, tiff_seek, tiff_close,
                                   tiff_size, tiff_map, tiff_unmap, options);
    libtiff.OpenOptionsFree(options);
    image_refusal refusal = IMAGE_BAD_HEADER;
    if (r->tif != nullptr) {
        try {
            refusal = r->refusal != IMAGE_READ ? r->refusal : read_picture(r, sink);
        } catch (const std::bad_alloc&) {
            refusal = IMAGE_NO_MEMORY;
        }
        libtiff.Close(r->tif);
    } else if (r->refusal != IMAGE_READ) {
        refusal = r->refusal;
    }
    restore_jpeg_memory(jpeg_memory);
    return refusal;
}

static image_refusal decode_guarded(tiff_reader* r, image_input* in, pixel_sink* sink) {
    std::vector<unsigned char> held;
    r->source.in = in;
    if (input_is_seekable(in)) {
        r->source.size = in->size;
        if (in->fd >= 0) {
            r->source.ahead.resize(TIFF_READ_AHEAD);
        }
    } else {
        if (!hold_rest_of_input(in, TIFF_MAX_PIPE_BYTES, &held)) {
            return in->failed ? IMAGE_CANT_OPEN : IMAGE_TOO_LARGE;
        }
        r->source.held = held.data();
        r->source.size = held.size();
    }
    const image_refusal refusal = walk_ifd0(r);
    return refusal != IMAGE_READ ? refusal : read_with_libtiff(r, sink);
}

image_refusal decode_tiff(image_input* in, pixel_sink* sink) {
    tiff_reader r = {};
    try {
        return decode_guarded(&r, in, sink);
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
}
