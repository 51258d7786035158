#include "gif.h"

#include "frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gif_lib.h>
#include <new>
#include <vector>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr std::size_t GIF_SIGNATURE_SIZE = 6; // "GIF87a" or "GIF89a"
constexpr int GIF_MAX_COLOURS = 256;
constexpr int GIF_CONTROL_SIZE = 4;    // flags, delay (2 bytes), transparent index
constexpr int GIF_HAS_TRANSPARENT = 1; // bit 0 of the graphic control's flags
constexpr int NO_TRANSPARENT = -1;
constexpr unsigned char GIF_IMAGE = 0x2C;     // ","
constexpr unsigned char GIF_EXTENSION = 0x21; // "!"
constexpr unsigned char GIF_TRAILER = 0x3B;   // ";"

// The interlaced passes: the first row of each, and the rows between.
constexpr uint32_t PASS_FIRST_ROW[] = {0, 4, 2, 1};
constexpr uint32_t PASS_STEP[] = {8, 8, 4, 2};

// What giflib's read function works from.
struct gif_reader {
    image_input* in;
    unsigned char signature[GIF_SIGNATURE_SIZE];
    uint64_t handed; // bytes handed to giflib so far
    bool ended;      // giflib asked for bytes past the end of the file
};

// The first image, where it lies, and the picture it lies on.
struct gif_frame {
    frame_place place;
    uint32_t picture_width, picture_height;
    bool interlaced;
    int transparent; // the index that is paper, or NO_TRANSPARENT
};

// giflib's input: up to count bytes of the file into out; fewer at its end.
static int read_gif_bytes(GifFileType* gif, GifByteType* out, int count) {
    gif_reader* reader = static_cast<gif_reader*>(gif->UserData);
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t got = read_up_to(reader->in, out, wanted);
    for (std::size_t i = 0; i < got && reader->handed + i < GIF_SIGNATURE_SIZE; ++i) {
        reader->signature[reader->handed + i] = out[i];
    }
    reader->handed += got;
    reader->ended = reader->ended || got < wanted;
    return static_cast<int>(got);
}

// The reason for one of giflib's decoding errors. giflib gives up at the
// first read that comes short, whatever error it then reports (opening a file
// cut in its screen descriptor, "no screen descriptor").
static image_refusal refusal_of(int error, const gif_reader& reader) {
    if (reader.ended) {
        return IMAGE_TRUNCATED;
    }
    switch (error) {
    case D_GIF_ERR_NOT_GIF_FILE:
        return IMAGE_NOT_THIS_FORMAT;
    case D_GIF_ERR_NOT_ENOUGH_MEM:
        return IMAGE_NO_MEMORY;
    case D_GIF_ERR_READ_FAILED:  // a minimum code size above 8
    case D_GIF_ERR_IMAGE_DEFECT: // a code not in the table yet, or an empty sub-block
    case D_GIF_ERR_EOF_TOO_SOON: // the end code before the image's last pixel
    default:
        return IMAGE_BAD_DATA;
    }
}

// An extension's sub-blocks, read to their end; a graphic control sets
// *transparent.
static image_refusal read_extension(GifFileType* gif, const gif_reader& reader, int* transparent) {
    int label;
    GifByteType* block; // its length, then its bytes; null after the last
    if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) {
        return refusal_of(gif->Error, reader);
    }
    if (label == GRAPHICS_EXT_FUNC_CODE) {
        if (block == nullptr || block[0] < GIF_CONTROL_SIZE) {
            return IMAGE_BAD_HEADER;
        }
        // The last graphic control before the image is the one in force, as
        // giftopnm reads it (Pillow keeps an earlier transparent index when a
        // later control has none).
        *transparent = (block[1] & GIF_HAS_TRANSPARENT) != 0 ? block[4] : NO_TRANSPARENT;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            return refusal_of(gif->Error, reader);
        }
    }
    return IMAGE_READ;
}

// Passes over the bytes up to the next that opens a block (or the end of
// the file), straight from the input: giflib reads no further ahead than it
// has used.
static void skip_to_a_block(image_input* in) {
    while (fill_input(in) && *in->next != GIF_IMAGE && *in->next != GIF_EXTENSION &&
           *in->next != GIF_TRAILER) {
        ++in->next;
    }
}

// Reads blocks up to the first image's descriptor. Bytes that open no block
// are passed over, as giftopnm, Pillow and ImageMagick do.
static image_refusal find_first_image(GifFileType* gif, const gif_reader& reader,
                                      int* transparent) {
    for (;;) {
        skip_to_a_block(reader.in);
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            return refusal_of(gif->Error, reader);
        }
        switch (record) {
        case IMAGE_DESC_RECORD_TYPE:
            return DGifGetImageDesc(gif) == GIF_ERROR ? refusal_of(gif->Error, reader) : IMAGE_READ;
        case EXTENSION_RECORD_TYPE: {
            const image_refusal refusal = read_extension(gif, reader, transparent);
            if (refusal != IMAGE_READ) {
                return refusal;
            }
            break;
        }
        default: // the trailer: a file without an image
            return IMAGE_BAD_DATA;
        }
    }
}

