#!/usr/bin/env python3
"""The edges group: image files at and past the tool's limits, in the shapes
that cost the most for their size, each converted once with its wall time
and peak resident memory against the budgets: at most 3 s and at most
64 MiB, whatever the file's size (but for a progressive JPEG, which holds
its picture).

    bench/edges.py BUILD_DIR [SHAPE...]

Needs about 1 GB of free disk in the temporary folder, and a minute.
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
    "pcx24 8192 x 4096, runs of one": lambda p: pcx24(p, 8192, 4096, 8192, True),
    "tga10 32-bit 8192 x 4096, raw packets": lambda p: tga_raw_packets(p, 8192, 4096, 10, 32),
    "ilbm 8 planes 8192 x 4096": lambda p: ilbm(p, 8192, 4096, 8),
    "png 16-bit RGBA 8192 x 4096": lambda p: png(p, 8192, 4096, False),
    "png 16-bit RGBA 8192 x 4096, interlaced": lambda p: png(p, 8192, 4096, True),
    "jpeg progressive 8192 x 4096": lambda p: pillow(
        p, RAMP + "image.convert('RGB').save(sys.argv[1], 'JPEG', progressive=True)"),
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
}

# A progressive JPEG holds its coefficients, the whole picture: it is held to
# the time budget only.
HOLDS_PICTURE = {"jpeg progressive 8192 x 4096"}

EXTENSIONS = {"bmp": ".bmp", "pcx": ".pcx", "tga": ".tga", "ilb": ".lbm", "png": ".png",
              "jpe": ".jpg", "gif": ".gif", "web": ".webp", "pnm": ".pgm"}


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    prnconv = os.path.join(build, "prnconv")
    probe = os.path.join(build, "peak_rss")
    wanted = argv[2:] or list(SHAPES)
    print("| Shape | File | Status | Time | Budget | Peak RSS | Budget | Met |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    failed = 0
    with tempfile.TemporaryDirectory(prefix="prnconv-edges-") as folder:
        for name in wanted:
            path = os.path.join(folder, "edge" + EXTENSIONS[name[:3]])
            SHAPES[name](path)
            size = os.path.getsize(path)
            start = time.monotonic()
            done = subprocess.run([probe, prnconv, "encode", path, os.path.join(folder, "out.prn")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            seconds = time.monotonic() - start
            rss = int(done.stderr.split()[-1]) * 1024
            os.remove(path)
            time_budget = TIME_BUDGET
            memory_budget = float("inf") if name in HOLDS_PICTURE else MEMORY_BUDGET
            met = seconds <= time_budget and rss <= memory_budget
            budget_text = "none" if name in HOLDS_PICTURE else f"{memory_budget / MIB:.0f} MiB"
            failed += not met
            print(f"| {name} | {size / MIB:.0f} MiB | {done.returncode} | {seconds:.2f} s "
                  f"| {time_budget:.1f} s | {rss / MIB:.0f} MiB | {budget_text} "
                  f"| {'yes' if met else 'NO'} |", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
