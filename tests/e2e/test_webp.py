"""WebP in: every kind of WebP that cwebp, img2webp, ImageMagick and Pillow
write gives the stream of the pixels dwebp reads from it (Pillow, for an
animation's first frame on its canvas), laid over white; malformed files are
refused quickly; alpha counts where the file declares it; and no file, of
however many chunks or code groups, takes more than 64 MiB."""
import ast
import os
import struct
import subprocess
import sys

from prntest import (CANT_READ, CONVERTED_OK, PRNCONV, TRUNCATED, PrnTestCase, dots_of,
                     dots_over_paper, fixture, golden, read_pam, read_ppm, stream_of_dots)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import webpgen  # noqa: E402

PILLOW = "/usr/bin/python3"  # Debian's Python, which has Pillow


def source_pixel(x, y, margin):
    """Colours close to the dark test and alphas of every kind, changing from
    pixel to pixel, so that lossy coding and cropping show in the dots;
    transparent within margin columns and rows of the top left."""
    if x < margin or y < margin:
        return (0, 0, 0, 0)
    h = (x * 7919 + y * 104729 + x * y * 31) % 65521
    alpha = (255, 255, 255, 200, 128, 127, 0)[h % 7]
    return (80 + h % 97, 90 + (h >> 3) % 77, 60 + (h >> 5) % 140, alpha)


def write_png(path, width, height, margin=0):
    pam = path + ".pam"
    with open(pam, "wb") as f:
        f.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 255\n"
                "TUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
        f.write(bytes(v for y in range(height) for x in range(width)
                      for v in source_pixel(x, y, margin)))
    subprocess.run(f"pamtopng {pam} >{path}", shell=True, check=True)


def pillow(script):
    return f"{PILLOW} -c '" + "from PIL import Image; " + script + "'"


# How each kind of WebP is made from the sources ({png}: 300 x 19 with alpha,
# {narrow}: 19 x 11, {margin}: 40 x 12 transparent in its top and left 5
# rows and columns), and whether the reader is Pillow (animations).
KINDS = [
    ("cwebp lossless", "cwebp -quiet -lossless {png} -o {out}", False),
    ("cwebp lossless exact", "cwebp -quiet -lossless -exact {png} -o {out}", False),
    ("cwebp near-lossless", "cwebp -quiet -near_lossless 40 {png} -o {out}", False),
    ("cwebp lossy", "cwebp -quiet -q 80 {png} -o {out}", False),
    ("cwebp lossy 19 columns", "cwebp -quiet -q 80 {narrow} -o {out}", False),
    ("cwebp lossy, lossy alpha", "cwebp -quiet -q 30 -alpha_q 40 {png} -o {out}", False),
    ("cwebp lossy, raw alpha", "cwebp -quiet -q 80 -alpha_method 0 {png} -o {out}", False),
    ("cwebp lossy, filtered alpha", "cwebp -quiet -q 80 -alpha_filter best {png} -o {out}",
     False),
    ("cwebp simple loop filter", "cwebp -quiet -q 70 -nostrong -f 60 {png} -o {out}", False),
    ("cwebp strong loop filter", "cwebp -quiet -q 70 -strong -f 100 -sharpness 7 {png} -o {out}",
     False),
    ("cwebp no loop filter", "cwebp -quiet -q 70 -f 0 {png} -o {out}", False),
    ("cwebp sharp YUV", "cwebp -quiet -q 80 -sharp_yuv {png} -o {out}", False),
    ("cwebp one segment", "cwebp -quiet -q 90 -segments 1 -sns 0 {png} -o {out}", False),
    ("cwebp alpha dropped", "cwebp -quiet -q 80 -noalpha {png} -o {out}", False),
    ("ImageMagick", "convert {png} WEBP:{out}", False),
    ("ImageMagick lossless", "convert {png} -define webp:lossless=true WEBP:{out}", False),
    ("Pillow lossless", pillow('Image.open("{png}").save("{out}", lossless=True)'), False),
    ("Pillow lossy", pillow('Image.open("{png}").save("{out}", quality=60)'), False),
    ("Pillow animation", pillow('a = Image.open("{png}"); a.save("{out}", save_all=True, '
                                'append_images=[a.rotate(180)], lossless=True)'), True),
    ("img2webp animation, trimmed first frame",
     "img2webp -lossy {margin} -lossless {png} -o {out} >/dev/null", True),
    ("img2webp animation of 300 columns", "img2webp -lossy {png} {margin} -o {out} >/dev/null",
     True),
]


