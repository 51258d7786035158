#!/usr/bin/env python3
"""Measures prnconv side by side, in one run, with the image library's own
floor, netpbm's encode pipeline and cat, and prints one table and the
targets it is held to.

    bench/bench.py BUILD_DIR [--quick] [--baseline PRNCONV]

For each command: instructions counted by callgrind (repeatable on a busy
machine), the median wall time of repeated runs (hyperfine), and the peak
resident memory. --quick measures only the smallest picture and stream;
--baseline adds another prnconv program (an earlier build, say) to the rows
of the kinds it reads, and holds decoding to it.
"""
import glob
import json
import os
import platform
import shlex
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
MEMORY_BUDGET = 64 * MIB

# How each kind of picture is made (ImageMagick's coder and options), read by
# netpbm (None: the file is netpbm's own) and measured against a floor: the
# image library loading it (bench/floor_encode, PNG through the library's
# addon), or for JPEG jpegtopnm alone, which decodes the same file.
KINDS = {
    "bmp": ("BMP3", "-type TrueColor", "bmptopnm -quiet {f}", "library floor",
            "{build}/floor_encode {f}"),
    "png": ("PNG24", "-type TrueColor", "pngtopam {f}", "library floor",
            "{build}/floor_encode {f}"),
    # (the ramp dithered to one bit a pixel)
    "png 1-bit": ("PNG", "-monochrome", "pngtopam {f}", "library floor",
                  "{build}/floor_encode {f}"),
    "jpg": ("JPEG", "-type TrueColor", "jpegtopnm -quiet {f}", "jpegtopnm alone",
            "jpegtopnm -quiet {f}"),
    "gif": ("GIF", "-type TrueColor", "giftopnm {f}", None, None),
    "ppm": ("PPM", "-type TrueColor", None, None, None),
    # TIFF as a scanner writes it: colour in LZW, and black and white (the
    # ramp dithered) in CCITT Group 4, as a fax is.
    "tif": ("TIFF", "-type TrueColor -compress LZW", "tifftopnm -quiet {f}", None, None),
    "tif g4": ("TIFF", "-monochrome -compress Group4", "tifftopnm -quiet {f}", None, None),
    # A phone's photo formats, which netpbm does not read.
    "heic": ("HEIC", "-quality 60", None, None, None),
    "avif": ("AVIF", "-quality 60", None, None, None),
}
# Kinds netpbm has no reader for.
NO_NETPBM = {"heic", "avif"}
# The names the table gives the kinds.
KIND_NAMES = {"png 1-bit": "PNG 1-bit", "tif": "TIFF LZW", "tif g4": "TIFF G4"}
# Kinds measured against ImageMagick too, as a user would convert them
# without prnconv: the picture to PBM (ImageMagick's threshold), pbmtoepson.
MAGICK_KINDS = {"tif", "tif g4", "heic", "avif"}
# The targets for instructions against the floor, by kind and size.
FLOOR_TARGETS = {("bmp", 255, 1016): 0.35, ("bmp", 2000, 2000): 0.15, ("png", 255, 1016): 1.0,
                 ("png 1-bit", 255, 1016): 1.0, ("png", 2000, 2000): 1.0, ("jpg", 255, 1016): 1.0,
                 ("jpg", 2000, 2000): 1.0}
WALL_TARGET = 0.5  # of netpbm's pipeline, for every encode
BASELINE_TARGET = 1.05  # of an earlier build's instructions, for every encode it reads

# A phone photo's size, printed the way a photo prints best, against netpbm's
# decoder alone (the whole picture must be decoded to be averaged) and
# netpbm's pipeline for the same job.
PHOTO = (4000, 3000)
PHOTO_OPTIONS = "dither=fs width=255"
PHOTO_NETPBM = ("jpegtopnm -quiet {f} | pamscale -width 255 | ppmtopgm | pamditherbw -fs "
                "| pamtopnm | pbmtoepson -dpi=60 >{out}")
PHOTO_INSTRUCTIONS_TARGET = 1.2  # x jpegtopnm alone
PHOTO_WALL_TARGET = 0.8  # x netpbm's pipeline


def run(command, **kwargs):
    return subprocess.run(command, shell=True, check=True, **kwargs)


