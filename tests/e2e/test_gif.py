"""GIF in: every kind of GIF that netpbm, ImageMagick and Pillow write gives
the stream of the first image as giftopnm reads it, its transparent pixels
paper; an image smaller than its screen lies at its offset on paper, as
ImageMagick lays it on a white screen; every minimum code size up to 11 reads
as giftopnm and Pillow read it; malformed files are refused quickly."""
import os
import struct
import subprocess
import sys

from prntest import (CONVERTED_OK, PrnTestCase, dots_of, dots_over_paper, fixture, golden,
                     read_pam, read_ppm, read_rgba, stream_of_dots)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

PILLOW = "/usr/bin/python3"  # Debian's Python, which has Pillow

# Colours on either side of the dark test, some of them transparent: (r, g,
# b, alpha). GIF keeps alpha as one transparent colour, so alpha is 0 or 255.
COLOURS = [(0, 0, 0, 255), (255, 255, 255, 255), (127, 127, 127, 255), (128, 128, 128, 255),
           (100, 20, 20, 255), (20, 140, 20, 255), (0, 0, 0, 0), (127, 0, 127, 255),
           (0, 0, 128, 255), (90, 90, 200, 0)]


def source_pixel(x, y):
    return COLOURS[(x * 3 + y * 7 + (x * y) % 5) % len(COLOURS)]


def write_noise_pam(path, width, height):
    """256 colours in no order, so that the LZW table of a GIF fills up."""
    seed = 1
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 3\nMAXVAL 255\n"
                f"TUPLTYPE RGB\nENDHDR\n".encode())
        for _ in range(width * height):
            seed = (seed * 1103515245 + 12345) % 2**31
            index = seed >> 23
            f.write(bytes([index, (index * 37) % 256, (index * 101) % 256]))


def write_pam(path, width, height, alpha=True):
    depth = 4 if alpha else 3
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL 255\n"
                f"TUPLTYPE {'RGB_ALPHA' if alpha else 'RGB'}\nENDHDR\n".encode())
        f.write(bytes(v for y in range(height) for x in range(width)
                      for v in source_pixel(x, y)[:depth]))


def pillow(script):
    """A maker that runs a Pillow script with {png} (the RGBA source as PNG),
    {wide} and {out} set."""
    return f"{PILLOW} -c '" + "from PIL import Image; " + script + "'"


# How each kind of GIF is made from the sources ({rgba} and {rgb}: 19 x 11,
# {wide}: 300 x 9 without alpha, {noise}: 96 x 64 of 256 colours), by netpbm,
# ImageMagick and Pillow; and whether the first image lies at an offset on a
# larger screen.
KINDS = [
    ("pamtogif", "pamtopnm {rgb} | pamtogif >{out}", False),
    ("ppmtogif", "pamtopnm {rgb} | ppmtogif >{out}", False),
    ("pamtogif interlaced", "pamtopnm {rgb} | pamtogif -interlace >{out}", False),
    ("pamtogif with alpha", "pamtogif {rgba} >{out}", False),
    ("pamtogif black transparent", "pamtopnm {rgb} | pamtogif -transparent=rgb:0/0/0 >{out}",
     False),
    ("pamtogif sorted", "pamtopnm {rgb} | pamtogif -sort >{out}", False),
    ("pamtogif 300 columns", "pamtopnm {wide} | pamtogif >{out}", False),
    ("pamtogif uncompressed", "pamtopnm {rgb} | pamtogif -nolzw >{out}", False),
    ("pamtogif uncompressed 1-bit",
     "pamtopnm {rgb} | ppmtopgm | pgmtopbm -threshold | pamtogif -nolzw >{out}", False),
    ("pamtogif 256 colours, the table full and cleared", "pamtogif {noise} >{out}", False),
    ("ImageMagick", "convert {rgb} GIF:{out}", False),
    ("ImageMagick with alpha", "convert {rgba} GIF:{out}", False),
    ("ImageMagick interlaced", "convert {rgb} -interlace GIF GIF:{out}", False),
    ("ImageMagick 4 colours", "convert {rgb} -colors 4 GIF:{out}", False),
    ("ImageMagick 1-bit", "convert {rgb} -monochrome GIF:{out}", False),
    ("ImageMagick animation", "convert {rgba} \\( {rgb} -negate \\) -loop 0 GIF:{out}", False),
    ("ImageMagick at an offset", "convert {rgba} -page 40x30+7+5 GIF:{out}", True),
    ("ImageMagick 300 columns at an offset", "convert {wide} -page 320x12+9+2 GIF:{out}", True),
    ("ImageMagick 256 colours, the table full and cleared", "convert {noise} GIF:{out}", False),
    ("Pillow", pillow('Image.open("{png}").convert("RGB").save("{out}")'), False),
    ("Pillow interlaced", pillow('Image.open("{png}").convert("RGB").save("{out}", interlace=1)'),
     False),
    ("Pillow with alpha", pillow('Image.open("{png}").save("{out}")'), False),
    ("Pillow local table", pillow('Image.open("{png}").quantize(8).save("{out}", '
                                  'include_color_table=True)'), False),
    ("Pillow 256 colours, the table full and cleared",
     pillow('Image.open("{noise_png}").save("{out}")'), False),
    ("Pillow animation", pillow('a = Image.open("{png}"); '
                                'a.save("{out}", save_all=True, '
                                'append_images=[a.rotate(90), a.rotate(180)])'), False),
]


