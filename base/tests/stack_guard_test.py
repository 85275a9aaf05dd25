"""A buffer on the stack that overflows ends the program, whether the stack protector sees it
at the function's end or a fortified memcpy before it writes: on Windows with the status
STATUS_STACK_BUFFER_OVERRUN, as Windows' own checks end a program, and on Linux with glibc's
abort. A program that stays within its buffers runs to its end, with a guard of its own."""
import signal
import unittest

from ambrelux_testing import WINDOWS, program, run

STATUS_STACK_BUFFER_OVERRUN = 0xC0000409


class StackGuardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.overflow = program("AMBRELUX_OVERFLOW")

    def test_an_overflow_ends_the_program(self):
        for kind in ("stack", "memcpy"):
            with self.subTest(kind=kind):
                if WINDOWS:
                    # Wine passes on 8 bits of a status: the program reads it from Windows.
                    result = run(self.overflow, "report", kind)
                    self.assertEqual(result.stdout.split()[-2:],
                                     [b"status", b"0x%08x" % STATUS_STACK_BUFFER_OVERRUN],
                                     result.stderr)
                else:
                    result = run(self.overflow, kind)
                    self.assertEqual(result.returncode, -signal.SIGABRT, result.stderr)
                    self.assertIn(b"detected", result.stderr)
                self.assertNotIn(b"no check ended the program", result.stderr)

    def test_a_program_within_its_buffers_runs_with_a_random_guard(self):
        guards = set()
        for _ in range(2):
            result = run(self.overflow, "none")
            self.assertEqual(result.returncode, 0, result.stderr)
            if WINDOWS:
                guard = int(result.stdout.split()[-1], 16)
                # Seeded, and with its low byte zero, where a string copy ends.
                self.assertNotEqual(guard, 0)
                self.assertEqual(guard & 0xFF, 0)
                guards.add(guard)
        if WINDOWS:
            self.assertEqual(len(guards), 2, "two runs had one guard")


if __name__ == "__main__":
    unittest.main()