def dots_of_webp(path, animation):
    """The picture as text rows ('#' a dot): dwebp's pixels, or for an
    animation Pillow's first frame on its canvas, laid over white."""
    if not animation:
        pam = subprocess.run(["dwebp", "-quiet", "-pam", path, "-o", "-"], capture_output=True,
                             check=True).stdout
        width, height, _, _, rows = read_pam(pam)
        return dots_over_paper((width, height, rows), all_zero_is_opaque=False)
    script = ("import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.seek(0); "
              "im = im.convert(\"RGBA\"); sys.stdout.buffer.write(b\"%d %d\\n\" % im.size "
              "+ im.tobytes())")
    out = subprocess.run([PILLOW, "-c", script, path], capture_output=True, check=True).stdout
    size, pixels = out.split(b"\n", 1)
    width, height = map(int, size.split())
    return dots_over_paper((width, height, [[tuple(pixels[4 * (y * width + x):4 * (y * width + x) + 4])
                                             for x in range(width)] for y in range(height)]),
                           all_zero_is_opaque=False)


class Kinds(PrnTestCase):
    def setUp(self):
        super().setUp()
        self.sources = {"png": self.path("source.png"), "narrow": self.path("narrow.png"),
                        "margin": self.path("margin.png")}
        write_png(self.sources["png"], 300, 19)
        write_png(self.sources["narrow"], 19, 11)
        write_png(self.sources["margin"], 300, 19, margin=5)

    def test_each_kind_gives_the_stream_of_what_an_independent_reader_reads(self):
        for name, command, animation in KINDS:
            with self.subTest(kind=name):
                source = self.path("kind.webp")
                subprocess.run(command.format(out=source, **self.sources), shell=True, check=True,
                               stderr=subprocess.DEVNULL)
                self.assertEncodesToDots(source, dots_of_webp(source, animation))


class Fixtures(PrnTestCase):
    def test_an_animations_first_frame_at_an_offset_gives_the_whole_picture(self):
        # img2webp trimmed the first frame to the rows with dots: 15 x 7 at
        # (0, 2) on a 16 x 10 canvas.
        out = self.path("out.prn")
        self.assertRun(("encode", fixture("sparse-animated.webp"), out), 0, CONVERTED_OK)
        self.assertFileBytes(out, golden("sparse.hex"))


def lossless():
    with open(fixture("picture.webp"), "rb") as f:
        return f.read()


def extended():
    with open(fixture("picture-alpha.webp"), "rb") as f:
        return f.read()


def animated():
    with open(fixture("sparse-animated.webp"), "rb") as f:
        return f.read()


def with_le32(data, at, value):
    return data[:at] + struct.pack("<I", value) + data[at + 4:]


def with_bytes(data, at, values):
    return data[:at] + values + data[at + len(values):]


# (name, bytes): why each must be refused is in its name. The first chunk's
# size is at byte 16, an extended file's canvas at 24 (width - 1, height - 1,
# 3 bytes each).
MALFORMED = [
    ("not RIFF", b"RIFX" + lossless()[4:]),
    ("not WEBP", lossless()[:8] + b"WAVE" + lossless()[12:]),
    ("cut in the RIFF header", lossless()[:10]),
    ("cut in the lossless data", lossless()[:40]),
    ("cut in the alpha", extended()[:45]),
    ("cut in an animation frame", animated()[:100]),
    ("a RIFF size past the file", with_le32(lossless(), 4, len(lossless()))),
    ("a RIFF size of 4 GiB", with_le32(lossless(), 4, 0xFFFFFFFF)),
    ("a RIFF size of 32 MiB with a file to match", None),
    ("a chunk past the RIFF size", with_le32(lossless(), 4, 20)),
    ("a chunk size past the file", with_le32(lossless(), 16, 0x100)),
    ("a chunk size of 4 GiB", with_le32(lossless(), 16, 0xFFFFFFF0)),
    ("an alpha chunk past its file", with_le32(extended(), 34, 0x1000)),
    ("a lossless signature spoilt", with_bytes(lossless(), 20, b"\x2e")),
    ("lossless data spoilt", with_bytes(lossless(), 26, b"\xff" * 14)),
    ("a canvas 16384 wide", with_bytes(animated(), 24, b"\xff\x3f\x00")),
    ("a canvas of 16384 x 16384", with_bytes(animated(), 24, b"\xff\x3f\x00\xff\x3f\x00")),
    ("a still picture whose canvas is not its size", with_bytes(extended(), 24, b"\x20\x00\x00")),
]


