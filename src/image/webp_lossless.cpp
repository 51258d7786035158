#include "webp_lossless.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

using std::int64_t;
using std::uint32_t;
using std::uint64_t;

constexpr uint32_t VP8L_SIGNATURE = 0x2F;
constexpr uint32_t SIZE_BITS = 14;
constexpr uint32_t VERSION_BITS = 3;

constexpr uint32_t PREDICTOR = 0;
constexpr uint32_t CROSS_COLOUR = 1;
constexpr uint32_t COLOUR_INDEXING = 3;
constexpr uint32_t MIN_SIZE_BITS = 2; // of a transform's or the group image's blocks

constexpr uint32_t MAX_CACHE_BITS = 11;
constexpr uint32_t LITERALS = 256;
constexpr uint32_t LENGTH_PREFIXES = 24;
constexpr uint32_t DISTANCE_PREFIXES = 40;
constexpr uint32_t MAX_ALPHABET = LITERALS + LENGTH_PREFIXES + (1u << MAX_CACHE_BITS);

constexpr int MAX_CODE_LENGTH = 15;
constexpr uint32_t CODE_LENGTH_CODES = 19;
constexpr unsigned char CODE_LENGTH_ORDER[CODE_LENGTH_CODES] = {
    17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint32_t LITERAL_LENGTHS = 16; // code lengths 0-15; 16, 17, 18 repeat
constexpr uint32_t REPEAT_EXTRA_BITS[3] = {2, 3, 7};
constexpr uint32_t REPEAT_OFFSET[3] = {3, 3, 11};
constexpr uint32_t FIRST_REPEATED_LENGTH = 8; // what code 16 repeats before any nonzero length

// The 120 short distances: each a row (high nibble) and 8 - column (low).
constexpr uint32_t NEAR_DISTANCES = 120;
constexpr unsigned char NEAR_DISTANCE[NEAR_DISTANCES] = {
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37,
    0x39, 0x15, 0x1b, 0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b,
    0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45, 0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56,
    0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d, 0x68, 0x02, 0x67, 0x69, 0x12, 0x1e,
    0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e, 0x78, 0x01, 0x77,
    0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
    0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e,
    0x30, 0x73, 0x7d, 0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};

constexpr uint32_t COLOUR_CACHE_HASH = 0x1e35a7bd;
constexpr uint32_t MAX_GROUPS = 1u << 16;

// What libwebp 1.2.4 allocates, as it lays its structures out on a 64-bit
// machine. Each group's tables are allocated at the most its five codes can
// take with 8-bit root tables (a HuffmanCode of 4 bytes an entry; 2300
// entries for red, blue, alpha and distance, and for green by the colour
// cache's size), and a group's own structure (HTreeGroup) is 568 bytes.
// With more than 1000 groups named, or more than the picture's pixels, only
// the groups the group image uses are built.
constexpr uint64_t TABLE_ENTRY_BYTES = 4;
constexpr uint64_t TABLE_ENTRIES[MAX_CACHE_BITS + 1] = {2954, 2956, 2958, 2962, 2970, 2986,
                                                        3018, 3082, 3212, 3468, 3980, 5004};
constexpr uint64_t GROUP_BYTES = 568;
constexpr uint32_t GROUPS_ALL_BUILT = 1000;
// The picture as coded, 4 bytes a pixel, and beside it 16 rows of the
// transforms' output and one row above them, as wide as the picture.
constexpr uint64_t PIXEL_BYTES = 4;
constexpr uint64_t EXTRA_ROWS = 17;

// The bits of a stream libwebp is handed. It reads 8 bytes ahead, so that a
// stream of fewer than 8 bytes ends only after 64 bits.
struct bit_reader {
    const unsigned char* data;
    std::size_t size;
    uint64_t position; // bits read
    uint64_t limit;    // the bits there are
};

// A prefix code: the number of codes of each length, and the symbols sorted
// by length, then by value; or one symbol, which costs no bits.
struct prefix_code {
    int single; // the one symbol, or -1
    std::array<uint32_t, MAX_CODE_LENGTH + 1> count;
    std::vector<uint32_t> symbols;
};

// The five codes of a group.
struct code_group {
    prefix_code green, red, blue, alpha, distance;
};

static bit_reader bits_of(const unsigned char* data, std::size_t size) {
    return {data, size, 0, 8 * uint64_t{std::max<std::size_t>(size, 8)}};
}

static bool past_end(const bit_reader& br) {
    return br.position > br.limit;
}

// The next 25 bits or more, the first in bit 0, without reading them; zeros
// past the data.
static uint32_t peek_bits(const bit_reader& br) {
    const uint64_t at = br.position >> 3;
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (at + i < br.size) {
            word |= uint32_t{br.data[at + i]} << (8 * i);
        }
    }
    return word >> (br.position & 7);
}

