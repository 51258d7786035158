#include "webp.h"

#include "alpha.h"
#include "frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr std::size_t RIFF_HEADER_SIZE = 12; // "RIFF", size, "WEBP"
constexpr std::size_t RIFF_CHUNK_HEADER_SIZE = 8;

// libwebp decodes from memory, so the file is held whole; a larger file is
// refused before anything is allocated. A lossy picture needs little beside
// its file (8192 x 4096 of a noisy photograph at the encoder's highest
// quality: a 16 MiB file, 25 MiB at the peak), so that any lossy picture
// without alpha of at most this size reads within the 64 MiB budget. A
// lossless picture, and the alpha of a lossy one, libwebp holds whole
// whatever the file's size: 4 bytes a pixel for the lossless data and 1 for
// the alpha plane (140 and 170 MiB at 8192 x 4096).
constexpr uint64_t WEBP_MAX_FILE_BYTES = uint64_t{32} << 20;

// So a lossless picture, or a lossy one with alpha, may have at most this
// many pixels (2048 x 2048, say): 16 to 20 MiB held whole, beside a file of
// at most WEBP_MAX_FILE_BYTES, keeps within the budget.
constexpr uint64_t WEBP_MAX_WHOLE_PIXELS = uint64_t{1} << 22;

// The widest and tallest picture libwebp writes (WEBP_MAX_DIMENSION).
constexpr uint32_t WEBP_MAX_SIDE = 16383;

// The reason for one of libwebp's decoding errors.
static image_refusal refusal_of(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OK:
        return IMAGE_READ;
    case VP8_STATUS_OUT_OF_MEMORY:
        return IMAGE_NO_MEMORY;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return IMAGE_UNSUPPORTED;
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return IMAGE_TRUNCATED;
    default: // a bitstream error, an invalid parameter
        return IMAGE_BAD_DATA;
    }
}

// The whole RIFF chunk, as its header gives its size, into bytes; bytes past
// it are left unread.
static image_refusal read_riff(image_input* in, std::vector<unsigned char>* bytes) {
    unsigned char header[RIFF_HEADER_SIZE];
    if (!read_bytes(in, header, 4)) {
        return IMAGE_TRUNCATED;
    }
    if (std::memcmp(header, "RIFF", 4) != 0) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    if (!read_bytes(in, header + 4, RIFF_HEADER_SIZE - 4)) {
        return IMAGE_TRUNCATED;
    }
    if (std::memcmp(header + 8, "WEBP", 4) != 0) {
        return IMAGE_NOT_THIS_FORMAT;
    }
    const uint64_t riff_size = le32_at(header + 4); // "WEBP" and the chunks
    const uint64_t file_size = RIFF_CHUNK_HEADER_SIZE + riff_size;
    if (file_size > WEBP_MAX_FILE_BYTES) {
        return IMAGE_TOO_LARGE;
    }
    if (file_size < RIFF_HEADER_SIZE + RIFF_CHUNK_HEADER_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    if (in->size != UINT64_MAX && file_size > in->size) {
        return IMAGE_TRUNCATED;
    }
    try {
        bytes->resize(static_cast<std::size_t>(file_size));
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
    std::memcpy(bytes->data(), header, RIFF_HEADER_SIZE);
    return read_bytes(in, bytes->data() + RIFF_HEADER_SIZE, bytes->size() - RIFF_HEADER_SIZE)
               ? IMAGE_READ
               : IMAGE_TRUNCATED;
}

// The frame's pixels, decoded only as far right as the sink keeps them and
// laid over paper, into the sink at the frame's place, with the paper around
// it. libwebp decodes into a buffer of the columns asked for, so those
// columns of the frame are held whole.
static image_refusal decode_frame(const WebPIterator& frame, frame_rows* rows, uint32_t height,
                                  pixel_sink* sink) {
    const frame_place& at = rows->place;
    const uint32_t kept = rows->kept;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return IMAGE_BAD_DATA;
    }
    const VP8StatusCode features =
        WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input);
    if (features != VP8_STATUS_OK) {
        return refusal_of(features);
    }
    if (static_cast<uint32_t>(config.input.width) != at.width ||
        static_cast<uint32_t>(config.input.height) != at.height) {
        return IMAGE_BAD_HEADER;
    }
    const bool held_whole = config.input.format != 1 || config.input.has_alpha; // not plain lossy
    if (held_whole && uint64_t{at.width} * at.height > WEBP_MAX_WHOLE_PIXELS) {
        return IMAGE_TOO_LARGE;
    }
    // One column more than those kept, where the frame has it: a lossy
    // picture's colour at a crop's right edge would be taken from that
    // edge's own chroma, not shared with the column beyond as in the whole
    // frame. At least one column, so that even a frame right of those kept
    // is decoded, and so checked.
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = static_cast<int>(std::min(at.width, kept + 1));
    config.options.crop_height = static_cast<int>(at.height);
    // Alpha as the file stores it, whatever its flags say, as dwebp and
    // Pillow read it; 255 where there is none.
    config.output.colorspace = MODE_RGBA;
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    image_refusal refusal = refusal_of(status);
    if (refusal == IMAGE_READ) {
        const WebPRGBABuffer& rgba = config.output.u.RGBA;
        put_paper_rows(sink, *rows, 0, at.top);
        for (uint32_t y = 0; y < at.height; ++y) {
            lay_over_paper(rgba.rgba + std::size_t{y} * static_cast<std::size_t>(rgba.stride),
                           rows->rgb.data(), kept);
            put_frame_row(sink, *rows, y);
        }
        put_paper_rows(sink, *rows, at.top + at.height, height);
    }
    WebPFreeDecBuffer(&config.output);
    return refusal;
}

