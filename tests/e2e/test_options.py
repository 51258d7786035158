"""Option words after the three arguments say how encode makes dots: a
threshold, a dither, a width to scale to, the printer's pins. Every stream is
compared byte for byte with the one an independent reference of the rules
(dotrules.py) computes from the picture as Pillow reads it; decode reads
every such stream back. A word that is not an option with an allowed value
ends the run before anything is read or written."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import dotrules
from prntest import (CONVERTED_OK, PRNCONV, TRUNCATED, PrnTestCase, fixture, pam_rgba, read_image,
                     read_rgba)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

# Each picture as Pillow shows it (Exif orientation applied), as RGBA, in a
# PAM.
PILLOW_RGBA = """
import sys
from PIL import Image, ImageOps
image = ImageOps.exif_transpose(Image.open(sys.argv[1])).convert("RGBA")
header = b"P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nENDHDR\\n" % image.size
sys.stdout.buffer.write(header + image.tobytes())
"""

# The pictures, each made by an independent writer from the fixtures, and
# each reaching the stages another way: rows from the top, from the bottom,
# in no order (interlaced, turned), grey rows, alpha, tiny, wider than 255.
PICTURES = {
    "photo.ppm": "cp {photo} {out}",
    "photo-bottom-up.bmp": "convert {photo} bmp3:{out}",
    "photo-interlaced.png": "convert {photo} -interlace PNG {out}",
    "photo-interlaced.gif": "convert {photo} -interlace GIF {out}",
    "photo-alpha.png": "convert {photo} -alpha set -channel A -fx 'i/w' {out}",
    # Stored from the bottom, its first rows clear: the stages start again
    # when alpha turns out to be used.
    "photo-half-clear.bmp": "convert {photo} -alpha set -channel A -fx 'j>=33?0:1' {out}",
    "photo-grey.png": "convert {photo} -colorspace gray -depth 8 {out}",
    "photo-turned.jpg": None,  # photo-420.jpg, its Exif orientation 6
    "photo-upside-down.jpg": None,  # and 3
    "photo-fax.tif": "convert {photo} -monochrome -compress Group4 {out}",
    # (Pillow leaves a TIFF's orientation unapplied: ImageMagick reads it)
    "photo-turned.tif": "convert {photo} -orient RightTop -compress LZW {out}",
    "tiny.ppm": "convert -seed 7 -size 5x3 plasma:fractal -depth 8 {out}",
    "wide.ppm": "convert -size 20x300 gradient:white-black -rotate 90 -depth 8 {out}",
    "picture.pbm": "cp {picture} {out}",
}

READ_BY_IMAGEMAGICK = {"photo-turned.tif"}

WORDS = [
    "",
    "threshold=100",
    "dither=fs",
    "dither=atkinson threshold=140",
    "dither=bayer",
    "threshold=60 dither=bayer",
    "width=1",
    "width=37 dither=fs",
    "dither=atkinson width=200",
    "pins=9",
    "pins=9 width=50 dither=fs",
    "width=120 pins=24 dither=bayer",
    "width=255 dither=fs pins=9",
]


class Options(PrnTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="prnconv-options-")
        cls.pictures = {}
        for name, how in PICTURES.items():
            path = os.path.join(cls.folder, name)
            if how is None:
                with open(fixture("photo-420.jpg"), "rb") as f:
                    stored = f.read()
                orientation = 6 if "turned" in name else 3
                with open(path, "wb") as f:
                    f.write(g.after_soi(stored, g.exif_segment(orientation)))
            else:
                subprocess.run(how.format(photo=fixture("photo.ppm"), picture=fixture("picture.pbm"),
                                          out=path), shell=True, check=True)
            if name in READ_BY_IMAGEMAGICK:
                width, height, rows = read_rgba(path, "magick")
            else:
                rgba = subprocess.run(["/usr/bin/python3", "-c", PILLOW_RGBA, path],
                                      capture_output=True, check=True).stdout
                width, height, rows = pam_rgba(rgba)
            cls.pictures[name] = (path, (width, height, dotrules.over_paper(rows)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_every_picture_with_every_option_words_prints_as_the_rules_say(self):
        for name, (path, picture) in self.pictures.items():
            for words in WORDS:
                with self.subTest(picture=name, words=words):
                    expected, warned = dotrules.encode(picture, words)
                    out = self.path("out.prn")
                    self.assertRun(("encode", path, out, *words.split()), 0,
                                   (TRUNCATED if warned else b"") + CONVERTED_OK)
                    self.assertFileBytes(out, expected)
                    # decode reads it back: the dots, as netpbm reads the PBM.
                    back = self.path("back.pbm")
                    self.assertRun(("decode", out, back), 0, CONVERTED_OK)
                    self.assertEqual(dots_read(back), dotrules.printed(expected))

    def test_without_options_every_picture_prints_as_before(self):
        # The dark rule at 128 and ESC "3" 16: the stream that option words
        # leave unchanged when they say what is the default anyway.
        for name, (path, picture) in self.pictures.items():
            with self.subTest(picture=name):
                plain, with_defaults = self.path("plain.prn"), self.path("defaults.prn")
                self.run_prnconv("encode", path, plain)
                self.run_prnconv("encode", path, with_defaults, "threshold=128", "dither=none")
                with open(plain, "rb") as f, open(with_defaults, "rb") as d:
                    self.assertEqual(f.read(), d.read())

    def test_a_word_without_equals_is_ignored(self):
        path, picture = self.pictures["tiny.ppm"]
        out = self.path("out.prn")
        self.assertRun(("encode", path, out, "extra", "dither=fs", "more"), 0, CONVERTED_OK)
        self.assertFileBytes(out, dotrules.encode(picture, "dither=fs")[0])


def dots_read(pbm):
    """A PBM's dots as netpbm reads them, text rows with '#' for black."""
    width, height, rows = read_image(pbm)
    return ["".join("#" if p == (0, 0, 0) else "." for p in row) for row in rows]


