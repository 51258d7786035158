"""BMP files as today's tools write them: V4 (108-byte) and V5 (124-byte) info
headers, and rows stored from the top down. Each gives exactly the stream of
the same picture with a 40-byte header and rows from the bottom up."""
import os
import subprocess
import sys

from prntest import (CANT_READ, CONVERTED_OK, PrnTestCase, dots_of, fixture, golden, read_image,
                     read_ppm, stream_of_dots)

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


def read_dots(path):
    """What netpbm's bmptopnm reads."""
    return dots_of(read_image(path))


def mixed_indices(levels):
    """29 x 13 indices below levels, with a partial second band."""
    return [[(x // 3 + y) % levels if (x + y) % 7 else 0 for x in range(29)] for y in range(13)]


# Colours on either side of the dark test.
COLOURS16 = [(255, 255, 255), (0, 0, 0), (127, 127, 127), (128, 128, 128), (100, 20, 20),
             (20, 140, 20), (0, 0, 200), (200, 200, 0), (127, 0, 127), (0, 128, 0),
             (10, 10, 10), (250, 0, 0), (64, 64, 64), (192, 192, 192), (0, 127, 127), (30, 0, 90)]


def masked_data(pixels, masks, bits):
    """Rows of channel values already in their masks' ranges, bottom row first."""
    data = b""
    for row in reversed(pixels):
        line = b""
        for channels in row:
            value = 0
            for channel, mask in zip(channels, masks):
                if mask:
                    value |= channel << ((mask & -mask).bit_length() - 1)
            line += value.to_bytes(bits // 8, "little")
        data += g.pad4(line)
    return data


def ten_bit_pixels():
    """Values around the middle of 10 bits, 511 (a dot) to 512 (paper)."""
    levels = [0, 300, 511, 512, 513, 1023]
    return [[(levels[(x + y) % 6], levels[(x // 2) % 3], levels[(x + 2 * y) % 3])
             for x in range(23)] for y in range(11)]


def imagemagick_dots(path):
    return dots_of(read_ppm(subprocess.run(["convert", path, "-depth", "8", "PPM:-"],
                                           capture_output=True, check=True).stdout))


def pillow_dots(path):
    script = ("import sys\nfrom PIL import Image\n"
              "image = Image.open(sys.argv[1]).convert('RGB')\n"
              "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % image.size + image.tobytes())")
    return dots_of(read_ppm(subprocess.run(["/usr/bin/python3", "-c", script, path],
                                           capture_output=True, check=True).stdout))


class OtherHeadersAndDepths(PrnTestCase):
    """2-bit palettes, the 52- and 56-byte headers, OS/2 2.x headers and masks
    wider than 8 bits, each read as independent readers read it."""

    def encode_kind(self, data):
        source, out = self.path("kind.bmp"), self.path("kind.prn")
        with open(source, "wb") as f:
            f.write(data)
        self.assertRun(("encode", source, out), 0, CONVERTED_OK)
        with open(out, "rb") as f:
            return source, f.read()

    def test_kinds_against_their_readers(self):
        # netpbm reads 2 bits a pixel; it ignores the masks of the 52- and
        # 56-byte headers, which ImageMagick reads. Pillow reads the 64-byte
        # OS/2 2.x header; ImageMagick takes its palette entries for 3 bytes
        # and netpbm refuses it.
        indices = mixed_indices(16)
        rgb565 = [[(r >> 3, gr >> 2, b >> 3) for r, gr, b in (COLOURS16[i] for i in row)]
                  for row in indices]
        kinds = [
            ("2 bits a pixel", g.bmp_file(29, 13, 2, g.bmp_rows(mixed_indices(4), 2),
                                          palette=g.bmp_palette(COLOURS16[:4])), read_dots),
            ("52-byte header, 5-6-5", g.bmp_file(29, 13, 16, masked_data(rgb565, MASKS_565, 16),
                                                 3, info_size=52, v4_masks=(*MASKS_565, 0)),
             imagemagick_dots),
            ("56-byte header, 5-6-5", g.bmp_file(29, 13, 16, masked_data(rgb565, MASKS_565, 16),
                                                 3, info_size=56, v4_masks=(*MASKS_565, 0)),
             imagemagick_dots),
            ("OS/2 2.x, 64 bytes", g.bmp_file(29, 13, 4, g.bmp_rows(indices, 4),
                                              palette=g.bmp_palette(COLOURS16), info_size=64),
             pillow_dots),
        ]
        for name, data, reader in kinds:
            with self.subTest(kind=name):
                source, stream = self.encode_kind(data)
                self.assertEqual(stream, stream_of_dots(reader(source)))

    def test_masks_wider_than_8_bits_scale_like_the_narrow_ones(self):
        # A component is a dot when its value scaled to 8 bits, rounded, is
        # below 128: for 10 bits up to 511, as for 5 bits up to 15. No common
        # reader gets this right (netpbm keeps the low 8 bits, ImageMagick
        # takes 512 for 127, Pillow refuses), so the dots are computed here.
        masks = (0x3FF00000, 0x000FFC00, 0x000003FF)
        pixels = ten_bit_pixels()
        _, stream = self.encode_kind(g.bmp_file(23, 11, 32, masked_data(pixels, masks, 32), 3,
                                                masks=masks))
        dots = ["".join("#" if all((v * 255 + 511) // 1023 < 128 for v in p) else "."
                        for p in row) for row in pixels]
        self.assertEqual(stream, stream_of_dots(dots))

    def test_os2_headers_shorter_than_64_bytes(self):
        # The 64 bytes cut short, the rest taken as 0: no common reader takes
        # these, so they must print as the whole header does.
        indices = mixed_indices(16)
        palette16 = g.bmp_palette(COLOURS16)
        _, expected = self.encode_kind(g.bmp_file(29, 13, 4, g.bmp_rows(indices, 4),
                                                  palette=palette16, info_size=64))
        for size in [16, 20, 36, 60]:
            with self.subTest(size=size):
                data = g.bmp_file(29, 13, 4, g.bmp_rows(indices, 4), palette=palette16,
                                  info_size=size)
                self.assertEqual(self.encode_kind(data)[1], expected)

    def test_palette_sizes_that_cannot_be_right_are_refused(self):
        pixels = g.bmp_rows(INDICES, 1)
        two = g.bmp_palette(COLOURS)
        cases = {
            "3 colours used in 1 bit": g.bmp_file(W, H, 1, pixels, palette=two + two[:4],
                                                  colours_used=3),
            "17 colours used in 4 bits": g.bmp_file(W, H, 4, g.bmp_rows(INDICES, 4),
                                                    palette=two * 9, colours_used=17),
            "200 colours used, 2 stored": g.bmp_file(W, H, 1, pixels, palette=two,
                                                     colours_used=200),
            "OS/2 2.x Huffman coding": g.bmp_file(W, H, 1, pixels, 3, two, info_size=64),
            "OS/2 2.x 24-bit run-length coding": g.bmp_file(W, H, 24, g.bmp_rows(ROWS, 24), 4,
                                                            info_size=64),
            "an 80-byte header": g.bmp_file(W, H, 1, pixels, palette=two, info_size=80),
        }
        for name, data in cases.items():
            with self.subTest(name=name):
                source = self.path("bad.bmp")
                with open(source, "wb") as f:
                    f.write(data)
                self.assertRun(("encode", source, self.path("out.prn")), 2, stderr=CANT_READ)