def dots_of_gif(path, on_screen):
    """The first image of a GIF as text rows ('#' a dot): as giftopnm reads
    it, its transparent pixels paper; or, for an image at an offset on its
    screen (which giftopnm leaves out), as ImageMagick lays it on a white
    screen."""
    if on_screen:
        pam = subprocess.run(["convert", path + "[0]", "-background", "white", "-flatten",
                              "-alpha", "on", "-depth", "8", "PAM:-"],
                             capture_output=True, check=True).stdout
        width, height, _, _, rows = read_pam(pam)
        return dots_over_paper((width, height, rows), all_zero_is_opaque=False)
    alpha = path + ".alpha.pgm"
    rgb = subprocess.run(["giftopnm", "-alphaout=" + alpha, path], capture_output=True,
                         check=True).stdout
    rgb = subprocess.run("pnmtopnm | ppmtoppm | pamdepth 255 | pamtopam", shell=True, input=rgb,
                         capture_output=True, check=True).stdout
    with open(alpha, "rb") as f:
        mask = subprocess.run("pamdepth 255 | pamtopam", shell=True, input=f.read(),
                              capture_output=True, check=True).stdout
    rows, masks = read_pam(rgb)[4], read_pam(mask)[4]
    return dots_over_paper((0, 0, [[p[:3] + a for p, a in zip(row, arow)]
                                   for row, arow in zip(rows, masks)]), all_zero_is_opaque=False)


class Kinds(PrnTestCase):
    def setUp(self):
        super().setUp()
        self.sources = {"rgba": self.path("rgba.pam"), "rgb": self.path("rgb.pam"),
                        "wide": self.path("wide.pam"), "png": self.path("rgba.png"),
                        "noise": self.path("noise.pam"), "noise_png": self.path("noise.png")}
        write_pam(self.sources["rgba"], 19, 11)
        write_pam(self.sources["rgb"], 19, 11, alpha=False)
        write_pam(self.sources["wide"], 300, 9, alpha=False)
        write_noise_pam(self.sources["noise"], 96, 64)
        for pam, png in (("rgba", "png"), ("noise", "noise_png")):
            subprocess.run(f"pamtopng {self.sources[pam]} >{self.sources[png]}", shell=True,
                           check=True)

    def test_each_kind_gives_the_stream_of_what_an_independent_reader_reads(self):
        for name, command, on_screen in KINDS:
            with self.subTest(kind=name):
                source = self.path("kind.gif")
                subprocess.run(command.format(out=source, **self.sources), shell=True, check=True,
                               stderr=subprocess.DEVNULL)
                self.assertEncodesToDots(source, dots_of_gif(source, on_screen))


class Fixtures(PrnTestCase):
    def test_an_image_at_an_offset_gives_the_whole_picture(self):
        # ImageMagick trimmed sparse.pbm's blank margins: 14 x 7 at (1, 2) on a
        # 16 x 10 screen.
        out = self.path("out.prn")
        self.assertRun(("encode", fixture("sparse-offset.gif"), out), 0, CONVERTED_OK)
        self.assertFileBytes(out, golden("sparse.hex"))