// The image's rows, in the order the file holds them, each checked against
// the colour table and put at its place on the picture.
static image_refusal decode_rows(GifFileType* gif, const gif_reader& reader, const gif_frame& f,
                                 const ColorMapObject& map, uint32_t keep, pixel_sink* sink) {
    unsigned char palette[3 * GIF_MAX_COLOURS];
    bool named[GIF_MAX_COLOURS] = {}; // the index names a colour of the table
    for (int i = 0; i < map.ColorCount && i < GIF_MAX_COLOURS; ++i) {
        const GifColorType& colour = map.Colors[i];
        const bool paper = i == f.transparent;
        palette[3 * i] = paper ? 255 : colour.Red;
        palette[3 * i + 1] = paper ? 255 : colour.Green;
        palette[3 * i + 2] = paper ? 255 : colour.Blue;
        named[i] = true;
    }
    const frame_place& at = f.place;
    const uint32_t kept = at.left < keep ? std::min(at.width, keep - at.left) : 0;
    std::vector<GifPixelType> line(at.width);
    std::vector<unsigned char> rgb(3 * std::size_t{kept});
    const int passes = f.interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const uint32_t first = f.interlaced ? PASS_FIRST_ROW[pass] : 0;
        const uint32_t step = f.interlaced ? PASS_STEP[pass] : 1;
        for (uint32_t row = first; row < at.height; row += step) {
            if (DGifGetLine(gif, line.data(), static_cast<int>(at.width)) == GIF_ERROR) {
                return refusal_of(gif->Error, reader);
            }
            bool all_named = true;
            for (uint32_t x = 0; x < at.width; ++x) {
                all_named = all_named && named[line[x]];
            }
            if (!all_named) {
                return IMAGE_BAD_INDEX;
            }
            for (uint32_t x = 0; x < kept; ++x) {
                std::memcpy(&rgb[3 * x], palette + 3 * line[x], 3);
            }
            sink->put(sink, at.left, int64_t{at.top} + row, 1, 0, rgb.data(), kept);
        }
    }
    return IMAGE_READ;
}

static image_refusal decode_first_image(GifFileType* gif, const gif_reader& reader,
                                        pixel_sink* sink) {
    if (std::memcmp(reader.signature, "GIF87a", GIF_SIGNATURE_SIZE) != 0 &&
        std::memcmp(reader.signature, "GIF89a", GIF_SIGNATURE_SIZE) != 0) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    const uint32_t screen_width = static_cast<uint32_t>(gif->SWidth);
    const uint32_t screen_height = static_cast<uint32_t>(gif->SHeight);
    if (!picture_fits(screen_width, screen_height)) {
        return IMAGE_TOO_LARGE;
    }
    gif_frame f = {};
    f.transparent = NO_TRANSPARENT;
    image_refusal refusal = find_first_image(gif, reader, &f.transparent);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    const GifImageDesc& image = gif->Image;
    frame_place& at = f.place;
    at.left = static_cast<uint32_t>(image.Left);
    at.top = static_cast<uint32_t>(image.Top);
    at.width = static_cast<uint32_t>(image.Width);
    at.height = static_cast<uint32_t>(image.Height);
    f.interlaced = image.Interlace;
    const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
    if (map == nullptr || at.width == 0 || at.height == 0) {
        return IMAGE_BAD_HEADER;
    }
    // An image reaching past the screen makes the picture larger, as Pillow
    // reads it; giftopnm refuses such a file, ImageMagick cuts the image at
    // the screen's edge.
    f.picture_width = std::max(screen_width, at.left + at.width);
    f.picture_height = std::max(screen_height, at.top + at.height);
    if (!picture_fits(f.picture_width, f.picture_height)) {
        return IMAGE_TOO_LARGE;
    }
    if (!sink->start(sink, f.picture_width, f.picture_height)) {
        return IMAGE_NO_MEMORY;
    }
    const uint32_t keep = std::min(f.picture_width, sink->columns);
    try {
        const std::vector<unsigned char> paper(3 * std::size_t{keep}, 255);
        put_paper_around(sink, f.picture_height, at, keep, paper.data());
        return decode_rows(gif, reader, f, *map, keep, sink);
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
}

image_refusal decode_gif(image_input* in, pixel_sink* sink) {
    gif_reader reader = {in, {}, 0, false};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_gif_bytes, &error);
    if (gif == nullptr) {
        return refusal_of(error, reader);
    }
    const image_refusal refusal = decode_first_image(gif, reader, sink);
    DGifCloseFile(gif, &error);
    return refusal;
}
