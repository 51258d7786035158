"""HEIC and AVIF in: what libavif's avifenc and libheif's heif-enc write is
read as avifdec (libavif's own reader, with dav1d) and heif-convert read it,
alpha laid over white, samples past 8 bits by their top 8; a lossless AVIF
gives back exactly the picture it was made of; the file's turn and mirror
are applied; a pipe is held whole up to its cap; files cut short or
malformed are refused quickly; a picture past the limits is refused from its
header."""
import os
import subprocess
import unittest

from prntest import CANT_READ, CONVERTED_OK, TRUNCATED, PrnTestCase, fixture, stream_of_dots
from test_jpeg import dots_of_raw, kept_columns, read_raw_ppm

IMAGE_PIXELS = os.environ["IMAGE_PIXELS"]
SANITIZED = os.environ.get("PRNCONV_SANITIZED") == "1"
MAGICK = "/usr/bin/convert"


def run(command, **kwargs):
    return subprocess.run(command, shell=True, check=True, capture_output=True, **kwargs).stdout


def over_paper(c, a):
    return (c * a + 255 * (255 - a)) // 255


def rgb_of(path, alpha=False):
    """(width, height, RGB bytes) of a picture file as ImageMagick reads it,
    8 bits a sample, any alpha laid over white."""
    size = run(f"{MAGICK} {path} -format '%w %h' info:").split()
    width, height = int(size[0]), int(size[1])
    if not alpha:
        return width, height, run(f"{MAGICK} {path} -depth 8 rgb:-")
    rgba = run(f"{MAGICK} {path} -depth 8 rgba:-")
    laid = bytearray()
    for i in range(0, len(rgba), 4):
        laid += bytes(over_paper(c, rgba[i + 3]) for c in rgba[i:i + 3])
    return width, height, bytes(laid)


def turned(picture, turn):
    """A picture turned by ImageMagick's own operator (-rotate -90, -flip...)."""
    width, height, raw = picture
    data = run(f"{MAGICK} -size {width}x{height} -depth 8 rgb:- {turn} ppm:-", input=raw)
    return read_raw_ppm(data)


