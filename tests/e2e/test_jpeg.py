"""JPEG in: every kind of JPEG that netpbm, libjpeg-turbo's jpegtran,
ImageMagick and Pillow write is read pixel for pixel as jpegtopnm and Pillow
read it, and prints its dots; the Exif orientation turns the picture as
Pillow's exif_transpose shows it; malformed files are refused, each within a
second; the size and memory limits hold, a progressive file's peak memory
within its own bound."""
import json
import os
import shutil
import subprocess
import sys
import unittest

from prntest import (CANT_READ, CONVERTED_OK, PRNCONV, TRUNCATED, PrnTestCase, fixture,
                     read_image, stream_of_dots)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

IMAGE_PIXELS = os.environ["IMAGE_PIXELS"]
# Debian's Python, which has Pillow (the one on PATH may not).
PILLOW_PYTHON = "/usr/bin/python3"

# Reads each IN=OUT pair: OUT is IN as Pillow shows it (its Exif orientation
# applied by exif_transpose) as a PPM.
PILLOW_READ = """
import sys
from PIL import Image, ImageOps
for pair in sys.argv[1:]:
    source, target = pair.split("=")
    with Image.open(source) as image:
        ImageOps.exif_transpose(image).convert("RGB").save(target, "PPM")
"""

# Writes SOURCE as a JPEG TARGET in MODE with the save options OPTIONS (JSON).
PILLOW_WRITE = """
import json, sys
from PIL import Image
source, target, mode, options = sys.argv[1:]
Image.open(source).convert(mode).save(target, "JPEG", **json.loads(options))
"""

# How each kind is written from a picture {src}: a shell command, or for
# Pillow its mode and save options; and the markers the file must hold for the
# kind to be what its name says (C2 progressive, C9 and CA arithmetic, DD
# restart interval, EE Adobe).
KINDS = [
    ("pnmtojpeg", "pnmtojpeg {src} >{out}", ["C0"]),
    ("pnmtojpeg quality 95", "pnmtojpeg -quality=95 {src} >{out}", ["C0"]),
    ("pnmtojpeg quality 10, optimised (SOF1)", "pnmtojpeg -quality=10 -optimize {src} >{out}",
     ["C1"]),
    ("pnmtojpeg progressive", "pnmtojpeg -progressive {src} >{out}", ["C2"]),
    ("pnmtojpeg arithmetic", "pnmtojpeg -arithmetic {src} >{out}", ["C9"]),
    ("pnmtojpeg arithmetic progressive", "pnmtojpeg -arithmetic -progressive {src} >{out}",
     ["CA"]),
    ("pnmtojpeg greyscale", "pnmtojpeg -greyscale {src} >{out}", ["C0"]),
    ("pnmtojpeg greyscale progressive", "pnmtojpeg -greyscale -progressive {src} >{out}", ["C2"]),
    ("pnmtojpeg 4:4:4", "pnmtojpeg -sample=1x1,1x1,1x1 {src} >{out}", ["C0"]),
    ("pnmtojpeg 4:2:2", "pnmtojpeg -sample=2x1,1x1,1x1 {src} >{out}", ["C0"]),
    ("pnmtojpeg 4:1:1", "pnmtojpeg -sample=4x1,1x1,1x1 {src} >{out}", ["C0"]),
    ("pnmtojpeg 4:4:0", "pnmtojpeg -sample=1x2,1x1,1x1 {src} >{out}", ["C0"]),
    ("pnmtojpeg luma 4x2", "pnmtojpeg -sample=4x2,1x1,1x1 {src} >{out}", ["C0"]),
    ("pnmtojpeg float DCT", "pnmtojpeg -dct=float {src} >{out}", ["C0"]),
    ("pnmtojpeg density", "pnmtojpeg -density=300x300dpi {src} >{out}", ["C0"]),
    ("jpegtran restart each MCU row", "pnmtojpeg {src} | jpegtran -restart 1 >{out}", ["DD"]),
    ("jpegtran restart each MCU", "pnmtojpeg {src} | jpegtran -restart 1B >{out}", ["DD"]),
    ("jpegtran progressive 4:4:4",
     "pnmtojpeg -sample=1x1,1x1,1x1 {src} | jpegtran -progressive >{out}", ["C2"]),
    ("jpegtran arithmetic, restarts", "pnmtojpeg {src} | jpegtran -arithmetic -restart 2B >{out}",
     ["C9", "DD"]),
    ("convert", "convert {src} {out}", ["C0"]),
    ("convert quality 5", "convert {src} -quality 5 {out}", ["C0"]),
    ("convert 4:2:0", "convert {src} -sampling-factor 4:2:0 {out}", ["C0"]),
    ("convert 4:2:2", "convert {src} -sampling-factor 4:2:2 {out}", ["C0"]),
    ("convert 4:4:4", "convert {src} -sampling-factor 4:4:4 {out}", ["C0"]),
    ("convert 4:1:1", "convert {src} -sampling-factor 4:1:1 {out}", ["C0"]),
    ("convert progressive", "convert {src} -interlace JPEG {out}", ["C2"]),
    ("convert grey", "convert {src} -colorspace Gray {out}", ["C0"]),
    ("convert CMYK (YCCK)", "convert {src} -colorspace CMYK {out}", ["EE"]),
    ("convert CMYK progressive", "convert {src} -colorspace CMYK -interlace JPEG {out}",
     ["EE", "C2"]),
    ("Pillow", ("RGB", {}), ["C0"]),
    ("Pillow quality 95", ("RGB", {"quality": 95}), ["C0"]),
    ("Pillow quality 5", ("RGB", {"quality": 5}), ["C0"]),
    ("Pillow 4:4:4", ("RGB", {"subsampling": 0}), ["C0"]),
    ("Pillow 4:2:2", ("RGB", {"subsampling": 1}), ["C0"]),
    ("Pillow 4:2:0", ("RGB", {"subsampling": 2}), ["C0"]),
    ("Pillow progressive", ("RGB", {"progressive": True}), ["C2"]),
    ("Pillow optimised", ("RGB", {"optimize": True}), ["C0"]),
    ("Pillow CMYK", ("CMYK", {}), ["EE"]),
    ("Pillow CMYK progressive", ("CMYK", {"progressive": True}), ["EE", "C2"]),
    ("Pillow grey", ("L", {}), ["C0"]),
    ("Pillow grey progressive", ("L", {"progressive": True}), ["C2"]),
]


