// The TIFF decoder: a reason for each file refused, the limits at their
// edges, the orientation as it turns the picture, the part a sink keeps
// equal to the whole picture's with each pixel put once, and a file read
// from a pipe. The pixels themselves are compared with tifftopnm's,
// Pillow's and ImageMagick's in the end-to-end tests.
#include "recorded_picture.h"
#include "tiff.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using bytes = std::vector<unsigned char>;
using std::uint32_t;

namespace {

// These are the field type codes that TIFF itself defines, since tiff_of writes them into the
// entries unchanged. with_value and with_data compare a type read back from a file with SHORT to
// tell two-byte values from four-byte ones.
enum { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, UNDEFINED = 7 };

// An IFD entry: its values, written in place or after the pixel data; or,
// with claimed, a count and an offset written as they are.
struct entry {
    // Each value is held in 32 bits whatever the type; the type decides how many of its low bytes
    // tiff_of writes.
    uint32_t tag, type;
    std::vector<uint32_t> values;
    // When set, values[0] is the count and values[1] the offset, so values needs at least two
    // elements. No data is written for such an entry, which lets a test claim more bytes than it
    // supplies or point at bytes that are there already.
    bool claimed = false;
};

// A type other than SHORT and LONG counts as one byte, which holds for BYTE, ASCII and UNDEFINED.
// A wider type such as TIFF's eight-byte rational would need a case here before an entry could use
// it.
uint32_t type_bytes(uint32_t type) {
    return type == SHORT ? 2 : type == LONG ? 4 : 1;
}

// Appends the low size bytes of value in the chosen byte order: 42 in two bytes is 42, 0 when
// little and 0, 42 when big. Size may be at most 4, as a shift by 32 or more is undefined for a
// uint32_t.
void put(bytes* out, uint32_t value, uint32_t size, bool little) {
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t shift = little ? 8 * i : 8 * (size - 1 - i);
        out->push_back(static_cast<unsigned char>(value >> shift));
    }
}

// A classic TIFF: the header, data at offset 8, the values that do not fit
// in their entries, then IFD0 with entries sorted by tag.
bytes tiff_of(std::vector<entry> entries, const bytes& data, bool little = true) {
    // TIFF wants a directory in ascending tag order. The helpers below append replaced and added
    // entries at the end, so they rely on this sort.
    std::sort(entries.begin(), entries.end(),
              [](const entry& a, const entry& b) { return a.tag < b.tag; });
    bytes out = {static_cast<unsigned char>(little ? 'I' : 'M'),
                 static_cast<unsigned char>(little ? 'I' : 'M')};
    put(&out, 42, 2, little);
    // A placeholder, because the directory's place is known only once the data and the outlying
    // values have been written.
    put(&out, 0, 4, little); // IFD0's offset, below
    // The header takes 2 + 2 + 4 bytes, so the data starts at 8. The strip and tile offsets given
    // by picture_entries and tiled depend on it.
    out.insert(out.end(), data.begin(), data.end());
    // Gets one offset for each entry, used or not, so that offsets[i] belongs to entries[i] in the
    // second loop.
    std::vector<uint32_t> offsets;
    for (const entry& e : entries) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        // Three SHORTs take 6 bytes and go out here; two take 4 and stay in the entry. The loop
        // that writes the entries must apply the same test, or an entry would point to values
        // never written.
        if (!e.claimed && e.values.size() * type_bytes(e.type) > 4) {
            for (const uint32_t v : e.values) {
                put(&out, v, type_bytes(e.type), little);
            }
        }
    }
    // Adds a zero byte after an odd length, as TIFF requires a directory to begin on an even
    // offset.
    out.resize(out.size() + out.size() % 2);
    const uint32_t ifd = static_cast<uint32_t>(out.size());
    // Fills in the placeholder at bytes 4 to 7. This is done byte by byte because put can only
    // append.
    for (int i = 0; i < 4; ++i) {
        out[4 + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(little ? ifd >> (8 * i) : ifd >> (24 - 8 * i));
    }
    put(&out, static_cast<uint32_t>(entries.size()), 2, little);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const entry& e = entries[i];
        put(&out, e.tag, 2, little);
        put(&out, e.type, 2, little);
        if (e.claimed) {
            put(&out, e.values[0], 4, little);
            put(&out, e.values[1], 4, little);
            continue;
        }
        // The count is of values and not of bytes: three SHORTs give 3, not 6.
        put(&out, static_cast<uint32_t>(e.values.size()), 4, little);
        if (e.values.size() * type_bytes(e.type) > 4) {
            put(&out, offsets[i], 4, little);
        } else {
            // Short values sit at the start of the four-byte field in both byte orders, with zeros
            // after them. A big-endian SHORT of 1 is thus 0, 1, 0, 0, which writing it as a
            // four-byte number would get wrong.
            bytes in_place;
            for (const uint32_t v : e.values) {
                put(&in_place, v, type_bytes(e.type), little);
            }
            in_place.resize(4, 0);
            out.insert(out.end(), in_place.begin(), in_place.end());
        }
    }
    // An offset of 0 for the next directory ends the chain, so IFD0 is the last one.
    put(&out, 0, 4, little);
    return out;
}

