"""Encoding a picture and decoding the stream gives the dots the dark test
predicts: min(width, 255) columns, whole bands, paper below the picture."""
import os
import subprocess

from prntest import CONVERTED_OK, TRUNCATED, PrnTestCase, dots_of, fixture, printed, read_image

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "hello.bmp")


class RoundTrip(PrnTestCase):
    def make(self, name, *convert_args):
        """A 24-bit BMP drawn by ImageMagick."""
        path = self.path(name)
        subprocess.run(["convert", *convert_args, "-type", "TrueColor", "BMP3:" + path], check=True)
        return path

    def test_pictures_come_back_as_the_dark_test_prints_them(self):
        sources = [
            fixture("picture-24bit.bmp"),
            fixture("colours.bmp"),
            EXAMPLE,
            # Wider than a band holds, and a last band of five rows.
            self.make("ramp.bmp", "-size", "300x21", "gradient:black-white"),
            self.make("ramp-tall.bmp", "-size", "7x61", "gradient:white-rgb(0,0,120)"),
            self.make("checks.bmp", "-size", "37x13", "pattern:checkerboard"),
            self.make("one.bmp", "-size", "1x1", "xc:black"),
        ]
        for source in sources:
            with self.subTest(source=os.path.basename(source)):
                picture = read_image(source)
                prn, out = self.path("out.prn"), self.path("out.bmp")
                warning = TRUNCATED if picture[0] > 255 else b""
                self.assertRun(("encode", source, prn), 0, warning + CONVERTED_OK)
                self.assertRun(("decode", prn, out), 0, CONVERTED_OK)
                expected = printed(picture)
                decoded = read_image(out)
                self.assertEqual(decoded[:2], (len(expected[0]), len(expected)))
                self.assertEqual(dots_of(decoded), expected)
