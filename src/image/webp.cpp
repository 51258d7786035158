#include "webp.h"

#include "alpha.h"
#include "frame.h"
#include "webp_lossless.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>
#include <webp/decode.h>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr std::size_t RIFF_HEADER_SIZE = 12; // "RIFF", size, "WEBP"
constexpr std::size_t CHUNK_HEADER_SIZE = 8; // tag, size
// The largest chunk size libwebp takes.
constexpr uint32_t MAX_CHUNK_PAYLOAD = UINT32_MAX - CHUNK_HEADER_SIZE - 1;
constexpr uint32_t VP8X_SIZE = 10;
constexpr uint32_t ANIM_SIZE = 6;
constexpr uint32_t ANMF_SIZE = 16;
constexpr uint32_t ALPHA_FLAG = 0x10;
constexpr uint32_t ANIMATION_FLAG = 0x02;
constexpr uint32_t KNOWN_FLAGS = 0x3E; // ICC profile, alpha, EXIF, XMP, animation
// An animation frame's width x height must be below this.
constexpr uint64_t MAX_FRAME_AREA = uint64_t{1} << 32;
// An image chunk's first data bytes, which hold its picture's size and kind.
constexpr std::size_t IMAGE_HEADER_BYTES = 16;
constexpr unsigned ALPHA_LOSSLESS = 1; // the ALPH chunk's compression, its first byte's low 2 bits

constexpr uint32_t tag_of(const char* name) {
    return uint32_t{static_cast<unsigned char>(name[0])} |
           uint32_t{static_cast<unsigned char>(name[1])} << 8 |
           uint32_t{static_cast<unsigned char>(name[2])} << 16 |
           uint32_t{static_cast<unsigned char>(name[3])} << 24;
}
constexpr uint32_t TAG_ALPH = tag_of("ALPH");
constexpr uint32_t TAG_VP8 = tag_of("VP8 ");
constexpr uint32_t TAG_VP8L = tag_of("VP8L");
constexpr uint32_t TAG_VP8X = tag_of("VP8X");
constexpr uint32_t TAG_ANIM = tag_of("ANIM");
constexpr uint32_t TAG_ANMF = tag_of("ANMF");

// libwebp decodes from memory, so the image chunks of the frame decoded are
// held; every other chunk is passed over, and nothing is kept of it. A
// larger file is refused before anything is read.
constexpr uint64_t WEBP_MAX_FILE_BYTES = uint64_t{32} << 20;

// A lossless picture, and the alpha of a lossy one, libwebp holds whole: 4
// bytes a pixel for the lossless data and 1 for the alpha plane. So such a
// picture may have at most this many pixels (2048 x 2048, say), 16 to 20 MiB.
constexpr uint64_t WEBP_MAX_WHOLE_PIXELS = uint64_t{1} << 22;

// The widest and tallest picture libwebp writes (WEBP_MAX_DIMENSION).
constexpr uint32_t WEBP_MAX_SIDE = 16383;

// What one frame may take to decode: the image chunks held, the output of
// the columns kept (4 bytes a pixel), what libwebp allocates for a lossless
// stream's header and picture (webp_lossless.h), for a lossy picture at
// most LOSSY_COLUMN_BYTES a column (measured: 61) and its alpha plane. A
// run's peak is this sum and 5 to 5.6 MiB (the program, its libraries, the
// rows it writes): 46.0 MiB for a lossless file whose sum is 40.8 MiB, its
// 1000 groups' tables the largest there are. So that every run keeps within
// 64 MiB, a frame is refused past this.
constexpr uint64_t WEBP_MAX_DECODE_BYTES = uint64_t{56} << 20;
constexpr uint64_t OUTPUT_PIXEL_BYTES = 4;
constexpr uint64_t LOSSY_COLUMN_BYTES = 160;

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

// A chunk's header, and where the chunk starts in the file.
struct chunk_header {
    uint32_t tag, size;
    uint64_t start;
};

// What a frame's image chunks are: an ALPH chunk (the alpha of a lossy
// picture) and a "VP8 " or "VP8L" chunk, where each starts, and the picture.
struct frame_chunks {
    bool has_alpha, has_image;
    uint64_t alpha_start, image_start;
    uint32_t width, height;
    bool lossless, alpha_bit; // the picture's kind, and a lossless one's alpha bit
};

