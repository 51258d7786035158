"""TIFF in: every kind of TIFF that netpbm, libtiff's tiffcp, ImageMagick and
Pillow write is read pixel for pixel as tifftopnm, Pillow and ImageMagick read
it (alpha laid over white: unassociated as every format lays it, associated
as ImageMagick does), and prints its dots; the orientation turns the picture
as ImageMagick shows it; a pipe is held whole up to its cap; malformed and
hostile files are refused within a second; the size limits hold."""
import os
import shutil
import struct
import subprocess
import sys
import time

from prntest import CANT_READ, CONVERTED_OK, TRUNCATED, PrnTestCase, fixture, stream_of_dots
from test_jpeg import dots_of_raw, kept_columns, read_raw_ppm

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

IMAGE_PIXELS = os.environ["IMAGE_PIXELS"]
# Debian's Python, which has Pillow (the one on PATH may not); ImageMagick
# itself, not a wrapper that may stand in for it on PATH.
PILLOW_PYTHON = "/usr/bin/python3"
MAGICK = "/usr/bin/convert"
# A second, or four under the sanitizers, through whose allocator libtiff's
# many small blocks (a field for each unknown tag) go slowly.
QUICKLY = 4.0 if os.environ.get("PRNCONV_SANITIZED") == "1" else 1.0


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def read_pnm(data):
    """(width, height, samples a pixel, maxval, samples) from a raw PGM or PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    depth = {b"P5": 1, b"P6": 3}[magic]
    size = 2 if maxval > 255 else 1
    raw = data[pos + 1:pos + 1 + width * height * depth * size]
    samples = [int.from_bytes(raw[i:i + size], "big") for i in range(0, len(raw), size)]
    return width, height, depth, maxval, samples


def eight_bits(value, maxval):
    """A sample as 8 bits: 16-bit ones by their top byte, others rounded."""
    return value >> 8 if maxval == 65535 else (value * 255 + maxval // 2) // maxval


def unassociated(c, a):
    return (c * a + 255 * (255 - a)) // 255


def associated(c, a):
    return min(255, c + 255 - a)


def picture_of(width, height, depth, colours):
    """(width, height, RGB bytes) from colour values, depth a pixel (1: grey)."""
    if depth == 1:
        colours = [v for v in colours for _ in range(3)]
    return width, height, bytes(colours)


def run(command, **kwargs):
    return subprocess.run(command, shell=True, check=True, capture_output=True, **kwargs).stdout


# The readers: each gives the pictures files hold, as (width, height, RGB);
# Pillow and ImageMagick read all the files asked of them in one run.

def netpbm(paths, folder):
    """tifftopnm, scaled to 8 bits by pamdepth."""
    return [read_raw_ppm(run(f"tifftopnm {path} 2>/dev/null | pamdepth 255 | ppmtoppm"))
            for path in paths]


def netpbm_alpha(rule):
    """tifftopnm's samples as stored, and its alpha, laid over white by rule."""
    def read(paths, folder):
        pictures = []
        for path in paths:
            colour = read_pnm(run(f"tifftopnm -alphaout={path}.alpha.pnm {path} 2>/dev/null"))
            alpha = read_pnm(read_file(f"{path}.alpha.pnm"))
            width, height, depth, maxval, samples = colour
            alphas = [eight_bits(a, alpha[3]) for a in alpha[4]]
            pictures.append(picture_of(width, height, depth, [
                rule(eight_bits(v, maxval), alphas[i // depth]) for i, v in enumerate(samples)]))
        return pictures
    read.__name__ = f"netpbm_alpha({rule.__name__})"
    return read


# Reads each IN=OUT pair: OUT is IN as Pillow reads it, "mode width height"
# and a line, then the pixels: RGB, or with alpha its red, green and blue (or
# grey) and alpha as stored.
PILLOW_READ = """
import sys
from PIL import Image
alpha = sys.argv[1] == "alpha"
for pair in sys.argv[2:]:
    source, target = pair.split("=")
    image = Image.open(source)
    image = image.convert("RGBA" if image.mode == "RGBA" else "LA") if alpha else image.convert("RGB")
    with open(target, "wb") as f:
        f.write(f"{image.mode} {image.size[0]} {image.size[1]}\\n".encode() + image.tobytes())
"""


def pillow_read(paths, folder, alpha):
    pairs = [f"{path}={folder}/pillow{i}" for i, path in enumerate(paths)]
    subprocess.run([PILLOW_PYTHON, "-c", PILLOW_READ, "alpha" if alpha else "rgb", *pairs],
                   check=True)
    for i in range(len(paths)):
        head, data = read_file(f"{folder}/pillow{i}").split(b"\n", 1)
        mode, width, height = head.split()
        yield mode, int(width), int(height), data


def pillow(paths, folder):
    return [(width, height, data) for _, width, height, data in pillow_read(paths, folder, False)]


def pillow_unassociated(paths, folder):
    """Pillow's red, green, blue (or grey) and alpha, as stored, laid over white."""
    pictures = []
    for mode, width, height, data in pillow_read(paths, folder, True):
        depth = 3 if mode == b"RGBA" else 1
        pictures.append(picture_of(width, height, depth, [
            unassociated(data[i], data[i - i % (depth + 1) + depth])
            for i in range(len(data)) if i % (depth + 1) != depth]))
    return pictures


def magick(paths, folder):
    """ImageMagick, each picture turned by its orientation and laid over white."""
    subprocess.run([MAGICK, *paths, "-auto-orient", "-background", "white", "-alpha", "remove",
                    "-strip", "-depth", "8", f"ppm:{folder}/magick%d.ppm"], check=True)
    return [read_raw_ppm(read_file(f"{folder}/magick{i}.ppm")) for i in range(len(paths))]


def magick_samples(paths, folder):
    """ImageMagick's grey at 16 bits, each back to the file's sample of
    BitsPerSample bits (exactly: ImageMagick rounds v * 65535 / most) and
    scaled to 8 bits, rounded."""
    pictures = []
    for path in paths:
        most = (1 << int(run(f"tiffinfo {path} | sed -n 's/.*Bits\\/Sample: //p'"))) - 1
        width, height, _, _, samples = read_pnm(subprocess.run(
            [MAGICK, path, "-depth", "16", "pgm:-"], capture_output=True, check=True).stdout)
        values = [(q * most + 32767) // 65535 for q in samples]
        pictures.append(picture_of(width, height, 1, [(v * 255 + most // 2) // most
                                                      for v in values]))
    return pictures


def read_all(files, folder):
    """{(reader, path): picture} for files, a list of (path, readers)."""
    by_reader = {}
    for path, readers in files:
        for reader in readers:
            by_reader.setdefault(reader, []).append(path)
    pictures = {}
    for reader, paths in by_reader.items():
        for path, picture in zip(paths, reader(paths, folder)):
            pictures[reader, path] = picture
    return pictures


PILLOW_WRITE = """
import sys
from PIL import Image
src, out, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
image = Image.open(src)
"""


def pillow_writes(script):
    """A kind Pillow writes: script saves image (opened from src) to out."""
    return lambda src, out: subprocess.run([PILLOW_PYTHON, "-c", PILLOW_WRITE + script, src, out],
                                           check=True)


def shell(command):
    """A kind a shell command writes: {src} and {out}, {tmp} a file to use."""
    return lambda src, out: run(command.format(src=src, out=out, tmp=out + ".tmp.tif"))


# Each kind: its name, the source it is made from, how it is made, what
# tiffinfo must say of it (so that it is the kind its name says), and the
# readers it is compared with. Sources: colour, the 97 x 66 photo; grey, its
# grey; bilevel, its grey at a threshold; rgba, the photo with alpha of every
# value, 127 and 128 around the dots' threshold among them; palette, the photo
# in 16 colours. tifftopnm cannot read YCbCr JPEG or turn a picture on its
# side; Pillow reads 16-bit grey clipped; each reader is used where it can.
RGB_READERS = (netpbm, pillow, magick)
KINDS = [
    ("pamtotiff", "colour", shell("pamtotiff {src} >{out}"), ["None", "RGB"], RGB_READERS),
    ("pamtotiff PackBits", "colour", shell("pamtotiff -packbits {src} >{out}"), ["PackBits"],
     RGB_READERS),
    ("pamtotiff LZW", "colour", shell("pamtotiff -lzw {src} >{out}"), ["LZW"], RGB_READERS),
    ("pamtotiff LZW, predictor", "colour", shell("pamtotiff -lzw -predictor=2 {src} >{out}"),
     ["LZW", "Predictor: horizontal"], RGB_READERS),
    ("pamtotiff Deflate (old code)", "colour", shell("pamtotiff -flate {src} >{out}"),
     ["Compression Scheme: Deflate"], RGB_READERS),
    ("pamtotiff Adobe Deflate", "colour", shell("pamtotiff -adobeflate {src} >{out}"),
     ["AdobeDeflate"], RGB_READERS),
    ("pamtotiff a row a strip", "colour", shell("pamtotiff -rowsperstrip=1 {src} >{out}"),
     ["Rows/Strip: 1"], RGB_READERS),
    ("pamtotiff 16-bit RGB, LZW", "colour",
     shell("pamdepth 65535 {src} | pamtotiff -lzw >{out}"), ["Bits/Sample: 16", "RGB"],
     RGB_READERS),
    ("pamtotiff grey", "grey", shell("pamtotiff {src} >{out}"), ["min-is-black"], RGB_READERS),
    ("pamtotiff 16-bit grey", "grey", shell("pamdepth 65535 {src} | pamtotiff >{out}"),
     ["Bits/Sample: 16", "min-is-black"], (netpbm, magick)),
    ("pamtotiff 4-bit grey", "grey", shell("pamdepth 15 {src} | pamtotiff >{out}"),
     ["Bits/Sample: 4"], RGB_READERS),
    ("pamtotiff palette", "palette", shell("pamtotiff {src} >{out}"), ["palette"],
     (netpbm, pillow)),
    ("pamtotiff 2-bit palette", "colour",
     shell("pnmquant 4 {src} | pamtotiff -indexbits=2 >{out}"),
     ["Bits/Sample: 2", "palette"], (netpbm, pillow)),
    ("pamtotiff Group 4", "bilevel", shell("pamtotiff -g4 {src} >{out}"),
     ["CCITT Group 4", "min-is-white"], RGB_READERS),
    ("pamtotiff Group 3", "bilevel", shell("pamtotiff -g3 {src} >{out}"), ["CCITT Group 3"],
     RGB_READERS),
    ("pamtotiff Group 3 2-D, EOLs aligned", "bilevel", shell("pamtotiff -g3 -2d -fill {src} >{out}"),
     ["CCITT Group 3", "2-d encoding", "EOL padding"], RGB_READERS),
    ("pamtotiff Group 4, bits in reverse", "bilevel", shell("pamtotiff -g4 -lsb2msb {src} >{out}"),
     ["lsb-to-msb"], RGB_READERS),
    ("pamtotiff bilevel, min-is-black", "bilevel", shell("pamtotiff -minisblack {src} >{out}"),
     ["Bits/Sample: 1", "min-is-black"], RGB_READERS),
    # netpbm writes alpha as a fourth sample without ExtraSamples.
    ("pamtotiff RGBA", "rgba", shell("pamtotiff {src} >{out}"), ["Samples/Pixel: 4"],
     (netpbm_alpha(unassociated), pillow_unassociated)),
    ("RGB and an unspecified sample", "rgba",
     shell("pamtotiff {src} >{out} && tiffset -s 338 1 0 {out}"), ["Extra Samples: 1<unspecified>"],
     (netpbm, pillow)),
    ("pnmtotiffcmyk", "colour", shell("pnmtotiffcmyk {src} >{out}"), ["separated"],
     (pillow, magick)),
    ("pnmtotiffcmyk LZW", "colour", shell("pnmtotiffcmyk -lzw {src} >{out}"),
     ["separated", "LZW"], (pillow, magick)),
    ("tiffcp JPEG (YCbCr)", "colour", shell("pamtotiff {src} >{tmp} && tiffcp -c jpeg -r 16 "
                                            "{tmp} {out}"), ["JPEG", "YCbCr"], (pillow, magick)),
    ("tiffcp JPEG (RGB)", "colour", shell("pamtotiff {src} >{tmp} && tiffcp -c jpeg:r:90 -r 8 "
                                          "{tmp} {out}"), ["JPEG", "RGB"], RGB_READERS),
    ("tiffcp JPEG grey", "grey", shell("pamtotiff {src} >{tmp} && tiffcp -c jpeg -r 8 {tmp} "
                                       "{out}"), ["JPEG", "min-is-black"], RGB_READERS),
    ("tiffcp JPEG tiles", "colour", shell("pamtotiff {src} >{tmp} && tiffcp -t -w 32 -l 32 "
                                          "-c jpeg {tmp} {out}"), ["JPEG", "YCbCr", "Tile"],
     (pillow, magick)),
    ("tiffcp Deflate, predictor", "colour",
     shell("pamtotiff {src} >{tmp} && tiffcp -c zip:2 {tmp} {out}"),
     ["AdobeDeflate", "horizontal"], RGB_READERS),
    ("tiffcp Group 4, strips of 7 rows", "bilevel",
     shell("pamtotiff {src} >{tmp} && tiffcp -c g4 -r 7 {tmp} {out}"),
     ["CCITT Group 4", "Rows/Strip: 7"], RGB_READERS),
    ("tiffcp Group 3 2-D tiles", "bilevel",
     shell("pamtotiff {src} >{tmp} && tiffcp -t -w 32 -l 16 -c g3:2d {tmp} {out}"),
     ["CCITT Group 3", "Tile"], RGB_READERS),
    ("tiffcp planes separate, LZW", "colour",
     shell("pamtotiff {src} >{tmp} && tiffcp -p separate -c lzw {tmp} {out}"),
     ["separate image planes"], RGB_READERS),
    ("tiffcp planes separate, strips of 5 rows", "colour",
     shell("pamtotiff {src} >{tmp} && tiffcp -p separate -r 5 {tmp} {out}"),
     ["separate image planes", "Rows/Strip: 5"], RGB_READERS),
    ("tiffcp tiles, PackBits", "colour",
     shell("pamtotiff {src} >{tmp} && tiffcp -t -w 16 -l 32 -c packbits {tmp} {out}"),
     ["Tile Width: 16", "PackBits"], RGB_READERS),
    ("tiffcp tiles of separate planes, Deflate", "colour",
     shell("pamtotiff {src} >{tmp} && tiffcp -t -w 48 -l 16 -p separate -c zip {tmp} {out}"),
     ["Tile Width: 48", "separate image planes"], RGB_READERS),
    # (Pillow reads the tiles of this one wrong)
    ("tiffcp RGBA tiles of separate planes", "rgba",
     shell("pamtotiff {src} >{tmp} && tiffcp -t -p separate {tmp} {out}"),
     ["Tile", "separate image planes", "Samples/Pixel: 4"], (netpbm_alpha(unassociated),)),
    ("tiffcp big-endian 16-bit RGB", "colour",
     shell("pamdepth 65535 {src} | pamtotiff >{tmp} && tiffcp -B {tmp} {out} && "
           "head -c 2 {out} | grep -q MM"), ["Bits/Sample: 16"], RGB_READERS),
    ("convert LZW", "colour", shell(MAGICK + " {src} -compress LZW {out}"), ["LZW"],
     RGB_READERS),
    ("convert 16-bit Zip", "colour", shell(MAGICK + " {src} -depth 16 -compress Zip {out}"),
     ["Bits/Sample: 16", "AdobeDeflate"], RGB_READERS),
    ("convert JPEG", "colour", shell(MAGICK + " {src} -compress JPEG {out}"), ["JPEG"],
     RGB_READERS),
    ("convert Group 4", "bilevel", shell(MAGICK + " {src} -compress Group4 {out}"),
     ["CCITT Group 4"], RGB_READERS),
    ("convert Fax (Group 3)", "bilevel", shell(MAGICK + " {src} -compress Fax {out}"),
     ["CCITT Group 3"], RGB_READERS),
    ("convert palette", "colour", shell(MAGICK + " {src} -colors 16 {out}"), ["palette"],
     (netpbm, pillow)),
    ("convert planes separate", "colour", shell(MAGICK + " {src} -interlace plane {out}"),
     ["separate image planes"], RGB_READERS),
    ("convert RGBA planes separate", "rgba", shell(MAGICK + " {src} -interlace plane {out}"),
     ["separate image planes", "unassoc-alpha"], (pillow_unassociated,)),
    ("convert tiles", "colour",
     shell(MAGICK + " {src} -define tiff:tile-geometry=32x32 -compress LZW {out}"), ["Tile"],
     RGB_READERS),
    ("convert CMYK", "colour", shell(MAGICK + " {src} -colorspace CMYK {out}"), ["separated"],
     (pillow, magick)),
    ("convert 6-bit grey", "grey", shell(MAGICK + " {src} -depth 6 {out}"), ["Bits/Sample: 6"],
     (magick_samples,)),
    ("convert 12-bit grey", "grey", shell(MAGICK + " {src} -depth 12 {out}"),
     ["Bits/Sample: 12"], (magick_samples,)),
    ("convert RGBA, associated alpha", "rgba",
     shell(MAGICK + " {src} -define tiff:alpha=associated {out}"), ["assoc-alpha"],
     (magick, netpbm_alpha(associated))),
    ("convert grey and alpha", "rgba", shell(MAGICK + " {src} -colorspace Gray {out}"),
     ["min-is-black", "unassoc-alpha"], (pillow_unassociated,)),
    ("convert RGBA, associated alpha, orientation 3", "rgba",
     shell(MAGICK + " {src} -define tiff:alpha=associated -orient BottomRight {out}"),
     ["assoc-alpha", "row 0 bottom"], (magick,)),
    ("Pillow Group 4", "bilevel", pillow_writes("image.save(out, compression='group4')"),
     ["CCITT Group 4", "min-is-black"], RGB_READERS),
    ("Pillow Group 3", "bilevel", pillow_writes("image.save(out, compression='group3')"),
     ["CCITT Group 3"], RGB_READERS),
    ("Pillow CCITT modified Huffman", "bilevel",
     pillow_writes("image.save(out, compression='tiff_ccitt')"), ["CCITT RLE"], RGB_READERS),
    ("Pillow bilevel PackBits", "bilevel", pillow_writes("image.save(out, compression='packbits')"),
     ["PackBits", "Bits/Sample: 1"], RGB_READERS),
    ("Pillow bilevel LZW", "bilevel", pillow_writes("image.save(out, compression='tiff_lzw')"),
     ["LZW", "Bits/Sample: 1"], RGB_READERS),
    ("Pillow grey JPEG", "grey", pillow_writes("image.save(out, compression='jpeg')"), ["JPEG"],
     RGB_READERS),
    ("Pillow RGB JPEG", "colour", pillow_writes("image.save(out, compression='jpeg')"),
     ["JPEG", "RGB"], RGB_READERS),
    ("Pillow palette", "colour",
     pillow_writes("image.quantize(16).save(out, compression='tiff_adobe_deflate')"),
     ["palette", "AdobeDeflate"], (netpbm, pillow)),
    ("Pillow CMYK", "colour", pillow_writes("image.convert('CMYK').save(out)"), ["separated"],
     (pillow, magick)),
    ("Pillow 16-bit grey", "grey", pillow_writes("image.convert('I;16').save(out)"),
     ["Bits/Sample: 16"], (netpbm, magick)),
    ("Pillow RGBA", "rgba.png", pillow_writes("image.save(out, compression='tiff_lzw')"),
     ["unassoc-alpha"], (pillow_unassociated,)),
    ("Pillow grey and alpha", "rgba.png", pillow_writes("image.convert('LA').save(out)"),
     ["min-is-black", "unassoc-alpha"], (pillow_unassociated,)),
]


def generated(width, height):
    """Pictures the tests' generator writes, where no tool writes the kind,
    with the picture each must give: grey of 3, 5, 7, 9, 12 and 15 bits, a
    palette of 16 bits, samples of every level in turn; 16-bit RGBA, its
    alpha unassociated and associated, samples of 8 bits times 257."""
    def ramp(bits):
        most = (1 << bits) - 1
        return [[(x * 2 * most // max(1, width - 1) + y) % (most + 1) for x in range(width)]
                for y in range(height)]
    pictures = []
    for bits in (3, 5, 7, 9, 12, 15):
        rows = ramp(bits)
        most = (1 << bits) - 1
        grey = [(v * 255 + most // 2) // most for row in rows for v in row]
        pictures.append((f"{bits}-bit grey", g.tiff_uncompressed(rows, bits, 1),
                         picture_of(width, height, 1, grey), ()))
    rows = ramp(16)
    colours = [(i * 40503) % 65536 for i in range(3 * 65536)]
    rgb = [colours[c * 65536 + v] >> 8 for row in rows for v in row for c in range(3)]
    pictures.append(("16-bit palette", g.tiff_uncompressed(rows, 16, 3, extra=[(320, 3, colours)]),
                     (width, height, bytes(rgb)), ()))
    alphas = [0, 127, 128, 255, 60, 200, 1, 254]
    pixels = [[((x * 37 + y) % 256, (x * 11) % 256, (y * 90) % 256,
                alphas[(x + y) % len(alphas)]) for x in range(width)] for y in range(height)]
    for kind, rule, readers in [(2, unassociated, ()), (1, associated, (magick,))]:
        stored = [[min(c, p[3]) if kind == 1 else c for p in row for c in p] for row in pixels]
        data = g.tiff_uncompressed([[257 * v for v in row] for row in stored], 16, 2, samples=4,
                                   extra=[(338, 3, [kind])])
        over = [rule(c, row[x - x % 4 + 3]) for row in stored for x, c in enumerate(row)
                if x % 4 != 3]
        pictures.append((f"16-bit RGBA, {rule.__name__} alpha", data, (width, height, bytes(over)),
                         readers))
    return pictures


class Tiff(PrnTestCase):
    def sources(self):
        """The pictures the kinds are made from, by name."""
        colour = fixture("photo.ppm")
        grey = self.path("grey.pgm")
        bilevel = self.path("bilevel.pbm")
        rgba = self.path("rgba.pam")
        palette = self.path("palette.ppm")
        run(f"ppmtopgm {colour} >{grey}")
        run(f"pgmtopbm -threshold {grey} >{bilevel}")
        run(f"pnmquant 16 {colour} >{palette}")
        width, height = 97, 66
        alphas = [0, 127, 128, 255, 60, 200]
        alpha = self.write("alpha.pgm", f"P5 {width} {height} 255\n".encode() + bytes(
            alphas[(x // 7 + y // 5) % len(alphas)] if (x + y) % 3 else x * 255 // 96
            for y in range(height) for x in range(width)))
        run(f"pamstack -tupletype=RGB_ALPHA {colour} {alpha} >{rgba}")
        rgba_png = self.path("rgba.png")
        run(f"pamtopng {rgba} >{rgba_png}")
        return {"colour": colour, "grey": grey, "bilevel": bilevel, "rgba": rgba,
                "rgba.png": rgba_png, "palette": palette}

    def our_picture(self, path, columns=None):
        """The pixels prnconv's decoder puts, the first columns of them."""
        argv = [IMAGE_PIXELS, path] + ([str(columns)] if columns else [])
        return read_raw_ppm(subprocess.run(argv, capture_output=True, check=True).stdout)

    def assertEncodes(self, path, picture):
        """prnconv prints the dots of picture from the file at path."""
        out = path + ".prn"
        stdout = (TRUNCATED if picture[0] > 255 else b"") + CONVERTED_OK
        self.assertRun(("encode", path, out), 0, stdout)
        self.assertFileBytes(out, stream_of_dots(dots_of_raw(kept_columns(picture, 255))))

    def test_every_kind_reads_as_the_other_readers_read_it(self):
        sources = self.sources()
        files = []
        for number, (name, source, make, info, readers) in enumerate(KINDS):
            path = self.path(f"kind{number}.tif")
            make(sources[source], path)
            files.append((path, readers))
        pictures = read_all(files, self.dir)
        for (name, _, _, info, readers), (path, _) in zip(KINDS, files):
            with self.subTest(kind=name):
                described = run(f"tiffinfo {path} 2>/dev/null").decode()
                for words in info:
                    self.assertIn(words, described, "the writer made another kind")
                ours = self.our_picture(path)
                self.assertEqual(ours[:2], (97, 66))
                for reader in readers:
                    self.assertEqual(ours, pictures[reader, path], reader.__name__)
                self.assertEncodes(path, ours)

    def test_kinds_no_tool_writes(self):
        for number, (name, data, picture, readers) in enumerate(generated(40, 3)):
            with self.subTest(kind=name):
                path = self.write(f"generated{number}.tif", data)
                self.assertEqual(self.our_picture(path), picture)
                for reader in readers:
                    self.assertEqual(reader([path], self.dir)[0], picture, reader.__name__)
                self.assertEncodes(path, picture)

    def test_orientation_turns_the_picture_as_imagemagick_shows_it(self):
        # 300 x 270: more columns and rows than are printed, so that the
        # decoder keeps the left or right columns (orientations 1 to 4) or the
        # top or bottom rows (5 to 8) only, from strips, tiles and separate
        # planes, in colour and in Group 4. tifftopnm turns 2 to 4 alike; it
        # garbles 5 to 8.
        source = self.path("wide.ppm")
        run(f"{MAGICK} -seed 3 -size 300x270 plasma:fractal -depth 8 {source}")
        bases = [("LZW strips", "pamtotiff -lzw {src} >{out}"),
                 ("tiles of separate planes", "pamtotiff {src} >{tmp} && "
                  "tiffcp -t -w 32 -l 48 -p separate {tmp} {out}"),
                 ("Group 4 strips", "ppmtopgm {src} | pgmtopbm -threshold | pamtotiff -g4 >{out}"),
                 ("Group 4 tiles", "ppmtopgm {src} | pgmtopbm -threshold | pamtotiff >{tmp} && "
                  "tiffcp -t -w 64 -l 32 -c g4 {tmp} {out}")]
        files = []
        for number, (name, command) in enumerate(bases):
            base = self.path(f"base{number}.tif")
            shell(command)(source, base)
            for orientation in range(1, 9):
                path = self.path(f"turned{number}-{orientation}.tif")
                shutil.copyfile(base, path)
                run(f"tiffset -s 274 {orientation} {path}")
                files.append(((name, orientation), path))
        turned = magick([path for _, path in files], self.dir)
        for ((name, orientation), path), expected in zip(files, turned):
            with self.subTest(base=name, orientation=orientation):
                self.assertEqual(expected[:2], (270, 300) if orientation >= 5 else (300, 270))
                self.assertEqual(self.our_picture(path, 255), kept_columns(expected, 255))
                if orientation <= 4:
                    self.assertEqual(self.our_picture(path), netpbm([path], self.dir)[0])
                self.assertEncodes(path, expected)

    def test_extensions_in_any_letter_case(self):
        expected = None
        for name in ["fax.tif", "fax.tiff", "fax.TIF", "fax.TIFF", "fax.TiFf"]:
            with self.subTest(name=name):
                path = self.path(name)
                shutil.copyfile(fixture("picture-g4.tif"), path)
                self.assertRun(("encode", path, path + ".prn"), 0, CONVERTED_OK)
                stream = read_file(path + ".prn")
                expected = expected or stream
                self.assertEqual(stream, expected)

    def test_a_pipe_is_held_whole_up_to_its_cap(self):
        # libtiff reads a file out of order, which a pipe cannot give: its
        # bytes are held, at most 16 MiB of them.
        small = read_file(fixture("photo-tiles-separate.tif"))
        regular = self.write("regular.tif", small)
        self.assertRun(("encode", regular, self.path("regular.prn")), 0, CONVERTED_OK)
        cap = 16 << 20
        for name, size, status in [("small", len(small), 0), ("at the cap", cap, 0),
                                   ("past the cap", cap + 1, 2)]:
            with self.subTest(case=name):
                source = self.write("source.tif", small + bytes(size - len(small)))
                fifo = self.path("pipe.tif")
                out = self.path("piped.prn")
                os.mkfifo(fifo)
                writer = subprocess.Popen(["sh", "-c", f"cat {source} >{fifo} 2>/dev/null"])
                if status == 0:
                    self.assertRun(("encode", fifo, out), 0, CONVERTED_OK)
                    self.assertFileBytes(out, read_file(self.path("regular.prn")))
                    os.remove(out)
                else:
                    self.assertRun(("encode", fifo, out), 2, stderr=CANT_READ)
                    self.assertFalse(os.path.exists(out))
                writer.wait()
                os.remove(fifo)

    def test_files_cut_short_are_refused_or_give_the_whole_picture(self):
        # Cut anywhere: in the header, a strip or tile, the directory (which
        # libtiff's writers put last), the values it points to. A cut that
        # leaves every byte of the picture (a name, the next page's offset)
        # may still convert, to the whole picture's stream.
        for name in ["picture-g4.tif", "photo-lzw.tif", "photo-jpeg.tif",
                     "photo-tiles-separate.tif", "photo-strips-separate.tif"]:
            data = read_file(fixture(name))
            whole = self.path("whole.prn")
            self.assertEqual(self.run_prnconv("encode", fixture(name), whole)[0], 0)
            for size in sorted({*range(0, len(data), max(1, len(data) // 24)), len(data) - 1,
                                len(data) - 4}):
                with self.subTest(case=f"{name} cut at {size}"):
                    path = self.write("cut.tif", data[:size])
                    out = self.path("cut.prn")
                    started = time.monotonic()
                    status, stdout, stderr = self.run_prnconv("encode", path, out)
                    self.assertLess(time.monotonic() - started, 1.0)
                    if status == 0:
                        self.assertEqual((stdout, stderr), (CONVERTED_OK, b""))
                        self.assertFileBytes(out, read_file(whole))
                        os.remove(out)
                    else:
                        self.assertEqual((status, stdout, stderr), (2, b"", CANT_READ))
                        self.assertFalse(os.path.exists(out))

    def test_malformed_files_are_refused_within_a_second(self):
        bilevel = [[(x + y) % 2 for x in range(16)] for y in range(4)]
        entries = [(256, 3, [16]), (257, 3, [4]), (259, 3, [1]), (262, 3, [0]), (273, 4, [8]),
                   (279, 4, [8])]
        cases = [
            ("a BMP", read_file(fixture("picture-24bit.bmp"))),
            ("BigTIFF", b"II+\0\x08\0\0\0" + bytes(24)),
            ("4097 entries", b"II*\0\x08\0\0\0\x01\x10" + bytes(12 * 4097)),
            ("a strip past the end", g.tiff_uncompressed(bilevel, 1, 0, extra=[(273, 4, [9999])])),
            ("tags holding 10 MiB of data", g.tiff_file(
                entries + [(40000, 7, bytes(5 << 20)), (40001, 7, bytes(5 << 20))],
                g.tiff_samples(bilevel, 1))),
            ("LZW claiming 8192 x 4096 in 8 bytes", g.tiff_file(
                [(256, 3, [8192]), (257, 3, [4096]), (258, 3, [8, 8, 8]), (259, 3, [5]),
                 (262, 3, [2]), (273, 4, [8]), (277, 3, [3]), (279, 4, [8])],
                b"\x80\x00\x20\x08\x02\x00\x80\x80")),
            ("Group 4 claiming 8192 x 4096 in 4 bytes", g.tiff_file(
                [(256, 3, [8192]), (257, 3, [4096]), (259, 3, [4]), (262, 3, [0]),
                 (273, 4, [8]), (279, 4, [4])], b"\x00\x10\x01\x00")),
        ]
        for number, (name, data) in enumerate(cases):
            with self.subTest(case=name):
                self.assertRefusedQuickly(data, f"bad{number}.tif")

    def test_hostile_files_convert_quickly(self):
        # A file whose IFD chain loops, one of 10000 IFDs, one of 4096 tags:
        # only the first page is read, and each converts at once.
        rows = [[(x + y) % 2 for x in range(16)] for y in range(8)]
        entries = [(256, 3, [16]), (257, 3, [8]), (259, 3, [1]), (262, 3, [1]), (273, 4, [8]),
                   (279, 4, [16])]
        data = g.tiff_samples(rows, 1)
        first = g.tiff_file(entries, data)
        looped = first[:-4] + first[4:8]  # IFD0's next IFD is itself
        chained = bytearray(first[:-4] + struct.pack("<I", len(first)))
        for page in range(10000):
            after = len(chained) + 18 if page < 9999 else 0
            chained += struct.pack("<HHHII", 1, 256, 3, 1, 16) + struct.pack("<I", after)
        many_tags = g.tiff_file(entries + [(40000 + i, 3, [1]) for i in range(4090)], data)
        dots = [".#" * 8 if y % 2 else "#." * 8 for y in range(8)]
        for name, file_data in [("an IFD chain that loops", looped),
                                ("10000 IFDs", bytes(chained)), ("4096 tags", many_tags)]:
            with self.subTest(case=name):
                path = self.write("hostile.tif", file_data)
                started = time.monotonic()
                self.assertEncodesToDots(path, dots)
                self.assertLess(time.monotonic() - started, QUICKLY)

    def test_size_limits(self):
        # The largest picture, 2^25 pixels, and the longest, 131072 rows,
        # in Group 4; a row or a pixel more is refused.
        def fax(width, height):
            return run(f"pbmmake -white {width} {height} | pamtotiff -g4")
        cases = [("8192 x 4096", fax(8192, 4096), 4096), ("8192 x 4097", fax(8192, 4097), None),
                 ("255 x 131072", fax(255, 131072), 131072),
                 ("255 x 131073", fax(255, 131073), None)]
        for name, data, rows in cases:
            with self.subTest(case=name):
                path = self.write("large.tif", data)
                out = self.path("large.prn")
                if rows is None:
                    self.assertRun(("encode", path, out), 2, stderr=CANT_READ)
                else:
                    warning = TRUNCATED if name.startswith("8192") else b""
                    self.assertRun(("encode", path, out), 0, warning + CONVERTED_OK)
                    self.assertFileBytes(out, stream_of_dots(["." * 255] * rows))
