#!/usr/bin/env python3
"""Measures prnconv against the image library's own floor, netpbm's encode
pipeline and cat, side by side in one run, and prints one table.

    bench/bench.py BUILD_DIR [--quick]

For each command: instructions counted by callgrind (repeatable on a busy
machine), the median wall time of repeated runs (hyperfine), and the peak
resident memory. --quick measures only the smallest picture and stream.
"""
import glob
import json
import os
import platform
import resource
import shlex
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
RASTER_BYTES = 256 * 1024  # the decoder's fixed dot raster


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


def make_picture(path, width, height):
    """A 24-bit BMP or an 8-bit RGB PNG from ImageMagick: a grey ramp, dark at
    the bottom."""
    kind = "PNG24" if path.endswith(".png") else "BMP3"
    run(f"convert -size {width}x{height} gradient:white-black -type TrueColor {kind}:{path}")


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
    prnconv = os.path.join(build, "prnconv")
    floor_encode = os.path.join(build, "floor_encode")
    floor_decode = os.path.join(build, "floor_decode")
    probe = os.path.join(build, "peak_rss")
    runs = 5 if quick else 40
    pictures = [(255, 8)] if quick else [(255, 8), (255, 1016), (2000, 2000)]
    streams = [1] if quick else [1, 127]
    png_pictures = [] if quick else [(255, 1016), (2000, 2000)]
    png_streams = [1] if quick else [127]

    results, targets = [], []
    # Memory is counted above what a process holds once the library has
    # started: the program and its shared libraries.
    start_rss = peak_rss(probe, os.path.join(build, "floor_start"))
    with tempfile.TemporaryDirectory(prefix="prnconv-bench-") as folder:
        for (width, height), kind in [(p, "bmp") for p in pictures] + [(p, "png") for p in
                                                                        png_pictures]:
            picture = os.path.join(folder, f"p{width}x{height}.{kind}")
            make_picture(picture, width, height)
            reader = "bmptopnm -quiet" if kind == "bmp" else "pngtopam"
            name = f"encode {width} x {height}" + (" PNG" if kind == "png" else "")
            rows = measure(name, [
                ("prnconv", f"{prnconv} encode {picture} {folder}/out.prn"),
                ("library floor", f"{floor_encode} {picture}"),
                ("netpbm", f"{reader} {picture} | ppmtopgm | pgmtopbm -threshold | "
                           f"pbmtoepson -dpi=60 >{folder}/out.epson"),
                ("cat", f"cat {picture}"),
            ], runs, folder, probe)
            results += rows
            tool, floor, netpbm = rows[0], rows[1], rows[2]
            # The tool reads the file into a private copy before anything
            # checks or decodes it, so the file's size counts as well.
            limit = width * height * 3 + os.path.getsize(picture) + RASTER_BYTES + 2 * MIB
            targets.append((f"{name}: instructions <= 1.10 x floor",
                            tool["instructions"] / floor["instructions"], 1.10))
            targets.append((f"{name}: memory above library start <= picture + file + raster"
                            " + 2 MiB (MiB)", (tool["rss"] - start_rss) / MIB, limit / MIB))
            if (width, height) == (255, 1016) or kind == "png":
                targets.append((f"{name}: wall time <= 0.6 x netpbm",
                                tool["seconds"] / netpbm["seconds"], 0.6))
        for bands, kind in [(b, "bmp") for b in streams] + [(b, "png") for b in png_streams]:
            stream = os.path.join(folder, f"s{bands}.prn")
            make_stream(stream, bands)
            name = f"decode {bands} band{'s' if bands > 1 else ''}" + (
                " to PNG" if kind == "png" else "")
            rows = measure(name, [
                ("prnconv", f"{prnconv} decode {stream} {folder}/out.{kind}"),
                ("library floor", f"{floor_decode} 255 {8 * bands} {folder}/out.{kind}"),
                ("cat", f"cat {stream}"),
            ], runs, folder, probe)
            results += rows
            tool, floor = rows[0], rows[1]
            limit = 255 * 8 * bands * 3 + RASTER_BYTES + 2 * MIB
            targets.append((f"{name}: instructions <= 1.10 x floor",
                            tool["instructions"] / floor["instructions"], 1.10))
            targets.append((f"{name}: memory above library start <= picture + raster + 2 MiB"
                            " (MiB)", (tool["rss"] - start_rss) / MIB, limit / MIB))

    floors = {r["case"]: r for r in results if r["program"] == "library floor"}
    netpbms = {r["case"]: r for r in results if r["program"] == "netpbm"}
    print(f"prnconv benchmark, {time.strftime('%Y-%m-%d')}, {platform.machine()}, "
          f"{os.cpu_count()} cores, {platform.platform()}")
    print()
    print("| Case | Program | Instructions | vs floor | vs netpbm | Median time | vs netpbm "
          "| Peak RSS |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for r in results:
        floor, netpbm = floors[r["case"]], netpbms.get(r["case"])
        print(f"| {r['case']} | {r['program']} | {r['instructions'] / 1e6:.2f} M "
              f"| {ratio(r['instructions'], floor['instructions'])} "
              f"| {ratio(r['instructions'], netpbm['instructions']) if netpbm else ''} "
              f"| {r['seconds'] * 1000:.2f} ms "
              f"| {ratio(r['seconds'], netpbm['seconds']) if netpbm else ''} "
              f"| {r['rss'] / MIB:.1f} MiB |")
    print()
    print(f"Peak RSS of a process that only starts the library: {start_rss / MIB:.1f} MiB.")
    print()
    print("| Target | Measured | Limit | Met |")
    print("|---|---:|---:|---|")
    for target, measured, limit in targets:
        print(f"| {target} | {measured:.2f} | {limit:.2f} | {'yes' if measured <= limit else 'NO'} |")


if __name__ == "__main__":
    main(sys.argv)
