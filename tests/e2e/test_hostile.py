"""Image files that do not fit the picture they announce, or that would lead
a careless reader past its buffers, are refused like unreadable ones, quickly
and without touching the output; unusual valid files are still read."""
import os
import struct
import sys

from prntest import (CONVERTED_OK, PrnTestCase, dots_over_paper, fixture, golden, read_rgba,
                     stream_of_dots)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

ROWS = g.read_netpbm(fixture("picture.pbm"))
COLOURS, INDICES = g.palette_of(ROWS)  # white, black
W, H = len(ROWS[0]), len(ROWS)
PALETTE = g.bmp_palette(COLOURS)


def bmp8(**fields):
    """picture.pbm as an 8-bit BMP with a 2-colour palette, fields changed."""
    args = dict(width=W, height=H, bits=8, data=g.bmp_rows(INDICES, 8), palette=PALETTE)
    args.update(fields)
    return g.bmp_file(**args)


def rle8(commands, width=W, height=H, **fields):
    return g.bmp_file(width, height, 8, bytes(commands), compression=1, palette=PALETTE, **fields)


def rle4(commands, width=W, height=H):
    return g.bmp_file(width, height, 4, bytes(commands), compression=2, palette=PALETTE)


def bmp24(**fields):
    args = dict(width=W, height=H, bits=24, data=g.bmp_rows(ROWS, 24))
    args.update(fields)
    return g.bmp_file(**args)


PCX_FIELDS = {"maker": (0, "<B"), "encoding": (2, "<B"), "bits": (3, "<B"), "xmin": (4, "<H"),
              "xmax": (8, "<H"), "ymax": (10, "<H"), "planes": (65, "<B"),
              "bytes_per_line": (66, "<H")}


def pcx(body=None, palette=True, **fields):
    """picture.pbm as an 8-bit PCX, with its pixel data, palette or header
    fields (by name) changed."""
    good = g.pcx_8bit(INDICES, COLOURS)
    header, pixels, tail = bytearray(good[:128]), good[128:-769], good[-769:]
    for name, value in fields.items():
        offset, layout = PCX_FIELDS[name]
        struct.pack_into(layout, header, offset, value)
    return bytes(header) + (pixels if body is None else body) + (tail if palette else b"")


def tga24(**fields):
    args = dict(width=W, height=H, image_type=2, bits=24,
                data=b"".join(g.tga_pixel(p, 24) for row in reversed(ROWS) for p in row))
    args.update(fields)
    return g.tga_file(**args)


def tga_rle(rows_data, width=W, height=H):
    return g.tga_file(width, height, 10, 24, rows_data)


def tga_mapped(data=None, **fields):
    args = dict(width=W, height=H, image_type=1, bits=8,
                data=data if data is not None else bytes(i for row in reversed(INDICES) for i in row),
                colour_map=b"".join(bytes((b, gr, r)) for r, gr, b in COLOURS), map_length=2,
                map_bits=24)
    args.update(fields)
    return g.tga_file(**args)


def ilbm(chunks=None, width=W, height=H, planes=1, compression=1, masking=0, body=None, size=None):
    body = body if body is not None else g.ilbm_rows(INDICES, planes, compression)
    chunks = chunks if chunks is not None else [g.cmap(COLOURS), g.iff_chunk(b"BODY", body)]
    return g.iff_form(b"ILBM", [g.bmhd(width, height, planes, compression, masking)] + chunks, size)


def pbm(rows, colours=COLOURS):
    return g.lbm_chunky(rows, colours)


BLACK_ROW_RLE8 = [W, 1, 0, 0]  # a row of black, end of line