// count bits (at most 24), the first read the least significant.
static uint32_t read_bits(bit_reader* br, uint32_t count) {
    const uint32_t value = peek_bits(*br) & ((1u << count) - 1);
    br->position += count;
    return value;
}

// Makes code of the lengths of size symbols; false when they make no code
// libwebp takes: none, or an incomplete or oversubscribed one of more than
// one symbol.
static bool make_code(const unsigned char* lengths, uint32_t size, prefix_code* code) {
    code->count.fill(0);
    uint32_t used = 0, last = 0;
    for (uint32_t s = 0; s < size; ++s) {
        if (lengths[s] != 0) {
            ++code->count[lengths[s]];
            ++used;
            last = s;
        }
    }
    code->single = used == 1 ? static_cast<int>(last) : -1;
    if (used <= 1) {
        return used == 1;
    }
    uint32_t kraft = 0; // in units of 2^-15
    for (int length = 1; length <= MAX_CODE_LENGTH; ++length) {
        kraft += code->count[static_cast<std::size_t>(length)] << (MAX_CODE_LENGTH - length);
    }
    if (kraft != 1u << MAX_CODE_LENGTH) {
        return false;
    }
    code->symbols.clear();
    for (int length = 1; length <= MAX_CODE_LENGTH; ++length) {
        for (uint32_t s = 0; s < size; ++s) {
            if (lengths[s] == length) {
                code->symbols.push_back(s);
            }
        }
    }
    return true;
}

