"""TGA files of every kind the tool reads, each printed as independent readers
read the same file: netpbm's tgatoppm, Pillow and ImageMagick, their alpha
laid over white paper, alpha 0 everywhere taken as opaque. The readers do
not all read every kind; each table row names those that do, and a comment
says what the others get wrong."""
import os
import struct
import sys

from prntest import (CONVERTED_OK, PrnTestCase, dots_over_paper, fixture, golden, read_rgba,
                     stream_of_dots)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

ALL = ["netpbm", "pillow", "magick"]

# Regression fixtures of the kinds read since the tool reads TGA itself, each
# the test picture (paper stored as black of alpha 0 where there is alpha),
# and the readers that read the kind.
FIXTURES = [
    # Grey and alpha, as Pillow writes it (types 3 and 11, 16 bits): tgatoppm
    # and ImageMagick read 16-bit grey pixels as 5-5-5 colour.
    ("picture-la.tga", "picture.hex", ["pillow"]),
    ("picture-la-rle.tga", "picture.hex", ["pillow"]),
    # RGBA as pamtotga writes it, declaring no alpha bits: all read the alpha.
    ("picture-rgba-pamtotga.tga", "picture.hex", ALL),
    # 16 bits, 1 alpha bit declared: tgatoppm and Pillow ignore the bit.
    ("picture-16bit-alpha.tga", "picture.hex", ["magick"]),
    # Maps of 32-bit and 8-bit entries: Pillow refuses the first and
    # misreads the second (it reads no 8-bit map).
    ("picture-cmap32-alpha.tga", "picture.hex", ["netpbm", "magick"]),
    ("picture-cmap8-grey.tga", "picture.hex", ["netpbm", "magick"]),
    ("picture-cmap-first.tga", "picture.hex", ALL),
    # A map on a true-colour picture: Pillow refuses it, ImageMagick reads
    # the map as pixels.
    ("picture-unused-map.tga", "picture.hex", ["netpbm"]),
    # Rows from the right: tgatoppm ignores the descriptor's bit 4. Packets
    # across rows: Pillow refuses them.
    ("picture-right-to-left.tga", "picture.hex", ["pillow", "magick"]),
    ("picture-rle-top-right.tga", "picture.hex", ["magick"]),
    ("sparse-rle-across-rows.tga", "sparse.hex", ["netpbm", "magick"]),
]

# A 29 x 13 picture: a partial second band; colours either side of the dark
# test; alpha either side of where black over white turns to paper (127
# prints, 128 does not); the last rows one run long enough to reach across
# rows; each pixel 16 colour indices.
COLOURS = [(255, 255, 255), (0, 0, 0), (127, 127, 127), (128, 128, 128), (100, 20, 20),
           (20, 140, 20), (0, 0, 200), (200, 200, 0), (127, 0, 127), (0, 128, 0),
           (10, 10, 10), (250, 0, 0), (64, 64, 64), (192, 192, 192), (0, 127, 127), (30, 0, 90)]
