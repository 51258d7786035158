"""PNG in and out: every kind of PNG that netpbm and ImageMagick write gives
the stream of the pixels netpbm's pngtopam reads from it, laid over white
where transparent; stored values count, with no gamma correction; malformed
files are refused; decode writes a PNG that pngtopam reads back exactly. The
same transparency rule holds for TGA and BMP files that declare alpha."""
import os
import random
import resource
import struct
import subprocess
import sys
import zlib

from prntest import (CANT_WRITE, CONVERTED_OK, TRUNCATED, PrnTestCase, fixture, golden, printed,
                     read_image, read_pam, stream_of_dots)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, depth, rows, extra=b"", after=b"", interlace=0):
    """A PNG from its fields; rows are the filtered rows' bytes (filter byte
    included), extra the chunks between IHDR and IDAT, after those after it."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return (PNG_SIGNATURE + chunk(b"IHDR", ihdr) + extra
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + after + chunk(b"IEND", b""))


def to_8_bits(value, maxval):
    """A sample as 8 bits: the top byte of 16, the bits repeated below 8."""
    return value >> 8 if maxval == 65535 else value * 255 // maxval


def over_paper(c, a):
    return (c * a + 255 * (255 - a)) // 255


def dots_of_png(path):
    """The picture as text rows ('#' a dot) from what pngtopam reads, each
    pixel laid over white by its alpha."""
    pam = subprocess.run(["pngtopam", "-alphapam", path], capture_output=True, check=True).stdout
    width, height, depth, maxval, rows = read_pam(pam)
    lines = []
    for row in rows:
        line = ""
        for pixel in row:
            values = [to_8_bits(v, maxval) for v in pixel]
            colour, alpha = (values[:-1], values[-1]) if depth in (2, 4) else (values, 255)
            if len(colour) == 1:
                colour = colour * 3
            line += "#" if all(over_paper(c, alpha) < 128 for c in colour) else "."
        lines.append(line)
    return lines


# A 19 x 11 picture (a partial second band) in colours that sit on either
# side of the dark test, some of them transparent: (r, g, b, alpha).
COLOURS = [(0, 0, 0, 255), (255, 255, 255, 255), (127, 127, 127, 255), (128, 128, 128, 255),
           (100, 20, 20, 255), (20, 140, 20, 255), (0, 0, 0, 0), (0, 0, 0, 128),
           (0, 0, 0, 127), (255, 0, 0, 64)]


def source_pixel(x, y):
    return COLOURS[(x * 3 + y * 7 + (x * y) % 5) % len(COLOURS)]


def write_pam(path, width=19, height=11, maxval=255, alpha=True):
    depth = 4 if alpha else 3
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL {maxval}\n"
                f"TUPLTYPE {'RGB_ALPHA' if alpha else 'RGB'}\nENDHDR\n".encode())
        for y in range(height):
            for x in range(width):
                values = source_pixel(x, y)[:depth]
                for v in values:
                    v = v * maxval // 255
                    f.write(v.to_bytes(2 if maxval > 255 else 1, "big"))


# How each kind of PNG is made from the source PAMs (rgba: with alpha, rgb:
# without, rgba16: 16 bits), by netpbm and ImageMagick.
KINDS = [
    ("pnmtopng rgb", "pamtopnm {rgb} | pnmtopng"),
    ("pnmtopng grey 8", "pamtopnm {rgb} | ppmtopgm | pnmtopng -force"),
    ("pnmtopng grey transparent", "pamtopnm {rgb} | ppmtopgm | pnmtopng -force "
                                  "-transparent=rgb:ff/ff/ff"),
    ("pnmtopng palette 1", "pamtopnm {rgb} | pnmquant 2 2>/dev/null | pnmtopng"),
    ("pnmtopng palette 2", "pamtopnm {rgb} | pnmquant 4 2>/dev/null | pnmtopng"),
    ("pnmtopng palette 4", "pamtopnm {rgb} | ppmtopgm | pnmtopng"),
    ("pnmtopng grey 1", "pamtopnm {rgb} | ppmtopgm | pgmtopbm -threshold | pnmtopng"),
    ("pnmtopng grey 2", "pamtopnm {rgb} | ppmtopgm | pamdepth 3 | pnmtopng"),
    ("pnmtopng grey 4", "pamtopnm {rgb} | ppmtopgm | pamdepth 15 | pnmtopng"),
    ("pnmtopng grey 16", "pamtopnm {rgb16} | ppmtopgm | pnmtopng"),
    ("pnmtopng truecolour", "pamtopnm {rgb} | pnmtopng -force"),
    ("pnmtopng interlaced", "pamtopnm {rgb} | pnmtopng -interlace"),
    ("pnmtopng transparent colour", "pamtopnm {rgb} | pnmtopng -transparent=rgb:ff/ff/ff"),
    ("pamtopng rgba", "pamtopng {rgba}"),
    ("pamtopng grey alpha", "pamtopng {greyalpha}"),
    ("pamtopng rgba 16", "pamtopng {rgba16}"),
    ("PNG8", "convert {rgba} PNG8:-"),
    ("PNG24", "convert {rgb} PNG24:-"),
    ("PNG32", "convert {rgba} PNG32:-"),
    ("PNG48", "convert {rgb16} PNG48:-"),
    ("PNG64", "convert {rgba16} PNG64:-"),
    ("ImageMagick grey", "convert {rgb} -colorspace gray PNG:-"),
    ("ImageMagick 1-bit", "convert {rgb} -threshold 50% -type bilevel PNG:-"),
    ("ImageMagick palette 4-bit", "convert {rgb} -colors 12 -depth 4 PNG8:-"),
    ("ImageMagick interlaced", "convert {rgba} -interlace PNG PNG32:-"),
]


class Kinds(PrnTestCase):
    def setUp(self):
        super().setUp()
        self.sources = {"rgba": self.path("rgba.pam"), "rgb": self.path("rgb.pam"),
                        "rgba16": self.path("rgba16.pam"), "rgb16": self.path("rgb16.pam"),
                        "greyalpha": self.path("greyalpha.pam")}
        write_pam(self.sources["rgba"])
        write_pam(self.sources["rgb"], alpha=False)
        write_pam(self.sources["rgba16"], maxval=65535)
        write_pam(self.sources["rgb16"], maxval=65535, alpha=False)
        subprocess.run(f"pamchannel -infile={self.sources['rgba']} -tupletype=GRAYSCALE_ALPHA 0 3 "
                       f">{self.sources['greyalpha']}", shell=True, check=True)

    def test_each_kind_gives_the_stream_of_what_pngtopam_reads(self):
        for name, command in KINDS:
            with self.subTest(kind=name):
                source = self.path("kind.png")
                subprocess.run(command.format(**self.sources) + f" >{source}", shell=True,
                               check=True, stderr=subprocess.DEVNULL)
                out = self.path("kind.prn")
                self.assertRun(("encode", source, out), 0, CONVERTED_OK)
                self.assertFileBytes(out, stream_of_dots(dots_of_png(source)))

    def test_the_alpha_rule_at_its_edges(self):
        # Black at alpha 128 is a dot, at 127 paper; anything at alpha 0 is
        # paper, whatever colour it stores.
        source = self.path("edges.png")
        with open(source, "wb") as f:
            f.write(png(4, 1, 6, 8, [b"\0" + bytes([0, 0, 0, 128, 0, 0, 0, 127, 0, 0, 0, 0,
                                                    0, 0, 0, 255])]))
        self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("out.prn"), stream_of_dots(["#..#"]))

    def test_16_bit_samples_count_by_their_top_byte(self):
        source = self.path("deep.png")
        with open(source, "wb") as f:
            f.write(png(2, 1, 0, 16, [b"\0" + struct.pack(">HH", 0x7FFF, 0x8000)]))
        self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("out.prn"), stream_of_dots(["#."]))


GREYS = bytes([0, 64, 127, 128, 255])


def write_noise_pam(path, width, height, seed):
    """An RGBA PAM of pixels on either side of the dark test, some transparent."""
    rng = random.Random(seed)
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 255\n"
                f"TUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
        f.write(bytes(rng.choice([0, 127, 128, 255, rng.randrange(256)])
                      for _ in range(width * height * 4)))


# Interlaced writers: Adam7 leaves passes empty in pictures narrower or lower
# than 8, and passes start right of the 255 columns printed.
INTERLACED = [
    ("pnmtopng RGB", "pamtopnm {pam} | pnmtopng -interlace"),
    ("pamtopng RGBA", "pamtopng -interlace {pam}"),
    ("pnmtopng grey", "pamtopnm {pam} | ppmtopgm | pnmtopng -interlace"),
    ("pnmtopng palette", "pamtopnm {pam} | pnmquant 5 2>/dev/null | pnmtopng -interlace"),
    ("pnmtopng 1-bit grey", "pamtopnm {pam} | ppmtopgm | pgmtopbm -threshold | "
                            "pnmtopng -interlace"),
    ("ImageMagick RGBA 16", "convert {pam} -depth 16 -interlace PNG PNG64:-"),
]


class Interlaced(PrnTestCase):
    def test_each_pass_lands_where_pngtopam_puts_it(self):
        for width, height in [(1, 1), (2, 3), (3, 7), (5, 2), (9, 9), (17, 11), (300, 20)]:
            pam = self.path("noise.pam")
            write_noise_pam(pam, width, height, width * 1000 + height)
            for name, command in INTERLACED:
                with self.subTest(kind=name, width=width, height=height):
                    source = self.path("interlaced.png")
                    subprocess.run(command.format(pam=pam) + f" >{source}", shell=True,
                                   check=True, stderr=subprocess.DEVNULL)
                    out = self.path("out.prn")
                    self.assertRun(("encode", source, out), 0,
                                   (TRUNCATED if width > 255 else b"") + CONVERTED_OK)
                    self.assertFileBytes(out, stream_of_dots(dots_of_png(source)))


class SkippedChunks(PrnTestCase):
    """Chunks other than IHDR, PLTE, tRNS, IDAT and IEND are skipped, and so
    count against no limit: any number of them, of any length."""

    def test_many_or_long_ancillary_chunks_are_read_past(self):
        text = chunk(b"tEXt", b"Comment\0hello")
        for name, extra in [("2000 tEXt", text * 2000),
                            ("a 9 MB zTXt", chunk(b"zTXt", b"x" * 9000000))]:
            with self.subTest(name=name):
                source = self.path("chunks.png")
                with open(source, "wb") as f:
                    f.write(png(5, 1, 0, 8, [b"\0" + GREYS], extra, after=extra))
                self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
                self.assertFileBytes(self.path("out.prn"), stream_of_dots(dots_of_png(source)))


class Gamma(PrnTestCase):
    """Stored values, exactly: a 127 is a dot and a 128 paper whatever the file
    or the environment says about gamma."""

    def test_a_gama_chunk_changes_nothing(self):
        for name, extra in [("gAMA 0.6", chunk(b"gAMA", struct.pack(">I", 60000))),
                            ("gAMA 2.0", chunk(b"gAMA", struct.pack(">I", 200000))),
                            ("sRGB", chunk(b"sRGB", b"\0")),
                            ("cHRM", chunk(b"cHRM", bytes(32)))]:
            with self.subTest(name=name):
                source = self.path("gamma.png")
                with open(source, "wb") as f:
                    f.write(png(5, 1, 0, 8, [b"\0" + GREYS], extra))
                self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
                self.assertFileBytes(self.path("out.prn"), stream_of_dots(["###.."]))

    def test_screen_gamma_in_the_environment_changes_nothing(self):
        source = self.path("plain.png")
        with open(source, "wb") as f:
            f.write(png(5, 1, 0, 8, [b"\0" + GREYS]))
        for value in ["1.0", "0.5", "4"]:
            with self.subTest(SCREEN_GAMMA=value):
                env = dict(os.environ, SCREEN_GAMMA=value)
                self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK, env=env)
                self.assertFileBytes(self.path("out.prn"), stream_of_dots(["###.."]))


def good_png():
    return png(5, 2, 0, 8, [b"\0" + GREYS, b"\2" + bytes(5)])


def with_crc_broken(data, at):
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


PALETTE = chunk(b"PLTE", bytes([0, 0, 0, 255, 255, 255]))

# (name, bytes): why each must be refused is in its name.
MALFORMED = [
    ("not a PNG signature", b"\x89PNX" + good_png()[5:]),
    ("cut in the IDAT", good_png()[:60]),
    ("cut before IEND", good_png()[:-12]),
    ("a CRC error in IHDR", with_crc_broken(good_png(), 20)),
    ("a CRC error in IDAT", with_crc_broken(good_png(), 45)),
    ("a CRC error in an ancillary chunk",
     with_crc_broken(png(5, 2, 0, 8, [b"\0" + GREYS, b"\0" + bytes(5)],
                         chunk(b"tEXt", b"Comment\0hello")), 42)),
    ("no IDAT", PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 5, 1, 8, 0, 0, 0, 0))
     + chunk(b"IEND", b"")),
    ("bad zlib data", PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 5, 1, 8, 0, 0, 0, 0))
     + chunk(b"IDAT", b"\x78\x9c\xff\xff\xff\xff") + chunk(b"IEND", b"")),
    ("too little image data", png(5, 3, 0, 8, [b"\0" + GREYS, b"\0" + GREYS])),
    ("too much image data", png(5, 1, 0, 8, [b"\0" + GREYS, b"\0" + GREYS])),
    ("filter type 5", png(5, 1, 0, 8, [b"\5" + GREYS])),
    ("a palette picture without PLTE", png(2, 1, 3, 8, [b"\0\0\1"])),
    ("an index past the palette", png(2, 1, 3, 8, [b"\0\0\2"], PALETTE)),
    ("an index past the palette after an up filter", png(2, 2, 3, 8, [b"\0\1\1", b"\2\1\0"],
                                                         PALETTE)),
    ("width 0", png(0, 1, 0, 8, [b"\0"])),
    ("height 0", png(1, 0, 0, 8, [])),
    ("bit depth 3", png(5, 1, 0, 3, [b"\0\0\0"])),
    ("RGB at 4 bits", png(1, 1, 2, 4, [b"\0\0\0"])),
    ("interlace method 2", png(5, 1, 0, 8, [b"\0" + GREYS], interlace=2)),
    ("10000 x 10000 pixels", png(10000, 10000, 0, 1, [b"\0" * 1251])),
    ("2000000 pixels a row", png(2000000, 1, 0, 1, [b"\0" * 250001])),
    ("an unknown critical chunk", png(5, 1, 0, 8, [b"\0" + GREYS], chunk(b"ABCD", b""))),
    ("IHDR not first", PNG_SIGNATURE + chunk(b"tEXt", b"a\0b") + good_png()[8:]),
    ("tRNS in an RGBA picture", png(1, 1, 6, 8, [b"\0" + bytes(4)], chunk(b"tRNS", bytes(6)))),
    ("PLTE after IDAT", png(2, 1, 3, 8, [b"\0\0\1"], PALETTE, PALETTE)),
]


class Malformed(PrnTestCase):
    def test_each_is_refused_quickly_without_touching_the_output(self):
        for name, data in MALFORMED:
            with self.subTest(name=name):
                self.assertRefusedQuickly(data, "bad.png")

    def test_the_base_file_is_good(self):
        source = self.path("good.png")
        with open(source, "wb") as f:
            f.write(good_png())
        self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("out.prn"), stream_of_dots(["###..", "###.."]))


def shell(command):
    return lambda pam, rows, out: subprocess.run(command.format(pam=pam, out=out), shell=True,
                                                 check=True, stderr=subprocess.DEVNULL)


def tga_with_alpha(pam, rows, out):
    # ImageMagick stores TGA rows upside down and netpbm's pamtotga declares
    # no alpha bits, so the tests' own generator writes this one: 32 bits, top
    # row first, 8 alpha bits in the descriptor.
    data = b"".join(bytes((b, gr, r, a)) for row in rows for r, gr, b, a in row)
    with open(out, "wb") as f:
        f.write(g.tga_file(8, 8, 2, 32, data, descriptor=0x28))


WRITERS = [("logo.png", shell("pamtopng {pam} >{out}")), ("logo.tga", tga_with_alpha),
           ("logo.bmp", shell("convert {pam} BMP:{out}")),
           # RGBA, bottom up, no alpha bits declared: the fourth byte is alpha.
           ("pamtotga.tga", shell("pamtotga {pam} >{out}"))]


class Transparency(PrnTestCase):
    """A logo on a transparent background prints as the logo, in PNG, TGA and
    BMP alike; a TGA or BMP whose alpha is 0 everywhere is taken as opaque."""

    def logo(self, name, bar_alpha, background_alpha, write):
        """The stream of an 8 x 8 logo, a black bar on a background stored as
        black (0, 0, 0), as editors write it, each at its alpha."""
        rows = [[(0, 0, 0, bar_alpha if 2 <= x < 6 and y < 3 else background_alpha)
                 for x in range(8)] for y in range(8)]
        pam = self.path("logo.pam")
        with open(pam, "wb") as f:
            f.write(b"P7\nWIDTH 8\nHEIGHT 8\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n")
            f.write(bytes(v for row in rows for p in row for v in p))
        source = self.path(name)
        write(pam, rows, source)
        out = self.path("out.prn")
        self.assertRun(("encode", source, out), 0, CONVERTED_OK)
        with open(out, "rb") as f:
            return f.read()

    BAR = stream_of_dots(["..####.."] * 3 + ["........"] * 5)
    BLOCK = stream_of_dots(["########"] * 8)
    BLANK = stream_of_dots(["........"] * 8)

    def test_a_transparent_background_is_paper(self):
        for name, command in WRITERS:
            with self.subTest(name=name):
                self.assertEqual(self.logo(name, 255, 0, command), self.BAR)

    def test_alpha_zero_everywhere(self):
        # An all-transparent PNG is all paper; TGA and BMP writers that leave
        # the alpha bytes 0 mean no alpha at all.
        expected_streams = [self.BLANK, self.BLOCK, self.BLOCK, self.BLOCK]
        for (name, command), expected in zip(WRITERS, expected_streams, strict=True):
            with self.subTest(name=name):
                self.assertEqual(self.logo(name, 0, 0, command), expected)


# tRNS faults that pngtopam reads through (libpng warns on its standard
# error): an empty tRNS is no transparency, and a transparent grey or colour
# past what the bit depth holds matches no pixel. libpng's own expansion would
# match such a colour by its low bits: black, in each file here.
TRNS_FAULTS = [
    ("empty, grey", png(5, 1, 0, 8, [b"\0" + GREYS], chunk(b"tRNS", b""))),
    ("empty, RGB", png(2, 1, 2, 8, [b"\0" + bytes([0, 0, 0, 255, 255, 255])],
                       chunk(b"tRNS", b""))),
    ("empty, palette", png(2, 1, 3, 8, [b"\0\0\1"], PALETTE + chunk(b"tRNS", b""))),
    ("grey 256 at 8 bits", png(5, 1, 0, 8, [b"\0" + GREYS],
                               chunk(b"tRNS", struct.pack(">H", 0x100)))),
    ("grey 2 at 1 bit", png(8, 1, 0, 1, [b"\0\x0f"], chunk(b"tRNS", struct.pack(">H", 2)))),
    ("grey 4 at 2 bits", png(4, 1, 0, 2, [b"\0\x1b"], chunk(b"tRNS", struct.pack(">H", 4)))),
    ("red 256 at 8 bits", png(2, 1, 2, 8, [b"\0" + bytes([0, 0, 0, 255, 255, 255])],
                              chunk(b"tRNS", struct.pack(">HHH", 0x100, 0, 0)))),
]


class TransparencyFaults(PrnTestCase):
    def test_each_reads_as_pngtopam_reads_it_and_nothing_is_printed(self):
        for name, data in TRNS_FAULTS:
            with self.subTest(name=name):
                source = self.path("trns.png")
                with open(source, "wb") as f:
                    f.write(data)
                out = self.path("out.prn")
                self.assertRun(("encode", source, out), 0, CONVERTED_OK)
                dots = dots_of_png(source)
                self.assertIn("#", "".join(dots), "black must stay a dot")
                self.assertFileBytes(out, stream_of_dots(dots))


class Decode(PrnTestCase):
    def test_a_decoded_png_is_read_back_exactly(self):
        out = self.path("out.PNG")
        with open(self.path("in.prn"), "wb") as f:
            f.write(golden("picture13.hex"))
        self.assertRun(("decode", self.path("in.prn"), out), 0, CONVERTED_OK)
        with open(out, "rb") as f:
            header = f.read(26)
        self.assertEqual(header[:8], PNG_SIGNATURE)
        self.assertEqual(header[24:26], b"\x01\x00", "1-bit grey")
        expected = printed(read_image(fixture("picture13.pbm")))
        pam = subprocess.run(["pngtopam", out], capture_output=True, check=True).stdout
        width, height, depth, maxval, rows = read_pam(
            subprocess.run(["pamtopam"], input=pam, capture_output=True, check=True).stdout)
        self.assertEqual(["".join("#" if p[0] == 0 else "." for p in row) for row in rows],
                         expected)

    def test_failed_writes_leave_no_png(self):
        with open(self.path("in.prn"), "wb") as f:
            f.write(golden("picture.hex"))
        os.symlink("/dev/full", self.path("full.png"))
        self.assertRun(("decode", self.path("in.prn"), self.path("full.png")), 3,
                       stderr=CANT_WRITE)
        self.assertTrue(os.path.islink(self.path("full.png")))
        self.assertRun(("decode", self.path("in.prn"), self.path("missing/out.png")), 3,
                       stderr=CANT_WRITE)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (40, 40))
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        big = self.path("big.prn")
        with open(big, "wb") as f:
            f.write(b"\x1b\x33\x10" + (b"\x1b\x2a\x00\xff\x00" + bytes(range(255)) + b"\n") * 100)
        self.assertRun(("decode", big, self.path("big.png")), 3, stderr=CANT_WRITE,
                       preexec_fn=small_files)
        self.assertFalse(os.path.exists(self.path("big.png")))

    def test_a_failed_write_prints_only_our_message(self):
        # Noise compresses badly: the PNG outgrows the output's buffer, so
        # libpng itself sees the write fail, and must say nothing.
        rng = random.Random(1)
        noise = self.path("noise.prn")
        with open(noise, "wb") as f:
            f.write(b"\x1b\x33\x10" + b"".join(
                b"\x1b\x2a\x00\xff\x00" + bytes(rng.randrange(256) for _ in range(255)) + b"\n"
                for _ in range(120)) + b"\x1b\x32")
        self.assertRun(("decode", noise, self.path("fits.png")), 0, CONVERTED_OK)
        self.assertGreater(os.path.getsize(self.path("fits.png")), 8192)
        os.symlink("/dev/full", self.path("full.png"))
        self.assertRun(("decode", noise, self.path("full.png")), 3, stderr=CANT_WRITE)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        self.assertRun(("decode", noise, self.path("small.png")), 3, stderr=CANT_WRITE,
                       preexec_fn=small_files)
        self.assertFalse(os.path.exists(self.path("small.png")))