// The next symbol of code, read a bit at a time, the code's first bit first.
static uint32_t read_symbol(bit_reader* br, const prefix_code& code) {
    if (code.single >= 0) {
        return static_cast<uint32_t>(code.single);
    }
    uint32_t bits = peek_bits(*br);
    uint32_t value = 0, first = 0, index = 0;
    for (uint32_t length = 1; length <= MAX_CODE_LENGTH; ++length) {
        value |= bits & 1;
        bits >>= 1;
        const uint32_t count = code.count[length];
        if (value - first < count) {
            br->position += length;
            return code.symbols[index + value - first];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return 0; // not reached: a complete code has every 15-bit string
}

// A prefix code of alphabet symbols into code.
static image_refusal read_code(bit_reader* br, uint32_t alphabet, prefix_code* code) {
    // A simple code's symbols may be past a small alphabet, where they count
    // for nothing.
    std::array<unsigned char, MAX_ALPHABET> lengths{};
    if (read_bits(br, 1) != 0) {
        const uint32_t symbols = read_bits(br, 1) + 1;
        const uint32_t first_bits = read_bits(br, 1) != 0 ? 8 : 1;
        lengths[read_bits(br, first_bits)] = 1;
        if (symbols == 2) {
            lengths[read_bits(br, 8)] = 1;
        }
    } else {
        unsigned char code_lengths[CODE_LENGTH_CODES] = {};
        const uint32_t stored = read_bits(br, 4) + 4;
        for (uint32_t i = 0; i < stored; ++i) {
            code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<unsigned char>(read_bits(br, 3));
        }
        prefix_code length_code;
        if (!make_code(code_lengths, CODE_LENGTH_CODES, &length_code)) {
            return IMAGE_BAD_DATA;
        }
        uint32_t left = alphabet;
        if (read_bits(br, 1) != 0) {
            left = 2 + read_bits(br, 2 + 2 * read_bits(br, 3));
            if (left > alphabet) {
                return IMAGE_BAD_DATA;
            }
        }
        uint32_t symbol = 0;
        uint32_t previous = FIRST_REPEATED_LENGTH;
        for (; symbol < alphabet && left > 0; --left) {
            const uint32_t length = read_symbol(br, length_code);
            if (length < LITERAL_LENGTHS) {
                lengths[symbol++] = static_cast<unsigned char>(length);
                previous = length != 0 ? length : previous;
                continue;
            }
            const uint32_t slot = length - LITERAL_LENGTHS;
            const uint32_t repeat = read_bits(br, REPEAT_EXTRA_BITS[slot]) + REPEAT_OFFSET[slot];
            if (repeat > alphabet - symbol) {
                return IMAGE_BAD_DATA;
            }
            std::fill_n(lengths.begin() + symbol, repeat,
                        static_cast<unsigned char>(slot == 0 ? previous : 0));
            symbol += repeat;
        }
    }
    if (past_end(*br)) {
        return IMAGE_TRUNCATED;
    }
    return make_code(lengths.data(), alphabet, code) ? IMAGE_READ : IMAGE_BAD_DATA;
}

// The five codes of a group, for a colour cache of cache_bits.
static image_refusal read_group(bit_reader* br, uint32_t cache_bits, code_group* group) {
    const uint32_t cache_size = cache_bits > 0 ? 1u << cache_bits : 0;
    prefix_code* codes[] = {&group->green, &group->red, &group->blue, &group->alpha,
                            &group->distance};
    const uint32_t alphabets[] = {LITERALS + LENGTH_PREFIXES + cache_size, LITERALS, LITERALS,
                                  LITERALS, DISTANCE_PREFIXES};
    for (int i = 0; i < 5; ++i) {
        const image_refusal refusal = read_code(br, alphabets[i], codes[i]);
        if (refusal != IMAGE_READ) {
            return refusal;
        }
    }
    return IMAGE_READ;
}

// The colour cache's size bits, 0 without one.
static image_refusal read_cache_bits(bit_reader* br, uint32_t* cache_bits) {
    *cache_bits = 0;
    if (read_bits(br, 1) != 0) {
        *cache_bits = read_bits(br, 4);
        if (*cache_bits < 1 || *cache_bits > MAX_CACHE_BITS) {
            return IMAGE_BAD_DATA;
        }
    }
    return IMAGE_READ;
}

// A copy's length or distance from its prefix symbol and extra bits.
static uint32_t read_copy_value(bit_reader* br, uint32_t symbol) {
    if (symbol < 4) {
        return symbol + 1;
    }
    const uint32_t extra = (symbol - 2) >> 1;
    return ((2 + (symbol & 1)) << extra) + read_bits(br, extra) + 1;
}

// A copy's distance in pixels, from its coded distance, in an image width
// wide.
static uint64_t pixel_distance(uint32_t width, uint32_t coded) {
    if (coded > NEAR_DISTANCES) {
        return coded - NEAR_DISTANCES;
    }
    const uint32_t near = NEAR_DISTANCE[coded - 1];
    const int64_t distance = int64_t{near >> 4} * width + 8 - static_cast<int64_t>(near & 0xF);
    return distance >= 1 ? static_cast<uint64_t>(distance) : 1;
}

// An entropy-coded image of width x height into pixels (ARGB).
static image_refusal read_coded_image(bit_reader* br, uint32_t width, uint32_t height,
                                      std::vector<uint32_t>* pixels) {
    uint32_t cache_bits = 0;
    image_refusal refusal = read_cache_bits(br, &cache_bits);
    code_group group;
    if (refusal == IMAGE_READ) {
        refusal = read_group(br, cache_bits, &group);
    }
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    std::vector<uint32_t> cache(std::size_t{1} << cache_bits);
    const uint32_t cache_shift = 32 - cache_bits;
    const uint64_t total = uint64_t{width} * height;
    pixels->assign(static_cast<std::size_t>(total), 0);
    uint32_t* px = pixels->data();
    uint64_t at = 0, cached = 0;
    while (at < total) {
        const uint32_t green = read_symbol(br, group.green);
        if (green < LITERALS) {
            const uint32_t red = read_symbol(br, group.red);
            const uint32_t blue = read_symbol(br, group.blue);
            const uint32_t alpha = read_symbol(br, group.alpha);
            px[at++] = alpha << 24 | red << 16 | green << 8 | blue;
        } else if (green < LITERALS + LENGTH_PREFIXES) {
            const uint64_t length = read_copy_value(br, green - LITERALS);
            const uint32_t coded = read_copy_value(br, read_symbol(br, group.distance));
            const uint64_t distance = pixel_distance(width, coded);
            if (past_end(*br)) {
                break;
            }
            if (distance > at || length > total - at) {
                return IMAGE_BAD_DATA;
            }
            for (uint64_t i = 0; i < length; ++i, ++at) {
                px[at] = px[at - distance];
            }
        } else {
            px[at++] = cache[green - LITERALS - LENGTH_PREFIXES];
        }
        if (past_end(*br)) {
            break;
        }
        // Every pixel goes into the cache, in order, before the next is read.
        for (; cache_bits > 0 && cached < at; ++cached) {
            cache[(px[cached] * COLOUR_CACHE_HASH) >> cache_shift] = px[cached];
        }
    }
    return past_end(*br) ? IMAGE_TRUNCATED : IMAGE_READ;
}

// size subsampled by blocks of 2^bits.
static uint32_t subsampled(uint32_t size, uint32_t bits) {
    return (size + (1u << bits) - 1) >> bits;
}

// The transforms, each at most once: the width of the picture after them into
// header, what libwebp keeps of them into its bytes.
static image_refusal read_transforms(bit_reader* br, lossless_header* header) {
    uint32_t seen = 0;
    std::vector<uint32_t> pixels;
    while (read_bits(br, 1) != 0) {
        const uint32_t type = read_bits(br, 2);
        if ((seen & 1u << type) != 0) {
            return IMAGE_BAD_DATA;
        }
        seen |= 1u << type;
        image_refusal refusal = IMAGE_READ;
        if (type == PREDICTOR || type == CROSS_COLOUR) {
            const uint32_t bits = read_bits(br, 3) + MIN_SIZE_BITS;
            const uint32_t width = subsampled(header->coded_width, bits);
            const uint32_t height = subsampled(header->height, bits);
            refusal = read_coded_image(br, width, height, &pixels);
            header->bytes += PIXEL_BYTES * width * height;
        } else if (type == COLOUR_INDEXING) {
            const uint32_t colours = read_bits(br, 8) + 1;
            const uint32_t bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
            header->coded_width = subsampled(header->coded_width, bits);
            refusal = read_coded_image(br, colours, 1, &pixels);
            header->bytes += PIXEL_BYTES << (8 >> bits); // the palette, filled out
        }
        if (refusal != IMAGE_READ) {
            return refusal;
        }
    }
    return IMAGE_READ;
}

// The group image, if there is one: the groups libwebp builds into header,
// and what it keeps of them into its bytes.
static image_refusal read_group_image(bit_reader* br, lossless_header* header) {
    header->groups = 1;
    if (read_bits(br, 1) == 0) {
        return IMAGE_READ;
    }
    const uint32_t bits = read_bits(br, 3) + MIN_SIZE_BITS;
    const uint32_t width = subsampled(header->coded_width, bits);
    const uint32_t height = subsampled(header->height, bits);
    std::vector<uint32_t> pixels;
    const image_refusal refusal = read_coded_image(br, width, height, &pixels);
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    std::vector<bool> named(MAX_GROUPS);
    uint32_t largest = 0, distinct = 0;
    for (const uint32_t pixel : pixels) {
        const uint32_t group = (pixel >> 8) & 0xFFFF;
        largest = std::max(largest, group);
        distinct += named[group] ? 0 : 1;
        named[group] = true;
    }
    header->bytes += PIXEL_BYTES * pixels.size();
    const uint32_t named_groups = largest + 1;
    if (named_groups > GROUPS_ALL_BUILT ||
        named_groups > uint64_t{header->coded_width} * header->height) {
        header->groups = distinct;
        header->bytes += sizeof(int) * uint64_t{named_groups}; // the map to the groups used
    } else {
        header->groups = named_groups;
    }
    return IMAGE_READ;
}

// The stream after its header, as far as its groups' codes.
static image_refusal read_stream(bit_reader* br, lossless_header* header) {
    header->coded_width = header->width;
    header->bytes = 0;
    image_refusal refusal = read_transforms(br, header);
    if (refusal == IMAGE_READ) {
        refusal = read_cache_bits(br, &header->cache_bits);
    }
    if (refusal == IMAGE_READ) {
        refusal = read_group_image(br, header);
    }
    if (refusal == IMAGE_READ && past_end(*br)) {
        refusal = IMAGE_TRUNCATED;
    }
    if (refusal != IMAGE_READ) {
        return refusal;
    }
    const uint64_t cache_size = header->cache_bits > 0 ? uint64_t{1} << header->cache_bits : 0;
    header->bytes +=
        header->groups * (TABLE_ENTRY_BYTES * TABLE_ENTRIES[header->cache_bits] + GROUP_BYTES) +
        PIXEL_BYTES * cache_size + sizeof(int) * (LITERALS + LENGTH_PREFIXES + cache_size) +
        PIXEL_BYTES * (uint64_t{header->coded_width} * header->height + EXTRA_ROWS * header->width);
    return IMAGE_READ;
}

image_refusal read_lossless_header(const unsigned char* data, std::size_t size,
                                   lossless_header* header) {
    bit_reader br = bits_of(data, size);
    if (read_bits(&br, 8) != VP8L_SIGNATURE) {
        return IMAGE_BAD_HEADER;
    }
    header->width = read_bits(&br, SIZE_BITS) + 1;
    header->height = read_bits(&br, SIZE_BITS) + 1;
    header->alpha_is_used = read_bits(&br, 1) != 0;
    if (read_bits(&br, VERSION_BITS) != 0) {
        return IMAGE_BAD_HEADER;
    }
    try {
        return read_stream(&br, header);
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
}

image_refusal read_lossless_alpha_header(const unsigned char* data, std::size_t size,
                                         uint32_t width, uint32_t height, lossless_header* header) {
    bit_reader br = bits_of(data, size);
    header->width = width;
    header->height = height;
    header->alpha_is_used = false;
    try {
        return read_stream(&br, header);
    } catch (const std::bad_alloc&) {
        return IMAGE_NO_MEMORY;
    }
}