# (name, extension, bytes): why each must be refused is in its name.
MALFORMED = [
    # BMP
    ("bmp: not BM", "bmp", b"BX" + bmp8()[2:]),
    ("bmp: OS/2 2.x info header, 64 bytes", "bmp", bmp8()[:14] + struct.pack("<I", 64) + bmp8()[18:]),
    ("bmp: 7 bits per pixel", "bmp", bmp8(bits=7)),
    ("bmp: compression 4 (JPEG)", "bmp", bmp8(compression=4)),
    ("bmp: RLE8 with 24 bits per pixel", "bmp", rle8([0, 1])[:28] + b"\x18\0" + rle8([0, 1])[30:]),
    ("bmp: more rows than the file holds", "bmp", bmp8(height=H + 1)),
    ("bmp: a pixel row cut short", "bmp", bmp8()[:-1]),
    ("bmp: 100000 x 100000 pixels", "bmp", bmp8(width=100000, height=100000)),
    ("bmp: width past 2^31", "bmp", bmp8(width=0x80000010, height=1)),
    ("bmp: data offset inside the header", "bmp", bmp8(offset=20)),
    ("bmp: data offset past the end", "bmp", bmp8(offset=1 << 20)),
    ("bmp: no palette for 8 bits", "bmp", bmp8(palette=b"")),
    ("bmp: index 5 in a 2-colour palette", "bmp",
     bmp8(data=g.bmp_rows([[5] * W] + INDICES[1:], 8))),
    ("bmp: 4-bit index 3 in a 2-colour palette", "bmp",
     g.bmp_file(W, H, 4, g.bmp_rows([[3] + r[1:] for r in INDICES], 4), palette=PALETTE)),
    ("bmp: BITFIELDS with a mask of bits apart", "bmp",
     g.bmp_file(W, H, 16, g.bmp_rows(ROWS, 16), compression=3, masks=(0x0F0F, 0x00F0, 0xF000))),
    ("bmp: BITFIELDS with a mask past the pixel's bits", "bmp",
     g.bmp_file(W, H, 16, g.bmp_rows(ROWS, 16), compression=3, masks=(0x1F0000, 0x03E0, 0x001F))),
    ("bmp: BITFIELDS on 8-bit pixels", "bmp",
     g.bmp_file(W, H, 8, g.bmp_rows(INDICES, 8), compression=3, masks=(0xE0, 0x1C, 0x03))),
    ("bmp: BITFIELDS with a wrong green mask", "bmp",
     g.bmp_file(W, H, 16, g.bmp_rows(ROWS, 16), compression=3, masks=(0x7C00, 0x07E0, 0x001F))),
    ("bmp: BITFIELDS pixels starting inside the masks", "bmp",
     g.bmp_file(W, H, 16, g.bmp_rows(ROWS, 16), compression=3, masks=(0x7C00, 0x03E0, 0x001F),
                offset=60)),
    ("bmp: RLE8 run past the end of the row", "bmp", rle8([W + 1, 1, 0, 1])),
    ("bmp: RLE8 absolute block past the end of the row", "bmp",
     rle8([0, 3, 1, 1, 1, 0] * 6 + [0, 1])),
    ("bmp: RLE8 delta past the end of the row", "bmp", rle8([0, 2, W + 1, 0, 0, 1])),
    ("bmp: RLE8 delta below the picture", "bmp", rle8([0, 2, 0, H, 1, 1, 0, 1])),
    ("bmp: RLE8 index beyond the palette", "bmp", rle8([2, 7, 0, 1])),
    ("bmp: RLE8 data ends before the picture", "bmp", rle8(BLACK_ROW_RLE8 * 3)),
    ("bmp: RLE8 escape cut off", "bmp", rle8([0])),
    ("bmp: RLE8 with no rows", "bmp", rle8([1, 1, 0, 1], height=0)),
    ("bmp: RLE8 stored top down", "bmp", rle8([0, 1], height=-H)),
    ("bmp: 8192 x 4096 RLE8 pixels in 2 bytes of data", "bmp", rle8([0, 1], 8192, 4096)),
    ("bmp: 8192 x 4096 RLE8 pixels in end-of-line escapes", "bmp",
     rle8([0, 0] * 4096 + [0, 1], 8192, 4096)),
    ("bmp: RLE4 run past the end of the row", "bmp", rle4([W + 2, 0x11, 0, 1])),
    ("bmp: RLE4 absolute block past the end of the row", "bmp", rle4([0, W + 1] + [0x11] * 10 + [0, 1])),
    ("bmp: RLE4 nibble index beyond the palette", "bmp", rle4([2, 0x13, 0, 1])),
    # PCX
    ("pcx: maker is not 10", "pcx", pcx(maker=5)),
    ("pcx: not run-length coded", "pcx", pcx(encoding=0)),
    ("pcx: 8 bits in 2 planes", "pcx", pcx(planes=2)),
    ("pcx: 1 bit in 5 planes", "pcx", pcx(bits=1, planes=5, bytes_per_line=2)),
    ("pcx: 2 bits in 3 planes", "pcx", pcx(bits=2, planes=3, bytes_per_line=4)),
    ("pcx: 1-bit lines far longer than the picture", "pcx", pcx(bits=1)),
    ("pcx: bytes per line below the width", "pcx", pcx(bytes_per_line=W - 2)),
    ("pcx: xmax before xmin", "pcx", pcx(xmax=0, xmin=5)),
    ("pcx: 65535 x 65535 pixels", "pcx", pcx(xmax=65534, ymax=65534)),
    ("pcx: a run past the last row", "pcx",
     pcx(body=bytes([0xC0 | 63, 1]) * 4)),
    ("pcx: pixel data ends before the last row", "pcx",
     pcx(body=bytes([0xC0 | W, 1]) * (H - 1), palette=False)),
    ("pcx: a run's value cut off", "pcx", pcx(body=bytes([0xC0 | W, 1]) * (H - 1) + b"\xc5", palette=False)),
    ("pcx: index 20 with only the header's 16 colours", "pcx",
     pcx(body=bytes([0xC0 | W, 20]) * H, palette=False)),
    ("pcx: the 256-colour palette cut short", "pcx", pcx()[:-100]),
    # Read with other colours, a file cut before its palette would print
    # another picture.
    ("pcx: no 256-colour palette, every index below 16", "pcx", pcx(palette=False)),
    ("pcx: the 256-colour palette without its 12", "pcx", pcx()[:-769] + pcx()[-768:]),
    # TGA
    ("tga: image type 0 (no image)", "tga", tga24(image_type=0)),
    ("tga: image type 32", "tga", tga24(image_type=32)),
    ("tga: interleaved rows", "tga", tga24(descriptor=0x40)),
    ("tga: 12 bits per pixel", "tga", tga24(bits=12)),
    ("tga: pixel data cut short", "tga", tga24()[:-1]),
    ("tga: 65535 x 65535 pixels", "tga", tga24(width=65535, height=65535)),
    ("tga: colour map of 300 entries", "tga",
     tga_mapped(colour_map=bytes(900), map_length=300)),
    ("tga: colour map starting at 5", "tga", tga_mapped(map_start=5)),
    ("tga: 15-bit colour map cut short", "tga",
     tga_mapped(map_bits=15, colour_map=bytes(3), data=b"")),
    ("tga: colour map cut short", "tga", tga_mapped(data=b"", colour_map=bytes(3))),
    ("tga: index beyond the colour map", "tga", tga_mapped(data=bytes([2] * (W * H)))),
    ("tga: 16 bits per colour-mapped pixel", "tga", tga_mapped(bits=16)),
    ("tga: run packet past the end of the row", "tga",
     tga_rle(bytes([0x80 | W]) + b"\0\0\0" + bytes([0x80 | (W - 2)]) + b"\0\0\0" * (H - 1))),
    ("tga: raw packet past the end of the row", "tga", tga_rle(bytes([W]) + b"\0\0\0" * (W + 1))),
    ("tga: run-length data ends early", "tga", tga_rle((bytes([0x80 | (W - 1)]) + b"\0\0\0") * (H - 1))),
    ("tga: run-length packets on a row of width 0", "tga", tga_rle(bytes([0x80]) + b"\0\0\0", width=0)),
    ("tga: run-length index beyond the colour map", "tga",
     g.tga_file(W, H, 9, 8, (bytes([0x80 | (W - 1), 9])) * H, bytes(6), 2, 24)),
    ("tga: a run past the last row", "tga",
     tga_rle((bytes([0x80 | (W - 1)]) + b"\0\0\0") * (H - 1) + bytes([0x80 | W]) + b"\0\0\0")),
    ("tga: a raw packet past the last row", "tga",
     tga_rle((bytes([0x80 | (W - 1)]) + b"\0\0\0") * (H - 1) + bytes([W])
             + b"\0\0\0" * (W + 1))),
    # LBM
    ("lbm: not a FORM", "lbm", b"LIST" + ilbm()[4:]),
    ("lbm: neither ILBM nor PBM", "lbm", ilbm()[:8] + b"ACBM" + ilbm()[12:]),
    ("lbm: FORM larger than the file", "lbm", ilbm(size=100000)),
    ("lbm: BMHD of 24 bytes", "lbm", ilbm()[:16] + struct.pack(">I", 24) + ilbm()[20:]),
    ("lbm: 0 planes", "lbm", ilbm(planes=0)),
    ("lbm: 9 planes", "lbm", ilbm(planes=9)),
    ("lbm: 23 planes", "lbm", ilbm(planes=23)),
    ("lbm: 128 planes", "lbm", ilbm(planes=128)),
    ("lbm: a mask plane announced, missing from the body", "lbm", ilbm(masking=1)),
    ("lbm: compression 2", "lbm", ilbm(compression=2)),
    ("lbm: no colour map", "lbm", ilbm(chunks=[g.iff_chunk(b"BODY", g.ilbm_rows(INDICES, 1))])),
    ("lbm: no body", "lbm", ilbm(chunks=[g.cmap(COLOURS)])),
    ("lbm: colour map of 300 entries", "lbm",
     ilbm(chunks=[g.iff_chunk(b"CMAP", bytes(900)), g.iff_chunk(b"BODY", g.ilbm_rows(INDICES, 1))])),
    ("lbm: index 2 with a 2-colour map", "lbm",
     ilbm(planes=2, body=g.ilbm_rows([[2] * W] + INDICES[1:], 2))),
    ("lbm: extra half-brite index past the halves of its colours", "lbm",
     ilbm(planes=6, chunks=[g.cmap(COLOURS), g.iff_chunk(b"CAMG", struct.pack(">I", 0x80)),
                            g.iff_chunk(b"BODY", g.ilbm_rows([[34] * W] + INDICES[1:], 6))])),
    ("lbm: hold-and-modify colour past the colour map", "lbm",
     ilbm(planes=6, chunks=[g.cmap(COLOURS), g.iff_chunk(b"CAMG", struct.pack(">I", 0x800)),
                            g.iff_chunk(b"BODY", g.ilbm_rows([[5] * W] + INDICES[1:], 6))])),
    # A pixel's index past the map among others that pass it; the CAMG
    # that makes the pixels halves or changes may come after the BODY.
    ("lbm: extra half-brite index past the map among halves", "lbm",
     ilbm(planes=6, chunks=[g.cmap(COLOURS), g.iff_chunk(b"CAMG", struct.pack(">I", 0x80)),
                            g.iff_chunk(b"BODY", g.ilbm_rows([[5] + [33] * (W - 1)] + INDICES[1:], 6))])),
    ("lbm: extra half-brite index past the map, CAMG after the BODY", "lbm",
     ilbm(planes=6, chunks=[g.cmap(COLOURS),
                            g.iff_chunk(b"BODY", g.ilbm_rows([[34] * W] + INDICES[1:], 6)),
                            g.iff_chunk(b"CAMG", struct.pack(">I", 0x80))])),
    ("lbm: hold-and-modify colour past the map, CAMG after the BODY", "lbm",
     ilbm(planes=6, chunks=[g.cmap(COLOURS),
                            g.iff_chunk(b"BODY", g.ilbm_rows([[5] * W] + INDICES[1:], 6)),
                            g.iff_chunk(b"CAMG", struct.pack(">I", 0x800))])),
    ("lbm: ByteRun1 run past the end of the row", "lbm", ilbm(body=bytes([256 - 4, 0]) * H)),
    ("lbm: ByteRun1 literal past the end of the row", "lbm", ilbm(body=bytes([2, 0, 0, 0]) * H)),
    ("lbm: body ends before the last row", "lbm", ilbm(body=g.ilbm_rows(INDICES, 1)[:-2])),
    ("lbm: body longer than its chunk", "lbm",
     ilbm(chunks=[g.iff_chunk(b"BODY", g.ilbm_rows(INDICES, 1))[:8] + g.ilbm_rows(INDICES, 1)[:-4]]
          + [g.cmap(COLOURS)])),
    ("lbm: a chunk longer than the file", "lbm",
     ilbm(chunks=[b"ANNO" + struct.pack(">I", 0x7FFFFFFF), g.cmap(COLOURS)])),
    ("lbm: chunky index beyond the colour map", "lbm", pbm([[7] * W] * H)),
]