class Malformed(PrnTestCase):
    def test_each_is_refused_quickly_without_touching_the_output(self):
        for name, data in MALFORMED:
            with self.subTest(name=name):
                if data is None:  # a valid picture followed by 32 MiB of padding
                    data = with_le32(lossless(), 4, 32 << 20)
                    data += bytes(8 + (32 << 20) - len(data))
                self.assertRefusedQuickly(data, "bad.webp")

    def test_a_file_just_under_the_size_read_is_read(self):
        # The RIFF chunk may end in bytes of no chunk: the file is read whole.
        source = self.path("padded.webp")
        with open(source, "wb") as f:
            f.write(with_le32(lossless(), 4, (32 << 20) - 8))
            f.truncate(32 << 20)
        self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("out.prn"), golden("picture.hex"))


class HeldWhole(PrnTestCase):
    """libwebp holds a lossless picture, or the alpha of a lossy one, whole:
    such a picture may have at most 2048 x 2048 pixels, so that it reads in
    64 MiB; a lossy one without alpha is not held and has the usual limits."""

    def encode_made(self, size, options, alpha=False):
        png, source = self.path("in.png"), self.path("in.webp")
        colour = ["-alpha", "on", "-channel", "A", "-evaluate", "set", "60%"] if alpha else []
        subprocess.run(["convert", "-size", size, "xc:black", *colour, "PNG32:" + png], check=True)
        subprocess.run(["cwebp", "-quiet", *options, png, "-o", source], check=True)
        return self.run_prnconv("encode", source, self.path("out.prn"))

    def test_pictures_held_whole_have_a_pixel_limit_of_their_own(self):
        truncated = TRUNCATED + CONVERTED_OK
        for size, options, alpha, read in [
            ("2048x2048", ["-lossless"], False, True), ("2048x2049", ["-lossless"], False, False),
            ("2048x2048", [], True, True), ("2049x2048", [], True, False),
            ("4096x4096", [], False, True),
        ]:
            with self.subTest(size=size, lossless=bool(options), alpha=alpha):
                expected = (0, truncated, b"") if read else (2, b"", CANT_READ)
                self.assertEqual(self.encode_made(size, options, alpha), expected)


MEMORY_BUDGET = 64 << 20
SANITIZED = os.environ.get("PRNCONV_SANITIZED") == "1"

# Run in a fresh Python, so that the largest resident set of its children is
# that of the one run of prnconv.
PEAK_RSS = ("import resource, subprocess, sys\n"
            "done = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, capture_output=True)\n"
            "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024\n"
            "print(repr((done.returncode, done.stdout, done.stderr, peak)))")