// The frame decoded: its ALPH chunk (when libwebp is handed it) and its
// image chunk, as the file has them, header and pad byte included; where it
// lies on the canvas; whether the file declares alpha.
struct held_frame {
    std::vector<unsigned char> bytes;
    std::size_t alpha_size; // the ALPH chunk's bytes at the start, 0 without
    frame_chunks chunks;
    frame_place place;
    bool alpha;
};

// The walk through the chunks of the RIFF chunk, in the file's order: each
// checked as libwebp's demuxer checks it, the frame decoded held.
struct riff_walk {
    image_input* in;
    uint64_t end;           // of the RIFF chunk, from the file's start
    bool given_back;        // back was read, and is the next chunk again
    chunk_header back;      // a chunk's header given back
    bool extended;          // the file starts with VP8X
    uint32_t flags;         // VP8X's
    uint32_t canvas_width;  // VP8X's canvas, or a simple file's picture
    uint32_t canvas_height; //
    uint32_t frames;        // of the first frame and animation frames so far
    bool animation_chunk;   // an ANIM chunk came
    held_frame first;
};

// A 3-byte number, least significant byte first.
static uint32_t le24_at(const unsigned char* p) {
    return le16_at(p) | uint32_t{p[2]} << 16;
}

// Where the walk stands in the file.
static uint64_t cursor(const riff_walk& walk) {
    return walk.given_back ? walk.back.start : input_position(walk.in);
}

// The bytes of the RIFF chunk from where the walk stands.
static uint64_t bytes_left(const riff_walk& walk) {
    return walk.end - cursor(walk);
}

// The RIFF header, which gives where the RIFF chunk ends into end; bytes past
// it are never read.
static image_refusal read_riff_header(image_input* in, uint64_t* end) {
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
    *end = CHUNK_HEADER_SIZE + uint64_t{le32_at(header + 4)}; // "WEBP" and the chunks
    if (*end > WEBP_MAX_FILE_BYTES) {
        return IMAGE_TOO_LARGE;
    }
    if (*end < RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    return in->size != UINT64_MAX && *end > in->size ? IMAGE_TRUNCATED : IMAGE_READ;
}

// The next chunk's header, or the one given back; refused when its data,
// padded to an even size, would run past the RIFF chunk.
static image_refusal next_chunk(riff_walk* walk, chunk_header* chunk) {
    if (walk->given_back) {
        walk->given_back = false;
        *chunk = walk->back;
    } else {
        unsigned char header[CHUNK_HEADER_SIZE];
        chunk->start = input_position(walk->in);
        if (!read_bytes(walk->in, header, CHUNK_HEADER_SIZE)) {
            return IMAGE_TRUNCATED;
        }
        chunk->tag = le32_at(header);
        chunk->size = le32_at(header + 4);
    }
    const uint64_t padded = uint64_t{chunk->size} + (chunk->size & 1);
    return chunk->size > MAX_CHUNK_PAYLOAD || padded > walk->end - input_position(walk->in)
               ? IMAGE_BAD_HEADER
               : IMAGE_READ;
}

static uint64_t padded_size(const chunk_header& chunk) {
    return uint64_t{chunk.size} + (chunk.size & 1);
}

// A chunk's header, as the file has it, at to.
static void put_chunk_header(const chunk_header& chunk, unsigned char* to) {
    for (int i = 0; i < 4; ++i) {
        to[i] = static_cast<unsigned char>(chunk.tag >> (8 * i));
        to[4 + i] = static_cast<unsigned char>(chunk.size >> (8 * i));
    }
}

// The whole chunk, its header again included, onto the end of bytes.
static image_refusal hold_chunk(riff_walk* walk, const chunk_header& chunk,
                                std::vector<unsigned char>* bytes) {
    const std::size_t at = bytes->size();
    const std::size_t size = CHUNK_HEADER_SIZE + static_cast<std::size_t>(padded_size(chunk));
    if (bytes->capacity() == 0) {
        // Room for the rest of the RIFF chunk, so that the frame's chunks are
        // never copied; only the pages written are taken.
        bytes->reserve(static_cast<std::size_t>(walk->end - chunk.start));
    }
    bytes->resize(at + size);
    put_chunk_header(chunk, bytes->data() + at);
    return read_bytes(walk->in, bytes->data() + at + CHUNK_HEADER_SIZE, size - CHUNK_HEADER_SIZE)
               ? IMAGE_READ
               : IMAGE_TRUNCATED;
}

// An image chunk's picture into frame, as libwebp's demuxer reads it: the
// chunk held onto held, or, where held is null, read from its header and
// first bytes, the rest passed over.
static image_refusal read_image_chunk(riff_walk* walk, const chunk_header& chunk,
                                      std::vector<unsigned char>* held, frame_chunks* frame) {
    unsigned char head[CHUNK_HEADER_SIZE + IMAGE_HEADER_BYTES];
    const unsigned char* bytes = head;
    std::size_t size = CHUNK_HEADER_SIZE + static_cast<std::size_t>(padded_size(chunk));
    if (held != nullptr) {
        const std::size_t at = held->size();
        const image_refusal refusal = hold_chunk(walk, chunk, held);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        bytes = held->data() + at;
    } else {
        size = std::min(size, sizeof head);
        put_chunk_header(chunk, head);
        if (!read_bytes(walk->in, head + CHUNK_HEADER_SIZE, size - CHUNK_HEADER_SIZE) ||
            !skip_bytes(walk->in, padded_size(chunk) - (size - CHUNK_HEADER_SIZE))) {
            return IMAGE_TRUNCATED;
        }
    }
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK) {
        return IMAGE_BAD_HEADER;
    }
    frame->has_image = true;
    frame->image_start = chunk.start;
    frame->width = static_cast<uint32_t>(features.width);
    frame->height = static_cast<uint32_t>(features.height);
    frame->lossless = chunk.tag == TAG_VP8L;
    frame->alpha_bit = frame->lossless && features.has_alpha != 0;
    return IMAGE_READ;
}