ALPHAS = [255, 0, 128, 127, 1, 254, 64, 200]
W, H = 29, 13
INDICES = [[(x // 3 + y) % 16 if y < 10 else 1 for x in range(W)] for y in range(H)]
# Alpha of its own at each pixel, and of each colour in a map.
RGBA = [[(*COLOURS[i], ALPHAS[(x // 2 + 3 * y) % 8] if y < 10 else 255)
         for x, i in enumerate(row)] for y, row in enumerate(INDICES)]
ENTRIES = [(*c, ALPHAS[i % 8]) for i, c in enumerate(COLOURS)]


def bgr(p):
    return bytes((p[2], p[1], p[0]))


def bgra(p):
    return bytes((p[2], p[1], p[0], p[3]))


def rgb555(p, alpha_bit=True):
    """5 bits a component; the top bit set for alpha of 128 and up."""
    top = 0x8000 if alpha_bit and p[3] >= 128 else 0
    return struct.pack("<H", top | (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3)


def grey_alpha(p):
    return bytes((p[0], p[3]))


def stored(pixel, rows=RGBA, top=False, right=False):
    return g.tga_stored(rows, pixel, top_origin=top, right_to_left=right)


def raw(pixels):
    return b"".join(pixels)


def across_rows(pixels):
    """Packets that run on from one row into the next."""
    return g.tga_rle_row(pixels)


def by_rows(pixels):
    """Packets that end with each row, as Pillow needs them."""
    return b"".join(g.tga_rle_row(pixels[y:y + W]) for y in range(0, len(pixels), W))


def tga(image_type, bits, data, descriptor=0, **fields):
    return g.tga_file(W, H, image_type, bits, data, descriptor=descriptor, **fields)


def mapped(image_type, entries, entry, map_bits, data, first=0, descriptor=0):
    return tga(image_type, 8, data, descriptor, colour_map=b"".join(entry(e) for e in entries),
               map_length=len(entries), map_bits=map_bits, map_start=first)


def indices(first=0, **order):
    return stored(lambda i: bytes([first + i]), INDICES, **order)


def clear(rows):
    """rows with every alpha 0."""
    return [[(*p[:3], 0) for p in row] for row in rows]


# (what, the file, the readers that read it right)
KINDS = [
    ("32 bits, no alpha bits declared", tga(2, 32, raw(stored(bgra))), ALL),
    ("32 bits, 8 alpha bits, top down", tga(2, 32, raw(stored(bgra, top=True)), 0x28), ALL),
    ("32 bits, packets across rows", tga(10, 32, across_rows(stored(bgra)), 8),
     ["netpbm", "magick"]),
    ("32 bits, packets by rows", tga(10, 32, by_rows(stored(bgra)), 8), ALL),
    ("32 bits, from the top right", tga(2, 32, raw(stored(bgra, top=True, right=True)), 0x38),
     ["pillow", "magick"]),
    ("32 bits, alpha 0 everywhere", tga(2, 32, raw(stored(bgra, clear(RGBA)))), ALL),
    # Only ImageMagick reads the top bit as alpha, and only when alpha bits
    # are declared; without them none does.
    ("16 bits, 1 alpha bit", tga(2, 16, raw(stored(rgb555)), 1), ["magick"]),
    ("16 bits, packets across rows, 1 alpha bit", tga(10, 16, across_rows(stored(rgb555)), 1),
     ["magick"]),
    ("16 bits, the alpha bit clear everywhere", tga(2, 16, raw(stored(rgb555, clear(RGBA))), 1),
     ALL),
    ("16 bits, top bits set, no alpha bits", tga(2, 16, raw(stored(rgb555))), ALL),
    # Pillow reads no 15-bit pixels.
    ("15 bits, packets across rows",
     tga(10, 15, across_rows(stored(lambda p: rgb555(p, False)))), ["netpbm", "magick"]),
    # tgatoppm and ImageMagick read 16-bit grey as 5-5-5 colour.
    ("grey and alpha", tga(3, 16, raw(stored(grey_alpha)), 8), ["pillow"]),
    ("grey and alpha, packets by rows, top down",
     tga(11, 16, by_rows(stored(grey_alpha, top=True)), 0x28), ["pillow"]),
    ("grey and alpha, alpha 0 everywhere", tga(3, 16, raw(stored(grey_alpha, clear(RGBA)))),
     ["pillow"]),
    ("grey, packets across rows", tga(11, 8, across_rows(stored(lambda p: bytes(p[:1])))),
     ["netpbm", "magick"]),
    # Pillow refuses maps of 32-bit entries, and reads no 8-bit or 15-bit
    # map.
    ("map of 32-bit entries", mapped(1, ENTRIES, bgra, 32, raw(indices())), ["netpbm", "magick"]),
    ("map of 32-bit entries, packets across rows",
     mapped(9, ENTRIES, bgra, 32, across_rows(indices())), ["netpbm", "magick"]),
    ("map of 32-bit entries, alpha 0 in all",
     mapped(1, [(*e[:3], 0) for e in ENTRIES], bgra, 32, raw(indices())), ["netpbm", "magick"]),
    ("map of 8-bit grey entries", mapped(1, ENTRIES, lambda e: bytes(e[:1]), 8, raw(indices())),
     ["netpbm", "magick"]),
    ("map of 15-bit entries", mapped(1, ENTRIES, lambda e: rgb555(e, False), 15, raw(indices())),
     ["netpbm", "magick"]),
    ("map of 16-bit entries, 1 alpha bit: no alpha in a map",
     mapped(1, ENTRIES, rgb555, 16, raw(indices()), descriptor=1), ALL),
    ("map whose first entry is index 240",
     mapped(1, ENTRIES, bgr, 24, raw(indices(240)), first=240), ALL),
    # A map on a picture that has no use for it: Pillow refuses it on true
    # colour, and ImageMagick reads it as pixels (or refuses it on grey).
    ("true colour with an unused map",
     tga(2, 24, raw(stored(bgr)), colour_map=bytes(range(64)), map_length=16, map_bits=32),
     ["netpbm"]),
    ("grey with an unused map",
     tga(3, 8, raw(stored(lambda p: bytes(p[:1]))), colour_map=bytes(48), map_length=16,
         map_bits=24),
     ["netpbm", "pillow"]),
    # tgatoppm ignores the descriptor's bit 4.
    ("24 bits from the right", tga(2, 24, raw(stored(bgr, right=True)), 0x10),
     ["pillow", "magick"]),
    ("24 bits, packets across rows, from the right",
     tga(10, 24, across_rows(stored(bgr, right=True)), 0x10), ["magick"]),
]


class Kinds(PrnTestCase):
    def check(self, source, readers):
        """Encodes source: the stream must print what each reader reads."""
        out = self.path("out.prn")
        self.assertRun(("encode", source, out), 0, CONVERTED_OK)
        with open(out, "rb") as f:
            printed = f.read()
        for reader in readers:
            with self.subTest(reader=reader):
                self.assertEqual(stream_of_dots(dots_over_paper(read_rgba(source, reader))),
                                 printed)
        return printed

    def test_fixtures_print_as_the_readers_read_them(self):
        for name, stream, readers in FIXTURES:
            with self.subTest(name=name):
                self.assertEqual(self.check(fixture(name), readers), golden(stream))

    def test_every_kind_prints_as_the_readers_read_it(self):
        for what, data, readers in KINDS:
            with self.subTest(kind=what):
                source = self.path("kind.tga")
                with open(source, "wb") as f:
                    f.write(data)
                self.check(source, readers)