// The entries of a picture of one strip of data_size bytes at offset 8.
std::vector<entry> picture_entries(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                                   uint32_t photometric, uint32_t data_size,
                                   uint32_t compression = 1) {
    // The bit depth is repeated for each sample, and rows per strip equals the height, which makes
    // it a single strip. data_size is not checked against the dimensions, so a caller can state a
    // size that does not match them.
    return {{256, LONG, {width}},
            {257, LONG, {height}},
            {258, SHORT, std::vector<uint32_t>(samples, bits)},
            {259, SHORT, {compression}},
            {262, SHORT, {photometric}},
            {273, LONG, {8}},
            {277, SHORT, {samples}},
            {278, LONG, {height}},
            {279, LONG, {data_size}}};
}

// The entries with e in place of the entry of its tag, or added.
std::vector<entry> with(std::vector<entry> entries, const entry& e) {
    // Removes each entry of the tag before adding e, so the result holds the tag exactly once. The
    // new entry lands at the end, and tiff_of puts it in order.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const entry& old) { return old.tag == e.tag; }),
                  entries.end());
    entries.push_back(e);
    return entries;
}

// The entries without the entry of tag.
std::vector<entry> without(std::vector<entry> entries, uint32_t tag) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const entry& e) { return e.tag == tag; }),
                  entries.end());
    return entries;
}

// The entries as a single tile of width x length pixels, count bytes at
// offset 8.
std::vector<entry> tiled(std::vector<entry> entries, uint32_t width, uint32_t length,
                         uint32_t count) {
    // The strip offsets, rows per strip and strip byte counts have to go, since the four tile
    // entries now describe the same data.
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [](const entry& e) { return e.tag == 273 || e.tag == 278 || e.tag == 279; }),
        entries.end());
    entries.push_back({322, LONG, {width}});
    entries.push_back({323, LONG, {length}});
    entries.push_back({324, LONG, {8}});
    entries.push_back({325, LONG, {count}});
    return entries;
}

// A 16 x 2 grey picture of bits a sample, uncompressed, all 0.
bytes grey(uint32_t bits, const std::vector<entry>& extra = {}) {
    // 16 x 2 pixels of bits each take 32 * bits / 8 = 4 * bits bytes, for example 128 at 32 bits.
    // The extra entries replace the defaults afterwards and do not change the amount of data.
    std::vector<entry> entries = picture_entries(16, 2, bits, 1, 1, 4 * bits);
    for (const entry& e : extra) {
        entries = with(entries, e);
    }
    return tiff_of(entries, bytes(4 * bits, 0));
}

// A 16 x 2 bilevel picture, uncompressed, white (min-is-white 0) but for a
// dot at the top left.
bytes bilevel(const std::vector<entry>& extra = {}) {
    // A row of 16 one-bit pixels takes 2 bytes, so two rows take 4. In 0x80 the top bit is set,
    // which is the leftmost pixel, and with photometric 0 a set bit is black.
    std::vector<entry> entries = picture_entries(16, 2, 1, 1, 0, 4);
    for (const entry& e : extra) {
        entries = with(entries, e);
    }
    return tiff_of(entries, {0x80, 0, 0, 0});
}

// The reverse of put: it takes the byte order from the file's first byte and joins size bytes, at
// most 4. There is no bounds check, so at + size must lie within the file.
uint32_t ifd_number(const bytes& file, std::size_t at, std::size_t size) {
    const bool little = file[0] == 'I';
    uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= uint32_t{file[at + i]} << (little ? 8 * i : 8 * (size - 1 - i));
    }
    return value;
}

// Where IFD0's entry for tag starts; 0 when it has none.
std::size_t find_entry(const bytes& file, uint32_t tag) {
    // The header holds the directory's offset at byte 4. The directory is a two-byte count
    // followed by entries of 12 bytes, so entry i starts at ifd + 2 + 12 * i. No entry can start
    // at 0, which leaves 0 free to mean not found.
    const std::size_t ifd = ifd_number(file, 4, 4);
    const uint32_t count = ifd_number(file, ifd, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + 12 * std::size_t{i};
        if (ifd_number(file, at, 2) == tag) {
            return at;
        }
    }
    return 0;
}

