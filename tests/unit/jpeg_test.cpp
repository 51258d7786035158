// The JPEG decoder: the Exif orientation as it turns the picture, the parts a
// sink keeps equal to the whole picture's (libjpeg-turbo decodes only the
// columns and rows printed), and a reason for each file refused. The pixels
// themselves are compared with jpegtopnm's and Pillow's in the end-to-end
// tests.
#include "jpeg.h"
#include "recorded_picture.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;
using std::uint32_t;

// A sink that keeps the first keep columns, every pixel in them.
struct kept_picture {
    pixel_sink sink;
    uint32_t keep, width, height;
    int starts;
    bytes rgb; // sink.columns pixels a row; never put: 0x5A
};

static bool keep_start(pixel_sink* sink, uint32_t width, uint32_t height, pixel_order) {
    kept_picture* picture = static_cast<kept_picture*>(sink->context);
    picture->width = width;
    picture->height = height;
    ++picture->starts;
    sink->columns = picture->keep < width ? picture->keep : width;
    picture->rgb.assign(3 * std::size_t{sink->columns} * height, 0x5A);
    return true;
}

static void keep_put(pixel_sink* sink, std::int64_t x, std::int64_t y, int step_x, int step_y,
                     const unsigned char* rgb, uint32_t count) {
    kept_picture* picture = static_cast<kept_picture*>(sink->context);
    for (uint32_t i = 0; i < count; ++i, x += step_x, y += step_y, rgb += 3) {
        if (x >= 0 && y >= 0 && x < sink->columns && y < picture->height) {
            const std::size_t at =
                3 * (static_cast<std::size_t>(y) * sink->columns + static_cast<std::size_t>(x));
            std::copy(rgb, rgb + 3, picture->rgb.begin() + static_cast<long>(at));
        }
    }
}

static image_refusal decode_keeping(const bytes& file, uint32_t keep, kept_picture* picture) {
    *picture = {};
    picture->sink = make_pixel_sink(picture, keep_start, keep_put);
    picture->keep = keep;
    image_input in = input_from_memory(file.data(), file.size());
    return decode_jpeg(&in, &picture->sink);
}

// The pixel at (x, y) of a picture kept whole.
static const unsigned char* pixel_at(const kept_picture& picture, uint32_t x, uint32_t y) {
    return &picture.rgb[3 * (std::size_t{y} * picture.sink.columns + x)];
}

// ---------------------------------------------------------------------------
// Files