// A frame's image chunks, at most one ALPH and one "VP8 " or "VP8L", up to
// the first other chunk (which is given back), into frame; held into held
// (ALPH only before the image) unless it is null. The demuxer needs at least
// a chunk header and min_size bytes left.
static image_refusal read_frame_chunks(riff_walk* walk, uint64_t min_size, held_frame* held,
                                       frame_chunks* frame) {
    *frame = {};
    if (bytes_left(*walk) < std::max<uint64_t>(CHUNK_HEADER_SIZE, min_size)) {
        return IMAGE_BAD_HEADER;
    }
    for (;;) {
        chunk_header chunk;
        image_refusal refusal = next_chunk(walk, &chunk);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        if (chunk.tag == TAG_ALPH && !frame->has_alpha) {
            frame->has_alpha = true;
            frame->alpha_start = chunk.start;
            if (held != nullptr && !frame->has_image) {
                refusal = hold_chunk(walk, chunk, &held->bytes);
                held->alpha_size = held->bytes.size();
            } else if (!skip_bytes(walk->in, padded_size(chunk))) {
                refusal = IMAGE_TRUNCATED;
            }
        } else if (chunk.tag == TAG_VP8L && frame->has_alpha) {
            return IMAGE_BAD_HEADER; // a lossless picture has its own alpha
        } else if ((chunk.tag == TAG_VP8 || chunk.tag == TAG_VP8L) && !frame->has_image) {
            refusal =
                read_image_chunk(walk, chunk, held != nullptr ? &held->bytes : nullptr, frame);
        } else {
            walk->given_back = true;
            walk->back = chunk;
            return IMAGE_READ;
        }
        if (refusal != IMAGE_READ || input_position(walk->in) == walk->end) {
            return refusal;
        }
        if (bytes_left(*walk) < CHUNK_HEADER_SIZE) {
            return IMAGE_BAD_HEADER;
        }
    }
}

// True when a frame of chunks lies at (left, top) as the canvas allows: on an
// animation's canvas, or as a still picture the whole canvas.
static bool frame_fits(const riff_walk& walk, const frame_chunks& chunks, uint32_t left,
                       uint32_t top) {
    if ((walk.flags & ANIMATION_FLAG) == 0) {
        return left == 0 && top == 0 && chunks.width == walk.canvas_width &&
               chunks.height == walk.canvas_height;
    }
    return uint64_t{left} + chunks.width <= walk.canvas_width &&
           uint64_t{top} + chunks.height <= walk.canvas_height;
}