// The file with the first value of tag's entry (a SHORT or LONG, in place)
// replaced.
bytes with_value(bytes file, uint32_t tag, uint32_t value) {
    const std::size_t at = find_entry(file, tag);
    EXPECT_NE(at, 0u) << "no tag " << tag;
    // A type other than SHORT is written as four bytes. The value field lies 8 bytes into the
    // entry, after the tag, the type and the count. The file keeps its length, so its other
    // offsets stay valid.
    const std::size_t size = ifd_number(file, at + 2, 2) == SHORT ? 2 : 4;
    const bool little = file[0] == 'I';
    for (std::size_t i = 0; i < size; ++i) {
        file[at + 8 + i] =
            static_cast<unsigned char>(value >> (little ? 8 * i : 8 * (size - 1 - i)));
    }
    return file;
}

// The first strip's or tile's bytes replaced from its start by values.
bytes with_data(bytes file, const bytes& values) {
    // Looks for strip offsets first and falls back to tile offsets, so the file must have one of
    // the two.
    std::size_t at = find_entry(file, 273);
    at = at != 0 ? at : find_entry(file, 324);
    std::size_t offset = ifd_number(file, at + 8, 4);
    // With a count of 1 the value field is itself the offset of the data. Otherwise it leads to an
    // array of offsets, and the first of them is read in the width its type calls for.
    if (ifd_number(file, at + 4, 4) > 1) { // the offsets themselves are elsewhere
        offset = ifd_number(file, offset, ifd_number(file, at + 2, 2) == SHORT ? 2 : 4);
    }
    // Overwrites in place, so nothing in the file moves. The values must fit between offset and
    // the end of the file.
    std::copy(values.begin(), values.end(), file.begin() + static_cast<long>(offset));
    return file;
}

// Keeps the first size bytes; size must not exceed the file's length.
bytes cut(const bytes& file, std::size_t size) {
    return bytes(file.begin(), file.begin() + static_cast<long>(size));
}