def instructions(command, folder):
    """Instructions executed by command and every program it starts, except
    the shell that runs a pipeline."""
    for old in glob.glob(os.path.join(folder, "callgrind.*")):
        os.remove(old)
    run(f"valgrind --tool=callgrind --trace-children=yes -q "
        f"--callgrind-out-file={folder}/callgrind.%p sh -c {shlex.quote(command)}",
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = 0
    for path in glob.glob(os.path.join(folder, "callgrind.*")):
        with open(path) as f:
            text = f.read()
        command_line = next((l for l in text.splitlines() if l.startswith("cmd:")), "")
        if command_line.split()[1:2] in (["sh"], ["/bin/sh"], ["/usr/bin/sh"]):
            continue
        summary = next(l for l in text.splitlines() if l.startswith("summary:"))
        total += int(summary.split()[1])
    return total


def median_seconds(command, runs, folder):
    """The median of runs timed runs; a pipeline is timed through the shell,
    whose own start hyperfine subtracts, anything else started directly."""
    out = os.path.join(folder, "hyperfine.json")
    direct = "" if any(c in command for c in "|<>") else "-N "
    run(f"hyperfine {direct}--style none --warmup 3 --runs {runs} --export-json {out} "
        f"{shlex.quote(command)}", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)["results"][0]["median"]


def peak_rss(probe, command):
    """The largest resident set of any process command starts, in bytes."""
    done = subprocess.run([probe, "sh", "-c", command], check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    return int(done.stderr.split()[-1]) * 1024


def make_picture(path, kind, width, height):
    """A grey ramp from ImageMagick, dark at the bottom, in kind's format."""
    coder, options = KINDS[kind][:2]
    run(f"convert -size {width}x{height} gradient:white-black {options} {coder}:{path}")


def make_photo(path, width, height):
    """Something like a photo from ImageMagick: a blurred plasma fractal, a
    JPEG of quality 90."""
    run(f"convert -seed 4 -size {width}x{height} plasma:fractal -blur 0x1 -quality 90 "
        f"JPEG:{path}")


def make_stream(path, bands):
    """A stream as the encoder writes it, bands of 255 columns."""
    data = b"\x1b\x33\x10"
    for band in range(bands):
        data += b"\x1b\x2a\x00\xff\x00" + bytes((band + x) % 256 for x in range(255)) + b"\n"
    with open(path, "wb") as f:
        f.write(data + b"\x1b\x32")


def measure(name, commands, runs, folder, probe):
    rows = []
    for program, command in commands:
        rows.append({"case": name, "program": program,
                     "instructions": instructions(command, folder),
                     "seconds": median_seconds(command, runs, folder),
                     "rss": peak_rss(probe, command)})
        print(f"  {name}: {program} done", file=sys.stderr)
    return rows


def ratio(value, base):
    return f"{value / base:.2f}" if base else ""


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    quick = "--quick" in argv
    baseline = argv[argv.index("--baseline") + 1] if "--baseline" in argv else None
    prnconv = os.path.join(build, "prnconv")
    probe = os.path.join(build, "peak_rss")
    runs = 5 if quick else 40
    sizes = [(255, 8)] if quick else [(255, 8), (255, 1016), (2000, 2000)]
    encodes = [("bmp", w, h) for w, h in sizes]
    if not quick:
        encodes += [(kind, w, h) for kind in ("png", "png 1-bit", "jpg", "gif", "ppm")
                    for w, h in [(255, 1016), (2000, 2000)]]
        encodes += [(kind, 2000, 2000) for kind in ("tif", "tif g4", "heic", "avif")]
    decodes = [(1, "bmp")] if quick else [(1, "bmp"), (127, "bmp"), (127, "png"), (127, "pbm")]

    results, targets = [], []

    def programs(command):
        both = [("prnconv", command.format(prnconv=prnconv))]
        # (an earlier build joins the rows of the kinds it reads)
        if baseline and subprocess.run(command.format(prnconv=baseline), shell=True,
                                       stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL).returncode == 0:
            both.append(("prnconv baseline", command.format(prnconv=baseline)))
        return both

    with tempfile.TemporaryDirectory(prefix="prnconv-bench-") as folder:
        for kind, width, height in encodes:
            picture = os.path.join(folder, f"p{width}x{height}.{kind.split()[0]}")
            make_picture(picture, kind, width, height)
            _, _, reader, floor_name, floor = KINDS[kind]
            name = f"encode {width} x {height} {KIND_NAMES.get(kind, kind.upper())}"
            netpbm = (reader.format(f=picture) + " | ppmtopgm" if reader
                      else f"ppmtopgm {picture}")
            commands = programs(f"{{prnconv}} encode {picture} {folder}/out.prn")
            if floor and subprocess.run(floor.format(build=build, f=picture), shell=True,
                                        stdout=subprocess.DEVNULL).returncode == 0:
                # (the library's floor reads PNG only where its addon is installed)
                commands.append((floor_name, floor.format(build=build, f=picture)))
            if kind not in NO_NETPBM:
                commands += [("netpbm", f"{netpbm} | pgmtopbm -threshold | pbmtoepson -dpi=60 "
                                        f">{folder}/out.epson")]
            if kind in MAGICK_KINDS:
                commands.append(("ImageMagick", f"convert {picture} pbm:- | pbmtoepson -dpi=60 "
                                                f">{folder}/out.epson"))
            commands.append(("cat", f"cat {picture}"))
            rows = measure(name, commands, runs, folder, probe)
            results += rows
            tool = rows[0]
            by_program = {r["program"]: r for r in rows}
            target = FLOOR_TARGETS.get((kind, width, height))
            if target and floor_name in by_program:
                targets.append((f"{name}: instructions <= {target:.2f} x {floor_name}",
                                tool["instructions"] / by_program[floor_name]["instructions"],
                                target))
            if "netpbm" in by_program:
                targets.append((f"{name}: wall time <= {WALL_TARGET} x netpbm",
                                tool["seconds"] / by_program["netpbm"]["seconds"], WALL_TARGET))
            if "ImageMagick" in by_program:
                targets.append((f"{name}: wall time <= {WALL_TARGET} x ImageMagick",
                                tool["seconds"] / by_program["ImageMagick"]["seconds"],
                                WALL_TARGET))
            if "prnconv baseline" in by_program:
                targets.append((f"{name}: instructions <= {BASELINE_TARGET:.2f} x baseline",
                                tool["instructions"] /
                                by_program["prnconv baseline"]["instructions"], BASELINE_TARGET))
            targets.append((f"{name}: peak RSS (MiB)", tool["rss"] / MIB, MEMORY_BUDGET / MIB))
        if not quick:
            photo = os.path.join(folder, "photo.jpg")
            make_photo(photo, *PHOTO)
            name = f"encode {PHOTO[0]} x {PHOTO[1]} JPG photo, {PHOTO_OPTIONS}"
            commands = [("prnconv", f"{prnconv} encode {photo} {folder}/out.prn {PHOTO_OPTIONS}"),
                        ("jpegtopnm alone", f"jpegtopnm -quiet {photo}"),
                        ("netpbm", PHOTO_NETPBM.format(f=photo, out=f"{folder}/out.epson")),
                        ("cat", f"cat {photo}")]
            rows = measure(name, commands, runs, folder, probe)
            results += rows
            tool, by_program = rows[0], {r["program"]: r for r in rows}
            targets.append((f"{name}: instructions <= {PHOTO_INSTRUCTIONS_TARGET} x jpegtopnm alone",
                            tool["instructions"] / by_program["jpegtopnm alone"]["instructions"],
                            PHOTO_INSTRUCTIONS_TARGET))
            targets.append((f"{name}: wall time <= {PHOTO_WALL_TARGET} x netpbm",
                            tool["seconds"] / by_program["netpbm"]["seconds"], PHOTO_WALL_TARGET))
            targets.append((f"{name}: peak RSS (MiB)", tool["rss"] / MIB, MEMORY_BUDGET / MIB))
        for bands, kind in decodes:
            stream = os.path.join(folder, f"s{bands}.prn")
            make_stream(stream, bands)
            name = f"decode {bands} band{'s' if bands > 1 else ''} to {kind.upper()}"
            commands = programs(f"{{prnconv}} decode {stream} {folder}/out.{kind}")
            floor = f"{build}/floor_decode 255 {8 * bands} {folder}/out.{kind}"
            if subprocess.run(floor, shell=True).returncode == 0:
                commands.append(("library floor", floor))
            commands.append(("cat", f"cat {stream}"))
            rows = measure(name, commands, runs, folder, probe)
            results += rows
            tool = rows[0]
            by_program = {r["program"]: r for r in rows}
            if "prnconv baseline" in by_program:
                targets.append((f"{name}: instructions <= 1.00 x baseline",
                                tool["instructions"] / by_program["prnconv baseline"]["instructions"],
                                1.0))
            targets.append((f"{name}: peak RSS (MiB)", tool["rss"] / MIB, MEMORY_BUDGET / MIB))

    floors = {r["case"]: r for r in results if r["program"] in ("library floor", "jpegtopnm alone")}
    netpbms = {r["case"]: r for r in results if r["program"] == "netpbm"}
    print(f"prnconv benchmark, {time.strftime('%Y-%m-%d')}, {platform.machine()}, "
          f"{os.cpu_count()} cores, {platform.platform()}")
    print()
    print("| Case | Program | Instructions | vs floor | Median time | vs netpbm | Peak RSS |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for r in results:
        floor, netpbm = floors.get(r["case"]), netpbms.get(r["case"])
        print(f"| {r['case']} | {r['program']} | {r['instructions'] / 1e6:.2f} M "
              f"| {ratio(r['instructions'], floor['instructions']) if floor else ''} "
              f"| {r['seconds'] * 1000:.2f} ms "
              f"| {ratio(r['seconds'], netpbm['seconds']) if netpbm else ''} "
              f"| {r['rss'] / MIB:.1f} MiB |")
    print()
    print("| Target | Measured | Limit | Met |")
    print("|---|---:|---:|---|")
    failed = 0
    for target, measured, limit in targets:
        met = measured <= limit
        failed += not met
        print(f"| {target} | {measured:.2f} | {limit:.2f} | {'yes' if met else 'NO'} |")
    return 1 if failed and not quick else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
