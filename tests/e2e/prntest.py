"""Shared helpers for the end-to-end tests: run the built prnconv and compare
its exit status, standard output, standard error and files exactly."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

PRNCONV = os.environ["PRNCONV"]
FIXTURES = os.environ["FIXTURES"]
GOLDEN = os.environ["GOLDEN"]

CONVERTED_OK = b"Converted OK\n"
CANT_READ = b"Can't read input file!\n"
CANT_WRITE = b"Can't write to output file!\n"
TRUNCATED = b"Maximum width is 255. Truncated.\n"


def usage(program):
    return (f"Usage: {program} ACTION FROM_FILE TO_FILE\n"
            "ACTION:\n"
            "\tencode - convert bmp to prn\n"
            "\tdecode - convert prn to bmp\n").encode()


def fixture(name):
    return os.path.join(FIXTURES, name)


def golden(name):
    """The bytes of an annotated hex file: everything after '#' is a comment."""
    with open(os.path.join(GOLDEN, name)) as f:
        text = "".join(line.split("#", 1)[0] for line in f)
    return bytes.fromhex(text)


def stream_of_dots(lines):
    """The stream the encoder writes for a picture of text rows ('#' a dot)."""
    width = min(len(lines[0]), 255)
    out = b"\x1b\x33\x10"
    for top in range(0, len(lines), 8):
        band = lines[top:top + 8]
        columns = bytes(sum(0x80 >> j for j, line in enumerate(band) if line[x] == "#")
                        for x in range(width))
        out += b"\x1b\x2a\x00" + bytes([width, 0]) + columns + b"\n"
    return out + b"\x1b\x32"


def stream(width, bands):
    """A stream as the encoder writes it, from a list of bands of column bytes."""
    out = b"\x1b\x33\x10"
    for band in bands:
        assert len(band) == width
        out += b"\x1b\x2a\x00" + bytes([width, 0]) + bytes(band) + b"\n"
    return out + b"\x1b\x32"


class PrnTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="prnconv-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        """Writes data to a file called name in the test's folder; its path."""
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_prnconv(self, *args, argv0=None, env=None, preexec_fn=None, cwd=None):
        """Runs prnconv with args; returns (status, stdout, stderr)."""
        argv = [argv0 if argv0 is not None else PRNCONV, *args]
        done = subprocess.run(argv, executable=PRNCONV, stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, preexec_fn=preexec_fn, cwd=cwd,
                              timeout=60)
        return done.returncode, done.stdout, done.stderr

    def run_measured(self, *args):
        """Runs prnconv with args; returns (status, stdout, stderr, peak
        resident memory in bytes, processor time in seconds) of that run
        alone."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen([PRNCONV, *args], stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=err)
            _, wait_status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(wait_status)
            out.seek(0)
            err.seek(0)
            return (process.returncode, out.read(), err.read(), usage.ru_maxrss * 1024,
                    usage.ru_utime + usage.ru_stime)

    def assertRun(self, args, status, stdout=b"", stderr=b"", **kwargs):
        result = self.run_prnconv(*args, **kwargs)
        self.assertEqual(result, (status, stdout, stderr), f"prnconv {' '.join(args)}")

    def assertFileBytes(self, path, expected):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), expected, path)

    def assertEncodesToDots(self, source, dots):
        """encode source gives the stream of dots (text rows, '#' a dot),
        with the warning when they are wider than a stream."""
        out = self.path("out.prn")
        warning = TRUNCATED if len(dots[0]) > 255 else b""
        self.assertRun(("encode", source, out), 0, warning + CONVERTED_OK)
        self.assertFileBytes(out, stream_of_dots(dots))

    def assertRefusedQuickly(self, data, name, seconds=1.0):
        """encode refuses data, written to a file called name, as unreadable
        within seconds, and the output is never created."""
        source = self.path(name)
        with open(source, "wb") as f:
            f.write(data)
        out = self.path("refused.prn")
        started = time.monotonic()
        self.assertRun(("encode", source, out), 2, stderr=CANT_READ)
        self.assertLess(time.monotonic() - started, seconds)
        self.assertFalse(os.path.exists(out))


def read_ppm(data):
    """(width, height, rows of (r, g, b)) from a binary PPM (P6) of maxval 255."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maxval != 255:
        raise ValueError(f"unexpected PPM header {fields!r}")
    values = data[pos + 1:pos + 1 + width * height * 3]
    pixels = [tuple(values[i:i + 3]) for i in range(0, len(values), 3)]
    return width, height, [pixels[y * width:(y + 1) * width] for y in range(height)]


def read_image(path):
    """An image file read by netpbm, whatever prnconv thinks of it."""
    reader = {".bmp": ["bmptopnm"], ".pcx": ["pcxtoppm"], ".tga": ["tgatoppm"],
              ".lbm": ["ilbmtoppm"], ".pbm": ["pnmtopnm"], ".jpg": ["jpegtopnm"],
              ".jpeg": ["jpegtopnm"],
              ".ppm": ["pnmtopnm"]}[os.path.splitext(path)[1].lower()]
    decoded = subprocess.run(reader + [path], capture_output=True, check=True).stdout
    # Samples of 5 or 4 bits (15-bit colour maps) come out at 255 as well.
    as_ppm = subprocess.run("pamdepth 255 | ppmtoppm", shell=True, input=decoded,
                            capture_output=True, check=True).stdout
    return read_ppm(as_ppm)