static bytes be16(uint32_t value) {
    return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

static bytes segment(unsigned char marker, const bytes& data) {
    bytes out = {0xFF, marker};
    const bytes length = be16(static_cast<uint32_t>(data.size() + 2));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

static void append(bytes* out, const bytes& more) {
    out->insert(out->end(), more.begin(), more.end());
}

static bytes joined(bytes first, const bytes& second) {
    append(&first, second);
    return first;
}

static bytes after_soi(const bytes& file, const bytes& segments) {
    bytes out(file.begin(), file.begin() + 2);
    append(&out, segments);
    out.insert(out.end(), file.begin() + 2, file.end());
    return out;
}

// A 2- or 4-byte TIFF number in either byte order.
static bytes tiff_number(uint32_t value, int size, bool little) {
    bytes out;
    for (int i = 0; i < size; ++i) {
        const int shift = little ? 8 * i : 8 * (size - 1 - i);
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
    return out;
}

struct tiff_entry {
    uint32_t tag, type, count, value;
};

// The TIFF data of an Exif segment: its header, IFD0 at offset ifd0 holding
// entries, no IFD1.
static bytes tiff_data(const std::vector<tiff_entry>& entries, bool little, uint32_t ifd0 = 8) {
    bytes tiff = {static_cast<unsigned char>(little ? 'I' : 'M'),
                  static_cast<unsigned char>(little ? 'I' : 'M')};
    append(&tiff, tiff_number(42, 2, little));
    append(&tiff, tiff_number(ifd0, 4, little));
    tiff.resize(ifd0 > 8 ? ifd0 : 8, 0);
    append(&tiff, tiff_number(static_cast<uint32_t>(entries.size()), 2, little));
    for (const tiff_entry& e : entries) {
        append(&tiff, tiff_number(e.tag, 2, little));
        append(&tiff, tiff_number(e.type, 2, little));
        append(&tiff, tiff_number(e.count, 4, little));
        if (e.type == 3) { // a SHORT: its first 2 bytes
            append(&tiff, tiff_number(e.value, 2, little));
            append(&tiff, {0, 0});
        } else {
            append(&tiff, tiff_number(e.value, 4, little));
        }
    }
    append(&tiff, tiff_number(0, 4, little));
    return tiff;
}

static bytes exif_segment(const bytes& tiff) {
    bytes data = {'E', 'x', 'i', 'f', 0, 0};
    append(&data, tiff);
    return segment(0xE1, data);
}

static bytes orientation_segment(uint32_t orientation, bool little = true) {
    return exif_segment(tiff_data({{0x0112, 3, 1, orientation}}, little));
}

// Where each marker of a file's segments stands, up to EOI (the entropy-coded
// data after SOS passed over).
static std::vector<std::size_t> marker_offsets(const bytes& file) {
    std::vector<std::size_t> offsets;
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        offsets.push_back(at);
        const unsigned char marker = file[at + 1];
        if (marker == 0xD9) {
            break;
        }
        at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
        if (marker == 0xDA) {
            while (at + 1 < file.size() &&
                   !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0)) {
                ++at;
            }
        }
    }
    return offsets;
}

// The offset of the n-th segment with marker (n from 0).
static std::size_t find_marker(const bytes& file, unsigned char marker, int n = 0) {
    for (const std::size_t at : marker_offsets(file)) {
        if (file[at + 1] == marker && n-- == 0) {
            return at;
        }
    }
    ADD_FAILURE() << "no marker " << int{marker};
    return 0;
}

// The start of the frame header: FF C0 (or another SOF), length, precision,
// height, width, components.
static std::size_t find_frame(const bytes& file) {
    for (const std::size_t at : marker_offsets(file)) {
        const unsigned char marker = file[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return at;
        }
    }
    ADD_FAILURE() << "no frame header";
    return 0;
}

// The segment after the one at at: for SOS, where its entropy-coded data ends.
static std::size_t next_marker(const bytes& file, std::size_t at) {
    for (const std::size_t next : marker_offsets(file)) {
        if (next > at) {
            return next;
        }
    }
    ADD_FAILURE() << "no marker after " << at;
    return file.size();
}

// The first restart marker (FF D0 to FF D7) after at.
static std::size_t find_restart(const bytes& file, std::size_t at) {
    while (at + 1 < file.size() && !(file[at] == 0xFF && (file[at + 1] & 0xF8) == 0xD0)) {
        ++at;
    }
    return at;
}

static bytes with_size(bytes file, uint32_t width, uint32_t height) {
    const std::size_t frame = find_frame(file);
    file[frame + 5] = static_cast<unsigned char>(height >> 8);
    file[frame + 6] = static_cast<unsigned char>(height);
    file[frame + 7] = static_cast<unsigned char>(width >> 8);
    file[frame + 8] = static_cast<unsigned char>(width);
    return file;
}

static bytes cut(const bytes& file, std::size_t size) {
    return bytes(file.begin(), file.begin() + static_cast<long>(size));
}

static bytes replaced(bytes file, std::size_t at, const bytes& values) {
    std::copy(values.begin(), values.end(), file.begin() + static_cast<long>(at));
    return file;
}

static bytes inserted(const bytes& file, std::size_t at, const bytes& values) {
    bytes out = cut(file, at);
    append(&out, values);
    out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
    return out;
}

static bytes removed(const bytes& file, std::size_t from, std::size_t to) {
    bytes out = cut(file, from);
    out.insert(out.end(), file.begin() + static_cast<long>(to), file.end());
    return out;
}

// A progressive JPEG of mid-grey, written by libjpeg: components 1 (grey) or
// 3 (YCbCr 4:4:4), in exactly scans scans (64 to 704 a component): each
// coefficient of each component in a band of its own, sent in 1 to 11
// successive bits.
static bytes progressive_with_scans(uint32_t width, uint32_t height, int components, int scans) {
    const int bands = DCTSIZE2 * components;
    EXPECT_TRUE(scans >= bands && scans <= 11 * bands);
    std::vector<jpeg_scan_info> script;
    for (int band = 0; band < bands; ++band) {
        const int component = band / DCTSIZE2, k = band % DCTSIZE2;
        const int bits = 1 + (scans - bands) / bands + (band < (scans - bands) % bands ? 1 : 0);
        script.push_back({1, {component, 0, 0, 0}, k, k, 0, bits - 1});
        for (int bit = bits - 1; bit > 0; --bit) {
            script.push_back({1, {component, 0, 0, 0}, k, k, bit, bit - 1});
        }
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    for (int c = 0; c < components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.scan_info = script.data();
    cinfo.num_scans = scans;
    jpeg_start_compress(&cinfo, TRUE);
    bytes row(std::size_t{width} * static_cast<std::size_t>(components), 128);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < height) {
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes file(out, out + size);
    std::free(out);
    return file;
}

// ---------------------------------------------------------------------------
// Orientation

// The stored pixel (sx, sy) shown at (x, y) of a picture turned by an Exif
// orientation, for a stored picture width x height.
static void stored_pixel(int orientation, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                         uint32_t* sx, uint32_t* sy) {
    switch (orientation) {
    case 2:
        *sx = width - 1 - x;
        *sy = y;
        break; // mirrored
    case 3:
        *sx = width - 1 - x;
        *sy = height - 1 - y;
        break; // half round
    case 4:
        *sx = x;
        *sy = height - 1 - y;
        break; // mirrored top to bottom
    case 5:
        *sx = y;
        *sy = x;
        break; // transposed
    case 6:
        *sx = y;
        *sy = height - 1 - x;
        break; // a quarter clockwise
    case 7:
        *sx = width - 1 - y;
        *sy = height - 1 - x;
        break; // transversed
    case 8:
        *sx = width - 1 - y;
        *sy = x;
        break; // a quarter anticlockwise
    default:
        *sx = x;
        *sy = y;
        break;
    }
}

// The file read whole with the orientation applied: the stored picture (read
// from the file without Exif) turned by the test's own table.
static void expect_turned(const bytes& file, const bytes& stored_file, int orientation) {
    kept_picture stored, turned;
    ASSERT_EQ(decode_keeping(stored_file, UINT32_MAX, &stored), IMAGE_READ);
    ASSERT_EQ(decode_keeping(file, UINT32_MAX, &turned), IMAGE_READ);
    const bool transposed = orientation >= 5;
    ASSERT_EQ(turned.width, transposed ? stored.height : stored.width);
    ASSERT_EQ(turned.height, transposed ? stored.width : stored.height);
    for (uint32_t y = 0; y < turned.height; ++y) {
        for (uint32_t x = 0; x < turned.width; ++x) {
            uint32_t sx, sy;
            stored_pixel(orientation, x, y, stored.width, stored.height, &sx, &sy);
            ASSERT_EQ(0, std::memcmp(pixel_at(turned, x, y), pixel_at(stored, sx, sy), 3))
                << "at " << x << ", " << y;
        }
    }
}

TEST(JpegOrientation, EachTurnsTheStoredPicture) {
    const bytes stored = read_fixture("photo-422.jpg");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const bool little : {true, false}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) +
                         (little ? " little-endian" : " big-endian"));
            expect_turned(
                after_soi(stored, orientation_segment(static_cast<uint32_t>(orientation), little)),
                stored, orientation);
        }
    }
}

