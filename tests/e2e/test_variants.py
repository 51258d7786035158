"""Less common kinds of PCX, TGA, LBM and BMP file: each gives the stream of the
pixels netpbm's own reader gets from the same file."""
import os
import subprocess
import sys

from prntest import CONVERTED_OK, PrnTestCase, dots_of, fixture, read_image, stream_of_dots

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402


def netpbm_dots(path):
    """The picture as netpbm's reader for its format gets it, as text rows."""
    return dots_of(read_image(path))


# Pillow, from Debian's own Python, where netpbm has no reader.
PILLOW_DOTS = """
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
pixels = image.load()
for y in range(image.size[1]):
    print("".join("#" if max(pixels[x, y]) <= 127 else "." for x in range(image.size[0])))
"""


def pillow_dots(path):
    return subprocess.run(["/usr/bin/python3", "-c", PILLOW_DOTS, path], capture_output=True,
                          text=True, check=True).stdout.split()


def mixed_picture():
    """29 x 13 indices of up to 16 colours, dark and light, with long runs:
    a partial second band, rows wider than a byte of bits, runs across rows."""
    return [[(x // 3 + y) % 16 if (x + y) % 7 else 0 for x in range(29)] for y in range(13)]


# Sixteen colours on either side of the dark test.
COLOURS = [(255, 255, 255), (0, 0, 0), (127, 127, 127), (128, 128, 128), (100, 20, 20),
           (20, 140, 20), (0, 0, 200), (200, 200, 0), (127, 0, 127), (0, 128, 0),
           (10, 10, 10), (250, 0, 0), (64, 64, 64), (192, 192, 192), (0, 127, 127), (30, 0, 90)]


def indices(bits, planes):
    levels = 1 << (bits * planes)
    return [[i % levels for i in row] for row in mixed_picture()]


def pcx8_across_rows():
    rows = mixed_picture()
    lines, bytes_per_line = g.pcx_lines(rows, 8, 1)
    palette = b"\x0c" + b"".join(bytes(c) for c in COLOURS) + bytes(768 - 3 * len(COLOURS))
    return g.pcx_file(len(rows[0]), len(rows), 1, g.pcx_rle(b"".join(lines)), bytes_per_line,
                      palette)


def pcx24_across_rows():
    rows = [[COLOURS[i] for i in row] for row in mixed_picture()]
    width = len(rows[0])
    bytes_per_line = width + 1
    lines = [b"".join(bytes(p[c] for p in row) + b"\0" for c in range(3)) for row in rows]
    return g.pcx_file(width, len(rows), 3, g.pcx_rle(b"".join(lines)), bytes_per_line)


# Black at alpha 128 and 127 either side of the dark test, colours at alpha 0,
# part and whole.
ALPHAS = [255, 128, 127, 0, 200, 60, 255]

MAKE_RGBA_PNG = """
import sys
from PIL import Image
rows = eval(sys.argv[1])
image = Image.new("RGBA", (len(rows[0]), len(rows)))
image.putdata([p for row in rows for p in row])
image.save(sys.argv[2])
"""


def rgba_rows():
    return [[COLOURS[i] + (ALPHAS[(x + y) % len(ALPHAS)],) for x, i in enumerate(row)]
            for y, row in enumerate(mixed_picture())]


def over_white(rows):
    """A picture of red, green, blue and alpha laid over white paper."""
    return (len(rows[0]), len(rows),
            [[tuple((c * p[3] + 255 * (255 - p[3])) // 255 for c in p[:3]) for p in row]
             for row in rows])


def imagemagick_rgba(path):
    """rgba_rows() as a PNG written by Pillow, then as a PCX by ImageMagick,
    which writes pictures with alpha as 8 bits in 4 planes."""
    source = path + ".png"
    subprocess.run(["/usr/bin/python3", "-c", MAKE_RGBA_PNG, repr(rgba_rows()), source],
                   check=True)
    data = subprocess.run(["convert", source, "PCX:-"], capture_output=True, check=True).stdout
    assert (data[3], data[65]) == (8, 4), "not 8 bits in 4 planes"
    return data


# (name, how the file is made[, reference]): netpbm's writer where one writes
# the kind, the tests' own generator where none does; the picture is what
# netpbm reads from the file unless a reference says otherwise.
PCX_KINDS = [
    ("ppmtopcx: 1-bit planes", lambda path: netpbm("ppmtopcx", path)),
    ("ppmtopcx -packed", lambda path: netpbm("ppmtopcx -packed", path)),
    ("ppmtopcx: black and white", lambda path: netpbm("ppmtopcx", path, "picture.pbm")),
    ("1 bit, 1 plane, zero header palette",
     lambda path: g.pcx_indexed(indices(1, 1), COLOURS, 1, 1, zero_palette=True)),
    ("1 bit, 2 planes", lambda path: g.pcx_indexed(indices(1, 2), COLOURS, 1, 2)),
    ("1 bit, 3 planes", lambda path: g.pcx_indexed(indices(1, 3), COLOURS, 1, 3)),
    ("1 bit, 4 planes", lambda path: g.pcx_indexed(indices(1, 4), COLOURS, 1, 4)),
    ("2 bits packed", lambda path: g.pcx_indexed(indices(2, 1), COLOURS, 2, 1)),
    ("4 bits packed", lambda path: g.pcx_indexed(indices(4, 1), COLOURS, 4, 1)),
    ("4 planes, runs across rows",
     lambda path: g.pcx_indexed(indices(1, 4), COLOURS, 1, 4, across_rows=True)),
    ("8 bits, runs across rows", lambda path: pcx8_across_rows()),
    ("Pillow: 1 bit", lambda path: subprocess.run(
        ["/usr/bin/python3", "-c", "import sys\nfrom PIL import Image\n"
         "Image.open(sys.argv[1]).convert('1', dither=Image.NONE).save(sys.argv[2], 'PCX')",
         fixture("picture.pbm"), path], check=True) and open(path, "rb").read()),
    ("24 bits, runs across rows", lambda path: pcx24_across_rows()),
    ("ppmtopcx -stdpalette",
     lambda path: netpbm("ppmtopcx -stdpalette", path, "picture.pbm")),
    # Version 3 says the header has no colours: the standard 16, as netpbm
    # reads a header of zeros.
    ("version 3, 4 bits, no header colours",
     lambda path: g.pcx_indexed(indices(4, 1), [], 4, 1, zero_palette=True, version=3)),
    ("version 3, 2 bits, no header colours",
     lambda path: g.pcx_indexed(indices(2, 1), [], 2, 1, zero_palette=True, version=3)),
    ("version 3, 4 planes, no header colours",
     lambda path: g.pcx_indexed(indices(1, 4), [], 1, 4, zero_palette=True, version=3)),
    ("version 3, 1 bit, no header colours",
     lambda path: g.pcx_indexed(indices(1, 1), [], 1, 1, zero_palette=True, version=3)),
    ("version 3 with header colours",
     lambda path: g.pcx_indexed(indices(4, 1), COLOURS, 4, 1, version=3)),
    # Other versions declare the header's colours, zeros too: netpbm takes
    # the standard colours for a header of zeros whatever the version, Pillow
    # (and ImageMagick) the header's black, as the tool did before.
    ("version 5, 4 planes, header colours all 0",
     lambda path: g.pcx_indexed(indices(1, 4), [], 1, 4, zero_palette=True), "pillow"),
    # netpbm reads the fourth plane as an intensity (over black), Pillow not
    # at all; ImageMagick, which writes it, as alpha: the reference is the
    # picture given to it, laid over white.
    ("ImageMagick: 8 bits in 4 planes, RGBA", imagemagick_rgba, over_white(rgba_rows())),
]


def netpbm(command, path, source="colours.ppm"):
    return subprocess.run(f"pnmtopnm <{fixture(source)} | ppmtoppm | {command}", shell=True,
                          capture_output=True, check=True).stdout


class Variants(PrnTestCase):
    def check_kinds(self, kinds, extension):
        """Each kind (name, maker[, picture]) gives the stream of what netpbm
        reads from it, or of picture's dots where netpbm reads no such file."""
        for name, make, *reference in kinds:
            with self.subTest(kind=name):
                source = self.path("variant" + extension)
                with open(source, "wb") as f:
                    f.write(make(source))
                out = self.path("out.prn")
                self.assertRun(("encode", source, out), 0, CONVERTED_OK)
                if not reference:
                    dots = netpbm_dots(source)
                elif reference[0] == "pillow":
                    dots = pillow_dots(source)
                else:
                    dots = dots_of(reference[0])
                self.assertFileBytes(out, stream_of_dots(dots))

    def test_pcx(self):
        self.check_kinds(PCX_KINDS, ".pcx")

    def test_pcx_alpha_either_side_of_the_dark_test(self):
        # ImageMagick's RGBA PCX of picture.pbm: black at alpha 128 over white
        # is 127, a dot, on the left half; at alpha 127 it is 128, paper, on
        # the right.
        dots = dots_of(read_image(fixture("picture.pbm")))
        half = len(dots[0]) // 2
        out = self.path("out.prn")
        self.assertRun(("encode", fixture("picture-alpha.pcx"), out), 0, CONVERTED_OK)
        self.assertFileBytes(out, stream_of_dots([row[:half] + "." * half for row in dots]))

    def test_tga_colour_maps_of_15_and_16_bits(self):
        # pamtotga -cmap16 writes 15-bit entries; the tests' generator 16-bit.
        rows = [[COLOURS[i] for i in row] for row in mixed_picture()]
        self.check_kinds([
            ("pamtotga -cmap16", lambda path: netpbm("pamtotga -cmap16", path)),
            ("pamtotga -cmap16, 16 colours", lambda path: subprocess.run(
                "pamtotga -cmap16", shell=True, input=g.ppm_bytes(rows), capture_output=True,
                check=True).stdout),
        ], ".tga")

    def test_lbm(self):
        rows = [[COLOURS[i] for i in row] for row in mixed_picture()]
        fifteen = [[COLOURS[i % 15] for i in row] for row in mixed_picture()]
        ehb_colours = COLOURS * 2  # 32 colours; pixels 32 to 63 are their halves

        def ppmtoilbm(options, picture):
            return lambda path: subprocess.run(f"ppmtoilbm {options}", shell=True,
                                               input=g.ppm_bytes(picture), capture_output=True,
                                               check=True).stdout

        ehb_rows = [[(x * 5 + y * 3) % 64 for x in range(29)] for y in range(13)]
        narrow = [row[:13] for row in mixed_picture()]

        def with_mask(options):
            """ppmtoilbm with a mask plane: the mask a diagonal band."""
            def make(path):
                mask = path + ".mask.pbm"
                with open(mask, "wb") as f:
                    f.write(b"P1 29 13 " + " ".join("1" if (x + 2 * y) % 9 < 4 else "0"
                                                    for y in range(13) for x in range(29)).encode())
                return ppmtoilbm(f"{options} -maskfile {mask}", rows)(path)
            return make

        def ilbmtoppm_picture(data, first_column=0):
            """What ilbmtoppm reads from data, from first_column on."""
            path = self.path("reference.lbm")
            with open(path, "wb") as f:
                f.write(data)
            width, height, picture = read_image(path)
            return width - first_column, height, [row[first_column:] for row in picture]

        # Hold and modify from the tests' own writer, with colour 0 paper
        # whose red is dark, so a row that starts from black prints a dot.
        indices_16 = mixed_picture()
        ham_colours = [COLOURS[5]] + COLOURS[1:5] + [COLOURS[0]] + COLOURS[6:]
        ham_reference = ilbmtoppm_picture(
            g.lbm_ham6(indices_16, ham_colours, camg_last=False, lead=True), first_column=1)
        cmap_last = g.iff_form(b"ILBM", [g.bmhd(29, 13, 4),
                                         g.iff_chunk(b"BODY", g.ilbm_rows(indices_16, 4)),
                                         g.cmap(COLOURS)])
        self.check_kinds([
            ("ppmtoilbm: 15 colours, an odd CMAP", ppmtoilbm("", fifteen)),
            ("ppmtoilbm -24force", ppmtoilbm("-24force", rows)),
            ("ppmtoilbm -ham6", ppmtoilbm("-ham6", rows)),
            ("ppmtoilbm -ham8", ppmtoilbm("-ham8", rows)),
            ("extra half-brite", lambda path: g.iff_form(b"ILBM", [
                g.bmhd(29, 13, 6), g.cmap(ehb_colours), g.iff_chunk(b"CAMG", b"\0\0\0\x80"),
                g.iff_chunk(b"BODY", g.ilbm_rows(ehb_rows, 6))])),
            ("padding bits set", lambda path: g.iff_form(b"ILBM", [
                g.bmhd(13, 13, 4), g.cmap(COLOURS),
                g.iff_chunk(b"BODY", g.ilbm_rows(narrow, 4, padding_bits=True))])),
            ("ppmtoilbm -maskfile: a mask plane", with_mask("")),
            ("ppmtoilbm -ham6 -maskfile", with_mask("-ham6")),
            ("ppmtoilbm -24force -maskfile", with_mask("-24force")),
            ("ppmtoilbm -deepforce -deepbits 3: 9 planes", ppmtoilbm("-deepforce -deepbits 3", rows)),
            ("ppmtoilbm -deepforce -deepbits 4: 12 planes",
             ppmtoilbm("-deepforce -deepbits 4", rows)),
            ("ppmtoilbm -deepforce -deepbits 16: 48 planes",
             ppmtoilbm("-deepforce -deepbits 16", rows)),
            ("ppmtoilbm -dcforce -dcbits 5 6 5", ppmtoilbm("-dcforce -dcbits 5 6 5", rows)),
            ("ppmtoilbm -dcforce -dcbits 2 3 2", ppmtoilbm("-dcforce -dcbits 2 3 2", rows)),
            ("ppmtoilbm -nocompress -dcforce -dcbits 1 2 3",
             ppmtoilbm("-nocompress -dcforce -dcbits 1 2 3", rows)),
            ("extra half-brite, a map of 64 colours", lambda path: g.iff_form(b"ILBM", [
                g.bmhd(29, 13, 6), g.cmap(COLOURS * 4), g.iff_chunk(b"CAMG", b"\0\0\0\x80"),
                g.iff_chunk(b"BODY", g.ilbm_rows(ehb_rows, 6))])),
            # ilbmtoppm reads no chunk after the BODY: the reference is what
            # it reads with that chunk before the BODY.
            ("CMAP after the BODY", lambda path: cmap_last,
             ilbmtoppm_picture(g.lbm_ilbm(indices_16, COLOURS, 4))),
            # ilbmtoppm starts each row from black, the IFF documentation
            # from colour 0: the reference has a pixel of colour 0 before each
            # row, and is read from the second column.
            ("HAM6 rows starting from colour 0",
             lambda path: g.lbm_ham6(indices_16, ham_colours, camg_last=False), ham_reference),
            ("HAM6, its CAMG after the BODY",
             lambda path: g.lbm_ham6(indices_16, ham_colours), ham_reference),
            # ilbmtoppm refuses rows padded to an even length, as the
            # format has them, and Pillow reads no IFF: the picture drawn
            # is the reference.
            ("odd-width PBM", lambda path: g.lbm_chunky(narrow, COLOURS),
             (13, 13, [[COLOURS[i] for i in row] for row in narrow])),
        ], ".lbm")

    def test_bmp(self):
        rows = [[COLOURS[i] for i in row] for row in mixed_picture()]
        width, height = len(rows[0]), len(rows)

        def packed(masks, bits, pixel_alpha=lambda x, y: 255):
            """Rows bottom up, each pixel's channels scaled into its mask."""
            data = b""
            for y in reversed(range(height)):
                line = b""
                for x, (r, gr, b) in enumerate(rows[y]):
                    value = 0
                    for channel, mask in zip((r, gr, b, pixel_alpha(x, y)), masks):
                        if mask:
                            shift = (mask & -mask).bit_length() - 1
                            value |= (channel * (mask >> shift) // 255) << shift
                    line += value.to_bytes(bits // 8, "little")
                data += g.pad4(line)
            return data

        def bitfields(masks, bits, info_size=124, gap=b""):
            if info_size == 40:
                return g.bmp_file(width, height, bits, packed(masks, bits), compression=3,
                                  masks=masks[:3], palette=gap, colours_used=0)
            return g.bmp_file(width, height, bits, packed(masks, bits), compression=3,
                              info_size=info_size, v4_masks=masks)

        def rle_past_width(bits):
            # Every row coded 32 pixels wide, the last 3 past the width of 29.
            indices = [row + [row[-1]] * 3 for row in mixed_picture()]
            palette = g.bmp_palette(COLOURS)
            return g.bmp_file(width, height, bits, g.bmp_rle(indices, bits),
                              compression=1 if bits == 8 else 2,
                              palette=palette)

        def imagemagick_rle(path):
            return subprocess.run(
                ["convert", "-size", "61x10", "gradient:white-black", "-colors", "16", "-type",
                 "palette", "-compress", "RLE", "BMP3:-"], capture_output=True, check=True).stdout

        self.check_kinds([
            ("X4R4G4B4", lambda path: bitfields((0xF00, 0xF0, 0xF, 0), 16)),
            ("R3G3B2 in 16 bits", lambda path: bitfields((0xE0, 0x1C, 0x3, 0), 16)),
            # bmptopnm misreads a 40-byte header's gap before the pixels:
            # Pillow reads 5-6-5 there.
            ("5-6-5 after a 40-byte header, a gap before the pixels",
             lambda path: bitfields((0xF800, 0x7E0, 0x1F, 0), 16, 40, gap=bytes(4)), "pillow"),
            ("ImageMagick RLE8 61 wide, runs over the padding", imagemagick_rle, "pillow"),
            ("RLE8, runs over the padding", lambda path: rle_past_width(8), "pillow"),
            # bmptopnm refuses runs over the padding and Pillow misreads
            # RLE4 (even without them): the picture drawn is the reference.
            ("RLE4, runs over the padding", lambda path: rle_past_width(4),
             (width, height, rows)),
        ], ".bmp")
        # Neither reads 4-4-4 after a gap: it must print as the same pixels
        # without one, which bmptopnm reads.
        gapless = self.path("gapless.bmp")
        with open(gapless, "wb") as f:
            f.write(bitfields((0xF00, 0xF0, 0xF, 0), 16))
        self.check_kinds([("4-4-4 after a 40-byte header, a gap before the pixels",
                           lambda path: bitfields((0xF00, 0xF0, 0xF, 0), 16, 40, gap=bytes(8)),
                           read_image(gapless))], ".bmp")

    def test_bmp_alpha_mask_of_4_bits(self):
        # A4R4G4B4: a black bar on black paper made transparent.
        bar = lambda x, y: 255 if 2 <= x < 6 and y < 3 else 0  # noqa: E731
        data = b"".join(g.pad4(b"".join(
            ((bar(x, y) * 15 // 255) << 12).to_bytes(2, "little") for x in range(8)))
            for y in reversed(range(8)))
        source = self.path("a4r4g4b4.bmp")
        with open(source, "wb") as f:
            f.write(g.bmp_file(8, 8, 16, data, compression=3, info_size=124,
                               v4_masks=(0xF00, 0xF0, 0xF, 0xF000)))
        self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("out.prn"),
                             stream_of_dots(["..####.."] * 3 + ["........"] * 5))