// A JPEG of 16 x 16 pixels, 1 (grey) or 3 (RGB) components, written by
// libjpeg: progressive, or with each component in a scan of its own.
bytes jpeg_of(int components, bool progressive) {
    // With the standard error manager a libjpeg error ends the process, so a failure here stops
    // the test program instead of returning a bad file.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null buffer and a size of 0 make libjpeg allocate the memory itself. The final address and
    // length are valid after jpeg_finish_compress, and the caller then owns the buffer.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Declared outside the branch because cinfo keeps a pointer to it until compression has
    // finished.
    jpeg_scan_info scans[3];
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    } else {
        // Keeps the three components as RGB, without conversion to YCbCr, as jpeg_tiff declares
        // photometric 2 for them. This path is meant for three components, the number that JCS_RGB
        // sets up.
        jpeg_set_colorspace(&cinfo, JCS_RGB);
        for (int c = 0; c < components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
            // One component, c, with all its coefficients from 0 to 63 at full precision. The file
            // is therefore sequential but not interleaved, which sets it apart from the
            // progressive one.
            scans[c] = {1, {c, 0, 0, 0}, 0, 63, 0, 0};
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = components;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // One row of middle grey serves for all 16 lines; libjpeg advances next_scanline with each
    // call.
    bytes row(16 * static_cast<std::size_t>(components), 128);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < 16) {
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes must be copied before the buffer is freed.
    bytes file(out, out + size);
    std::free(out);
    return file;
}

// Stores the complete JPEG as the one strip of a TIFF with compression 7. Photometric is 1 for
// grey and 2 for RGB, to match the components.
bytes jpeg_tiff(int components, bool progressive) {
    const bytes jpeg = jpeg_of(components, progressive);
    const uint32_t samples = static_cast<uint32_t>(components);
    return tiff_of(picture_entries(16, 16, 8, samples, samples == 1 ? 1 : 2,
                                   static_cast<uint32_t>(jpeg.size()), 7),
                   jpeg);
}

// ---------------------------------------------------------------------------
// Refusals

struct refusal_case {
    // Printed when a check fails, as the cases share one loop and could not be told apart
    // otherwise.
    const char* name;
    bytes file;
    // The result expected of decode. In the table of files at the limits it is IMAGE_READ.
    image_refusal refusal;
};

// The format is fixed as IMAGE_TIFF, so a file of another kind, such as the BMP, is judged as a
// TIFF.
image_refusal decode(const bytes& file, recorded_picture* picture) {
    return decode_bytes(file, IMAGE_TIFF, picture);
}

// Most cases start from a readable file and alter one thing, so that the reason can be traced to
// that change. Where a size limit is tested, the claimed bytes are really supplied, or the file
// could be refused as truncated instead.
TEST(TiffRefusals, EachWithItsReason) {
    const bytes g4 = read_fixture("picture-g4.tif");
    const bytes lzw = read_fixture("photo-lzw.tif");
    const bytes jpeg = read_fixture("photo-jpeg.tif");
    const bytes tiles = read_fixture("photo-tiles-separate.tif");
    bytes big_endian_42 = bilevel();
    // The bytes 42, 0 read in big-endian order give 0x2A00, not 42.
    big_endian_42[0] = big_endian_42[1] = 'M';
    bytes bigtiff = bilevel();
    // 43 is the version number of BigTIFF, where classic TIFF has 42.
    bigtiff[2] = 43;
    bytes ifd_in_header = bilevel();
    // The low byte of IFD0's offset: the directory would start at 4, within the 8-byte header.
    ifd_in_header[4] = 4;
    bytes ifd_past_end = bilevel();
    // The second byte of the offset adds 256. The directory moves from 12 to 268, while the file
    // has 12 + 2 + 9 * 12 + 4 = 126 bytes.
    ifd_past_end[5] = 1;
    const bytes no_entries = tiff_of({}, {});
    bytes too_many_entries = no_entries;
    const std::size_t ifd = ifd_number(no_entries, 4, 4);
    // The count is patched by hand, low byte first: 4097 is 0x1001 and becomes 0x01, 0x10. The
    // file is then lengthened by 12 bytes for each entry, so the number is at fault and not a
    // missing part.
    too_many_entries[ifd] = (TIFF_MAX_ENTRIES + 1) & 0xFF;
    too_many_entries[ifd + 1] = (TIFF_MAX_ENTRIES + 1) >> 8;
    too_many_entries.resize(too_many_entries.size() + 12 * (TIFF_MAX_ENTRIES + 1), 0);
    // Tag data of TIFF_MAX_TAG_BYTES + 1 bytes, all in the file.
    const uint32_t tag_bytes = static_cast<uint32_t>(TIFF_MAX_TAG_BYTES);
    // The claimed entry points at offset 8, where the strip lies too. The data is as long as the
    // claim, so one block of zeros serves both.
    const bytes too_much_tag_data = tiff_of(
        with(picture_entries(16, 2, 1, 1, 0, 4), {50000, UNDEFINED, {tag_bytes + 1, 8}, true}),
        bytes(tag_bytes + 1, 0));
    // A strip of TIFF_MAX_STORED_BYTES + 1 bytes, all in the file.
    const uint32_t stored = static_cast<uint32_t>(TIFF_MAX_STORED_BYTES) + 1;
    const bytes too_large_strip =
        tiff_of(picture_entries(8192, 1024, 8, 3, 2, stored, 32773), bytes(stored, 0));
    // Its size doubles as a strip byte count in the table. A strip that starts at 8 and is as long
    // as the whole file ends 8 bytes past it.
    const bytes packbits = bilevel({{259, SHORT, {32773}}});

    // Some numbers behind the cases: 131073 one-bit pixels need 16385 bytes, and that width is
    // refused here because orientation 6 makes it the height. 4096 x 4096 pixels of three 16-bit
    // samples are 96 MiB. Three stored bytes are one short of two 2-byte rows. The PackBits byte
    // 0xF0 is -16, a run of 17 bytes, where a row has 2.
    const std::vector<refusal_case> cases = {
        {"empty", {}, IMAGE_TRUNCATED},
        {"a header of 3 bytes", cut(bilevel(), 3), IMAGE_TRUNCATED},
        {"a BMP", read_fixture("picture-24bit.bmp"), IMAGE_NOT_THIS_FORMAT},
        {"MM and a little-endian 42", big_endian_42, IMAGE_NOT_THIS_FORMAT},
        {"BigTIFF", bigtiff, IMAGE_UNSUPPORTED},
        {"IFD0 inside the header", ifd_in_header, IMAGE_BAD_HEADER},
        {"IFD0 past the end", ifd_past_end, IMAGE_TRUNCATED},
        {"IFD0 cut in its entries", cut(bilevel(), bilevel().size() - 20), IMAGE_TRUNCATED},
        {"IFD0 without entries", no_entries, IMAGE_BAD_HEADER},
        {"4097 entries", too_many_entries, IMAGE_TOO_LARGE},
        {"tag data over the limit", too_much_tag_data, IMAGE_TOO_LARGE},
        {"no width", tiff_of({{257, SHORT, {2}}, {262, SHORT, {0}}}, {}), IMAGE_BAD_HEADER},
        {"8192 x 4097", bilevel({{256, LONG, {8192}}, {257, LONG, {4097}}}), IMAGE_TOO_LARGE},
        {"255 x 131073", bilevel({{256, LONG, {255}}, {257, LONG, {131073}}}), IMAGE_TOO_LARGE},
        {"131073 x 1 turned a quarter",
         tiff_of(with(picture_entries(131073, 1, 1, 1, 0, 16385), {274, SHORT, {6}}),
                 bytes(16385, 0)),
         IMAGE_TOO_LARGE},
        {"2^19 + 1 strips", bilevel({{256, LONG, {1}}, {257, LONG, {524289}}, {278, LONG, {1}}}),
         IMAGE_TOO_LARGE},
        {"LZMA", with_value(lzw, 259, 34925), IMAGE_UNSUPPORTED},
        {"old-style JPEG", with_value(jpeg, 259, 6), IMAGE_UNSUPPORTED},
        {"an unknown compression", with_value(lzw, 259, 12345), IMAGE_UNSUPPORTED},
        {"float samples", grey(32, {{339, SHORT, {3}}}), IMAGE_UNSUPPORTED},
        {"signed samples", grey(8, {{339, SHORT, {2}}}), IMAGE_UNSUPPORTED},
        {"32-bit grey", grey(32), IMAGE_UNSUPPORTED},
        {"4-bit RGB", tiff_of(picture_entries(2, 2, 4, 3, 2, 6), bytes(6, 0)), IMAGE_UNSUPPORTED},
        {"CIE L*a*b*", tiff_of(picture_entries(2, 2, 8, 3, 8, 12), bytes(12, 0)),
         IMAGE_UNSUPPORTED},
        {"inks other than CMYK",
         tiff_of(with(picture_entries(2, 2, 8, 4, 5, 16), {332, SHORT, {2}}), bytes(16, 0)),
         IMAGE_UNSUPPORTED},
        {"CMYK with alpha",
         tiff_of(with(picture_entries(2, 2, 8, 5, 5, 20), {338, SHORT, {2}}), bytes(20, 0)),
         IMAGE_UNSUPPORTED},
        {"a palette with alpha",
         tiff_of(with(with(picture_entries(2, 2, 8, 2, 3, 8), {338, SHORT, {2}}),
                      {320, SHORT, std::vector<uint32_t>(768, 0)}),
                 bytes(8, 0)),
         IMAGE_UNSUPPORTED},
        {"grey of 4 bits with alpha",
         tiff_of(with(picture_entries(2, 2, 4, 2, 1, 4), {338, SHORT, {2}}), bytes(4, 0)),
         IMAGE_UNSUPPORTED},
        {"YCbCr uncompressed", tiff_of(picture_entries(2, 2, 8, 3, 6, 12), bytes(12, 0)),
         IMAGE_UNSUPPORTED},
        {"RGB of one sample", tiff_of(picture_entries(2, 2, 8, 1, 2, 4), bytes(4, 0)),
         IMAGE_BAD_HEADER},
        {"a palette without colours", tiff_of(picture_entries(2, 2, 8, 1, 3, 4), bytes(4, 0)),
         IMAGE_BAD_HEADER},
        {"Group 4 of 8 bits", with_value(with_value(lzw, 259, 4), 262, 1), IMAGE_UNSUPPORTED},
        {"JPEG of 16 bits", grey(16, {{259, SHORT, {7}}}), IMAGE_UNSUPPORTED},
        {"a strip past the end", bilevel({{273, LONG, {1000}}}), IMAGE_TRUNCATED},
        {"a strip's byte count past the end",
         bilevel({{259, SHORT, {32773}}, {279, LONG, {static_cast<uint32_t>(packbits.size())}}}),
         IMAGE_TRUNCATED},
        {"uncompressed, a byte count short of its rows", bilevel({{279, LONG, {3}}}),
         IMAGE_BAD_HEADER},
        {"a strip over the stored limit", too_large_strip, IMAGE_TOO_LARGE},
        {"a tile of 96 MiB decoded",
         tiff_of(tiled(picture_entries(4096, 4096, 16, 3, 2, 4), 4096, 4096, 4), bytes(4, 0)),
         IMAGE_TOO_LARGE},
        {"Group 4 rows of 2^21 pixels",
         bilevel({{256, LONG, {1u << 21}}, {257, LONG, {2}}, {259, SHORT, {4}}}), IMAGE_TOO_LARGE},
        {"Group 4 codes garbled", with_data(g4, {0, 0, 0, 0, 0, 0}), IMAGE_BAD_DATA},
        {"Group 4 rows cut short", with_value(g4, 279, 10), IMAGE_BAD_DATA},
        {"PackBits runs past a row", with_data(packbits, {0xF0, 0}), IMAGE_BAD_DATA},
        {"LZW codes garbled", with_data(lzw, {0xFF, 0xFF, 0xFF, 0xFF}), IMAGE_BAD_DATA},
        {"LZW cut short", with_value(lzw, 279, 100), IMAGE_BAD_DATA},
        {"Deflate data garbled", with_data(tiles, {0xFF, 0xFF, 0xFF, 0xFF}), IMAGE_BAD_DATA},
        {"JPEG data garbled", with_data(jpeg, {0xFF, 0xD8, 0xFF, 0xC4, 0, 2}), IMAGE_BAD_DATA},
        {"progressive JPEG", jpeg_tiff(1, true), IMAGE_UNSUPPORTED},
        {"JPEG of a scan for each component", jpeg_tiff(3, false), IMAGE_UNSUPPORTED},
    };
    for (const refusal_case& c : cases) {
        // A new picture for each case, so that starts counts this decode alone.
        recorded_picture picture;
        EXPECT_EQ(decode(c.file, &picture), c.refusal) << c.name;
        // Bad data may come to light after the picture has been started, so one start is allowed
        // on a refusal, but not a second.
        EXPECT_LE(picture.starts, 1) << c.name;
    }
}

// The limits, and the values the refusals above stand next to, read.
TEST(TiffRefusals, ReadAtTheLimits) {
    bytes many_entries;
    {
        std::vector<entry> entries = picture_entries(16, 2, 1, 1, 0, 4);
        // Fills the directory up to the limit. The tags from 40000 on stay clear of the picture's
        // own, and each value fits in its entry, so no outlying tag data is added.
        for (uint32_t tag = 40000; entries.size() < TIFF_MAX_ENTRIES; ++tag) {
            entries.push_back({tag, SHORT, {1}});
        }
        many_entries = tiff_of(entries, {0x80, 0, 0, 0});
    }
    const uint32_t tag_bytes = static_cast<uint32_t>(TIFF_MAX_TAG_BYTES);
    const uint32_t strips = static_cast<uint32_t>(TIFF_MAX_STRIPS);
    // Planar configuration 2 stores each sample apart, so a row of CMYK takes four strips and
    // strips / 4 rows use them all: 2^19 strips make 131072 rows. A strip needs one byte, one
    // pixel of 8 bits, and they all point to the same byte at offset 8.
    const bytes many_strips = tiff_of({{256, LONG, {1}},
                                       {257, LONG, {strips / 4}},
                                       {258, SHORT, {8, 8, 8, 8}},
                                       {262, SHORT, {5}},
                                       {273, LONG, std::vector<uint32_t>(strips, 8)},
                                       {277, SHORT, {4}},
                                       {278, LONG, {1}},
                                       {279, LONG, std::vector<uint32_t>(strips, 1)},
                                       {284, SHORT, {2}}},
                                      {0});
    // Each neighbour of a refused case is accepted here: 4096 entries beside 4097, and 131073 x 1
    // unturned beside the same picture turned. Without these a limit set too low would go
    // unnoticed.
    const std::vector<refusal_case> cases = {
        {"4096 entries", many_entries, IMAGE_READ},
        {"tag data at the limit",
         tiff_of(with(picture_entries(16, 2, 1, 1, 0, 4), {50000, UNDEFINED, {tag_bytes, 8}, true}),
                 bytes(tag_bytes, 0)),
         IMAGE_READ},
        {"tag data past the end of the file counts as far as the file holds it",
         bilevel({{50000, UNDEFINED, {0xFFFFFFFF, 8}, true}}), IMAGE_READ},
        {"131073 x 1 as stored",
         tiff_of(picture_entries(131073, 1, 1, 1, 0, 16385), bytes(16385, 0)), IMAGE_READ},
        {"2^19 strips, a row of each of 4 samples", many_strips, IMAGE_READ},
        {"orientation 9 is 1", bilevel({{274, SHORT, {9}}}), IMAGE_READ},
        {"orientation 0 is 1", bilevel({{274, SHORT, {0}}}), IMAGE_READ},
        {"a byte count left out",
         tiff_of(without(picture_entries(16, 2, 1, 1, 0, 4), 279), {0x80, 0, 0, 0}), IMAGE_READ},
    };
    for (const refusal_case& c : cases) {
        recorded_picture picture;
        EXPECT_EQ(decode(c.file, &picture), c.refusal) << c.name;
    }
    recorded_picture picture;
    // The last argument writes the file in big-endian order. The dot must appear in the same
    // place, as the byte order concerns the numbers in the header and directory and not the
    // one-bit pixels.
    ASSERT_EQ(decode(tiff_of(picture_entries(16, 2, 1, 1, 0, 4), {0x80, 0, 0, 0}, false), &picture),
              IMAGE_READ);
    EXPECT_EQ(picture.dots(), (std::vector<std::string>{"#...............", "................"}));
    ASSERT_EQ(decode(bilevel({{274, SHORT, {9}}}), &picture), IMAGE_READ);
    // Had 9 been taken for one of the turned orientations, from 5 up, the width would be 2.
    EXPECT_EQ(picture.width, 16u);
    EXPECT_EQ(picture.dots()[0], "#...............");
}

// ---------------------------------------------------------------------------
// Orientation, and the part a sink keeps

// The stored pixel (sx, sy) shown at (x, y) of a picture turned by an
// orientation, for a stored picture width x height.
void stored_pixel(int orientation, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                  uint32_t* sx, uint32_t* sy) {
    // Orientations 5 to 8 exchange rows and columns, so x then runs along the stored rows'
    // direction.
    const bool transposed = orientation >= 5;
    uint32_t u = transposed ? y : x, v = transposed ? x : y; // as stored, before mirroring
    // The mirroring acts on the stored axes, after the exchange. With orientation 6 and a stored
    // picture of 16 x 2, the shown pixel (0, 0) gives u = 0 and v = 0, and mirroring the rows
    // makes it the stored pixel (0, 1), at the bottom left.
    const bool mirror_columns =
        orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool mirror_rows =
        orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    *sx = mirror_columns ? width - 1 - u : u;
    *sy = mirror_rows ? height - 1 - v : v;
}

// A sink that keeps keep columns and counts how often each pixel is put.
struct counted_picture {
    // Keep this the first member: record_start and record_put are handed the same sink, whose
    // context points to the whole counted_picture.
    recorded_picture recorded;
    // The number asked for, which may exceed the width; UINT32_MAX asks for the whole picture.
    // counted_start reduces it to the width.
    uint32_t keep;
    // Row by row, with recorded.kept counts to a row, starting from 0 at each start.
    std::vector<int> puts; // per kept pixel
};

// The order matters: record_start runs first, then kept is narrowed and passed on through
// sink->columns, and the pixels and counts are set up afterwards because they depend on the
// narrowed value.
bool counted_start(pixel_sink* sink, uint32_t width, uint32_t height, pixel_order order) {
    counted_picture* c = static_cast<counted_picture*>(sink->context);
    record_start(sink, width, height, order);
    c->recorded.kept = std::min(c->keep, width);
    sink->columns = c->recorded.kept;
    forget_pixels(&c->recorded);
    c->puts.assign(std::size_t{c->recorded.kept} * height, 0);
    return true;
}

void counted_put(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                 const unsigned char* rgb, uint32_t count) {
    counted_picture* c = static_cast<counted_picture*>(sink->context);
    for (uint32_t i = 0; i < count; ++i) {
        // A run walks from (x, y) by the two steps and may leave the kept part, so the positions
        // are signed and 64 bits wide. Starting at x = 2 with step_x -1, a count of 4 covers 2, 1,
        // 0 and -1, and the last is not counted.
        const std::int64_t px = x + step_x * std::int64_t{i}, py = y + step_y * std::int64_t{i};
        if (px >= 0 && py >= 0 && px < c->recorded.kept && py < c->recorded.height) {
            ++c->puts[static_cast<std::size_t>(py) * c->recorded.kept +
                      static_cast<std::size_t>(px)];
        }
    }
    // Passes the run on as it came, including what lies outside the kept part.
    record_put(sink, x, y, step_x, step_y, rgb, count);
}

image_refusal decode_counted(const bytes& file, uint32_t keep, counted_picture* c) {
    open_recorded_picture(&c->recorded);
    c->keep = keep;
    // Has to follow open_recorded_picture, as it replaces that picture's sink with the counting
    // one. The context is c itself, so c must stay in place during the decode.
    c->recorded.sink = make_pixel_sink(c, counted_start, counted_put);
    image_input in = input_from_memory(file.data(), file.size());
    return decode_tiff(&in, &c->recorded.sink);
}

const unsigned char* pixel_at(const recorded_picture& p, uint32_t x, uint32_t y) {
    // The rows are kept pixels apart, not width, with 3 bytes to a pixel. With 16 columns kept,
    // (2, 1) is at 3 * (16 + 2) = 54.
    return &p.rgb[3 * (std::size_t{y} * p.kept + x)];
}

// The parameter is the name of a fixture, so the test runs once for each file layout.
class TiffTurns : public ::testing::TestWithParam<const char*> {};

// Each orientation turns the stored picture as the table above says; a sink
// that keeps fewer columns gets those columns of the whole picture; every
// pixel kept is put exactly once.
TEST_P(TiffTurns, EachOrientationAndEachPart) {
    // Orientation 1 shows the pixels as stored and gives the reference for the turned ones. The
    // fixture must carry tag 274 already, because with_value replaces a value and cannot add an
    // entry.
    const bytes stored_file = with_value(read_fixture(GetParam()), 274, 1);
    counted_picture stored;
    ASSERT_EQ(decode_counted(stored_file, UINT32_MAX, &stored), IMAGE_READ);
    const uint32_t width = stored.recorded.width, height = stored.recorded.height;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const bytes file = with_value(stored_file, 274, static_cast<uint32_t>(orientation));
        counted_picture whole;
        ASSERT_EQ(decode_counted(file, UINT32_MAX, &whole), IMAGE_READ);
        const bool transposed = orientation >= 5;
        // The sizes are asserted before the pixels, as the loops below use them to index both
        // pictures.
        ASSERT_EQ(whole.recorded.width, transposed ? height : width);
        ASSERT_EQ(whole.recorded.height, transposed ? width : height);
        for (uint32_t y = 0; y < whole.recorded.height; ++y) {
            for (uint32_t x = 0; x < whole.recorded.width; ++x) {
                uint32_t sx, sy;
                stored_pixel(orientation, x, y, width, height, &sx, &sy);
                ASSERT_EQ(0, std::memcmp(pixel_at(whole.recorded, x, y),
                                         pixel_at(stored.recorded, sx, sy), 3))
                    << "at " << x << ", " << y;
            }
        }
        // Tries each width, so the cut falls at the edges of tiles and within them alike, and the
        // turned pictures are cut along their other axis.
        for (uint32_t keep = 1; keep <= whole.recorded.width; ++keep) {
            counted_picture part;
            ASSERT_EQ(decode_counted(file, keep, &part), IMAGE_READ);
            ASSERT_EQ(part.recorded.starts, 1);
            for (uint32_t y = 0; y < whole.recorded.height; ++y) {
                // The two pictures have rows of different lengths in memory, so each row is found
                // separately and its first 3 * keep bytes are compared.
                ASSERT_EQ(0, std::memcmp(pixel_at(part.recorded, 0, y),
                                         pixel_at(whole.recorded, 0, y), 3 * keep))
                    << keep << " columns kept, row " << y;
            }
            // A count of 0 means a pixel left out and 2 one put twice, such as where neighbouring
            // tiles overlap. Equal pixels alone would not show the second.
            ASSERT_TRUE(
                std::all_of(part.puts.begin(), part.puts.end(), [](int puts) { return puts == 1; }))
                << keep << " columns kept";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffTurns,
                         ::testing::Values("photo-jpeg.tif", "photo-tiles-separate.tif",
                                           "photo-strips-separate.tif", "picture-tiles-orient6.tif",
                                           "photo-cmyk.tif", "photo-rgba16-associated.tif",
                                           "picture-g3-2d-lsb.tif"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                             std::string name = param_info.param;
                             // Drops the four characters of ".tif".
                             name = name.substr(0, name.size() - 4);
                             for (char& c : name) {
                                 // GoogleTest takes only letters, digits and underscores in these
                                 // names, so photo-cmyk becomes photo_cmyk. The cast is needed
                                 // because isalnum is undefined for a negative char.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// ---------------------------------------------------------------------------
// Files

// A pipe cannot be read out of order: its file is held whole, then read as
// a file in memory is.
TEST(TiffFiles, FromAPipe) {
    const bytes file = read_fixture("photo-tiles-separate.tif");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The file is written before anything reads from the pipe, so it must fit in the pipe's
    // buffer. A larger fixture would block here for good.
    ASSERT_EQ(write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    // The reader sees the end of the file only once the write end is closed; left open, reading to
    // the end would wait forever.
    close(ends[1]);
    // Gives the pipe a path that can be opened by name, as open_input_file takes a path. This
    // relies on Linux's /proc and on ends[0] still being open.
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    image_input in;
    ASSERT_TRUE(open_input_file(path.c_str(), &in));
    EXPECT_FALSE(input_is_seekable(&in));
    recorded_picture from_pipe, from_memory;
    open_recorded_picture(&from_pipe);
    EXPECT_EQ(decode_tiff(&in, &from_pipe.sink), IMAGE_READ);
    close_input(&in);
    // Opening the path made a descriptor of its own, so the original read end has to be closed
    // separately from the input.
    close(ends[0]);
    ASSERT_EQ(decode(file, &from_memory), IMAGE_READ);
    // Tiles in separate planes make a good test, as their parts are not stored in the order the
    // pixels are shown. The same bytes decoded from memory serve as the expected picture.
    EXPECT_EQ(from_pipe.rgb, from_memory.rgb);
}

TEST(TiffFiles, ExtensionsInAnyLetterCase) {
    // The last extension decides, so e.bmp.tif counts as a TIFF.
    for (const char* name : {"a.tif", "a.tiff", "b.TIF", "c.TIFF", "d.TiFf", "e.bmp.tif"}) {
        EXPECT_EQ(pick_image_format(name), IMAGE_TIFF) << name;
    }
    // Near misses: a name with no dot, an extension one letter short or long, and .tiff followed
    // by another extension. What the names are taken for instead is left open.
    for (const char* name : {"a.tf", "a.tiff.bmp", "a.tiffx", "tif"}) {
        EXPECT_NE(pick_image_format(name), IMAGE_TIFF) << name;
    }
}

} // namespace
