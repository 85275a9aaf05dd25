"""The tool's command line, dispatch, output convention and exit status."""
import unittest

from ambrelux_testing import lines, program, run

TOOL = program("AMBRELUX_TOOL")


class CommandLineTest(unittest.TestCase):
    def test_words_outside_the_table_do_nothing(self):
        for word in ["FPS", "fps ", " fps", "", "countFrame", "nosuchword", "check update"]:
            with self.subTest(word=word):
                result = run(TOOL, "anything", word)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_missing_arguments_take_the_error_exit(self):
        for args in [(), ("some/path",)]:
            with self.subTest(args=args):
                result = run(TOOL, *args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertIn(b"missing argument", result.stderr)

    def test_arguments_after_the_second_are_ignored(self):
        result = run(TOOL, "no-such-image.gif", "duration", "extra", "more")
        self.assertEqual((result.returncode, result.stdout), (0, lines("0")))


if __name__ == "__main__":
    unittest.main()
