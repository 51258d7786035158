"""A run ended by a signal from outside (SIGINT, SIGTERM, SIGHUP and every
other whose default action ends the process) while it writes TO_FILE, or
while it waits to open it, leaves no partial file behind and ends by that
signal, as a shell expects; a write the system refuses with a signal (a pipe
whose reader has gone, the file size limit) is a failed write like any other."""
import os
import resource
import signal
import stat
import subprocess
import sys
import threading
import time

from prntest import CANT_WRITE, PRNCONV, PrnTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

# The signals whose default action ends the process, sent from outside.
OUTSIDE_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                   signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM,
                   signal.SIGPROF, signal.SIGPOLL, signal.SIGPWR, signal.SIGRTMIN,
                   signal.SIGRTMAX]


def black_banner(rows):
    """A 1-bit BMP 255 dots wide and rows long, all black."""
    palette = g.bmp_palette([(255, 255, 255), (0, 0, 0)])
    return g.bmp_file(255, rows, 1, (b"\xff" * 31 + b"\xfe") * rows, palette=palette)


def tall_stream():
    """127 bands of 255 columns: a picture of 255 x 1016."""
    return b"\x1b\x33\x10" + (b"\x1b\x2a\x00\xff\x00" + bytes(255) + b"\n") * 127


def default_signals():
    # However the test itself was started, the program starts with these at
    # their default action; a signal that dumps core leaves none here.
    for number in OUTSIDE_SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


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
        for number in OUTSIDE_SIGNALS:
            with self.subTest(signal=number.name):
                out = self.path("job.prn")
                self.interrupt(self.start_slowed(("encode", source, out), out), number)
                self.assertFalse(os.path.exists(out))

    def test_a_decoded_picture_cut_short_is_removed_too(self):
        source = self.path("tall.prn")
        with open(source, "wb") as f:
            f.write(tall_stream())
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


class WaitingForAReader(PrnTestCase):
    """TO_FILE is a named pipe that nobody reads yet: the program waits to
    open it, and a signal then ends it at once."""

    def wait_until_blocked_opening(self, process):
        # The kernel names where a process waits (wait_for_partner, in the
        # open of a pipe); where it does not say, two seconds are enough for
        # a run this small to reach the open.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.assertIsNone(process.poll(), "the program ended before it waited")
            try:
                with open(f"/proc/{process.pid}/wchan") as f:
                    if "partner" in f.read():
                        return
            except OSError:
                pass
            time.sleep(0.005)

    def test_each_signal_ends_the_wait_and_leaves_nothing(self):
        banner, stream = self.path("banner.bmp"), self.path("tall.prn")
        with open(banner, "wb") as f:
            f.write(black_banner(8))
        with open(stream, "wb") as f:
            f.write(tall_stream())
        for action, source, name in [("encode", banner, "printer"), ("decode", stream, "view.bmp")]:
            fifo = self.path(name)
            os.mkfifo(fifo)
            before = sorted(os.listdir(self.dir))
            for number in OUTSIDE_SIGNALS:
                with self.subTest(action=action, signal=number.name):
                    process = subprocess.Popen([PRNCONV, action, source, fifo],
                                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, preexec_fn=default_signals)
                    self.addCleanup(process.kill)
                    self.wait_until_blocked_opening(process)
                    process.send_signal(number)
                    stdout, stderr = process.communicate(timeout=30)
                    self.assertEqual((process.returncode, stdout, stderr), (-number, b"", b""))
                    self.assertEqual(sorted(os.listdir(self.dir)), before)
                    self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))


    def test_a_signal_ignored_at_start_stays_ignored(self):
        # As nohup starts a program: the hang-up does not end the wait, and
        # the reader that comes later gets the whole stream.
        def hangup_ignored():
            default_signals()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        source, fifo = self.path("banner.bmp"), self.path("printer")
        with open(source, "wb") as f:
            f.write(black_banner(8))
        os.mkfifo(fifo)
        process = subprocess.Popen([PRNCONV, "encode", source, fifo], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=hangup_ignored)
        self.addCleanup(process.kill)
        self.wait_until_blocked_opening(process)
        process.send_signal(signal.SIGHUP)
        with open(fifo, "rb") as reader:
            received = reader.read()
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout, stderr), (0, b"Converted OK\n", b""))
        self.assertEqual(len(received), 3 + 255 + 6 + 2)


class FileSizeLimit(PrnTestCase):
    def test_a_write_past_the_limit_is_a_failed_write(self):
        # As `ulimit -f 1` sets it, with SIGXFSZ at its default action, which
        # would end the process in the middle of its write.
        def limited():
            default_signals()
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        banner, stream = self.path("banner.bmp"), self.path("tall.prn")
        with open(banner, "wb") as f:
            f.write(black_banner(4096))  # 133 KiB of stream
        with open(stream, "wb") as f:
            f.write(tall_stream())  # 760 KiB of picture at 24 bits
        for action, source, name in [("encode", banner, "job.prn"), ("decode", stream, "view.bmp"),
                                     ("decode", stream, "view.tga")]:
            with self.subTest(action=action, out=name):
                out = self.path(name)
                self.assertRun((action, source, out), 3, stderr=CANT_WRITE, preexec_fn=limited)
                self.assertFalse(os.path.exists(out))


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