TIME_LIMIT = 1.0  # seconds for a refusal, however hostile the file


class Malformed(PrnTestCase):
    def test_each_is_refused_quickly_without_touching_the_output(self):
        for name, extension, data in MALFORMED:
            with self.subTest(name=name):
                self.assertRefusedQuickly(data, "input." + extension, TIME_LIMIT)


# Valid files of unusual kinds, which must be read, with the stream each gives.
VALID = [
    ("picture-os2.bmp", "picture.hex"),
    ("picture-rle8.bmp", "picture.hex"),
    ("picture-rle4.bmp", "picture.hex"),
    ("sparse-rle8-delta.bmp", "sparse.hex"),
    ("sparse-rle4-delta.bmp", "sparse.hex"),
    ("picture-8bit-2colours.bmp", "picture.hex"),
    ("picture-4bit-2colours.bmp", "picture.hex"),
    ("picture-16bit-555.bmp", "picture.hex"),
    ("picture-16bit-565.bmp", "picture.hex"),
    ("picture-32bit-888.bmp", "picture.hex"),
    ("picture13.bmp", "picture13.hex"),
    ("picture13-8bit.pcx", "picture13.hex"),
    ("picture13-24bit.pcx", "picture13.hex"),
    ("picture-v3-standard.pcx", "picture.hex"),
    ("picture-cmap.tga", "picture.hex"),
    ("picture-mapped.tga", "picture.hex"),
    ("picture-grey.tga", "picture.hex"),
    ("picture-16bit-rle.tga", "picture.hex"),
    ("picture-rle.tga", "picture.hex"),
    ("picture-32bit-rle-top.tga", "picture.hex"),
    ("picture-top.tga", "picture.hex"),
    ("picture-ilbm.lbm", "picture.hex"),
    ("picture-ilbm-raw.lbm", "picture.hex"),
    ("picture13.lbm", "picture13.hex"),
    ("picture-chunky.lbm", "picture.hex"),
    ("sparse-chunky.lbm", "sparse.hex"),
    ("picture13-mask.lbm", "picture13.hex"),
    ("picture-ehb64.lbm", "picture.hex"),
    ("picture-ham6.lbm", "picture.hex"),
]

