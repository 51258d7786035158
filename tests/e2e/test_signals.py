"""A run ended by SIGINT, SIGTERM or SIGHUP while it writes TO_FILE leaves no
partial file behind and ends by that signal, as a shell expects; a pipe
whose reader has gone is a failed write like any other."""
import os
import signal
import subprocess
import sys
import threading
import time

from prntest import CANT_WRITE, PRNCONV, PrnTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402


def black_banner(rows):
    """A 1-bit BMP 255 dots wide and rows long, all black."""
    palette = g.bmp_palette([(255, 255, 255), (0, 0, 0)])
    return g.bmp_file(255, rows, 1, (b"\xff" * 31 + b"\xfe") * rows, palette=palette)


def default_signals():
    # However the test itself was started, the program starts with these at
    # their default action.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


class Signals(PrnTestCase):
    def start_slowed(self, args, out):
        """The program, its writes to out slowed so that it is caught writing."""
        env = dict(os.environ, LD_PRELOAD=os.environ["SLOW_WRITE_SHIM"], SLOW_WRITE_PATH=out,
                   ASAN_OPTIONS="verify_asan_link_order=0")
        process = subprocess.Popen([PRNCONV, *args], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=default_signals)
        self.addCleanup(process.kill)
        written = os.path.realpath(out)
        deadline = time.monotonic() + 30
        while not (os.path.exists(written) and os.path.getsize(written) > 0):
            self.assertIsNone(process.poll(), "the program ended before it wrote")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        return process

    def interrupt(self, process, number):
        process.send_signal(number)
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout, stderr), (-number, b"", b""))

    def test_each_signal_leaves_no_partial_stream(self):
        source = self.path("banner.bmp")
        with open(source, "wb") as f:
            f.write(black_banner(32768))
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                out = self.path("job.prn")
                self.interrupt(self.start_slowed(("encode", source, out), out), number)
                self.assertFalse(os.path.exists(out))

    def test_a_decoded_picture_cut_short_is_removed_too(self):
        source = self.path("tall.prn")
        with open(source, "wb") as f:
            f.write(b"\x1b\x33\x10" + (b"\x1b\x2a\x00\xff\x00" + bytes(255) + b"\n") * 127)
        out = self.path("tall.bmp")
        self.interrupt(self.start_slowed(("decode", source, out), out), signal.SIGTERM)
        self.assertFalse(os.path.exists(out))

    def test_a_link_is_kept_and_what_it_points_to_emptied(self):
        source = self.path("banner.bmp")
        with open(source, "wb") as f:
            f.write(black_banner(32768))
        target, link = self.path("target.prn"), self.path("link.prn")
        os.symlink(target, link)
        self.interrupt(self.start_slowed(("encode", source, link), link), signal.SIGTERM)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.getsize(target), 0)


class BrokenPipe(PrnTestCase):
    def test_a_reader_that_has_gone_is_a_failed_write(self):
        source = self.path("banner.bmp")
        with open(source, "wb") as f:
            f.write(black_banner(4096))  # 133 KiB of stream, more than a pipe holds
        fifo = self.path("printer")
        os.mkfifo(fifo)

        def read_a_little():
            with open(fifo, "rb") as reader:
                reader.read(10)

        reader = threading.Thread(target=read_a_little)
        reader.start()
        self.assertRun(("encode", source, fifo), 3, stderr=CANT_WRITE)
        reader.join()

    def test_a_pipe_that_reads_everything_takes_the_stream(self):
        fifo = self.path("printer")
        os.mkfifo(fifo)
        received = []

        def read_all():
            with open(fifo, "rb") as reader:
                received.append(reader.read())

        reader = threading.Thread(target=read_all)
        reader.start()
        source = self.path("picture.bmp")
        with open(source, "wb") as f:
            f.write(black_banner(8))
        self.assertRun(("encode", source, fifo), 0, b"Converted OK\n")
        reader.join()
        self.assertEqual(len(received[0]), 3 + 255 + 6 + 2)
