"""Shared helpers for the end-to-end tests: run the built prnconv and compare
its exit status, standard output, standard error and files exactly."""
import os
import shutil
import subprocess
import tempfile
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

    def run_prnconv(self, *args, argv0=None, env=None, preexec_fn=None, cwd=None):
        """Runs prnconv with args; returns (status, stdout, stderr)."""
        argv = [argv0 if argv0 is not None else PRNCONV, *args]
        done = subprocess.run(argv, executable=PRNCONV, stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, preexec_fn=preexec_fn, cwd=cwd,
                              timeout=60)
        return done.returncode, done.stdout, done.stderr

    def assertRun(self, args, status, stdout=b"", stderr=b"", **kwargs):
        result = self.run_prnconv(*args, **kwargs)
        self.assertEqual(result, (status, stdout, stderr), f"prnconv {' '.join(args)}")

    def assertFileBytes(self, path, expected):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), expected, path)
