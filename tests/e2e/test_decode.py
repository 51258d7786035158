"""The decode action: streams read back into pictures that netpbm reads, every
status and message, nothing written when a run fails, and no input, however
long, read for more than a moment."""
import itertools
import os
import resource
import signal
import threading
import time

from prntest import (CANT_READ, CANT_WRITE, CONVERTED_OK, PrnTestCase, dots_of, fixture, golden,
                     read_image)

WRONG = b"Wrong or unsupported input file!\n"
BAD_SIZE = b"Bad size!\n"
MAX_STREAM_BYTES = 16 << 20


def band(columns, byte=0xFF):
    return b"\x1b*\x00" + bytes([columns, 0]) + bytes([byte]) * columns + b"\n"


def picture_dots():
    """picture.pbm as the decoder must paint it: rows 10-15 are paper."""
    lines = dots_of(read_image(fixture("picture.pbm")))
    return lines + ["." * 16] * 6


class Pictures(PrnTestCase):
    def decode(self, name, stream=None):
        source = self.path("in.prn")
        with open(source, "wb") as f:
            f.write(golden("picture.hex") if stream is None else stream)
        out = self.path(name)
        self.assertRun(("decode", source, out), 0, CONVERTED_OK)
        return out

    def test_each_writable_format_holds_the_printed_dots(self):
        for name in ["out.bmp", "out.pcx", "out.tga", "OUT.BMP", "out.Tga"]:
            with self.subTest(name=name):
                out = self.decode(name)
                picture = read_image(out)
                self.assertEqual(picture[:2], (16, 16))
                self.assertEqual(dots_of(picture), picture_dots())
                # Black and white only.
                colours = {p for row in picture[2] for p in row}
                self.assertEqual(colours, {(0, 0, 0), (255, 255, 255)})

    def test_each_format_is_written_at_24_bits(self):
        with open(self.decode("out.bmp"), "rb") as f:
            header = f.read(54)
        self.assertEqual((header[:2], header[14], header[28]), (b"BM", 40, 24))
        with open(self.decode("out.pcx"), "rb") as f:
            header = f.read(128)
        self.assertEqual((header[0], header[3], header[65]), (10, 8, 3))  # 8 bits, 3 planes
        with open(self.decode("out.tga"), "rb") as f:
            header = f.read(18)
        self.assertEqual((header[2], header[16]), (2, 24))  # true colour, 24 bits

    def test_the_picture_is_as_wide_as_its_last_band(self):
        out = self.decode("narrow.pbm.bmp", band(20) + band(20) + band(10, 0x80))
        self.assertEqual(dots_of(read_image(out)),
                         ["#" * 10 if y in (0, 8, 16) else
                          ("#" * 10 if y < 16 else "." * 10) for y in range(24)])
        out = self.decode("wide.bmp", band(10) + band(20, 0x01))
        self.assertEqual(dots_of(read_image(out)),
                         ["#" * 10 + "." * 10] * 8 + ["." * 20] * 7 + ["#" * 20])

    def test_127_bands_make_1016_rows(self):
        out = self.decode("tall.bmp", band(1) * 127)
        self.assertEqual(read_image(out)[:2], (1, 1016))