// A frame listed, checked as the demuxer checks a whole file's frames: its
// image there, any alpha before it, its place on the canvas. The first is
// the frame decoded.
static image_refusal list_frame(riff_walk* walk, const frame_chunks& chunks, uint32_t left,
                                uint32_t top) {
    if (!chunks.has_image || (chunks.has_alpha && chunks.alpha_start > chunks.image_start) ||
        (walk->extended && !frame_fits(*walk, chunks, left, top))) {
        return IMAGE_BAD_HEADER;
    }
    if (walk->frames++ == 0) {
        held_frame& first = walk->first;
        first.chunks = chunks;
        first.place = {left, top, chunks.width, chunks.height};
        // A still lossless picture's alpha counts by its own bit, as dwebp,
        // Pillow and ImageMagick read it whatever VP8X says; a lossy one's,
        // and an animation's, by VP8X's flag, as Pillow reads them.
        const bool still = (walk->flags & ANIMATION_FLAG) == 0;
        first.alpha = chunks.lossless && still ? chunks.alpha_bit : (walk->flags & ALPHA_FLAG) != 0;
    }
    return IMAGE_READ;
}

// A still picture's image chunks: those of a simple file, or those among an
// extended file's chunks. Its ALPH chunk is handed on only with VP8X's
// alpha flag.
static image_refusal read_still_frame(riff_walk* walk) {
    if (walk->frames > 0) {
        return IMAGE_BAD_HEADER;
    }
    frame_chunks chunks;
    held_frame& first = walk->first;
    image_refusal refusal = read_frame_chunks(walk, 0, &first, &chunks);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    if ((walk->flags & ALPHA_FLAG) == 0 && chunks.has_alpha) {
        chunks.has_alpha = false;
        first.bytes.erase(first.bytes.begin(),
                          first.bytes.begin() + static_cast<std::ptrdiff_t>(first.alpha_size));
        first.alpha_size = 0;
    }
    if (!walk->extended) {
        walk->canvas_width = chunks.width;
        walk->canvas_height = chunks.height;
    }
    return list_frame(walk, chunks, 0, 0);
}

