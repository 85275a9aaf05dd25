"""testing/wine-run, which every Windows test run goes through: a start that Wine failed is
made once more, and no other; the program's output and status pass through, and so does the
output of what it starts; the program ends with the runner. (The launcher's tests show an
interrupt passed on.)

Wine's own failure, status 1 with nothing written, comes and goes under load: here Wine's
command interpreter ends that way on purpose, recording each start in a file.
"""
import os
import subprocess
import unittest

from ambrelux_testing import WINE_RUN, temporary_folder, wait_for, windows_path


class WineRunTest(unittest.TestCase):
    def setUp(self):
        self.root = temporary_folder(self, "wine-run-")
        self.starts = os.path.join(self.root, "starts")

    def command(self, script):
        """Wine's command interpreter running `script`, once it has recorded its start. (Named
        by its path, it is the runner's own child, not one that start.exe makes.)"""
        return [WINE_RUN, "C:\\windows\\system32\\cmd.exe", "/c",
                f"echo.>>{windows_path(self.starts)}& {script}"]

    def count_starts(self):
        with open(self.starts) as f:
            return len(f.read().splitlines())

    def test_only_a_silent_status_1_is_started_again(self):
        cases = {
            "exit 1": (1, b"", b"", 2),
            "echo failed& exit 1": (1, b"failed\r\n", b"", 1),
            "echo failed>&2& exit 1": (1, b"", b"failed\r\n", 1),
            "exit 0": (0, b"", b"", 1),
            "exit 2": (2, b"", b"", 1),
        }
        for script, expected in cases.items():
            with self.subTest(script):
                open(self.starts, "w").close()
                result = subprocess.run(self.command(script), stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=120)
                self.assertEqual((result.returncode, result.stdout, result.stderr,
                                  self.count_starts()), expected)

    def test_the_line_of_wines_exit_race_is_dropped_from_the_error_stream(self):
        race = "wine client error:3f4: sendmsg: Socket operation on non-socket"
        cases = {
            f"echo failed>&2& echo {race}>&2": b"failed\r\n",
            f"echo {race}>&2& echo failed>&2": b"failed\r\n",
            "echo wine client error:3f4: something else>&2":
                b"wine client error:3f4: something else\r\n",
        }
        for script, stderr in cases.items():
            with self.subTest(script):
                result = subprocess.run(self.command(script), stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=120)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", stderr))

    def test_what_the_program_started_writes_on_after_its_end(self):
        result = subprocess.run(self.command("start /b ping -n 3 127.0.0.1& echo ended"),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"ended\r\n", result.stdout)
        # ping's last lines come two seconds after the interpreter has ended.
        self.assertIn(b"Ping statistics", result.stdout)

    def test_a_killed_runner_takes_the_program_along(self):
        # The interpreter waits for a key that never comes.
        runner = subprocess.Popen(self.command("pause"), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(runner.wait)
        self.addCleanup(runner.kill)
        runner.stdout.read(1)  # its prompt: it runs
        with open(f"/proc/{runner.pid}/task/{runner.pid}/children") as f:
            program = int(f.read().split()[0])
        runner.kill()

        def ended():
            try:
                with open(f"/proc/{program}/stat") as f:
                    return f.read().split(") ")[1][0] == "Z"
            except FileNotFoundError:
                return True
        wait_for(ended, "the program's end")


if __name__ == "__main__":
    unittest.main()