def read_raw_ppm(data):
    """(width, height, RGB bytes) from a binary PPM of maxval 255 with a plain
    header, as Pillow and image_pixels write it."""
    magic, width, height, maxval, raster = data.split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255"
    return int(width), int(height), raster


def kept_columns(picture, columns):
    """The first columns of a (width, height, RGB bytes) picture."""
    width, height, raw = picture
    keep = min(width, columns)
    return keep, height, b"".join(raw[3 * width * y:3 * (width * y + keep)] for y in range(height))


def dots_of_raw(picture):
    """Text rows, '#' a dot, of a (width, height, RGB bytes) picture."""
    width, height, raw = picture
    lines = []
    for y in range(height):
        row = raw[3 * width * y:3 * width * (y + 1)]
        ored = (int.from_bytes(row[0::3], "big") | int.from_bytes(row[1::3], "big")
                | int.from_bytes(row[2::3], "big"))
        high = (ored & int.from_bytes(b"\x80" * width, "big")).to_bytes(width, "big")
        lines.append(high.replace(b"\x80", b".").replace(b"\0", b"#").decode())
    return lines


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def markers_of(data):
    """The markers of a JPEG file's segments, as hex, up to its first scan's data."""
    markers, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        markers.append(f"{data[at + 1]:02X}")
        if data[at + 1] == 0xDA:
            break
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    return markers


def frame_header(data):
    """Where the frame header (SOFn) starts."""
    at = 2
    while data[at + 1] not in (0xC0, 0xC1, 0xC2, 0xC9, 0xCA):
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    return at


def with_size(data, width, height):
    """The JPEG file with its frame header's size replaced."""
    at = frame_header(data) + 5
    return data[:at] + height.to_bytes(2, "big") + width.to_bytes(2, "big") + data[at + 4:]


def scan_data(data):
    """Where the entropy-coded data of the first scan starts."""
    at = 2
    while data[at + 1] != 0xDA:
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    return at + 2 + int.from_bytes(data[at + 2:at + 4], "big")


def cmyk_kind(name):
    return "CMYK" in name