def chunks_up_to_the_file_size_limit():
    return webpgen.many_chunks(((32 << 20) - len(webpgen.many_chunks(0))) // 8)


# (name, the file, the size of the black picture it holds, or None where it
# is refused): files whose chunks, or whose lossless header's code groups,
# once took libwebp's demuxer or decoder past the budget.
MEMORY = [
    ("1024 x 1024 naming 65536 code groups (288 KiB)",
     lambda: webpgen.simple(webpgen.lossless_groups(1024, 1024, 65536, colour=0)), None),
    ("512 x 512 naming 16384 code groups",
     lambda: webpgen.simple(webpgen.lossless_groups(512, 512, 16384, colour=0)), None),
    ("one pixel and 2 million empty chunks (16 MiB)", lambda: webpgen.many_chunks(2000000), (1, 1)),
    ("one pixel and empty chunks up to the file size limit", chunks_up_to_the_file_size_limit,
     (1, 1)),
    ("an animation of 760000 frames of one pixel (32 MiB)", lambda: webpgen.many_frames(760000),
     (1, 1)),
    ("2048 x 2048, 1700 code groups of the largest tables: within the budget",
     lambda: webpgen.simple(webpgen.lossless_largest_tables(2048, 2048, 1700)), (2048, 2048)),
    ("the same with 1800 groups: past it",
     lambda: webpgen.simple(webpgen.lossless_largest_tables(2048, 2048, 1800)), None),
]


class Memory(PrnTestCase):
    def run_with_peak_rss(self, *args):
        """(status, stdout, stderr) of prnconv with args, and its peak RSS."""
        out = subprocess.run([sys.executable, "-c", PEAK_RSS, PRNCONV, *args], check=True,
                             capture_output=True, timeout=120).stdout
        status, stdout, stderr, peak = ast.literal_eval(out.decode())
        return (status, stdout, stderr), peak

    def test_every_file_reads_or_is_refused_within_64_mib(self):
        for i, (name, make, size) in enumerate(MEMORY):
            with self.subTest(name=name):
                source, out = self.path("in.webp"), self.path(f"out{i}.prn")
                with open(source, "wb") as f:
                    f.write(make())
                result, peak = self.run_with_peak_rss("encode", source, out)
                if size is None:
                    self.assertEqual(result, (2, b"", CANT_READ))
                    self.assertFalse(os.path.exists(out))
                else:
                    width, height = size
                    warning = TRUNCATED if width > 255 else b""
                    self.assertEqual(result, (0, warning + CONVERTED_OK, b""))
                    self.assertFileBytes(out, stream_of_dots(["#" * width] * height))
                if not SANITIZED:
                    self.assertLessEqual(peak, MEMORY_BUDGET)
                os.remove(source)


def palette_past_end(alpha_is_used):
    """webpgen's palette picture, 13 x 6, whose indices past its palette
    decode to transparent black."""
    return webpgen.palette_past_end(alpha_is_used)


def without_alpha_flag(data):
    return data[:20] + bytes([data[20] & ~0x10]) + data[21:]


# (name, the file): where alpha is declared, and where not, as Pillow reads
# each (a still lossless picture by its header's bit, as dwebp and
# ImageMagick do too; a lossy picture and an animation by VP8X's flag).
ALPHA = [
    ("lossless, no alpha bit", lambda: webpgen.simple(palette_past_end(False))),
    ("lossless, the alpha bit", lambda: webpgen.simple(palette_past_end(True))),
    ("VP8X without the alpha flag, lossless with the bit",
     lambda: webpgen.extended(13, 6, 0, webpgen.chunk(b"VP8L", palette_past_end(True)))),
    ("VP8X with the alpha flag, lossless without the bit",
     lambda: webpgen.extended(13, 6, 0x10, webpgen.chunk(b"VP8L", palette_past_end(False)))),
    ("an animation without the alpha flag, lossless with the bit",
     lambda: webpgen.animation(13, 6, 0, [(0, 0, 13, 6, palette_past_end(True))])),
    ("an animation with the alpha flag, lossless without the bit",
     lambda: webpgen.animation(13, 6, 0x10, [(0, 0, 13, 6, palette_past_end(False))])),
    ("VP8X without the alpha flag, lossy with ALPH",
     lambda: without_alpha_flag(extended())),
]


class Alpha(PrnTestCase):
    def test_alpha_counts_where_the_file_declares_it(self):
        for name, make in ALPHA:
            with self.subTest(name=name):
                source = self.path("alpha.webp")
                with open(source, "wb") as f:
                    f.write(make())
                self.assertEncodesToDots(source, dots_of_webp(source, animation=True))

    def test_indices_past_the_palette_without_alpha_print_black_as_other_readers_show_them(self):
        source = self.path("palette.webp")
        with open(source, "wb") as f:
            f.write(webpgen.simple(palette_past_end(False)))
        readers = {
            "dwebp": ["dwebp", "-quiet", "-ppm", source, "-o", "-"],
            "ImageMagick": ["convert", source, "PPM:-"],
        }
        expected = dots_of_webp(source, animation=True)  # Pillow
        self.assertEqual(expected[0][9:12], "###")  # past the palette
        for reader, command in readers.items():
            ppm = subprocess.run(command, capture_output=True, check=True).stdout
            self.assertEqual(dots_of(read_ppm(ppm)), expected, reader)
        self.assertEncodesToDots(source, expected)