// The canvas and its first frame, from a whole, parsed file.
static image_refusal decode_first_frame(const WebPDemuxer* demux, pixel_sink* sink) {
    const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (width > WEBP_MAX_SIDE || height > WEBP_MAX_SIDE || !picture_fits(width, height)) {
        return IMAGE_TOO_LARGE;
    }
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) {
        return IMAGE_BAD_DATA; // no frame
    }
    image_refusal refusal = IMAGE_READ;
    const frame_place at = {
        static_cast<uint32_t>(frame.x_offset), static_cast<uint32_t>(frame.y_offset),
        static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height)};
    if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width < 1 || frame.height < 1 ||
        uint64_t{at.left} + at.width > width || uint64_t{at.top} + at.height > height) {
        refusal = IMAGE_BAD_HEADER;
    } else if (!sink->start(sink, width, height, ROWS_FROM_TOP)) {
        refusal = IMAGE_NO_MEMORY;
    } else {
        const uint32_t keep = std::min(width, sink->columns);
        try {
            frame_rows rows;
            open_frame_rows(&rows, at, keep);
            refusal = decode_frame(frame, &rows, height, sink);
        } catch (const std::bad_alloc&) {
            refusal = IMAGE_NO_MEMORY;
        }
    }
    WebPDemuxReleaseIterator(&frame);
    return refusal;
}

image_refusal decode_webp(image_input* in, pixel_sink* sink) {
    std::vector<unsigned char> bytes;
    image_refusal refusal = read_riff(in, &bytes);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    // The demuxer checks every chunk's size against the RIFF chunk, and the
    // chunks' order.
    const WebPData data = {bytes.data(), bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    WebPDemuxer* demux = WebPDemuxPartial(&data, &state);
    if (demux == nullptr || state != WEBP_DEMUX_DONE) {
        refusal = state == WEBP_DEMUX_PARSE_ERROR ? IMAGE_BAD_HEADER : IMAGE_TRUNCATED;
    } else {
        refusal = decode_first_frame(demux, sink);
    }
    WebPDemuxDelete(demux);
    return refusal;
}