// How Exif segments of every shape are read: the orientation each gives.
struct exif_case {
    const char* name;
    bytes segments;
    int orientation;
};

TEST(JpegOrientation, ExifSegments) {
    const bytes xmp =
        segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 0, '<', '/'});
    const tiff_entry make = {0x010F, 2, 4, 0x41424300}; // "ABC", in place
    bytes short_ifd = tiff_data({make, {0x0112, 3, 1, 6}}, true);
    short_ifd.resize(short_ifd.size() - 16); // the segment ends in the orientation's entry
    bytes ifd_in_header = tiff_data({{0x0112, 3, 1, 6}}, true);
    ifd_in_header[4] = 4;
    bytes ifd_past_end = tiff_data({{0x0112, 3, 1, 6}}, true);
    ifd_past_end[4] = 200;
    bytes not_tiff = tiff_data({{0x0112, 3, 1, 6}}, true);
    not_tiff[0] = 'X';
    bytes odd_exif = orientation_segment(6);
    odd_exif[9] = 'X'; // "Exif" 0 'X'
    const std::vector<exif_case> cases = {
        {"little-endian", orientation_segment(6, true), 6},
        {"big-endian", orientation_segment(6, false), 6},
        {"after other tags", exif_segment(tiff_data({make, {0x0112, 3, 1, 5}}, false)), 5},
        {"IFD0 further on", exif_segment(tiff_data({{0x0112, 3, 1, 7}}, true, 40)), 7},
        {"after an XMP segment", joined(xmp, orientation_segment(8)), 8},
        // Pillow, too, takes the first segment that starts "Exif" 0.
        {"the first Exif segment counts", joined(orientation_segment(6), orientation_segment(3)),
         6},
        {"an Exif segment without its TIFF data counts", joined(odd_exif, orientation_segment(3)),
         1},
        {"orientation 0", orientation_segment(0), 1},
        {"orientation 9", orientation_segment(9), 1},
        // Exif stores it as one SHORT; Pillow would take a LONG too.
        {"a LONG", exif_segment(tiff_data({{0x0112, 4, 1, 6}}, true)), 1},
        {"two values", exif_segment(tiff_data({{0x0112, 3, 2, 6}}, true)), 1},
        {"cut short in its entry", exif_segment(short_ifd), 1},
        {"IFD0 inside the TIFF header", exif_segment(ifd_in_header), 1},
        {"IFD0 past the segment", exif_segment(ifd_past_end), 1},
        {"not TIFF", exif_segment(not_tiff), 1},
        {"empty", segment(0xE1, {}), 1},
    };
    const bytes stored = read_fixture("photo-420.jpg");
    for (const exif_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_turned(after_soi(stored, c.segments), stored, c.orientation);
    }
}