class CodeSizes(PrnTestCase):
    def test_minimum_code_sizes_up_to_11_read_as_giftopnm_and_pillow_read_them(self):
        # giflib refuses sizes past 8, which giftopnm, Pillow and ImageMagick
        # read; at 11 the codes are 12 bits wide from the first. 200 x 120
        # pixels of 4 colours in no order fill the table at every size; the
        # files come from the tests' own LZW coder, which clears a full
        # table or keeps it.
        colours = [(0, 0, 0), (255, 255, 255), (100, 20, 20), (200, 200, 200)]
        width, height, seed, indices = 200, 120, 7, []
        for _ in range(width * height):
            seed = (seed * 1103515245 + 12345) % 2**31
            indices.append((seed >> 16) % 4)
        for size in [8, 9, 10, 11]:
            for clear_when_full in [True, False]:
                with self.subTest(size=size, clear_when_full=clear_when_full):
                    path = self.path("sizes.gif")
                    with open(path, "wb") as f:
                        f.write(g.gif_file(width, height, colours,
                                           g.gif_lzw(indices, size, clear_when_full)))
                    netpbm = read_ppm(subprocess.run(["giftopnm", path], capture_output=True,
                                                     check=True).stdout)
                    _, _, pillow = read_rgba(path, "pillow")
                    ours = read_ppm(subprocess.run([os.environ["IMAGE_PIXELS"], path],
                                                   capture_output=True, check=True).stdout)
                    self.assertEqual(ours, netpbm)
                    self.assertEqual(ours[2], [[p[:3] for p in row] for row in pillow])
                    self.assertEncodesToDots(path, dots_of(netpbm))


def lzw_data(indices, code_size=2, codes=None, end=True):
    """Image data of one code width: each index a code of its own, with a
    clear code before the table would grow; or the codes given."""
    clear = 1 << code_size
    if codes is None:
        codes = [clear]
        for i, index in enumerate(indices):
            if i and i % (clear - 2) == 0:
                codes.append(clear)
            codes.append(index)
        if end:
            codes.append(clear + 1)
    value = sum(code << (i * (code_size + 1)) for i, code in enumerate(codes))
    packed = value.to_bytes((len(codes) * (code_size + 1) + 7) // 8, "little")
    blocks = b"".join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255]
                      for i in range(0, len(packed), 255))
    return bytes([code_size]) + blocks + b"\0"


def gif(width=4, height=3, data=None, screen=None, at=(0, 0), table=b"\0\0\0\xff\xff\xff",
        before=b"", signature=b"GIF89a"):
    """A GIF of one image, black and white; data is its LZW data."""
    sw, sh = screen or (width, height)
    table_bits = {0: 0, 6: 0x80, 12: 0x81}[len(table)]
    data = data if data is not None else lzw_data([0, 1] * (width * height // 2))
    return (signature + struct.pack("<HHBBB", sw, sh, table_bits, 0, 0) + table + before
            + b"," + struct.pack("<HHHHB", at[0], at[1], width, height, 0) + data + b";")


# (name, bytes): why each must be refused is in its name.
MALFORMED = [
    ("not a GIF", b"GIF88a" + gif()[6:]),
    ("cut in the screen", gif()[:9]),
    ("cut in the colour table", gif()[:15]),
    ("cut in the image data", gif()[:-6]),
    ("cut before the image data ends", gif()[:-2]),
    ("no image", gif()[:19] + b";"),
    ("no colour table", gif(table=b"")),
    ("a screen of 65535 x 65535", gif(screen=(65535, 65535))),
    ("an image of 65535 x 65535", gif(65535, 65535, data=lzw_data([0, 1]))),
    ("an image far past its screen", gif(at=(65000, 65000))),
    ("a minimum code size of 12", gif(data=lzw_data([0, 1] * 6, code_size=12))),
    ("a minimum code size of 11, an index past 255",
     gif(data=lzw_data([], code_size=11, codes=[2048, 0, 300, 2049]))),
    ("a code not in the table", gif(data=lzw_data([], codes=[4, 6, 0, 1, 5]))),
    ("the end code after 2 of 12 pixels", gif(data=lzw_data([], codes=[4, 0, 1, 5]))),
    ("the data ending after 6 of 12 pixels", gif(data=lzw_data([0, 1] * 3, end=False))),
    ("an index past the colour table", gif(data=lzw_data([0, 1, 2] * 4))),
    ("a graphic control of 2 bytes", gif(before=b"!\xf9\x02\x01\x00\x00")),
    # 3-bit clear codes, 8 in 3 bytes: a file of them alone took giflib's
    # decoder seconds.
    ("8 million clear codes for one pixel",
     gif(1, 1, data=b"\x02" + (b"\xff" + b"\x24\x49\x92" * 85) * 12000 + b"\0")),
]


class Malformed(PrnTestCase):
    def test_each_is_refused_quickly_without_touching_the_output(self):
        for name, data in MALFORMED:
            with self.subTest(name=name):
                self.assertRefusedQuickly(data, "bad.gif")

    def test_the_base_file_is_good(self):
        source = self.path("good.gif")
        with open(source, "wb") as f:
            f.write(gif())
        self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("out.prn"), stream_of_dots(["#.#.", "#.#.", "#.#."]))