// An ANMF chunk: where its frame lies, then its image chunks, within it. A
// frame counts only in an animation, and only with an image chunk or alpha;
// its ALPH is handed on whatever the flags say.
static image_refusal read_animation_frame(riff_walk* walk, const chunk_header& chunk) {
    const uint64_t padded = padded_size(chunk);
    if (padded < ANMF_SIZE || bytes_left(*walk) < ANMF_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    unsigned char header[ANMF_SIZE];
    if (!read_bytes(walk->in, header, ANMF_SIZE)) {
        return IMAGE_TRUNCATED;
    }
    const uint32_t left = 2 * le24_at(header);
    const uint32_t top = 2 * le24_at(header + 3);
    const uint64_t width = le24_at(header + 6) + uint64_t{1};
    const uint64_t height = le24_at(header + 9) + uint64_t{1};
    if (width * height >= MAX_FRAME_AREA) {
        return IMAGE_BAD_HEADER;
    }
    const bool animation = (walk->flags & ANIMATION_FLAG) != 0;
    const uint64_t start = input_position(walk->in);
    frame_chunks chunks;
    image_refusal refusal = read_frame_chunks(
        walk, padded - ANMF_SIZE, animation && walk->frames == 0 ? &walk->first : nullptr, &chunks);
    if (refusal == IMAGE_READ && cursor(*walk) - start > padded - ANMF_SIZE) {
        refusal = IMAGE_BAD_HEADER; // its chunks run past it
    }
    if (refusal == IMAGE_READ && animation && (chunks.has_alpha || chunks.has_image)) {
        refusal = list_frame(walk, chunks, left, top);
    }
    return refusal;
}

// The chunks after VP8X, to the end of the RIFF chunk.
static image_refusal read_extended_chunks(riff_walk* walk) {
    const bool animation = (walk->flags & ANIMATION_FLAG) != 0;
    for (;;) {
        chunk_header chunk;
        image_refusal refusal = next_chunk(walk, &chunk);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
        const uint64_t padded = padded_size(chunk);
        if (chunk.tag == TAG_VP8X) {
            return IMAGE_BAD_HEADER;
        } else if (chunk.tag == TAG_ALPH || chunk.tag == TAG_VP8 || chunk.tag == TAG_VP8L) {
            if (walk->animation_chunk || animation) {
                return IMAGE_BAD_HEADER; // an animation's pictures are its frames
            }
            walk->given_back = true;
            walk->back = chunk;
            refusal = read_still_frame(walk);
        } else if (chunk.tag == TAG_ANIM) {
            if (padded < ANIM_SIZE) {
                return IMAGE_BAD_HEADER;
            }
            walk->animation_chunk = true;
            refusal = skip_bytes(walk->in, padded) ? IMAGE_READ : IMAGE_TRUNCATED;
        } else if (chunk.tag == TAG_ANMF) {
            if (!walk->animation_chunk) {
                return IMAGE_BAD_HEADER; // frames follow ANIM
            }
            refusal = read_animation_frame(walk, chunk);
        } else {
            refusal = skip_bytes(walk->in, padded) ? IMAGE_READ : IMAGE_TRUNCATED;
        }
        if (refusal != IMAGE_READ || cursor(*walk) == walk->end) {
            return refusal;
        }
        if (bytes_left(*walk) < CHUNK_HEADER_SIZE) {
            return IMAGE_BAD_HEADER;
        }
    }
}

// VP8X, then the chunks after it; the file must hold a frame.
static image_refusal read_extended(riff_walk* walk) {
    chunk_header chunk;
    image_refusal refusal = next_chunk(walk, &chunk);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    unsigned char vp8x[VP8X_SIZE];
    if (chunk.size < VP8X_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    if (!read_bytes(walk->in, vp8x, VP8X_SIZE) ||
        !skip_bytes(walk->in, padded_size(chunk) - VP8X_SIZE)) {
        return IMAGE_TRUNCATED;
    }
    walk->extended = true;
    walk->flags = vp8x[0];
    walk->canvas_width = le24_at(vp8x + 4) + 1;
    walk->canvas_height = le24_at(vp8x + 7) + 1;
    if (uint64_t{walk->canvas_width} * walk->canvas_height >= MAX_FRAME_AREA ||
        bytes_left(*walk) < CHUNK_HEADER_SIZE) {
        return IMAGE_BAD_HEADER;
    }
    refusal = read_extended_chunks(walk);
    if (refusal == IMAGE_READ && (walk->frames == 0 || (walk->flags & ~KNOWN_FLAGS) != 0)) {
        refusal = IMAGE_BAD_HEADER;
    }
    return refusal;
}

// The whole RIFF chunk, walked from the file's start: its first frame held
// in walk.
static image_refusal walk_riff(image_input* in, riff_walk* walk) {
    *walk = {};
    walk->in = in;
    image_refusal refusal = read_riff_header(in, &walk->end);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    chunk_header first;
    refusal = next_chunk(walk, &first);
    if (refusal == IMAGE_READ) {
        walk->given_back = true;
        walk->back = first;
        if (first.tag == TAG_VP8 || first.tag == TAG_VP8L) {
            refusal = read_still_frame(walk);
        } else if (first.tag == TAG_VP8X) {
            refusal = read_extended(walk);
        } else {
            refusal = IMAGE_BAD_HEADER;
        }
    }
    // A simple file's chunks after its picture are not looked at, but the
    // file must hold them.
    if (refusal == IMAGE_READ && !skip_bytes(in, walk->end - input_position(in))) {
        refusal = IMAGE_TRUNCATED;
    }
    return refusal;
}

// The bytes libwebp needs to decode frame (of size features) into columns
// of output, beside the frame's chunks held; refuses a lossless header that
// libwebp would refuse.
static image_refusal bytes_to_decode(const held_frame& frame, const WebPBitstreamFeatures& features,
                                     uint32_t columns, uint64_t* bytes) {
    const uint32_t width = static_cast<uint32_t>(features.width);
    const uint32_t height = static_cast<uint32_t>(features.height);
    const unsigned char* image = frame.bytes.data() + frame.alpha_size + CHUNK_HEADER_SIZE;
    const std::size_t image_size = frame.bytes.size() - frame.alpha_size - CHUNK_HEADER_SIZE;
    *bytes = frame.bytes.size() + OUTPUT_PIXEL_BYTES * columns * height;
    lossless_header header;
    if (frame.chunks.lossless) {
        const image_refusal refusal = read_lossless_header(image, image_size, &header);
        *bytes += header.bytes;
        return refusal;
    }
    *bytes += LOSSY_COLUMN_BYTES * width;
    if (frame.alpha_size == 0) {
        return IMAGE_READ;
    }
    *bytes += uint64_t{width} * height; // the alpha plane
    const unsigned char* alpha = frame.bytes.data() + CHUNK_HEADER_SIZE;
    const std::size_t alpha_size = le32_at(frame.bytes.data() + 4);
    if (alpha_size < 1 || (alpha[0] & 3) != ALPHA_LOSSLESS) {
        return IMAGE_READ;
    }
    const image_refusal refusal =
        read_lossless_alpha_header(alpha + 1, alpha_size - 1, width, height, &header);
    *bytes += header.bytes;
    return refusal;
}

// The frame's pixels, decoded only as far right as the sink keeps them and,
// where the file declares alpha, laid over paper, into the sink at the
// frame's place, with the paper around it. libwebp decodes into a buffer of
// the columns asked for, so those columns of the frame are held whole.
static image_refusal decode_frame(const held_frame& frame, frame_rows* rows, uint32_t height,
                                  pixel_sink* sink) {
    const frame_place& at = rows->place;
    const uint32_t kept = rows->kept;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return IMAGE_BAD_DATA;
    }
    const VP8StatusCode features =
        WebPGetFeatures(frame.bytes.data(), frame.bytes.size(), &config.input);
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
    const uint32_t columns = std::min(at.width, kept + 1);
    uint64_t needed = 0;
    image_refusal refusal = bytes_to_decode(frame, config.input, columns, &needed);
    if (refusal == IMAGE_READ && needed > WEBP_MAX_DECODE_BYTES) {
        refusal = IMAGE_TOO_LARGE;
    }
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = static_cast<int>(columns);
    config.options.crop_height = static_cast<int>(at.height);
    config.output.colorspace = MODE_RGBA;
    const VP8StatusCode status = WebPDecode(frame.bytes.data(), frame.bytes.size(), &config);
    refusal = refusal_of(status);
    if (refusal == IMAGE_READ) {
        const WebPRGBABuffer& rgba = config.output.u.RGBA;
        put_paper_rows(sink, *rows, 0, at.top);
        for (uint32_t y = 0; y < at.height; ++y) {
            const unsigned char* row =
                rgba.rgba + std::size_t{y} * static_cast<std::size_t>(rgba.stride);
            if (frame.alpha) {
                lay_over_paper(row, rows->rgb.data(), kept);
            } else {
                drop_alpha(row, rows->rgb.data(), kept);
            }
            put_frame_row(sink, *rows, y);
        }
        put_paper_rows(sink, *rows, at.top + at.height, height);
    }
    WebPFreeDecBuffer(&config.output);
    return refusal;
}

// The canvas and its first frame, from a walked file.
static image_refusal decode_first_frame(const riff_walk& walk, pixel_sink* sink) {
    const uint32_t width = walk.canvas_width;
    const uint32_t height = walk.canvas_height;
    if (width > WEBP_MAX_SIDE || height > WEBP_MAX_SIDE || !picture_fits(width, height)) {
        return IMAGE_TOO_LARGE;
    }
    image_refusal refusal = IMAGE_READ;
    const frame_place at = walk.first.place;
    if (at.width < 1 || at.height < 1 || uint64_t{at.left} + at.width > width ||
        uint64_t{at.top} + at.height > height) {
        refusal = IMAGE_BAD_HEADER;
    } else if (!sink->start(sink, width, height, ROWS_FROM_TOP)) {
        refusal = IMAGE_NO_MEMORY;
    } else {
        const uint32_t keep = std::min(width, sink->columns);
        try {
            frame_rows rows;
            open_frame_rows(&rows, at, keep);
            refusal = decode_frame(walk.first, &rows, height, sink);
        } catch (const std::bad_alloc&) {
            refusal = IMAGE_NO_MEMORY;
        }
    }
    return refusal;
}

image_refusal decode_webp(image_input* in, pixel_sink* sink) {
    riff_walk walk;
    image_refusal refusal = IMAGE_READ;
    try {
        refusal = walk_riff(in, &walk);
    } catch (const std::bad_alloc&) {
        refusal = IMAGE_NO_MEMORY;
    }
    return refusal == IMAGE_READ ? decode_first_frame(walk, sink) : refusal;
}