// ---------------------------------------------------------------------------
// The part a sink keeps: libjpeg-turbo crops the columns and skips the rows
// that are not printed; what it decodes must be what the whole picture holds,
// for every sampling (smooth upsampling looks at the columns beside those
// kept) and every orientation (mirrored ones keep the right-hand columns,
// turned ones some of the rows).

class JpegPart : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegPart, EqualsTheWholePicture) {
    const bytes stored = read_fixture(GetParam());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const bytes file =
            after_soi(stored, orientation_segment(static_cast<uint32_t>(orientation)));
        kept_picture whole, part;
        ASSERT_EQ(decode_keeping(file, UINT32_MAX, &whole), IMAGE_READ);
        for (uint32_t keep = 1; keep <= whole.width; ++keep) {
            ASSERT_EQ(decode_keeping(file, keep, &part), IMAGE_READ);
            ASSERT_EQ(part.sink.columns, keep);
            ASSERT_EQ(part.starts, 1);
            for (uint32_t y = 0; y < whole.height; ++y) {
                ASSERT_EQ(0, std::memcmp(pixel_at(part, 0, y), pixel_at(whole, 0, y), 3 * keep))
                    << keep << " columns kept, row " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samplings, JpegPart,
                         ::testing::Values("photo-420.jpg", "photo-422.jpg", "photo-444.jpg",
                                           "photo-411.jpg", "photo-440.jpg", "photo-grey.jpg",
                                           "photo-progressive.jpg", "photo-arithmetic.jpg",
                                           "photo-restart.jpg", "photo-cmyk.jpg", "photo-ycck.jpg",
                                           "photo-1x1.jpg", "photo-97x3.jpg", "photo-3x66.jpg"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                             std::string name = param_info.param; // photo-xxx.jpg
                             name = name.substr(6, name.size() - 10);
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

// ---------------------------------------------------------------------------
// Refusals

struct refusal_case {
    const char* name;
    bytes file;
    image_refusal refusal;
};

TEST(JpegRefusals, EachWithItsReason) {
    const bytes base = read_fixture("photo-420.jpg");
    const bytes progressive = read_fixture("photo-progressive.jpg");
    const bytes restart = read_fixture("photo-restart.jpg");
    const bytes grey = read_fixture("photo-grey.jpg");
    const std::size_t frame = find_frame(base);
    const std::size_t scan = find_marker(base, 0xDA);
    const std::size_t data = scan + 2 + (std::size_t{base[scan + 2]} << 8 | base[scan + 3]);
    const std::size_t first_restart = find_restart(restart, find_marker(restart, 0xDA));
    const std::size_t first_scan = find_marker(progressive, 0xDA, 0);
    const std::size_t fourth_scan_end = next_marker(progressive, find_marker(progressive, 0xDA, 3));

    // 2 components: the frame of the grey file with one more, its scan
    // still of the first.
    const std::size_t grey_frame = find_frame(grey);
    bytes two = inserted(grey, grey_frame + 13, {2, 0x11, 0});
    two[grey_frame + 3] = 14;
    two[grey_frame + 9] = 2;

    const std::vector<refusal_case> cases = {
        {"empty", {}, IMAGE_TRUNCATED},
        {"a BMP", read_fixture("picture-24bit.bmp"), IMAGE_NOT_THIS_FORMAT},
        {"ends after SOI", cut(base, 2), IMAGE_TRUNCATED},
        {"ends in the frame header", cut(base, frame + 6), IMAGE_TRUNCATED},
        {"ends in the entropy-coded data", cut(base, data + 100), IMAGE_TRUNCATED},
        {"ends before EOI", cut(base, base.size() - 2), IMAGE_TRUNCATED},
        {"progressive, ends after its third scan",
         cut(progressive, find_marker(progressive, 0xDA, 3)), IMAGE_TRUNCATED},
        {"progressive, ends in its last scan", cut(progressive, progressive.size() - 10),
         IMAGE_TRUNCATED},
        {"a quantisation table 4", replaced(base, find_marker(base, 0xDB) + 4, {4}),
         IMAGE_BAD_HEADER},
        {"an APP1 shorter than its length", after_soi(base, {0xFF, 0xE1, 0, 1}), IMAGE_BAD_HEADER},
        {"an APP1 longer than the file", cut(after_soi(base, {0xFF, 0xE1, 0xFF, 0xFF}), 40),
         IMAGE_TRUNCATED},
        {"height 0", with_size(base, 97, 0), IMAGE_BAD_HEADER},
        {"width 0", with_size(base, 0, 66), IMAGE_BAD_HEADER},
        {"8192 x 4097", with_size(base, 8192, 4097), IMAGE_TOO_LARGE},
        {"65535 x 1 (libjpeg reads up to 65500)", with_size(base, 65535, 1), IMAGE_TOO_LARGE},
        {"65535 x 65535", with_size(base, 65535, 65535), IMAGE_TOO_LARGE},
        {"progressive 8192 x 4097", with_size(progressive, 8192, 4097), IMAGE_TOO_LARGE},
        {"12 bits", replaced(base, frame + 4, {12}), IMAGE_UNSUPPORTED},
        {"lossless (SOF3)", replaced(base, frame + 1, {0xC3}), IMAGE_UNSUPPORTED},
        {"hierarchical (SOF5)", replaced(base, frame + 1, {0xC5}), IMAGE_UNSUPPORTED},
        {"2 components", two, IMAGE_UNSUPPORTED},
        {"sampling factor 0", replaced(base, frame + 11, {0x10}), IMAGE_BAD_HEADER},
        {"no SOS before EOI", joined(cut(base, scan), {0xFF, 0xD9}), IMAGE_BAD_HEADER},
        {"bad Huffman codes (all ones)", replaced(base, data, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}),
         IMAGE_BAD_DATA},
        {"EOI in the entropy-coded data", replaced(base, data + 200, {0xFF, 0xD9}), IMAGE_BAD_DATA},
        {"a restart marker out of turn", replaced(restart, first_restart, {0xFF, 0xD3}),
         IMAGE_BAD_DATA},
        {"a restart marker missing", removed(restart, first_restart, first_restart + 2),
         IMAGE_BAD_DATA},
        {"bytes before a marker", inserted(base, frame, {1, 2, 3}), IMAGE_BAD_DATA},
        {"a scan cut short before the next",
         removed(progressive, fourth_scan_end - 20, fourth_scan_end), IMAGE_BAD_DATA},
        {"progressive without its first scan",
         removed(progressive, first_scan, next_marker(progressive, first_scan)), IMAGE_BAD_DATA},
    };
    for (const refusal_case& c : cases) {
        recorded_picture picture;
        EXPECT_EQ(decode_bytes(c.file, IMAGE_JPEG, &picture), c.refusal) << c.name;
        EXPECT_LE(picture.starts, 1) << c.name;
    }
}

// Each scan walks the blocks of its components: a file of many scans is
// refused past JPEG_MAX_SCANS scans or JPEG_MAX_SCAN_BLOCKS blocks walked.
TEST(JpegRefusals, TooManyScans) {
    recorded_picture picture;
    EXPECT_EQ(decode_bytes(progressive_with_scans(8, 8, 3, JPEG_MAX_SCANS), IMAGE_JPEG, &picture),
              IMAGE_READ);
    EXPECT_EQ(
        decode_bytes(progressive_with_scans(8, 8, 3, JPEG_MAX_SCANS + 1), IMAGE_JPEG, &picture),
        IMAGE_TOO_LARGE);
    // 1024 x 1024 grey: 16384 blocks a scan.
    const int scans = static_cast<int>(JPEG_MAX_SCAN_BLOCKS / 16384);
    EXPECT_EQ(decode_bytes(progressive_with_scans(1024, 1024, 1, scans), IMAGE_JPEG, &picture),
              IMAGE_READ);
    EXPECT_EQ(decode_bytes(progressive_with_scans(1024, 1024, 1, scans + 1), IMAGE_JPEG, &picture),
              IMAGE_TOO_LARGE);
}

TEST(JpegFiles, ExtensionsInAnyLetterCase) {
    for (const char* name : {"a.jpg", "a.jpeg", "b.JPG", "c.JPEG", "d.JpEg", "e.bmp.jpg"}) {
        EXPECT_EQ(pick_image_format(name), IMAGE_JPEG) << name;
    }
    for (const char* name : {"a.jpe", "a.jfif", "a.jpg.bmp", "a.jpgx", "jpg"}) {
        EXPECT_NE(pick_image_format(name), IMAGE_JPEG) << name;
    }
}