# The peak resident memory of a run that reads a progressive JPEG, the one
# exception to 64 MiB.
JPEG_MAX_PEAK_MEMORY = 140 << 20

# Writes a white progressive JPEG: TARGET MODE WIDTH HEIGHT SUBSAMPLING
# ORIENTATION, subsampling -1 for Pillow's own, orientation 1 for none.
PILLOW_PROGRESSIVE = """
import sys
from PIL import Image
target, mode, width, height, subsampling, orientation = sys.argv[1:]
options = {"progressive": True}
if int(subsampling) >= 0:
    options["subsampling"] = int(subsampling)
if orientation != "1":
    exif = Image.Exif()
    exif[0x0112] = int(orientation)
    options["exif"] = exif.tobytes()
Image.new(mode, (int(width), int(height)), "white").save(target, "JPEG", **options)
"""


def instrumented():
    """True when the program is built with AddressSanitizer, whose shadow
    memory and quarantine count in its peak too."""
    with open(PRNCONV, "rb") as f:
        return b"__asan_init" in f.read()


class Jpeg(PrnTestCase):
    def make_kind(self, how, source, out):
        if isinstance(how, str):
            subprocess.run(how.format(src=source, out=out), shell=True, check=True,
                           stderr=subprocess.DEVNULL)
        else:
            mode, options = how
            subprocess.run([PILLOW_PYTHON, "-c", PILLOW_WRITE, source, out, mode,
                            json.dumps(options)], check=True)

    def pillow_pictures(self, paths):
        """Each file as Pillow shows it, Exif orientation applied: (width,
        height, RGB bytes)."""
        pairs = [f"{path}={path}.pillow.ppm" for path in paths]
        subprocess.run([PILLOW_PYTHON, "-c", PILLOW_READ, *pairs], check=True)
        return [read_raw_ppm(read_file(path + ".pillow.ppm")) for path in paths]

    def our_picture(self, path, columns=None):
        """The pixels prnconv's decoder puts, the first columns of them:
        (width, height, RGB bytes)."""
        argv = [IMAGE_PIXELS, path] + ([str(columns)] if columns else [])
        return read_raw_ppm(subprocess.run(argv, capture_output=True, check=True).stdout)

    def assertEncodes(self, path, picture):
        """prnconv prints the dots of picture from the file at path."""
        out = path + ".prn"
        stdout = (TRUNCATED if picture[0] > 255 else b"") + CONVERTED_OK
        self.assertRun(("encode", path, out), 0, stdout)
        self.assertFileBytes(out, stream_of_dots(dots_of_raw(kept_columns(picture, 255))))

    def test_every_kind_reads_as_jpegtopnm_and_pillow_read_it(self):
        # A colourful picture, 97 x 66: partial blocks and iMCUs at both
        # edges, dark and light pixels on either side of the dark test.
        source = fixture("photo.ppm")
        paths = []
        for name, how, markers in KINDS:
            path = self.path(f"kind{len(paths)}.jpg")
            self.make_kind(how, source, path)
            held = markers_of(read_file(path))
            for marker in markers:
                self.assertIn(marker, held, f"{name}: the writer made another kind")
            paths.append(path)
        for (name, how, markers), path, pillow in zip(KINDS, paths, self.pillow_pictures(paths)):
            with self.subTest(kind=name):
                ours = self.our_picture(path)
                self.assertEqual(ours, pillow)
                netpbm = read_image(path)
                self.assertEqual(ours[:2], netpbm[:2])
                netpbm_raw = bytes(v for row in netpbm[2] for pixel in row for v in pixel)
                if not cmyk_kind(name):
                    self.assertEqual(ours[2], netpbm_raw)
                else:
                    # jpegtopnm turns CMYK into RGB with its products
                    # truncated; Pillow and ImageMagick round them, as we do.
                    self.assertLessEqual(max(abs(a - b) for a, b in zip(ours[2], netpbm_raw)), 1)
                self.assertEncodes(path, pillow)

    def test_every_fixture_reads_as_pillow_shows_it(self):
        # The files the unit tests, the sweep and the fuzz target start from,
        # down to a single pixel; those without Exif as jpegtopnm reads them.
        names = sorted(n for n in os.listdir(os.environ["FIXTURES"]) if n.endswith(".jpg"))
        paths = [fixture(name) for name in names]
        for name, path, pillow in zip(names, paths, self.pillow_pictures(
                [shutil.copyfile(p, self.path(n)) for n, p in zip(names, paths)])):
            with self.subTest(fixture=name):
                ours = self.our_picture(path)
                self.assertEqual(ours, pillow)
                if "exif" not in name and "cmyk" not in name and "ycck" not in name:
                    netpbm = read_image(path)
                    self.assertEqual(ours[2], bytes(v for row in netpbm[2] for pixel in row
                                                    for v in pixel))

    def test_cmyk_reads_as_imagemagick_reads_it(self):
        # ImageMagick reads CMYK as Pillow does: inverted (Adobe's form), with
        # or without the Adobe segment, and rounds alike.
        photo_cmyk = fixture("photo-cmyk.jpg")
        data = read_file(photo_cmyk)
        self.assertEqual(data[2:4], b"\xff\xee")
        without_adobe = self.write("no-adobe.jpg", data[:2] + data[4 + int.from_bytes(
            data[4:6], "big"):])
        for path in [photo_cmyk, fixture("photo-ycck.jpg"), without_adobe]:
            with self.subTest(path=os.path.basename(path)):
                magick = subprocess.run(["convert", path, "-colorspace", "sRGB", "ppm:-"],
                                        capture_output=True, check=True).stdout
                self.assertEqual(self.our_picture(path), read_raw_ppm(magick))

    def test_exif_orientation_turns_the_picture_as_pillow_shows_it(self):
        # 300 x 270: more columns and rows than are printed, so that the
        # decoder keeps the left or right columns (orientations 1 to 4) or the
        # top or bottom rows (5 to 8) only, in each sampling.
        source = self.path("wide.ppm")
        subprocess.run(["convert", "-seed", "3", "-size", "300x270", "plasma:fractal", "-depth",
                        "8", source], check=True)
        bases = [("4:2:0", "pnmtojpeg {src} >{out}"),
                 ("4:2:2 progressive", "pnmtojpeg -progressive -sample=2x1,1x1,1x1 {src} >{out}"),
                 ("grey", "pnmtojpeg -greyscale {src} >{out}"),
                 ("CMYK", ("CMYK", {}))]
        paths = []
        for name, how in bases:
            base = self.path(f"base{len(paths)}.jpg")
            self.make_kind(how, source, base)
            stored = read_file(base)
            for orientation in range(1, 9):
                for little in (True, False):
                    segment = g.exif_segment(orientation, little_endian=little)
                    paths.append(((name, orientation, little),
                                  self.write(f"turned{len(paths)}.jpg",
                                             g.after_soi(stored, segment))))
        pictures = self.pillow_pictures([path for _, path in paths])
        for ((name, orientation, little), path), pillow in zip(paths, pictures):
            with self.subTest(base=name, orientation=orientation, little_endian=little):
                self.assertEqual(pillow[:2], (270, 300) if orientation >= 5 else (300, 270))
                self.assertEqual(self.our_picture(path, 255), kept_columns(pillow, 255))
                self.assertEncodes(path, pillow)

    def test_extensions_in_any_letter_case(self):
        expected = None
        for name in ["photo.jpg", "photo.jpeg", "photo.JPG", "photo.JPEG", "photo.JpEg"]:
            with self.subTest(name=name):
                path = self.path(name)
                shutil.copyfile(fixture("photo-420.jpg"), path)
                self.assertRun(("encode", path, path + ".prn"), 0, CONVERTED_OK)
                stream = read_file(path + ".prn")
                expected = expected or stream
                self.assertEqual(stream, expected)

    def test_malformed_files_are_refused_within_a_second(self):
        cases = []
        for name in ["photo-420.jpg", "photo-progressive.jpg", "photo-arithmetic.jpg",
                     "small-exif6.jpg"]:
            data = read_file(fixture(name))
            # Cut anywhere: in a segment, in the entropy-coded data, between
            # progressive scans, before EOI.
            for size in sorted({*range(0, len(data), max(1, len(data) // 16)), len(data) - 1,
                                len(data) - 2}):
                cases.append((f"{name} cut at {size}", data[:size]))
        photo = read_file(fixture("photo-420.jpg"))
        data = scan_data(photo)
        cases += [
            ("width 0", with_size(photo, 0, 66)),
            ("height 0", with_size(photo, 97, 0)),
            ("8192 x 4097", with_size(photo, 8192, 4097)),
            ("65535 x 65535", with_size(photo, 65535, 65535)),
            ("bad Huffman codes", photo[:data] + b"\xff\x00" * 8 + photo[data + 16:]),
            ("EOI in the entropy-coded data", photo[:data + 300] + b"\xff\xd9"),
            ("a BMP", read_file(fixture("picture-24bit.bmp"))),
        ]
        # 100 scans (cjpeg's most) of a 2400 x 2400 grey picture: 90000 blocks
        # each, more in all than a file may make the decoder walk.
        script = self.path("scans.txt")
        with open(script, "w") as f:
            f.write("0: 0 0 0 1;\n0: 0 0 1 0;\n")
            for k in range(1, 50):
                f.write(f"0: {k} {k} 0 1;\n0: {k} {k} 1 0;\n")
        scans = subprocess.run(f"pbmmake -white 2400 2400 | pnmtojpeg -scans={script}",
                               shell=True, capture_output=True, check=True).stdout
        self.assertEqual(scans.count(b"\xff\xda"), 100)
        cases.append(("100 scans of 90000 blocks", scans))
        for name, data in cases:
            with self.subTest(case=name):
                self.assertRefusedQuickly(data, "bad.jpg")

    def test_size_and_memory_limits(self):
        # The largest picture, 2^25 pixels: a progressive file holds its
        # coefficients, which for 4:2:0 fit the decoder's memory, for 4:4:4
        # (twice as many) do not unless the picture is half as large.
        def white(width, height, options):
            return subprocess.run(f"pbmmake -white {width} {height} | ppmtoppm | pnmtojpeg "
                                  f"{options}", shell=True, capture_output=True,
                                  check=True).stdout
        progressive = white(8192, 4096, "-progressive")
        cases = [
            ("progressive 4:2:0, 8192 x 4096", progressive, 4096),
            ("progressive 4:2:0, 8192 x 4097", with_size(progressive, 8192, 4097), None),
            ("progressive 4:4:4, 8192 x 4096", white(8192, 4096, "-progressive "
                                                     "-sample=1x1,1x1,1x1"), None),
            ("progressive 4:4:4, 4096 x 4096", white(4096, 4096, "-progressive "
                                                     "-sample=1x1,1x1,1x1"), 4096),
            ("baseline 65500 x 512", white(65500, 512, ""), 512),
        ]
        for name, data, rows in cases:
            with self.subTest(case=name):
                path = self.write("large.jpg", data)
                out = self.path("large.prn")
                if rows is None:
                    self.assertRun(("encode", path, out), 2, stderr=CANT_READ)
                else:
                    self.assertRun(("encode", path, out), 0, TRUNCATED + CONVERTED_OK)
                    self.assertFileBytes(out, stream_of_dots(["." * 255] * rows))

    @unittest.skipIf(instrumented(), "a sanitizer's own memory counts in the peak")
    def test_a_progressive_file_takes_at_most_140_mib(self):
        # The dearest files read, each with coefficients of nearly 128 MiB:
        # 4:2:2 at 8192 x 4000 (it took 130.6 MiB where about 100 were
        # promised); CMYK 255 x 65500, with the columns of 65500 rows
        # besides; 4:4:4 65500 x 336 turned a quarter, with rows of 65500
        # pixels and 65500 rows of columns.
        shapes = [("4:2:2 8192 x 4000", "RGB", 8192, 4000, 1, 1, TRUNCATED),
                  ("CMYK 255 x 65500", "CMYK", 255, 65500, -1, 1, b""),
                  ("4:4:4 65500 x 336 turned", "RGB", 65500, 336, 0, 8, TRUNCATED)]
        for name, mode, width, height, subsampling, orientation, warning in shapes:
            with self.subTest(shape=name):
                path = self.path("dear.jpg")
                subprocess.run([PILLOW_PYTHON, "-c", PILLOW_PROGRESSIVE, path, mode, str(width),
                                str(height), str(subsampling), str(orientation)], check=True)
                status, stdout, stderr, peak, _ = self.run_measured("encode", path,
                                                                    self.path("dear.prn"))
                self.assertEqual((status, stdout, stderr), (0, warning + CONVERTED_OK, b""))
                self.assertLessEqual(peak, JPEG_MAX_PEAK_MEMORY)
