"""How encode's option words turn a picture into dots, written plainly from
the rules of the manual, in the slowest and most obvious way, for the tests
to compute the streams they expect. It shares nothing with the program.

A picture is (width, height, rows of (r, g, b)), alpha already laid over
white paper."""

ESC = 0x1B
BAYER = [[0, 32, 8, 40, 2, 34, 10, 42], [48, 16, 56, 24, 50, 18, 58, 26],
         [12, 44, 4, 36, 14, 46, 6, 38], [60, 28, 52, 20, 62, 30, 54, 22],
         [3, 35, 11, 43, 1, 33, 9, 41], [51, 19, 59, 27, 49, 17, 57, 25],
         [15, 47, 7, 39, 13, 45, 5, 37], [63, 31, 55, 23, 61, 29, 53, 21]]


def parse(words):
    """The options of words such as "width=40 dither=fs" as a dict."""
    options = {"threshold": 128, "dither": "none", "width": None, "pins": None}
    for word in words.split():
        key, value = word.split("=")
        options[key] = value if key == "dither" else int(value)
    return options


def over_paper(rgba_rows):
    """Rows of (r, g, b, a) laid over white: c' = (c a + 255 (255 - a)) / 255."""
    return [[tuple((c * p[3] + 255 * (255 - p[3])) // 255 for c in p[:3]) for p in row]
            for row in rgba_rows]


def overlaps(size, dots, d):
    """The pixels of an axis of size pixels that dot d of dots lies over, with
    each one's overlap in 1/dots pixel: [(p, overlap)]."""
    lo, hi = d * size, (d + 1) * size
    return [(p, min((p + 1) * dots, hi) - max(p * dots, lo))
            for p in range(lo // dots, (hi + dots - 1) // dots)]


def scale(picture, across, stretch):
    """The picture as across x R dots, R = round-half-up(H across / W
    stretch), at least 1; each dot's colour the area-weighted mean of the
    pixels under it, rounded half up. Only the first 255 dots across."""
    width, height, rows = picture
    num, den = stretch
    down = max(1, (2 * height * across * num + width * den) // (2 * width * den))
    if across == width and down == height:
        return picture
    area = width * height
    out = []
    for j in range(down):
        ys = overlaps(height, down, j)
        row = []
        for i in range(min(across, 255)):
            xs = overlaps(width, across, i)
            s = [sum(oy * ox * rows[y][x][c] for y, oy in ys for x, ox in xs) for c in range(3)]
            row.append(tuple((2 * v + area) // (2 * area) for v in s))
        out.append(row)
    return across, down, out


def toward_zero(a, b):
    """a / b, truncated toward zero as C++ divides."""
    q = abs(a) // b
    return q if a >= 0 else -q


def dots(picture, options):
    """Rows of booleans (True a dot) over the columns kept (at most 255)."""
    width, height, rows = picture
    kept = min(width, 255)
    t = options["threshold"]
    kind = options["dither"]
    if kind == "none":
        return [[max(p) < t for p in row[:kept]] for row in rows]
    level = [[(299 * p[0] + 587 * p[1] + 114 * p[2] + 500) // 1000 for p in row[:kept]]
             for row in rows]
    if kind == "bayer":
        return [[64 * level[y][x] + 64 * (128 - t) < 255 * BAYER[y % 8][x % 8] + 128
                 for x in range(kept)] for y in range(height)]
    error = [[0] * kept for _ in range(height)]

    def carry(x, y, e):
        if 0 <= x < kept and y < height:
            error[y][x] += e

    out = []
    for y in range(height):
        out_row = []
        for x in range(kept):
            v = level[y][x] + error[y][x]
            dot = v < t
            e = v - (0 if dot else 255)
            out_row.append(dot)
            if kind == "fs":
                a, b, c = toward_zero(7 * e, 16), toward_zero(3 * e, 16), toward_zero(5 * e, 16)
                carry(x + 1, y, a)
                carry(x - 1, y + 1, b)
                carry(x, y + 1, c)
                carry(x + 1, y + 1, e - a - b - c)
            else:  # atkinson
                q = toward_zero(e, 8)
                for dx, dy in ((1, 0), (2, 0), (-1, 1), (0, 1), (1, 1), (0, 2)):
                    carry(x + dx, y + dy, q)
        out.append(out_row)
    return out


def encode(picture, words):
    """(the stream, whether the width warning is printed) that encode with
    the option words writes for the picture."""
    options = parse(words)
    width = picture[0]
    if options["width"] is not None or options["pins"] == 9:
        stretch = (6, 5) if options["pins"] == 9 else (1, 1)
        picture = scale(picture, options["width"] or width, stretch)
    rows = dots(picture, options)
    across = min(picture[0], 255)
    stream = bytes([ESC, 0x33, 24 if options["pins"] else 16])
    for top in range(0, len(rows), 8):
        band = rows[top:top + 8]
        columns = bytes(sum(0x80 >> k for k, row in enumerate(band) if row[x])
                        for x in range(across))
        stream += bytes([ESC, 0x2A, 0, across, 0]) + columns + b"\n"
    return stream + bytes([ESC, 0x32]), picture[0] > 255


def printed(stream):
    """The dots a stream of the encoder's form prints, as text rows ('#' a
    dot), whole bands."""
    lines, pos = [], 3
    while stream[pos] == ESC and stream[pos + 1] == 0x2A:
        width = stream[pos + 3]
        columns = stream[pos + 5:pos + 5 + width]
        lines += ["".join("#" if c & (0x80 >> k) else "." for c in columns) for k in range(8)]
        pos += 5 + width + 1
    return lines
