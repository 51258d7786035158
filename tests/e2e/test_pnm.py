"""netpbm's formats in and out: every kind of PBM, PGM, PPM and PAM that
netpbm, ImageMagick and Pillow write gives the stream of the pixels netpbm
reads from it (pamtopam, then pamdepth 255), laid over white where it has
alpha; malformed files are refused within a second; decode writes a raw PBM
that netpbm reads back exactly, or leaves nothing."""
import os
import resource
import shutil
import signal
import subprocess

from prntest import (CANT_WRITE, CONVERTED_OK, TRUNCATED, PrnTestCase, dots_of, fixture, golden,
                     printed, read_image, read_pam, read_pam_header, stream, stream_of_dots)

PILLOW = "/usr/bin/python3"  # Debian's Python, which has Pillow


def over_paper(c, a):
    return (c * a + 255 * (255 - a)) // 255


def netpbm_dots(path):
    """The picture as netpbm reads it, scaled to maxval 255 and laid over white
    by its alpha, as text rows ('#' a dot)."""
    pam = subprocess.run(f"pamtopam <{path} | pamdepth 255", shell=True, capture_output=True,
                         check=True).stdout
    _, _, depth, maxval, rows = read_pam(pam)
    assert maxval == 255, maxval
    alpha = read_pam_header(pam)[0].get("TUPLTYPE", "").endswith("_ALPHA")
    lines = []
    for row in rows:
        line = ""
        for pixel in row:
            colour, a = (pixel[:-1], pixel[-1]) if alpha else (pixel, 255)
            line += "#" if all(over_paper(c, a) < 128 for c in colour) else "."
        lines.append(line)
    return lines


# A 19 x 11 picture (a partial second band) in colours on either side of the
# dark test, some of them transparent: (r, g, b, alpha).
COLOURS = [(0, 0, 0, 255), (255, 255, 255, 255), (127, 127, 127, 255), (128, 128, 128, 255),
           (100, 20, 20, 255), (20, 140, 20, 255), (0, 0, 0, 0), (0, 0, 0, 128),
           (0, 0, 0, 127), (255, 0, 0, 64), (127, 0, 127, 200), (0, 0, 128, 255)]


def source_pixel(x, y):
    return COLOURS[(x * 3 + y * 7 + (x * y) % 5) % len(COLOURS)]


