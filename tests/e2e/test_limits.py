"""What the tool reads is what it checked, and no file, however it is laid
out, takes more than a fixed budget of time and memory: the limits on rows,
line length and file size, and input files that change while they are read."""
import os
import shutil
import sys

from prntest import CANT_READ, CONVERTED_OK, PrnTestCase, fixture, golden

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import imagegen as g  # noqa: E402

MAX_ROWS = 131072
MAX_FILE_BYTES = 512 << 20


def one_column_bmp(rows, top_down=False):
    """A 1-bit BMP one pixel wide, every row black."""
    palette = g.bmp_palette([(255, 255, 255), (0, 0, 0)])
    return g.bmp_file(1, -rows if top_down else rows, 1, b"\x80\0\0\0" * rows, palette=palette)


def one_column_stream(rows):
    """The stream of a black picture one column wide."""
    bands = (rows + 7) // 8
    last = 0xFF & (0xFF << (8 * bands - rows))
    data = b"\x1b\x33\x10" + b"\x1b\x2a\x00\x01\x00\xff\n" * (bands - 1)
    return data + b"\x1b\x2a\x00\x01\x00" + bytes([last]) + b"\n\x1b\x32"


def pcx_with_lines(bytes_per_line):
    """picture13 (13 columns) as an 8-bit PCX whose lines hold bytes_per_line
    bytes."""
    rows = g.read_netpbm(fixture("picture13.pbm"))
    colours, indices = g.palette_of(rows)
    return g.pcx_8bit(indices, colours, bytes_per_line=bytes_per_line)


class Limits(PrnTestCase):
    def convert(self, name, data):
        source = self.path(name)
        with open(source, "wb") as f:
            f.write(data)
        return source, source + ".prn"

    def test_rows_up_to_the_limit(self):
        # Rows have a limit of their own, whatever the width: a banner 255
        # dots wide and 131072 rows long.
        source, out = self.convert("tall.bmp", one_column_bmp(MAX_ROWS, top_down=True))
        self.assertRun(("encode", source, out), 0, CONVERTED_OK)
        self.assertFileBytes(out, one_column_stream(MAX_ROWS))
        source, out = self.convert("taller.bmp", one_column_bmp(MAX_ROWS + 1))
        self.assertRun(("encode", source, out), 2, stderr=CANT_READ)
        self.assertFalse(os.path.exists(out))

    def test_lines_longer_than_any_writer_makes(self):
        # The reader decodes every byte of a line, whatever the width: lines
        # may be padded by up to 7 bytes, no more.
        for bytes_per_line, status in [(14, 0), (20, 0), (21, 2), (65535, 2)]:
            with self.subTest(bytes_per_line=bytes_per_line):
                source, out = self.convert("lines.pcx", pcx_with_lines(bytes_per_line))
                if status == 0:
                    self.assertRun(("encode", source, out), 0, CONVERTED_OK)
                    self.assertFileBytes(out, golden("picture13.hex"))
                else:
                    self.assertRun(("encode", source, out), 2, stderr=CANT_READ)

    def test_a_file_over_512_mib_is_not_read(self):
        # A good picture followed by a sparse tail: refused from its size.
        source = self.path("large.bmp")
        shutil.copyfile(fixture("picture-24bit.bmp"), source)
        for size, status in [(MAX_FILE_BYTES, 0), (MAX_FILE_BYTES + 1, 2)]:
            with self.subTest(size=size):
                os.truncate(source, size)
                out = self.path("out.prn")
                if status == 0:
                    self.assertRun(("encode", source, out), 0, CONVERTED_OK)
                    self.assertFileBytes(out, golden("picture.hex"))
                else:
                    self.assertRun(("encode", source, out), 2, stderr=CANT_READ)

    def test_a_named_pipe_is_read_once(self):
        fifo = self.path("pipe.bmp")
        os.mkfifo(fifo)
        pid = os.fork()
        if pid == 0:  # the writer
            with open(fixture("picture-24bit.bmp"), "rb") as f, open(fifo, "wb") as out:
                out.write(f.read())
            os._exit(0)
        self.assertRun(("encode", fifo, self.path("out.prn")), 0, CONVERTED_OK)
        os.waitpid(pid, 0)
        self.assertFileBytes(self.path("out.prn"), golden("picture.hex"))


def hostile_lbm():
    """An ILBM whose CMAP says 4000 colours: more than a colour map holds, and
    past any palette of 256 a careless reader would write into."""
    rows = g.read_netpbm(fixture("picture.pbm"))
    colours, indices = g.palette_of(rows)
    return g.iff_form(b"ILBM", [g.bmhd(len(rows[0]), len(rows), 1),
                                g.iff_chunk(b"CMAP", b"\0" * 12000),
                                g.iff_chunk(b"BODY", g.ilbm_rows(indices, 1))])


class ChangedWhileRead(PrnTestCase):
    """The input is replaced, or rewritten in place, as soon as the program has
    first read from it: what it converts is the file as it first read it."""

    def run_changed(self, name, replacement, mode):
        source = self.path(name)
        shutil.copyfile(fixture(name), source)
        other = self.path("other")
        with open(other, "wb") as f:
            f.write(replacement)
        env = dict(os.environ, LD_PRELOAD=os.environ["SWAP_FILE_SHIM"], SWAP_WATCH=source,
                   SWAP_WITH=other, SWAP_MODE=mode, ASAN_OPTIONS="verify_asan_link_order=0")
        out = self.path("out.prn")
        self.assertRun(("encode", source, out), 0, CONVERTED_OK, env=env)
        self.assertTrue(os.path.exists(source + ".done"), "the file was not changed")
        with open(source, "rb") as f:
            self.assertEqual(f.read(), replacement)
        return out

    def test_a_file_replaced_under_its_name(self):
        for name, stream in [("picture13.lbm", "picture13.hex"), ("picture-24bit.bmp", "picture.hex")]:
            with self.subTest(name=name):
                out = self.run_changed(name, hostile_lbm(), "rename")
                self.assertFileBytes(out, golden(stream))

    def test_a_file_rewritten_in_place(self):
        for name, stream in [("picture13.lbm", "picture13.hex"), ("picture-24bit.bmp", "picture.hex"),
                             ("picture13-24bit.pcx", "picture13.hex"), ("picture-rle.tga", "picture.hex")]:
            with self.subTest(name=name):
                out = self.run_changed(name, hostile_lbm(), "rewrite")
                self.assertFileBytes(out, golden(stream))
