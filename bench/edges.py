#!/usr/bin/env python3
"""The edges group: image files at and past the tool's limits, in the shapes
that cost the most for their size, each converted once with its wall time
and peak resident memory against the budgets: at most 3 s and at most
64 MiB, whatever the file's size (but for a progressive JPEG, which holds
its coefficients: at most 140 MiB; and HEIC and AVIF, whose codecs hold the
picture several times over: at most 384 MiB and 6 s).

    bench/edges.py BUILD_DIR [SHAPE...]

Each shape is converted twice: as it is, and with the option words that
cost the most (OPTIONS: scaled, dithered, stretched for 9 pins). Needs about
1 GB of free disk in the temporary folder, and about twenty minutes (the HEIC
and AVIF shapes are slow to encode).
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "fixtures"))
import webpgen  # noqa: E402

MIB = 1024 * 1024
TIME_BUDGET = 3.0
MEMORY_BUDGET = 64 * MIB
# A progressive JPEG holds its coefficients: the peak the README states for
# it.
JPEG_MEMORY_BUDGET = 140 * MIB


def write_repeated(path, head, row, count, tail=b""):
    """head, then row count times, then tail, without holding the file."""
    with open(path, "wb") as f:
        f.write(head)
        block = row * max(1, (4 * MIB) // max(1, len(row)))
        per_block = len(block) // len(row)
        left = count
        while left >= per_block:
            f.write(block)
            left -= per_block
        f.write(row * left)
        f.write(tail)


def bmp(path, width, height, bits, row, masks=None):
    """An uncompressed BMP with every row the same; a negative height is
    stored from the top down."""
    extra = b"".join(struct.pack("<I", m) for m in masks) if masks else b""
    start = 14 + 40 + len(extra)
    size = start + len(row) * abs(height)
    head = (b"BM" + struct.pack("<IHHI", size & 0xFFFFFFFF, 0, 0, start)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 3 if masks else 0,
                          len(row) * abs(height), 2835, 2835, 0, 0) + extra)
    write_repeated(path, head, row, abs(height))


def bmp_row(width, bits, value):
    data = bytes([value]) * (width * bits // 8)
    return data + b"\0" * (-len(data) % 4)


def pcx24(path, width, height, bytes_per_line, literal):
    """A 24-bit PCX; literal rows store every byte as a run of one (0xC1 v),
    twice the size of the plain bytes."""
    header = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, width - 1, height - 1, 72, 72)
    header += b"\0" * 48 + b"\0" + bytes([3]) + struct.pack("<HH", bytes_per_line, 1)
    header += b"\0" * (128 - len(header))
    if literal:
        row = b"\xc1\x40" * (3 * bytes_per_line)
    else:
        # runs of 63, as long as a PCX run gets
        per_plane = b"\xff\x40" * (bytes_per_line // 63) + (
            bytes([0xC0 | bytes_per_line % 63, 0x40]) if bytes_per_line % 63 else b"")
        row = per_plane * 3
    write_repeated(path, header, row, height)


def tga_raw_packets(path, width, height, image_type, bits):
    """A run-length TGA made of raw packets of one pixel only, the dearest
    coding there is; colour-mapped (9) or true colour (10)."""
    mapped = image_type == 9
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if mapped else 0, image_type, 0,
                         256 if mapped else 0, 24 if mapped else 0, 0, 0, width, height,
                         8 if mapped else bits, 0)
    cmap = bytes(range(256)) * 3 if mapped else b""
    pixel = b"\x40" * (1 if mapped else bits // 8)
    write_repeated(path, header + cmap, b"\x00" + pixel, width * height)


def ilbm(path, width, height, planes):
    """An 8-plane ILBM, ByteRun1 rows of literal stretches of 128 bytes."""
    bpl = (width + 15) // 16 * 2
    plane_row = b""
    left = bpl
    while left > 0:
        n = min(128, left)
        plane_row += bytes([n - 1]) + b"\x55" * n
        left -= n
    row = plane_row * planes
    body_size = len(row) * height
    bmhd = struct.pack(">HHhhBBBBHBBhh", width, height, 0, 0, planes, 0, 1, 0, 0, 10, 11,
                       width, height)
    cmap = bytes(range(256)) * 3
    chunks = b"BMHD" + struct.pack(">I", 20) + bmhd + b"CMAP" + struct.pack(">I", 768) + cmap
    form = b"ILBM" + chunks + b"BODY" + struct.pack(">I", body_size)
    head = b"FORM" + struct.pack(">I", len(form) + body_size) + form
    write_repeated(path, head, row, height)


def png(path, width, height, interlaced):
    """A 16-bit RGBA PNG, the most bytes a pixel, every row the same; with
    interlaced, its rows in Adam7's seven passes."""
    import zlib
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
              (1, 0, 2, 2), (0, 1, 1, 2)] if interlaced else [(0, 0, 1, 1)]
    ihdr = struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 1 if interlaced else 0)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))

    compressor = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr))
        for x0, y0, dx, dy in passes:
            columns = (width - x0 + dx - 1) // dx
            rows = (height - y0 + dy - 1) // dy
            row = b"\0" + b"\x40\x00" * 4 * columns
            for _ in range(rows):
                data = compressor.compress(row)
                if data:
                    f.write(chunk(b"IDAT", data))
        f.write(chunk(b"IDAT", compressor.flush()) + chunk(b"IEND", b""))