def dots_of(picture):
    """A picture as text rows: '#' where the dark test prints a dot, '.' elsewhere."""
    width, height, rows = picture
    return ["".join("#" if max(p) <= 127 else "." for p in row) for row in rows]


def printed(picture):
    """What encoding then decoding must give: at most 255 columns, whole bands
    of eight rows, paper below the picture."""
    lines = [line[:255] for line in dots_of(picture)]
    width = len(lines[0]) if lines else 0
    while len(lines) % 8:
        lines.append("." * width)
    return lines


def pam_rgba(data):
    """(width, height, rows of (r, g, b, a)) from a PAM of maxval 255 and
    depth 1 to 4 (grey, grey and alpha, RGB, RGBA); no alpha is opaque."""
    header, pos = {}, 0
    while not header.get("ENDHDR"):
        end = data.index(b"\n", pos)
        name, *value = data[pos:end].decode().split()
        header[name] = value[0] if value else True
        pos = end + 1
    width, height, depth = int(header["WIDTH"]), int(header["HEIGHT"]), int(header["DEPTH"])
    if int(header["MAXVAL"]) != 255:
        raise ValueError(f"unexpected PAM header {header!r}")
    samples = data[pos:pos + width * height * depth]
    pixels = []
    for i in range(0, len(samples), depth):
        s = samples[i:i + depth]
        colour = s[:3] if depth >= 3 else s[:1] * 3
        alpha = s[depth - 1] if depth in (2, 4) else 255
        pixels.append((*colour, alpha))
    return width, height, [pixels[y * width:(y + 1) * width] for y in range(height)]


# Pillow, from Debian's own Python (the pyenv python3 on PATH has none): the
# picture as RGBA, as a PAM.
PILLOW_RGBA = """
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
header = b"P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nENDHDR\\n" % image.size
sys.stdout.buffer.write(header)
sys.stdout.buffer.write(image.tobytes())
"""


def read_rgba(path, reader):
    """(width, height, rows of (r, g, b, a)) as an independent reader gets
    them from the image file at path: "netpbm" (tgatoppm, its alpha from
    -alphaout, all 0 where the file has none), "pillow", or "magick"
    (ImageMagick, the picture turned the way the file's origin says)."""
    run = lambda command, **kwargs: subprocess.run(  # noqa: E731
        command, capture_output=True, check=True, **kwargs).stdout
    if reader == "pillow":
        return pam_rgba(run(["/usr/bin/python3", "-c", PILLOW_RGBA, path]))
    if reader == "magick":
        return pam_rgba(run(["convert", path, "-auto-orient", "-depth", "8", "pam:-"]))
    if reader != "netpbm" or not path.lower().endswith(".tga"):
        raise ValueError(f"no reader {reader} for {path}")
    folder = tempfile.mkdtemp(prefix="prnconv-reader-")
    try:
        alpha_path = os.path.join(folder, "alpha.pgm")
        colour = run(["tgatoppm", "-alphaout=" + alpha_path, path])
        as_pam = "pamdepth 255 | pamtopam"
        width, height, rgb = pam_rgba(run(as_pam, shell=True, input=colour))
        with open(alpha_path, "rb") as f:
            _, _, alpha = pam_rgba(run(as_pam, shell=True, input=f.read()))
    finally:
        shutil.rmtree(folder)
    return width, height, [[(*p[:3], a[0]) for p, a in zip(row, alpha_row)]
                           for row, alpha_row in zip(rgb, alpha)]


def dots_over_paper(picture, all_zero_is_opaque=True):
    """A picture of (r, g, b, a) as text rows, each pixel laid over white
    paper, c' = (c a + 255 (255 - a)) / 255, then put to the dark test; with
    all_zero_is_opaque, alpha 0 everywhere counts as opaque."""
    width, height, rows = picture
    opaque = all_zero_is_opaque and all(p[3] == 0 for row in rows for p in row)
    laid = [[tuple((c * a + 255 * (255 - a)) // 255 for c in p[:3])
             for p, a in ((p, 255 if opaque else p[3]) for p in row)] for row in rows]
    return dots_of((width, height, laid))


def read_pam_header(data):
    """(the header's values by label, where the samples start) of a PAM (P7)."""
    header, pos = {}, 0
    while True:
        end = data.index(b"\n", pos)
        line = data[pos:end].decode()
        pos = end + 1
        if line == "ENDHDR":
            return header, pos
        if not line.startswith("#") and line.strip():
            label, _, value = line.partition(" ")
            header[label] = value.strip()


def read_pam(data):
    """(width, height, depth, maxval, rows of sample tuples) from a PAM (P7)."""
    header, pos = read_pam_header(data)
    width, height = int(header["WIDTH"]), int(header["HEIGHT"])
    depth, maxval = int(header["DEPTH"]), int(header["MAXVAL"])
    size = 2 if maxval > 255 else 1
    samples = [int.from_bytes(data[pos + i * size:pos + (i + 1) * size], "big")
               for i in range(width * height * depth)]
    pixels = [tuple(samples[i:i + depth]) for i in range(0, len(samples), depth)]
    return width, height, depth, maxval, [pixels[y * width:(y + 1) * width] for y in range(height)]
