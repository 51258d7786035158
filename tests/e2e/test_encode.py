"""The encode action: image files in every format read, the
stream bytes, the width and height rules, the dark test and the failures."""
import os
import resource
import shutil
import signal

from prntest import (CANT_READ, CANT_WRITE, CONVERTED_OK, TRUNCATED, PrnTestCase, fixture,
                     golden, stream)

# picture.pbm as written by netpbm, ImageMagick and imagegen.py.
PICTURE_FILES = [
    "picture-1bit.bmp", "picture-4bit.bmp", "picture-8bit.bmp", "picture-16bit.bmp",
    "picture-16bit-555.bmp", "picture-16bit-565.bmp", "picture-24bit.bmp", "picture-os2.bmp",
    "picture-32bit.bmp", "picture-32bit-888.bmp", "picture-32bit-alpha.bmp",
    "picture-8bit.pcx", "picture-24bit.pcx",
    "picture-cmap.tga", "picture-grey.tga", "picture-16bit.tga", "picture-24bit.tga",
    "picture-rle.tga", "picture-32bit.tga", "picture-top.tga",
    "picture-ilbm.lbm", "picture-chunky.lbm",
    "picture.png", "picture-transparent.png", "picture-interlaced.png", "picture-rgba.png",
    "picture.gif", "picture-interlaced.gif", "picture-transparent.gif", "picture-animated.gif",
    "picture-local-table.gif", "picture-lzw11.gif", "picture.webp", "picture-lossy.webp",
    "picture-alpha.webp",
]


class Formats(PrnTestCase):
    def test_every_format_and_depth_gives_the_same_stream(self):
        for name in PICTURE_FILES:
            with self.subTest(name=name):
                out = self.path(name + ".prn")
                self.assertRun(("encode", fixture(name), out), 0, CONVERTED_OK)
                self.assertFileBytes(out, golden("picture.hex"))

    def test_the_extension_is_read_in_any_letter_case(self):
        for name, copy in [("picture-24bit.bmp", "a.BMP"), ("picture-24bit.bmp", "b.Bmp"),
                           ("picture-8bit.pcx", "c.PCX"), ("picture-24bit.tga", "d.tGa"),
                           ("picture-ilbm.lbm", "e.LBM"), ("picture.png", "f.Png"),
                           ("picture.gif", "g.GIF"), ("picture.webp", "h.WebP")]:
            with self.subTest(copy=copy):
                shutil.copy(fixture(name), self.path(copy))
                self.assertRun(("encode", self.path(copy), self.path("out.prn")), 0, CONVERTED_OK)
                self.assertFileBytes(self.path("out.prn"), golden("picture.hex"))

    def test_formats_the_library_does_not_read_are_refused(self):
        shutil.copy(fixture("picture-24bit.bmp"), self.path("bmp-named.png"))
        shutil.copy(fixture("picture-24bit.bmp"), self.path("no-extension"))
        shutil.copy(fixture("picture-24bit.bmp"), self.path("dot.bmp.d"))
        for source in [self.path("bmp-named.png"), self.path("no-extension"),
                       self.path("dot.bmp.d"), self.path("missing.bmp")]:
            with self.subTest(source=os.path.basename(source)):
                self.assertRun(("encode", source, self.path("out.prn")), 2, stderr=CANT_READ)
                self.assertFalse(os.path.exists(self.path("out.prn")))


class Geometry(PrnTestCase):
    def encode(self, name, stdout=CONVERTED_OK):
        out = self.path("out.prn")
        self.assertRun(("encode", fixture(name), out), 0, stdout)
        with open(out, "rb") as f:
            return f.read()

    def test_255_columns_are_written_without_a_warning(self):
        self.assertEqual(self.encode("black-255x8.bmp"), stream(255, [[0xFF] * 255]))

    def test_wider_pictures_are_cut_at_255_columns_with_a_warning(self):
        self.assertEqual(self.encode("black-300x20.bmp", TRUNCATED + CONVERTED_OK),
                         stream(255, [[0xFF] * 255, [0xFF] * 255, [0xF0] * 255]))

    def test_a_partial_last_band_is_paper_below_the_picture(self):
        for name, bands in [("black-2x8.bmp", [[0xFF, 0xFF]]),
                            ("black-2x9.bmp", [[0xFF, 0xFF], [0x80, 0x80]]),
                            ("black-2x16.bmp", [[0xFF, 0xFF], [0xFF, 0xFF]])]:
            with self.subTest(name=name):
                self.assertEqual(self.encode(name), stream(2, bands))

    def test_a_pixel_prints_when_every_component_is_at_most_127(self):
        # colours.ppm: black, 127 grey, 128 red, 128 green, 128 blue, 128 grey,
        # 127 purple, white.
        self.assertEqual(self.encode("colours.bmp"),
                         stream(8, [[0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00]]))


class Output(PrnTestCase):
    def test_an_output_that_cannot_be_created(self):
        self.assertRun(("encode", fixture("picture-24bit.bmp"), self.path("missing/out.prn")), 3,
                       stderr=CANT_WRITE)

    def test_an_unreadable_input_leaves_an_existing_output_alone(self):
        out = self.path("out.prn")
        with open(out, "wb") as f:
            f.write(b"keep")
        self.assertRun(("encode", fixture("picture-24bit.bmp") + ".missing", out), 2,
                       stderr=CANT_READ)
        self.assertFileBytes(out, b"keep")

    def test_a_full_device_is_a_failure_and_is_left_in_place(self):
        out = self.path("full.prn")
        os.symlink("/dev/full", out)
        self.assertRun(("encode", fixture("picture-24bit.bmp"), out), 3, stderr=CANT_WRITE)
        self.assertEqual(os.readlink(out), "/dev/full")

    def test_a_failed_write_to_a_regular_file_leaves_no_partial_stream(self):
        def no_room():
            # Writing past the size limit fails with EFBIG instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20, 20))

        out = self.path("out.prn")
        self.assertRun(("encode", fixture("picture-24bit.bmp"), out), 3, stderr=CANT_WRITE,
                       preexec_fn=no_room)
        self.assertFalse(os.path.exists(out))

    def test_a_character_device_takes_the_stream(self):
        self.assertRun(("encode", fixture("picture-24bit.bmp"), "/dev/stdout"), 0,
                       golden("picture.hex") + CONVERTED_OK)