class Heif(PrnTestCase):
    def source(self, name, width, height, alpha=False, depth=8):
        """A picture with a gradient, black and red bars (so that a turn
        shows) and, with alpha, a fade, as ImageMagick writes a PNG."""
        path = self.path(name)
        fade = " -alpha set -channel A -fx 'i/w' +channel" if alpha else ""
        kind = {(8, False): "PNG24", (8, True): "PNG32", (16, False): "PNG48",
                (16, True): "PNG64"}[(depth, alpha)]
        run(f"{MAGICK} -size {width}x{height} gradient:'#102030'-'#f0e0d0' -fill black "
            f"-draw 'rectangle 3,3 12,{height - 4}' -fill red -draw 'rectangle 16,3 {width - 3},9'"
            f"{fade} -depth {depth} {kind}:{path}")
        return path

    def pixels(self, path):
        return read_raw_ppm(subprocess.run([IMAGE_PIXELS, path], capture_output=True,
                                           check=True).stdout)

    def assertEncodes(self, path, picture):
        """prnconv prints the dots of picture from the file at path."""
        out = path + ".prn"
        stdout = (TRUNCATED if picture[0] > 255 else b"") + CONVERTED_OK
        self.assertRun(("encode", path, out), 0, stdout)
        self.assertFileBytes(out, stream_of_dots(dots_of_raw(kept_columns(picture, 255))))

    def assertReads(self, path, picture):
        """The file at path decodes to exactly picture, and prints its dots."""
        self.assertEqual(self.pixels(path), picture)
        self.assertEncodes(path, picture)

    def assertClose(self, ours, theirs, most):
        self.assertEqual(ours[:2], theirs[:2])
        self.assertLessEqual(max(abs(a - b) for a, b in zip(ours[2], theirs[2])), most)

    def test_lossless_avif_gives_back_its_picture(self):
        for name, width, height, alpha in [("colour", 70, 50, False), ("alpha", 70, 50, True),
                                           ("wider than a stream", 300, 20, False)]:
            with self.subTest(case=name):
                source = self.source("source.png", width, height, alpha)
                path = self.path("lossless.avif")
                run(f"avifenc -l {source} {path}")
                self.assertReads(path, rgb_of(source, alpha))

    def test_lossy_pictures_read_as_their_own_readers_read_them(self):
        # avifdec converts to colours with libyuv, libheif with its own
        # arithmetic: they may differ by one in a sample, two once laid over
        # paper. heif-convert is
        # libheif's own; samples past 8 bits it writes as 16, the top 8 ours.
        cases = [
            ("avif 4:2:0", "avifenc -y 420 {src} {out}", 8, False, "avif"),
            ("avif 4:4:4 alpha", "avifenc -y 444 {src} {out}", 8, True, "avif"),
            ("avif 10 bits", "avifenc -d 10 {src} {out}", 16, False, "avif"),
            ("avif 12 bits alpha", "avifenc -d 12 {src} {out}", 16, True, "avif"),
            ("heic", "heif-enc -q 60 {src} -o {out}", 8, False, "heic"),
            ("heic alpha", "heif-enc -q 60 {src} -o {out}", 8, True, "heic"),
        ]
        for name, command, depth, alpha, extension in cases:
            with self.subTest(case=name):
                source = self.source("source.png", 61, 37, alpha, depth)
                path = self.path("lossy." + extension)
                run(command.format(src=source, out=path))
                decoded = self.path("decoded.png")
                if extension == "avif":
                    # libheif takes each chroma sample for its pixels as
                    # they are, without filtering
                    run(f"avifdec -d 8 -u nearest {path} {decoded}")
                    most = 2 if alpha else 1
                else:
                    run(f"heif-convert {path} {decoded}")
                    most = 0
                picture = rgb_of(decoded, alpha)
                self.assertClose(self.pixels(path), picture, most)
                if most == 0:
                    self.assertEncodes(path, picture)

    def test_turns_and_mirrors_as_viewers_show_them(self):
        # irot turns anticlockwise by a quarter each step; imir mode 0
        # mirrors top to bottom, 1 left to right (ISO/IEC 23008-12:2022).
        source = self.source("source.png", 40, 24)
        picture = rgb_of(source)
        for options, turn in [("--irot 1", "-rotate -90"), ("--irot 2", "-rotate 180"),
                              ("--irot 3", "-rotate 90"), ("--imir 0", "-flip"),
                              ("--imir 1", "-flop")]:
            with self.subTest(options=options):
                path = self.path("turned.avif")
                run(f"avifenc -l {options} {source} {path}")
                self.assertReads(path, turned(picture, turn))

    def lossless_avif(self, width, height):
        """(the source picture's file, the bytes of it as a lossless AVIF)."""
        source = self.source("source.png", width, height)
        avif = self.path("lossless.avif")
        run(f"avifenc -l {source} {avif}")
        with open(avif, "rb") as f:
            return source, f.read()

    def test_extensions_in_any_letter_case(self):
        source, data = self.lossless_avif(20, 16)
        for name in ["x.AVIF", "x.heic", "x.HEIF", "x.Heic"]:
            with self.subTest(name=name):
                self.assertEncodes(self.write(name, data), rgb_of(source))

    def test_a_file_or_pipe_is_read_up_to_16_mib(self):
        source, small = self.lossless_avif(40, 24)
        cap = 16 << 20
        for name, size, status in [("small", len(small), 0), ("at the cap", cap, 0),
                                   ("past the cap", cap + 1, 2)]:
            with self.subTest(case=name):
                # bytes after the last box are passed over
                data = self.write("source.avif", small + bytes(size - len(small)))
                fifo = self.path(f"pipe-{size}.avif")
                out = self.path(f"piped-{size}.prn")
                os.mkfifo(fifo)
                self.addCleanup(os.remove, fifo)
                writer = subprocess.Popen(["sh", "-c", f"cat {data} >{fifo} 2>/dev/null"])
                self.addCleanup(writer.wait)
                if status == 0:
                    self.assertRun(("encode", fifo, out), 0, CONVERTED_OK)
                    self.assertFileBytes(out, stream_of_dots(dots_of_raw(rgb_of(source))))
                else:
                    self.assertRun(("encode", fifo, out), 2, stderr=CANT_READ)
                    self.assertFalse(os.path.exists(out))
                # and the same bytes in a regular file
                self.assertRun(("encode", data, out), status,
                               CONVERTED_OK if status == 0 else b"",
                               b"" if status == 0 else CANT_READ)

    def test_cut_and_malformed_files_are_refused_quickly(self):
        source = self.source("source.png", 64, 48)
        files = {}
        for extension, command in [("avif", "avifenc {src} {out}"),
                                   ("heic", "heif-enc -q 60 {src} -o {out}")]:
            path = self.path("whole." + extension)
            run(command.format(src=source, out=path))
            with open(path, "rb") as f:
                files[extension] = f.read()
        png = run(f"{MAGICK} {source} png:-")
        cases = [("a PNG named .heic", "heic", png), ("empty", "avif", b""),
                 ("no ftyp first", "avif", b"\0\0\0\x10free" + bytes(8) + files["avif"])]
        for extension, data in files.items():
            mdat = data.index(b"mdat")
            for cut in [12, len(data) // 3, mdat - 4, mdat + 20, len(data) - 1]:
                cases.append((f"{extension} cut at {cut}", extension, data[:cut]))
            # the coded picture's bytes overwritten
            broken = bytearray(data)
            broken[mdat + 8:mdat + 40] = bytes(range(32))
            cases.append((f"{extension} coded data broken", extension, bytes(broken)))
        for name, extension, data in cases:
            with self.subTest(case=name):
                self.assertRefusedQuickly(data, "bad." + extension)

    def test_size_limits(self):
        # The largest picture reads; one whose header claims a pixel more,
        # or more than an 8-bit picture of the largest size decoded, is
        # refused before anything is decoded.
        white = self.path("white.png")
        run(f"{MAGICK} -size 8192x4096 xc:white {white}")
        largest = self.path("largest.avif")
        run(f"avifenc -s 10 -j 2 {white} {largest}")
        self.assertRun(("encode", largest, self.path("largest.prn")), 0, TRUNCATED + CONVERTED_OK)
        self.assertFileBytes(self.path("largest.prn"), stream_of_dots(["." * 255] * 4096))
        small_deep = self.source("deep.png", 32, 16, depth=16)
        with open(largest, "rb") as f:
            big = f.read()
        cases = [("8193 x 4096", big, 8193, 4096, False), ("8192 x 4097", big, 8192, 4097, False),
                 ("255 x 131073", big, 255, 131073, False)]
        for name, make, width, height in [("10 bits, 4096 x 4097", small_deep, 4096, 4097),
                                          ("8 bits, 8192 x 4096 with alpha", None, 8192, 4096)]:
            path = self.path("header.avif")
            if make is None:
                make = self.source("alpha.png", 32, 16, alpha=True)
                run(f"avifenc {make} {path}")
            else:
                run(f"avifenc -d 10 {make} {path}")
            with open(path, "rb") as f:
                cases.append((name, f.read(), width, height, True))
        for name, data, width, height, _ in cases:
            with self.subTest(case=name):
                ispe = data.index(b"ispe")
                claimed = (data[:ispe + 8] + width.to_bytes(4, "big") + height.to_bytes(4, "big")
                           + data[ispe + 16:])
                self.assertRefusedQuickly(claimed, "claimed.avif", seconds=0.5)

    @unittest.skipIf(SANITIZED, "the sanitizer's operator new aborts where the tool's throws")
    def test_a_file_that_asks_libheif_for_more_than_its_bound_is_refused(self):
        # Found by fuzzing: 1 KiB whose grid item's data libheif would hold
        # in a block of 554 MB. The data limit set while libheif works makes
        # the block fail, and the file is refused.
        with open(fixture("heif-item-claims-554mb.bin"), "rb") as f:
            path = self.write("claims.heic", f.read())
        status, stdout, stderr, peak, seconds = self.run_measured(
            "encode", path, self.path("claims.prn"))
        self.assertEqual((status, stdout, stderr), (2, b"", CANT_READ))
        self.assertLess(peak, 64 << 20)
        self.assertLess(seconds, 1.0)
        self.assertFalse(os.path.exists(self.path("claims.prn")))