def pillow(path, script):
    """A picture Pillow makes, from Debian's own Python: script makes image
    and saves it to path."""
    subprocess.run(["/usr/bin/python3", "-c", "import sys\nfrom PIL import Image\n" + script,
                    path], check=True)


def netpbm(path, pipeline):
    """A picture a netpbm pipeline writes to its standard output."""
    with open(path, "wb") as f:
        subprocess.run(pipeline, shell=True, check=True, stdout=f)


# A grey ramp of 8192 x 4096 in Pillow.
RAMP = "image = Image.linear_gradient('L').resize((8192, 4096))\n"


def webp(path, data):
    with open(path, "wb") as f:
        f.write(data)


def plain_pgm(path, width, height):
    """A plain (ASCII) PGM, the most bytes a sample: 65535 and a space."""
    write_repeated(path, f"P2 {width} {height} 65535\n".encode(), b"65535 " * width + b"\n",
                   height)


def tiff(path, entries, data, next_ifd=0):
    """A little-endian TIFF: data at offset 8, then the values too long for
    their entries, then IFD0 of entries (tag, type, values), sorted."""
    sizes = {1: "B", 3: "H", 4: "I", 7: "B"}
    out = bytearray(b"II*\0\0\0\0\0") + data
    fields = []
    for tag, kind, values in sorted(entries):
        packed = values if isinstance(values, bytes) else struct.pack(
            "<" + sizes[kind] * len(values), *values)
        if len(packed) > 4:
            out += b"\0" * (len(out) % 2)
            fields.append(struct.pack("<HHII", tag, kind, len(packed) // struct.calcsize(
                sizes[kind]), len(out)))
            out += packed
        else:
            fields.append(struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0"))
    out += b"\0" * (len(out) % 2)
    out[4:8] = struct.pack("<I", len(out))
    out += struct.pack("<H", len(fields)) + b"".join(fields) + struct.pack("<I", next_ifd)
    with open(path, "wb") as f:
        f.write(out)


def tiff_strips(path, width, height, samples, photometric):
    """Strips of a row of each sample, separate: the most strips a picture may
    have when it is 131072 rows long with 4 samples."""
    count = height * samples
    tiff(path, [(256, 4, [width]), (257, 4, [height]), (258, 3, [8] * samples),
                (259, 3, [1]), (262, 3, [photometric]), (273, 4, [8] * count),
                (277, 3, [samples]), (278, 4, [1]), (279, 4, [width] * count), (284, 3, [2])],
         b"\x40" * width)


def tiff_tags(path, count, size):
    """A 16 x 8 white picture and count tags of size bytes each."""
    tiff(path, [(256, 3, [16]), (257, 3, [8]), (259, 3, [1]), (262, 3, [0]), (273, 4, [8]),
                (279, 4, [16])] +
         [(40000 + i, 7, bytes([i % 256]) * size) for i in range(count)], bytes(16))


def progressive_jpeg_tiff(path, width, height):
    """A JPEG of several scans (Pillow's progressive) as the one strip of a TIFF."""
    jpeg = path + ".jpg"
    pillow(jpeg, f"Image.new('L', ({width}, {height}), 128).save(sys.argv[1], 'JPEG', "
                 "progressive=True)")
    with open(jpeg, "rb") as f:
        data = f.read()
    os.remove(jpeg)
    tiff(path, [(256, 4, [width]), (257, 4, [height]), (258, 3, [8]), (259, 3, [7]),
                (262, 3, [1]), (273, 4, [8]), (277, 3, [1]), (278, 4, [height]),
                (279, 4, [len(data)])], data)


def looped_tiff(path):
    """A 16 x 8 white picture whose IFD0 names itself as the next IFD."""
    tiff(path, [(256, 3, [16]), (257, 3, [8]), (259, 3, [1]), (262, 3, [0]), (273, 4, [8]),
                (279, 4, [16])], bytes(16))
    with open(path, "r+b") as f:
        ifd = f.read()[4:8]
        f.seek(-4, os.SEEK_END)
        f.write(ifd)


def colour_ppm(path, width, height):
    """A raw PPM of colours that change along each row and from row to row."""
    row = bytes((x * 3 + c * 85) % 256 for x in range(width) for c in range(3))
    with open(path, "wb") as f:
        f.write(f"P6 {width} {height} 255\n".encode())
        for y in range(height):
            shift = 3 * (y % width)
            f.write(row[shift:] + row[:shift])


def heif(path, width, height, command, alpha=False, depth=8):
    """colour_ppm of width x height (with a fade of alpha, at depth bits)
    as command (avifenc or heif-enc, {src} and {out}) writes it."""
    colour_ppm(path + ".ppm", width, height)
    fade = " -alpha set -channel A -fx 'i/w' +channel" if alpha else ""
    subprocess.run(f"convert {path}.ppm{fade} -depth {depth} {path}.png", shell=True, check=True)
    subprocess.run(command.format(src=path + ".png", out=path), shell=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(path + ".ppm")
    os.remove(path + ".png")


def heic_noise(path):
    """8192 x 4096 of ImageMagick's noise in HEVC 4:4:4, as many coded bytes
    as fit in a file the reader takes (14 MB): the most work for the codec."""
    subprocess.run(f"convert -seed 1 -size 8192x4096 xc: +noise Random -depth 8 {path}.png "
                   f"&& heif-enc -q 31 -p chroma=444 {path}.png -o {path}", shell=True,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(path + ".png")


def noise_pbm():
    """A raw PBM of 8192 x 4096 pixels of noise, from a fixed seed."""
    import random
    return b"P4 8192 4096\n" + random.Random(1).randbytes(8192 * 4096 // 8)


def netpbm_bytes(path, data, pipeline):
    """A picture a netpbm pipeline writes from data on its standard input."""
    with open(path, "wb") as f:
        subprocess.run(pipeline, shell=True, check=True, input=data, stdout=f)


def colour_tiff(path, options="", depth=255):
    """colour_ppm of 8192 x 4096 as pamtotiff writes it with options, its
    samples of 8 bits, or 16 for depth 65535."""
    colour_ppm(path + ".ppm", 8192, 4096)
    netpbm(path, f"pamdepth {depth} {path}.ppm | pamtotiff -truecolor {options}")
    os.remove(path + ".ppm")


def tiffcp(path, options, make):
    """The picture make writes, turned by tiffcp with options."""
    make(path + ".src.tif")
    subprocess.run(f"tiffcp {options} {path}.src.tif {path}", shell=True, check=True)
    os.remove(path + ".src.tif")


SHAPES = {
    # The shapes an outside run found dear, then the worst the limits allow.
    "bmp32 1 x 33554432": lambda p: bmp(p, 1, 33554432, 32, bmp_row(1, 32, 0x40)),
    "bmp16 5-6-5 1 x 33554432": lambda p: bmp(p, 1, 33554432, 16, bmp_row(1, 16, 0x40),
                                              masks=(0xF800, 0x07E0, 0x001F)),
    "bmp24 top-down 1 x 33554432": lambda p: bmp(p, 1, -33554432, 24, bmp_row(1, 24, 0x40)),
    "pcx24 8 x 65535, 65535 bytes a line": lambda p: pcx24(p, 8, 65535, 65535, False),
    "tga9 8192 x 4096, raw packets": lambda p: tga_raw_packets(p, 8192, 4096, 9, 8),
    "bmp32 255 x 131072": lambda p: bmp(p, 255, 131072, 32, bmp_row(255, 32, 0x40)),
    "bmp32 top-down 255 x 131072": lambda p: bmp(p, 255, -131072, 32, bmp_row(255, 32, 0x40)),
    "bmp32 8192 x 4096": lambda p: bmp(p, 8192, 4096, 32, bmp_row(8192, 32, 0x40)),
    "bmp32 top-down 8192 x 4096": lambda p: bmp(p, 8192, -4096, 32, bmp_row(8192, 32, 0x40)),
    "bmp32 33554432 x 1": lambda p: bmp(p, 33554432, 1, 32, bmp_row(33554432, 32, 0x40)),
    # The widest picture scaled, with its rows in order from the bottom.
    "bmp32 1048576 x 32": lambda p: bmp(p, 1048576, 32, 32, bmp_row(1048576, 32, 0x40)),
    "pcx24 8192 x 4096, runs of one": lambda p: pcx24(p, 8192, 4096, 8192, True),
    "tga10 32-bit 8192 x 4096, raw packets": lambda p: tga_raw_packets(p, 8192, 4096, 10, 32),
    "ilbm 8 planes 8192 x 4096": lambda p: ilbm(p, 8192, 4096, 8),
    "png 16-bit RGBA 8192 x 4096": lambda p: png(p, 8192, 4096, False),
    "png 16-bit RGBA 8192 x 4096, interlaced": lambda p: png(p, 8192, 4096, True),
    "jpeg progressive 8192 x 4096": lambda p: pillow(
        p, RAMP + "image.convert('RGB').save(sys.argv[1], 'JPEG', progressive=True)"),
    "jpeg progressive 4:2:2 8192 x 4088": lambda p: pillow(
        p, "image = Image.linear_gradient('L').resize((8192, 4088))\n"
           "image.convert('RGB').save(sys.argv[1], 'JPEG', progressive=True, subsampling=1)"),
    "jpeg progressive CMYK 255 x 65500": lambda p: pillow(
        p, "image = Image.linear_gradient('L').resize((255, 65500))\n"
           "image.convert('CMYK').save(sys.argv[1], 'JPEG', progressive=True)"),
    "gif interlaced 8192 x 4096": lambda p: pillow(
        p, RAMP + "image.convert('P').save(sys.argv[1], 'GIF', interlace=True)"),
    "gif 8192 x 4096 uncompressed, a clear code every other code": lambda p: netpbm(
        p, "pbmmake -gray 8192 4096 | pamtogif -quiet -nolzw"),
    "webp lossy 8192 x 4096": lambda p: pillow(
        p, RAMP + "image.convert('RGB').save(sys.argv[1], 'WEBP', quality=90)"),
    "webp lossless 2048 x 2048 of noise": lambda p: pillow(
        p, "Image.effect_noise((2048, 2048), 100).convert('RGB').save(sys.argv[1], 'WEBP', "
           "lossless=True)"),
    "webp lossless 1024 x 1024 naming 65536 code groups": lambda p: webp(
        p, webpgen.simple(webpgen.lossless_groups(1024, 1024, 65536, colour=0))),
    "webp lossless 2048 x 2048, 1700 groups of the largest tables": lambda p: webp(
        p, webpgen.simple(webpgen.lossless_largest_tables(2048, 2048, 1700))),
    "webp one pixel and empty chunks to 32 MiB": lambda p: webp(
        p, webpgen.many_chunks(((32 << 20) - len(webpgen.many_chunks(0))) // 8)),
    "webp animation of 760000 frames of one pixel": lambda p: webp(
        p, webpgen.many_frames(760000)),
    "pnm plain 8192 x 4096, 16-bit samples": lambda p: plain_pgm(p, 8192, 4096),
    "tiff RGB 8192 x 4096 uncompressed, one strip": lambda p: colour_tiff(
        p, "-rowsperstrip=4096"),
    "tiff RGB 8192 x 4096 uncompressed, strips of 24 MiB": lambda p: colour_tiff(
        p, "-rowsperstrip=1024"),
    "tiff RGB 8192 x 4096 LZW, one strip": lambda p: colour_tiff(p, "-lzw -rowsperstrip=4096"),
    "tiff RGB 8192 x 4096 Deflate, one strip": lambda p: colour_tiff(
        p, "-adobeflate -rowsperstrip=4096"),
    "tiff LZW claiming 8192 x 4096 in 8 bytes": lambda p: tiff(
        p, [(256, 3, [8192]), (257, 3, [4096]), (258, 3, [8, 8, 8]), (259, 3, [5]),
            (262, 3, [2]), (273, 4, [8]), (277, 3, [3]), (279, 4, [8])],
        b"\x80\x00\x20\x08\x02\x00\x80\x80"),
    "tiff Group 4 8192 x 4096 of alternate pixels, one strip": lambda p: netpbm(
        p, "pbmmake -gray 8192 4096 | pamtotiff -g4 -rowsperstrip=4096"),
    "tiff Group 4 8192 x 4096 of noise": lambda p: netpbm_bytes(
        p, noise_pbm(), "pamtotiff -g4"),
    "tiff Group 4 255 x 131072 of alternate pixels, one strip": lambda p: netpbm(
        p, "pbmmake -gray 255 131072 | pamtotiff -g4 -rowsperstrip=131072"),
    "tiff Group 4 8192 x 4096 turned a quarter": lambda p: netpbm(
        p, "pbmmake -gray 8192 4096 | pamtotiff -g4") or subprocess.run(
            ["tiffset", "-s", "274", "6", p], check=True),
    "tiff JPEG 8192 x 4096, one strip": lambda p: tiffcp(p, "-c jpeg -r 4096", colour_tiff),
    "tiff JPEG 8192 x 4096 of several scans": lambda p: progressive_jpeg_tiff(p, 8192, 4096),
    "tiff 16-bit RGB 8192 x 4096, tiles 16 x 16, Deflate": lambda p: tiffcp(
        p, "-t -w 16 -l 16 -c zip", lambda q: colour_tiff(q, depth=65535)),
    "tiff 16-bit RGB 8192 x 4096, tiles 16 x 16, turned a quarter": lambda p: tiffcp(
        p, "-t -w 16 -l 16 -c zip", lambda q: colour_tiff(q, depth=65535)) or
    subprocess.run(["tiffset", "-s", "274", "8", p], check=True),
    "tiff CMYK 1 x 131072, 524288 strips": lambda p: tiff_strips(p, 1, 131072, 4, 5),
    "tiff 4090 tags holding 8 MiB": lambda p: tiff_tags(p, 4090, 2048),
    "tiff IFD0 its own next IFD": looped_tiff,
    "heic 4:2:0 8192 x 4096": lambda p: heif(p, 8192, 4096, "heif-enc -q 60 {src} -o {out}"),
    "heic 4:4:4 8192 x 4096": lambda p: heif(
        p, 8192, 4096, "heif-enc -q 60 -p chroma=444 {src} -o {out}"),
    "heic 4:4:4 8192 x 4096 of noise, 14 MB": heic_noise,
    "avif 4:2:0 8192 x 4096": lambda p: heif(
        p, 8192, 4096, "avifenc -s 10 -j 2 -y 420 {src} {out}"),
    "avif 4:4:4 8192 x 4096": lambda p: heif(
        p, 8192, 4096, "avifenc -s 10 -j 2 -y 444 {src} {out}"),
    "avif 4:4:4 8192 x 3072 with alpha": lambda p: heif(
        p, 8192, 3072, "avifenc -s 10 -j 2 -y 444 {src} {out}", alpha=True),
    "avif 4:4:4 12 bits 4096 x 4096": lambda p: heif(
        p, 4096, 4096, "avifenc -s 10 -j 2 -y 444 -d 12 {src} {out}", depth=16),
    "avif 4:4:4 12 bits 8192 x 4096, refused from its header": lambda p: heif(
        p, 8192, 4096, "avifenc -s 10 -j 2 -y 444 -d 12 {src} {out}", depth=16),
}

# A progressive JPEG holds its coefficients, the whole picture: it has a
# memory budget of its own.
HOLDS_PICTURE = {"jpeg progressive 8192 x 4096", "jpeg progressive 4:2:2 8192 x 4088",
                 "jpeg progressive CMYK 255 x 65500"}
# libheif and its codecs hold the whole picture several times over, and
# HEVC decodes on one CPU: the bounds the README states for HEIC and AVIF.
HEIF_MEMORY_BUDGET = 384 * MIB
HEIF_TIME_BUDGET = 6.0

# The option words that make encode do the most: every pixel averaged into
# the dots, 6/5 as many rows, the error diffused.
OPTIONS = ["width=255", "dither=fs", "pins=9"]

EXTENSIONS = {"bmp": ".bmp", "pcx": ".pcx", "tga": ".tga", "ilb": ".lbm", "png": ".png",
              "jpe": ".jpg", "gif": ".gif", "web": ".webp", "pnm": ".pgm", "tif": ".tif",
              "hei": ".heic", "avi": ".avif"}


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    prnconv = os.path.join(build, "prnconv")
    probe = os.path.join(build, "peak_rss")
    wanted = argv[2:] or list(SHAPES)
    print("| Shape | Options | File | Status | Time | Budget | Peak RSS | Budget | Met |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---|")
    failed = 0
    with tempfile.TemporaryDirectory(prefix="prnconv-edges-") as folder:
        for name in wanted:
            path = os.path.join(folder, "edge" + EXTENSIONS[name[:3]])
            SHAPES[name](path)
            size = os.path.getsize(path)
            for options in ([], OPTIONS):
                start = time.monotonic()
                done = subprocess.run([probe, prnconv, "encode", path,
                                       os.path.join(folder, "out.prn"), *options],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      text=True)
                seconds = time.monotonic() - start
                rss = int(done.stderr.split()[-1]) * 1024
                heif = name[:4] in ("heic", "avif")
                time_budget = HEIF_TIME_BUDGET if heif else TIME_BUDGET
                memory_budget = (JPEG_MEMORY_BUDGET if name in HOLDS_PICTURE else
                                 HEIF_MEMORY_BUDGET if heif else
                                 MEMORY_BUDGET)
                met = seconds <= time_budget and rss <= memory_budget
                budget_text = f"{memory_budget / MIB:.0f} MiB"
                failed += not met
                print(f"| {name} | {' '.join(options) or 'none'} | {size / MIB:.0f} MiB "
                      f"| {done.returncode} | {seconds:.2f} s | {time_budget:.1f} s "
                      f"| {rss / MIB:.0f} MiB | {budget_text} | {'yes' if met else 'NO'} |",
                      flush=True)
            os.remove(path)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