class Failures(PrnTestCase):
    def decode_fails(self, stream, status, stderr, out_name="out.bmp", **kwargs):
        source = self.path("in.prn")
        if stream is not None:
            with open(source, "wb") as f:
                f.write(stream)
        out = self.path(out_name)
        self.assertRun(("decode", source, out), status, stderr=stderr, **kwargs)
        return out

    def test_malformed_streams_exit_with_their_code_and_write_nothing(self):
        start = b"\x1b\x33\x10"
        cases = [
            (2, start + b"\x0c"),
            (3, start + b"\x1b"),
            (4, b"\x1b*"),
            (5, b"\x1b*\x01\x10\x00"),
            (6, b"\x1b*\x00"),
            (7, b"\x1b*\x00\x05"),
            (8, b"\x1b*\x00\x05\x01"),
            (9, start + band(5)[:8]),
            (10, band(1) * 128),
            (11, band(1) + b"\r\n" * (MAX_STREAM_BYTES // 2)),
        ]
        for code, stream in cases:
            with self.subTest(code=code):
                out = self.decode_fails(stream, code, WRONG)
                self.assertFalse(os.path.exists(out))

    def test_a_malformed_stream_leaves_an_existing_output_alone(self):
        out = self.path("out.bmp")
        with open(out, "wb") as f:
            f.write(b"keep")
        self.decode_fails(band(5)[:8], 9, WRONG)
        self.assertFileBytes(out, b"keep")

    def test_streams_without_a_picture_are_bad_size(self):
        for name, stream in [("empty", b""), ("line ends", b"\r\n\n"),
                             ("commands only", b"\x1b\x33\x10\x1b\x32"),
                             ("no columns", band(0)), ("last band empty", band(4) + band(0))]:
            with self.subTest(name=name):
                out = self.decode_fails(stream, 4, BAD_SIZE)
                self.assertFalse(os.path.exists(out))

    def test_an_input_that_cannot_be_read(self):
        self.decode_fails(None, 2, CANT_READ)  # missing
        os.mkdir(self.path("in.prn"))
        self.decode_fails(None, 2, CANT_READ)  # a folder opens, but does not read
        self.assertRun(("decode", "", self.path("out.bmp")), 2, stderr=CANT_READ)

    def test_formats_the_library_does_not_write_are_refused_after_reading(self):
        for name in ["out.lbm", "out", "out.bmp.d"]:
            with self.subTest(name=name):
                self.assertFalse(os.path.exists(
                    self.decode_fails(golden("picture.hex"), 3, CANT_WRITE, name)))
        # The stream is read first: a malformed one says so instead.
        self.decode_fails(b"\x1b", 3, WRONG, "out.png")

    def test_an_output_that_cannot_be_created(self):
        self.decode_fails(golden("picture.hex"), 3, CANT_WRITE, "missing/out.bmp")

    def test_a_full_device_is_a_failure_and_is_left_in_place(self):
        os.symlink("/dev/full", self.path("full.bmp"))
        self.decode_fails(golden("picture.hex"), 3, CANT_WRITE, "full.bmp")
        self.assertEqual(os.readlink(self.path("full.bmp")), "/dev/full")

    def test_a_failed_write_to_a_regular_file_leaves_no_partial_picture(self):
        def no_room():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        for name in ["out.bmp", "out.pcx", "out.tga"]:
            with self.subTest(name=name):
                out = self.decode_fails(golden("picture.hex"), 3, CANT_WRITE, name,
                                        preexec_fn=no_room)
                self.assertFalse(os.path.exists(out))

    def test_a_picture_that_cannot_be_created(self):
        env = dict(os.environ, LD_PRELOAD=os.environ["ALLOC_FAIL_SHIM"],
                   ASAN_OPTIONS="verify_asan_link_order=0")
        out = self.decode_fails(golden("picture.hex"), 1, b"Bad alloc\n", env=env)
        self.assertFalse(os.path.exists(out))


class Length(PrnTestCase):
    """A stream of up to 16 MiB is read, from a file or a pipe, in well under a
    second; a longer one is refused with status 11 at its first byte past
    that, whatever that byte is, and so is a pipe that never ends."""

    def feed_pipe(self, name, chunks):
        """A named pipe that a thread fills with chunks until they end or
        nobody reads any more."""
        fifo = self.path(name)
        os.mkfifo(fifo)

        def feed():
            try:
                with open(fifo, "wb") as f:
                    for chunk in chunks:
                        f.write(chunk)
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        self.addCleanup(writer.join, 30)
        return fifo

    def test_up_to_16_mib_from_a_file_or_a_pipe(self):
        last_band = band(2)
        cases = [
            ("line feeds", b"\n" * MAX_STREAM_BYTES, 4, b"", BAD_SIZE),
            ("line feeds and one more", b"\n" * (MAX_STREAM_BYTES + 1), 11, b"", WRONG),
            ("ignored commands", b"\x1b@" * (MAX_STREAM_BYTES // 2), 4, b"", BAD_SIZE),
            # ESC as the byte past: too long, not cut after ESC.
            ("ignored commands and ESC", b"\x1b@" * (MAX_STREAM_BYTES // 2) + b"\x1b", 11, b"",
             WRONG),
            ("a band in the last bytes",
             b"\n" * (MAX_STREAM_BYTES - len(last_band)) + last_band, 0, CONVERTED_OK, b""),
            ("a band one byte later",
             b"\n" * (MAX_STREAM_BYTES - len(last_band) + 1) + last_band, 11, b"", WRONG),
        ]
        for source in ["file", "pipe"]:
            for number, (name, stream, status, stdout, stderr) in enumerate(cases):
                with self.subTest(source=source, stream=name):
                    path = self.path(f"{source}-{number}.prn")
                    if source == "file":
                        with open(path, "wb") as f:
                            f.write(stream)
                    else:
                        self.feed_pipe(path, (stream[i:i + (1 << 20)]
                                              for i in range(0, len(stream), 1 << 20)))
                    out = self.path(f"{source}-{number}.pbm")
                    started = time.monotonic()
                    result = self.run_measured("decode", path, out)
                    # Read in well under a second of the processor's time
                    # (a pipe's writer and a busy machine add to the wall
                    # clock's), and within the 3 s any run may take.
                    self.assertEqual(result[:3], (status, stdout, stderr))
                    self.assertLess(result[4], 0.5)
                    self.assertLess(time.monotonic() - started, 3.0)
                    self.assertEqual(os.path.exists(out), status == 0)

    def test_a_pipe_that_never_ends(self):
        fifo = self.feed_pipe("endless.prn", itertools.repeat(b"\n" * 65536))
        started = time.monotonic()
        self.assertRun(("decode", fifo, self.path("out.png")), 11, stderr=WRONG)
        self.assertLess(time.monotonic() - started, 3.0)