def write_pam(path, maxval=255, alpha=True, width=19, height=11):
    depth = 4 if alpha else 3
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL {maxval}\n"
                f"TUPLTYPE {'RGB_ALPHA' if alpha else 'RGB'}\nENDHDR\n".encode())
        for y in range(height):
            for x in range(width):
                for v in source_pixel(x, y)[:depth]:
                    f.write((v * maxval // 255).to_bytes(2 if maxval > 255 else 1, "big"))


def pillow(conversion):
    """Pillow saving the picture of {rgb_ppm} converted as told. (Pillow 9.4
    writes P4, P5 and P6, and reads no PAM.)"""
    return (f"{PILLOW} -c \"from PIL import Image; import sys; "
            f"Image.open(sys.argv[1]).{conversion}.save(sys.argv[2], 'PPM')\" {{rgb_ppm}} {{out}}")


# (name, command writing {out} from the sources): rgba and rgb are 8-bit PAMs
# with and without alpha, rgba16 and rgb16 the same at 16 bits, rgb_ppm and
# grey_pgm raw PPM and PGM of the picture.
KINDS = [
    # netpbm
    ("pbmmake: P4", "pbmmake -gray 19 11 >{out}"),
    ("pgmtopbm: P4", "pgmtopbm -threshold {grey_pgm} >{out}"),
    ("pgmtopbm, pnmtoplainpnm: P1", "pgmtopbm -threshold {grey_pgm} | pnmtoplainpnm >{out}"),
    ("ppmtopgm: P5", "cp {grey_pgm} {out}"),
    ("pnmtoplainpnm: P2", "pnmtoplainpnm {grey_pgm} >{out}"),
    ("pnmtoplainpnm: P3", "pnmtoplainpnm {rgb_ppm} >{out}"),
    ("pamtopnm: P6", "cp {rgb_ppm} {out}"),
    ("pamdepth 1: P5", "pamdepth 1 {grey_pgm} >{out}"),
    ("pamdepth 15: P6", "pamdepth 15 {rgb_ppm} >{out}"),
    ("pamdepth 1023: P6", "pamdepth 1023 {rgb_ppm} >{out}"),
    ("pamdepth 65535: P5", "pamdepth 65535 {grey_pgm} >{out}"),
    ("pamdepth 65535, pnmtoplainpnm: P3", "pamdepth 65535 {rgb_ppm} | pnmtoplainpnm >{out}"),
    ("pgmramp, maxval 15: every sample", "pgmramp -maxval 15 -tb 3 16 >{out}"),
    ("pgmramp, maxval 1023: every sample", "pgmramp -maxval 1023 -tb 3 1024 >{out}"),
    ("pgmramp, maxval 65535", "pgmramp -maxval 65535 -tb 3 1000 >{out}"),
    ("pgmramp, maxval 1023, plain", "pgmramp -maxval 1023 -tb 2 1024 | pnmtoplainpnm >{out}"),
    ("ppmpat -gingham2", "ppmpat -gingham2 -color=rgb:7f/7f/7f,rgb:80/80/80 40 20 >{out}"),
    ("ppmpat -madras", "ppmpat -madras -randomseed=7 40 20 >{out}"),
    ("two images: the first", "(cat {rgb_ppm}; pnminvert {rgb_ppm}) >{out}"),
    ("pamtopam: RGB", "pamtopam <{rgb_ppm} >{out}"),
    ("pamtopam: GRAYSCALE", "pamtopam <{grey_pgm} >{out}"),
    ("pamtopam: BLACKANDWHITE", "pgmtopbm -threshold {grey_pgm} | pamtopam >{out}"),
    ("RGB_ALPHA", "cp {rgba} {out}"),
    ("RGB_ALPHA 16", "cp {rgba16} {out}"),
    ("RGB 16", "cp {rgb16} {out}"),
    ("pamchannel: GRAYSCALE_ALPHA", "pamchannel -infile={rgba} -tupletype=GRAYSCALE_ALPHA 0 3 "
                                    ">{out}"),
    ("pamchannel, pamdepth 1023: GRAYSCALE_ALPHA",
     "pamchannel -infile={rgba} -tupletype=GRAYSCALE_ALPHA 1 3 | pamdepth 1023 >{out}"),
    ("pamstack: BLACKANDWHITE_ALPHA",
     "pgmtopbm -threshold {grey_pgm} | pamtopam >{out}.bw; "
     "pamchannel -infile={rgba} 3 | pamdepth 1 >{out}.a; "
     "pamstack -tupletype=BLACKANDWHITE_ALPHA {out}.bw {out}.a >{out} 2>/dev/null"),
    # ImageMagick
    ("ImageMagick PBM", "convert {rgb} PBM:{out}"),
    ("ImageMagick PGM", "convert {rgb} PGM:{out}"),
    ("ImageMagick PPM", "convert {rgb} PPM:{out}"),
    ("ImageMagick PPM 16", "convert {rgb16} PPM:{out}"),
    ("ImageMagick PGM 4 bits", "convert {rgb} -depth 4 PGM:{out}"),
    ("ImageMagick plain PBM", "convert {rgb} -compress none PBM:{out}"),
    ("ImageMagick plain PGM", "convert {rgb} -compress none PGM:{out}"),
    ("ImageMagick plain PPM", "convert {rgb} -compress none PPM:{out}"),
    ("ImageMagick PAM RGB_ALPHA", "convert {rgba} PAM:{out}"),
    ("ImageMagick PAM RGB_ALPHA 16", "convert {rgba16} PAM:{out}"),
    ("ImageMagick PAM GRAYSCALE", "convert {rgb} -colorspace gray PAM:{out}"),
    ("ImageMagick PAM GRAYSCALE_ALPHA", "convert {rgba} -colorspace gray PAM:{out}"),
    ("ImageMagick PAM BLACKANDWHITE", "convert {grey_pgm} -threshold 50% PBM:- | "
                                      "convert PBM:- PAM:{out}"),
    # ImageMagick 6 writes alpha 0 for every pixel here, and reads its own
    # file back as transparent, as netpbm does: all paper.
    ("ImageMagick PAM BLACKANDWHITE_ALPHA", "convert {grey_pgm} -threshold 50% PBM:- | "
                                            "convert PBM:- -alpha on PAM:{out}"),
    # Pillow
    ("Pillow P4", pillow("convert('1')")),
    ("Pillow P5", pillow("convert('L')")),
    ("Pillow P5 16 bits", pillow("convert('I').point(lambda v: v * 257)")),
    ("Pillow P6", pillow("convert('RGB')")),
]


class Kinds(PrnTestCase):
    def setUp(self):
        super().setUp()
        self.sources = {name: self.path(name + ext) for name, ext in [
            ("rgba", ".pam"), ("rgb", ".pam"), ("rgba16", ".pam"), ("rgb16", ".pam"),
            ("rgb_ppm", ".ppm"), ("grey_pgm", ".pgm")]}
        write_pam(self.sources["rgba"])
        write_pam(self.sources["rgb"], alpha=False)
        write_pam(self.sources["rgba16"], maxval=65535)
        write_pam(self.sources["rgb16"], maxval=65535, alpha=False)
        subprocess.run(f"pamtopnm {self.sources['rgb']} >{self.sources['rgb_ppm']} && "
                       f"ppmtopgm {self.sources['rgb_ppm']} >{self.sources['grey_pgm']}",
                       shell=True, check=True)

    def test_each_kind_gives_the_stream_of_what_netpbm_reads(self):
        for name, command in KINDS:
            with self.subTest(kind=name):
                source = self.path("kind.pnm")
                subprocess.run(command.format(out=source, **self.sources), shell=True,
                               check=True, stderr=subprocess.DEVNULL)
                self.assertEncodesToDots(source, netpbm_dots(source))

    def test_the_ramps_cross_the_dark_test_where_netpbm_rounds(self):
        # Rounded to nearest, 512 of 1023 is 128 (paper), though 512 * 255 /
        # 1023 is 127.6: so the ramp's dots end at row 511.
        source = self.path("ramp.pgm")
        subprocess.run(f"pgmramp -maxval 1023 -tb 1 1024 >{source}", shell=True, check=True)
        self.assertEqual(netpbm_dots(source).index("."), 512)
        out = self.path("ramp.prn")
        self.assertRun(("encode", source, out), 0, CONVERTED_OK)
        self.assertFileBytes(out, stream(1, [[0xFF]] * 64 + [[0x00]] * 64))


class Fixtures(PrnTestCase):
    def encode(self, source, stdout=CONVERTED_OK):
        out = self.path("out.prn")
        self.assertRun(("encode", source, out), 0, stdout)
        with open(out, "rb") as f:
            return f.read()

    def test_the_netpbm_sources_of_the_test_pictures_read_too(self):
        for name in ["picture.pbm", "picture-raw.pbm", "picture-grey.pgm"]:
            with self.subTest(name=name):
                self.assertEqual(self.encode(fixture(name)), golden("picture.hex"))
        # colours.ppm: black, 127 grey, 128 red, 128 green, 128 blue, 128 grey,
        # 127 purple, white.
        for name in ["colours.ppm", "colours-65535.ppm"]:
            with self.subTest(name=name):
                self.assertEqual(self.encode(fixture(name)),
                                 stream(8, [[0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00]]))
        for name in ["picture13.pbm", "sparse.pbm", "colours-alpha.pam"]:
            with self.subTest(name=name):
                self.assertEqual(self.encode(fixture(name)),
                                 stream_of_dots(netpbm_dots(fixture(name))))

    def test_every_extension_in_any_letter_case(self):
        for copy in ["a.pbm", "b.PBM", "c.Pgm", "d.PPM", "e.pnm", "f.PnM", "g.pam", "h.PAM"]:
            with self.subTest(copy=copy):
                shutil.copy(fixture("picture-raw.pbm"), self.path(copy))
                self.assertEqual(self.encode(self.path(copy)), golden("picture.hex"))

    def test_wider_than_255_columns_is_cut_with_the_warning(self):
        source = self.path("wide.pgm")
        subprocess.run(f"pgmramp -lr 300 9 | pamflip -lr >{source}", shell=True, check=True)
        self.assertEqual(self.encode(source, TRUNCATED + CONVERTED_OK),
                         stream_of_dots(netpbm_dots(source)))


def pbm_with_comment(length):
    return b"P1\n#" + b"x" * length + b"\n2 1\n01\n"


# (name, bytes): each is refused, status 2, quickly, and nothing is written.
MALFORMED = [
    ("an empty file", b""),
    ("a BMP named .pbm", b"BM" + bytes(60)),
    ("P8", b"P8\n1 1\n1\n"),
    ("width 0", b"P4\n0 1\n"),
    ("a negative width", b"P4\n-1 1\n\0"),
    ("a width of 40 digits", b"P4\n" + b"9" * 40 + b" 1\n\0"),
    ("maxval 0", b"P5\n1 1\n0\n\0"),
    ("maxval 65536", b"P5\n1 1\n65536\n\0\0"),
    ("a sample above maxval", b"P5\n2 1\n100\n\x64\x65"),
    ("a plain sample above maxval", b"P2\n2 1\n100\n100 101\n"),
    ("a plain sample of 40 digits", b"P2\n2 1\n100\n1 " + b"9" * 40 + b"\n"),
    ("junk in a plain raster", b"P1\n2 1\n0x"),
    ("a short raster", b"P6\n2 2\n255\n" + bytes(11)),
    ("8192 x 4096 announced, no raster", b"P6\n8192 4096\n255\n"),
    ("8193 x 4096", b"P4\n8193 4096\n"),
    ("131073 rows", b"P4\n1 131073\n"),
    ("PAM without ENDHDR", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"),
    ("PAM without a tuple type", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\0"),
    ("PAM of tuple type CMYK", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n"
                               b"ENDHDR\n\0\0\0\0"),
    ("PAM RGB of depth 1", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\n"
                           b"ENDHDR\n\0"),
    ("PAM BLACKANDWHITE of maxval 255", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"
                                        b"TUPLTYPE BLACKANDWHITE\nENDHDR\n\0"),
    ("PAM without MAXVAL", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nTUPLTYPE GRAYSCALE\nENDHDR\n\0"),
    ("PAM with an unknown line", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nSIZE 1\n"
                                 b"TUPLTYPE GRAYSCALE\nENDHDR\n\0"),
    # The largest pictures, read to their last byte before the fault shows.
    ("2^25 plain bits, the last a 2", b"P1\n8192 4096\n" + b"0" * (2**25 - 1) + b"2"),
    ("2^25 samples, the last above maxval", b"P5\n8192 4096\n254\n" + bytes(2**25 - 1) + b"\xff"),
    ("a 16 MiB comment, then a short raster", pbm_with_comment(2**24)[:-2]),
]


class Malformed(PrnTestCase):
    def test_each_is_refused_within_a_second(self):
        for name, data in MALFORMED:
            with self.subTest(name=name):
                self.assertRefusedQuickly(data, "input.pnm")

    def test_a_long_comment_alone_is_no_fault(self):
        source = self.path("comment.pbm")
        with open(source, "wb") as f:
            f.write(pbm_with_comment(2**24))
        self.assertRun(("encode", source, self.path("out.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("out.prn"), stream(2, [[0x00, 0x80]]))


def band(columns, byte=0xFF):
    return b"\x1b*\x00" + bytes([columns, 0]) + bytes([byte]) * columns + b"\n"


class DecodeToPbm(PrnTestCase):
    def decode(self, name, data=None, status=0, stdout=CONVERTED_OK, stderr=b"", **kwargs):
        source = self.path("in.prn")
        with open(source, "wb") as f:
            f.write(golden("picture.hex") if data is None else data)
        out = self.path(name)
        self.assertRun(("decode", source, out), status, stdout, stderr, **kwargs)
        return out

    def test_a_raw_pbm_of_the_printed_dots_that_netpbm_reads_back(self):
        for name in ["out.pbm", "OUT.PBM", "out.Pbm"]:
            with self.subTest(name=name):
                out = self.decode(name)
                picture = read_image(out)
                self.assertEqual(picture[:2], (16, 16))
                self.assertEqual(dots_of(picture), printed(read_image(fixture("picture.pbm"))))
                with open(out, "rb") as f:
                    self.assertEqual(f.read(9), b"P4\n16 16\n")
                self.assertEqual(os.path.getsize(out), 9 + 2 * 16)

    def test_the_widest_and_tallest_stream(self):
        out = self.decode("tall.pbm", b"".join(band(255, b) for b in range(127)))
        plain = subprocess.run(["pnmtopnm", "-plain", out], capture_output=True,
                               check=True).stdout.split(b"\n", 2)
        self.assertEqual(plain[:2], [b"P1", b"255 1016"])
        rows = [line for line in read_image(out)[2]]
        for b in range(127):
            for j in range(8):
                dot = (b >> (7 - j)) & 1
                self.assertEqual(set(rows[8 * b + j]), {(0, 0, 0) if dot else (255, 255, 255)})

    def test_encoding_the_pbm_gives_the_stream_back(self):
        out = self.decode("round.pbm")
        self.assertRun(("encode", out, self.path("again.prn")), 0, CONVERTED_OK)
        self.assertFileBytes(self.path("again.prn"), golden("picture.hex"))

    def test_the_other_netpbm_extensions_are_not_written(self):
        for name in ["out.pgm", "out.ppm", "out.pnm", "out.pam", "out.PGM"]:
            with self.subTest(name=name):
                out = self.decode(name, status=3, stdout=b"", stderr=CANT_WRITE)
                self.assertFalse(os.path.exists(out))

    def test_an_output_that_cannot_be_created(self):
        self.decode("missing/out.pbm", status=3, stdout=b"", stderr=CANT_WRITE)

    def test_a_full_device_is_a_failure_and_is_left_in_place(self):
        os.symlink("/dev/full", self.path("full.pbm"))
        self.decode("full.pbm", status=3, stdout=b"", stderr=CANT_WRITE)
        self.assertEqual(os.readlink(self.path("full.pbm")), "/dev/full")

    def test_a_failed_write_to_a_regular_file_leaves_no_partial_picture(self):
        def no_room():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20, 20))

        out = self.decode("out.pbm", status=3, stdout=b"", stderr=CANT_WRITE, preexec_fn=no_room)
        self.assertFalse(os.path.exists(out))

    def test_a_malformed_stream_leaves_an_existing_pbm_alone(self):
        out = self.path("out.pbm")
        with open(out, "wb") as f:
            f.write(b"keep")
        self.decode("out.pbm", band(5)[:8], status=9, stdout=b"",
                    stderr=b"Wrong or unsupported input file!\n")
        self.assertFileBytes(out, b"keep")