class BadOptions(PrnTestCase):
    # Each line: the words after the three arguments, and the one reported.
    CASES = [
        ("threshold=0", "threshold=0"),
        ("threshold=256", "threshold=256"),
        ("threshold=", "threshold="),
        ("threshold=12a", "threshold=12a"),
        ("threshold=-5", "threshold=-5"),
        ("threshold=+5", "threshold=+5"),
        ("threshold=012", "threshold=012"),
        ("threshold=99999999999999999999", "threshold=99999999999999999999"),
        ("dither=FS", "dither=FS"),
        ("dither=", "dither="),
        ("dither=floyd", "dither=floyd"),
        ("Dither=fs", "Dither=fs"),
        ("width=0", "width=0"),
        ("width=256", "width=256"),
        ("width=1.5", "width=1.5"),
        ("pins=12", "pins=12"),
        ("pins=", "pins="),
        ("pins=09", "pins=09"),
        ("colour=red", "colour=red"),
        ("=5", "=5"),
        ("=", "="),
        ("width=10=10", "width=10=10"),
        ("width=10 width=10", "width=10"),
        ("dither=fs extra dither=bayer", "dither=bayer"),
        ("pins=9 threshold=300 width=0", "threshold=300"),
    ]

    def test_a_bad_word_ends_the_run_before_anything_is_read_or_written(self):
        out = self.path("out.prn")
        for words, reported in self.CASES:
            with self.subTest(words=words):
                self.assertRun(("encode", fixture("picture.pbm"), out, *words.split()), 1,
                               stderr=b"Bad option: " + reported.encode() + b"\n")
                self.assertFalse(os.path.exists(out))
                # Before the input is even opened.
                self.assertRun(("encode", self.path("missing.png"), out, *words.split()), 1,
                               stderr=b"Bad option: " + reported.encode() + b"\n")

    def test_decode_takes_no_option(self):
        stream = self.path("in.prn")
        with open(stream, "wb") as f:
            f.write(dotrules.encode((1, 1, [[(0, 0, 0)]]), "")[0])
        for words, reported in [("threshold=128", "threshold=128"),
                                ("extra width=10", "width=10"), ("a=b", "a=b")]:
            with self.subTest(words=words):
                out = self.path("out.pbm")
                self.assertRun(("decode", stream, out, *words.split()), 1,
                               stderr=b"Bad option: " + reported.encode() + b"\n")
                self.assertFalse(os.path.exists(out))

    def test_usage_comes_before_options(self):
        # A path too long, or too few arguments: the usage text, as without options.
        status, _, stderr = self.run_prnconv("encode", "x" * 260, "out.prn", "bogus=1")
        self.assertEqual(status, 1)
        self.assertTrue(stderr.startswith(b"Usage: "))


if __name__ == "__main__":
    unittest.main()