# Files this table once refused that are valid TGA, read as independent readers
# read them: rows stored from the right (Pillow and ImageMagick mirror them;
# tgatoppm ignores the descriptor's bit), and a colour map on a true-colour
# picture, passed over (tgatoppm; Pillow and ImageMagick misread such files).
MIRRORED = ["".join("#" if p == g.BLACK else "." for p in reversed(row)) for row in ROWS]
READ_NOW = [
    ("tga: right-to-left pixels", tga24(descriptor=0x10), ["pillow", "magick"],
     stream_of_dots(MIRRORED)),
    ("tga: colour map on a true-colour picture",
     tga24(colour_map=bytes(6), map_length=2, map_bits=24), ["netpbm"], golden("picture.hex")),
]

COLOUR_FILES = ["colours.bmp", "colours-4bit.bmp", "colours.pcx", "colours-cmap.tga", "colours.lbm",
                "colours-dcol565.lbm", "colours-deep12.lbm"]
COLOURS_STREAM = bytes.fromhex("1b3310" "1b2a000800" "8080000000008000" "0a" "1b32")


class Unusual(PrnTestCase):
    def test_valid_files_give_their_streams(self):
        for name, stream in VALID:
            with self.subTest(name=name):
                out = self.path("out.prn")
                self.assertRun(("encode", fixture(name), out), 0, CONVERTED_OK)
                self.assertFileBytes(out, golden(stream))

    def test_files_once_refused_read_as_other_readers_read_them(self):
        for name, data, readers, stream in READ_NOW:
            source = self.path("input.tga")
            with open(source, "wb") as f:
                f.write(data)
            for reader in readers:
                with self.subTest(name=name, reader=reader):
                    out = self.path("out.prn")
                    self.assertRun(("encode", source, out), 0, CONVERTED_OK)
                    self.assertFileBytes(out, stream)
                    self.assertEqual(stream_of_dots(dots_over_paper(read_rgba(source, reader))),
                                     stream)

    def test_palettes_of_eight_colours(self):
        for name in COLOUR_FILES:
            with self.subTest(name=name):
                out = self.path("out.prn")
                self.assertRun(("encode", fixture(name), out), 0, CONVERTED_OK)
                self.assertFileBytes(out, COLOURS_STREAM)

    def test_a_name_with_a_hash_reads_the_file_it_names(self):
        # A "#" is part of the name: the image library's file functions read
        # "x#y.lbm" as object y.lbm of a data file x.
        for name in ["picture-ilbm.lbm", "picture-24bit.bmp"]:
            with self.subTest(name=name):
                source = self.path("scan#1." + name.rsplit(".", 1)[1])
                with open(fixture(name), "rb") as f, open(source, "wb") as out:
                    out.write(f.read())
                self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
                self.assertFileBytes(self.path("out.prn"), golden("picture.hex"))


class Bases(PrnTestCase):
    """The files the malformed ones are made from are good, so each of those is
    refused for the one thing changed in it."""

    def test_the_unchanged_files_are_read(self):
        picture = [("bmp", bmp8()), ("bmp", bmp24()), ("bmp", rle8(g.bmp_rle(INDICES, 8))),
                   ("bmp", rle4(g.bmp_rle(INDICES, 4))), ("pcx", pcx()), ("tga", tga24()),
                   ("tga", tga_mapped()), ("tga", tga_rle(b"".join(
                       g.tga_rle_row([g.tga_pixel(p, 24) for p in row]) for row in reversed(ROWS)))),
                   ("lbm", ilbm()), ("lbm", pbm(INDICES))]
        for extension, data in picture:
            with self.subTest(extension=extension, size=len(data)):
                source = self.path("input." + extension)
                with open(source, "wb") as f:
                    f.write(data)
                self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
                self.assertFileBytes(self.path("out.prn"), golden("picture.hex"))
