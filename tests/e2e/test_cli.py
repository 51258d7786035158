"""The driver: arguments, the usage text, the library start and the statuses
that do not depend on a converter, and an output that is the input."""
import os

from prntest import (CANT_READ, CANT_WRITE, CONVERTED_OK, PRNCONV, PrnTestCase, fixture, golden,
                     usage)


class Usage(PrnTestCase):
    def test_too_few_arguments_print_the_usage_text(self):
        for args in [(), ("encode",), ("encode", fixture("picture-24bit.bmp"))]:
            with self.subTest(args=args):
                self.assertRun(args, 1, stderr=usage(PRNCONV))

    def test_the_program_name_is_the_one_invoked(self):
        self.assertRun((), 1, stderr=usage("some/name"), argv0="some/name")

    def test_unknown_actions_print_the_usage_text(self):
        for action in ["encoder", "enc", "", "convert", "encode "]:
            with self.subTest(action=action):
                self.assertRun((action, fixture("picture-24bit.bmp"), self.path("out.prn")), 1,
                               stderr=usage(PRNCONV))
                self.assertFalse(os.path.exists(self.path("out.prn")))

    def test_the_action_is_read_without_regard_to_case(self):
        for action in ["encode", "ENCODE", "Encode", "eNcOdE"]:
            with self.subTest(action=action):
                out = self.path(action + ".prn")
                self.assertRun((action, fixture("picture-24bit.bmp"), out), 0, CONVERTED_OK)
                self.assertFileBytes(out, golden("picture.hex"))

    def test_arguments_after_the_third_are_ignored(self):
        out = self.path("out.prn")
        self.assertRun(("encode", fixture("picture-24bit.bmp"), out, "extra", "more"), 0,
                       CONVERTED_OK)
        self.assertFileBytes(out, golden("picture.hex"))


class PathLength(PrnTestCase):
    def nested_path(self, length, name):
        """A relative path of exactly length bytes under the test folder, its
        folders created, ending in name."""
        parts, left = [], length - len(name)
        while left > 0:
            step = min(left, 100)
            parts.append("d" * (step - 1))
            left -= step
        os.makedirs(os.path.join(self.dir, *parts), exist_ok=True)
        path = "/".join(parts + [name])
        self.assertEqual(len(path), length)
        return path

    def test_259_bytes_are_accepted_and_260_are_not(self):
        source = self.nested_path(259, "picture.bmp")
        with open(fixture("picture-24bit.bmp"), "rb") as f, open(self.path(source), "wb") as g:
            g.write(f.read())
        target = self.nested_path(259, "out.prn")
        self.assertRun(("encode", source, "out.prn"), 0, CONVERTED_OK, cwd=self.dir)
        self.assertRun(("encode", "picture.bmp", target), 2, stderr=CANT_READ, cwd=self.dir)
        self.assertRun(("encode", source, target), 0, CONVERTED_OK, cwd=self.dir)
        self.assertFileBytes(self.path(target), golden("picture.hex"))

        for args in [("encode", "x" + source, "out.prn"), ("encode", source, "x" + target)]:
            with self.subTest(args=[len(a) for a in args]):
                self.assertRun(args, 1, stderr=usage(PRNCONV), cwd=self.dir)

    def test_empty_paths_pass_the_driver(self):
        self.assertRun(("encode", "", self.path("out.prn")), 2, stderr=CANT_READ)
        self.assertRun(("encode", fixture("picture-24bit.bmp"), ""), 3, stderr=CANT_WRITE)


class LibraryStart(PrnTestCase):
    def test_a_library_that_does_not_start_comes_before_the_arguments(self):
        env = dict(os.environ, LD_PRELOAD=os.environ["INIT_FAIL_SHIM"],
                   ASAN_OPTIONS="verify_asan_link_order=0")
        for args in [(), ("encode", fixture("picture-24bit.bmp"), self.path("out.prn"))]:
            with self.subTest(args=args):
                self.assertRun(args, 1, stderr=b"INIT failed\n", env=env)
        self.assertFalse(os.path.exists(self.path("out.prn")))

    def test_no_display_or_terminal_is_needed(self):
        # Nothing from the session: no DISPLAY, TERM or locale, and no
        # controlling terminal. Sanitizer settings stay.
        env = {k: v for k, v in os.environ.items() if k == "PATH" or k.endswith("SAN_OPTIONS")}
        self.assertRun(("encode", fixture("picture-24bit.bmp"), self.path("out.prn")), 0,
                       CONVERTED_OK, env=env, preexec_fn=os.setsid)


class OutputIsTheInput(PrnTestCase):
    def test_the_input_is_never_written_over(self):
        with open(fixture("picture.pbm"), "rb") as f:
            picture = f.read()
        # Decode writes by the output's extension alone: its input is a
        # stream named like a picture.
        for action, name, data in [("encode", "picture.pbm", picture),
                                   ("decode", "stream.bmp", golden("picture.hex"))]:
            stem, extension = os.path.splitext(name)
            # Whatever names it: the path itself, with ./ before it, a
            # symbolic link, a hard link.
            for out, make_link in [(name, None), ("./" + name, None),
                                   (stem + "-symbolic" + extension, os.symlink),
                                   (stem + "-hard" + extension, os.link)]:
                with self.subTest(action=action, out=out):
                    with open(self.path(name), "wb") as f:
                        f.write(data)
                    if make_link is not None:
                        make_link(self.path(name), self.path(out))
                    self.assertRun((action, name, out), 3, stderr=CANT_WRITE, cwd=self.dir)
                    self.assertFileBytes(self.path(name), data)
