"""BMP files as today's tools write them: V4 (108-byte) and V5 (124-byte) info
headers, and rows stored from the top down. Each gives exactly the stream of
the same picture with a 40-byte header and rows from the bottom up."""
import os
import subprocess
import sys

from prntest import CANT_READ, CONVERTED_OK, PrnTestCase, fixture, golden

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

ROWS = g.read_netpbm(fixture("picture.pbm"))
COLOURS, INDICES = g.palette_of(ROWS)
W, H = len(ROWS[0]), len(ROWS)
MASKS_565 = (0xF800, 0x07E0, 0x001F)
MASKS_888 = (0xFF0000, 0x00FF00, 0x0000FF)


def made(info_size, bits, top_down=False, compression=0, masks=None):
    """picture.pbm in a BMP with the given info header, depth and row order."""
    pixels = INDICES if bits <= 8 else ROWS
    data = g.bmp_rows(pixels, bits, top_down=top_down, masks=masks)
    height = -H if top_down else H
    palette = g.bmp_palette(COLOURS) if bits <= 8 else b""
    if info_size == 40:
        return g.bmp_file(W, height, bits, data, compression, palette, masks=masks)
    return g.bmp_file(W, height, bits, data, compression, palette, info_size=info_size,
                      v4_masks=(*(masks or (0, 0, 0)), 0))


class NewerHeaders(PrnTestCase):
    def encode_bytes(self, data, status=0, stderr=b""):
        source, out = self.path("in.bmp"), self.path("out.prn")
        with open(source, "wb") as f:
            f.write(data)
        self.assertRun(("encode", source, out), status,
                       CONVERTED_OK if status == 0 else b"", stderr)
        if status == 0:
            with open(out, "rb") as f:
                return f.read()
        self.assertFalse(os.path.exists(out))
        return None

    def test_imagemagick_headers_give_the_classic_stream(self):
        classic = self.encode_bytes(self.imagemagick_file("BMP3"))
        self.assertEqual(classic, golden("picture.hex"))
        for args, info_size in [(["BMP"], 108), (["-type", "TrueColor", "BMP"], 124),
                                (["-type", "Palette", "BMP"], 124),
                                (["-type", "TrueColorAlpha", "BMP"], 124)]:
            with self.subTest(args=args):
                data = self.imagemagick_file(*args)
                self.assertEqual(int.from_bytes(data[14:18], "little"), info_size)
                self.assertEqual(self.encode_bytes(data), classic)

    def imagemagick_file(self, *args):
        """picture.pbm written by ImageMagick: options, then the output format."""
        *options, kind = args
        path = self.path("im.bmp")
        subprocess.run(["convert", fixture("picture.pbm"), *options, kind + ":" + path], check=True)
        with open(path, "rb") as f:
            return f.read()

    def test_every_header_and_row_order_gives_the_same_stream(self):
        expected = golden("picture.hex")
        for info_size in [40, 108, 124]:
            for bits, compression, masks in [(1, 0, None), (4, 0, None), (8, 0, None),
                                             (16, 0, None), (24, 0, None), (32, 0, None),
                                             (16, 3, MASKS_565), (32, 3, MASKS_888)]:
                for top_down in [False, True]:
                    with self.subTest(info_size=info_size, bits=bits, masks=masks,
                                      top_down=top_down):
                        data = made(info_size, bits, top_down, compression, masks)
                        self.assertEqual(self.encode_bytes(data), expected)

    def test_run_length_data_under_a_v5_header(self):
        data = g.bmp_file(W, H, 8, g.bmp_rle(INDICES, 8, deltas=True), compression=1,
                          palette=g.bmp_palette(COLOURS), info_size=124)
        self.assertEqual(self.encode_bytes(data), golden("picture.hex"))

    def test_what_the_newer_headers_cannot_make_readable_is_refused(self):
        v5 = made(124, 24)
        cases = {
            "an alpha mask sharing bits with red": g.bmp_file(
                W, H, 16, g.bmp_rows(ROWS, 16), 3, info_size=124, v4_masks=(*MASKS_565, 0x8000)),
            "run-length rows from the top down": g.bmp_file(
                W, -H, 8, g.bmp_rle(INDICES, 8), 1, g.bmp_palette(COLOURS), info_size=124),
            "the header cut short": v5[:100],
            "the pixels cut short": v5[:-1],
            "a palette larger than the gap before the pixels": g.bmp_file(
                W, H, 8, g.bmp_rows(INDICES, 8), 0, g.bmp_palette(COLOURS), info_size=108,
                colours_used=200),
            "300 colours": g.bmp_file(W, H, 8, g.bmp_rows(INDICES, 8), 0,
                                      g.bmp_palette(COLOURS * 150), info_size=108),
            "an index past the colours it has": g.bmp_file(
                W, H, 8, g.bmp_rows([[1] * W] + INDICES[1:], 8), 0,
                g.bmp_palette(COLOURS[:1]), info_size=124),
            "a height of -2^31": v5[:22] + (0x80000000).to_bytes(4, "little") + v5[26:],
            "a negative width": v5[:18] + (0xFFFFFFF0).to_bytes(4, "little") + v5[22:],
        }
        for name, data in cases.items():
            with self.subTest(name=name):
                self.encode_bytes(data, 2, CANT_READ)
