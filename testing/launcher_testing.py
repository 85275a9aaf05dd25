"""What the launcher's black-box tests share: its texts, and a case's folders with the stand-in
"Ambrelux.exe" (launcher/tests/ambrelux_fixture.cc), which records each start in a file."""
import os
import shutil
import tempfile
import unittest

from ambrelux_testing import WINDOWS, lines, program, wait_for, windows_path

BANNER = [" =============", " |Starting...|", " ============="]
ALREADY_RUNNING = ["It has been detected that the", "program is already running,do not",
                   "start the program repeatedly."]
LAUNCHER_NAME = "Ambrelux-Start.exe" if WINDOWS else "Ambrelux-Start"


def own_errors(stderr):
    """The launcher's error stream, under Wine without the complaint of Wine's command
    interpreter, which has no "mode" command (neither Wine 8's nor Wine 10's)."""
    if not WINDOWS:
        return stderr
    return b"".join(line for line in stderr.splitlines(keepends=True)
                    if b"'mode con cols=35 lines=15'" not in line)


class LauncherCase(unittest.TestCase):
    """A case in a folder of its own, removed at its end. `env` has the stand-in record each
    start in `record` and stay up for `FIXTURE_SECONDS`."""
    FIXTURE_SECONDS = 20

    def setUp(self):
        self.launcher = program("AMBRELUX_START")
        self.fixture = program("AMBRELUX_FIXTURE")
        self.root = tempfile.mkdtemp(prefix="launcher-")
        # The unprivileged user reaches the case's folders and writes the record.
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.record = self.path("record")
        open(self.record, "w").close()
        os.chmod(self.record, 0o666)
        self.env = dict(os.environ, AMBRELUX_FIXTURE_SECONDS=str(self.FIXTURE_SECONDS),
                        AMBRELUX_FIXTURE_RECORD=windows_path(self.record) if WINDOWS else
                        self.record)

    def path(self, *names):
        return os.path.join(self.root, *names)

    def layout(self, name="install", gui="fixture", owner=None):
        """A launcher's folder: a copy of the launcher and, unless `gui` is None, the GUI
        folder "ambrelux" (see `gui_folder`); owned by `owner` (user, group) if given."""
        folder = self.path(name)
        os.mkdir(folder)
        shutil.copy(self.launcher, os.path.join(folder, LAUNCHER_NAME))
        if gui:
            self.gui_folder(folder, gui)
        if owner:
            shutil.chown(folder, *owner)
        return folder

    def gui_folder(self, folder, gui="fixture"):
        """"ambrelux" in `folder`, holding the stand-in as "Ambrelux.exe"."""
        os.mkdir(os.path.join(folder, "ambrelux"))
        shutil.copy(self.fixture, os.path.join(folder, "ambrelux", "Ambrelux.exe"))

    def records(self):
        """The stand-in's records: "elevated" or "limited", its working folder, its arguments."""
        with open(self.record, encoding="utf-8") as f:
            return [line.split("\t") for line in f.read().splitlines()]

    def started(self):
        """The records, once a start that the launcher left running has made its own."""
        wait_for(self.records, "Ambrelux's start")
        return self.records()

    def assert_ended(self, result, status, *texts):
        self.assertEqual((result.returncode, result.stdout, own_errors(result.stderr)),
                         (status, lines(*texts), b""))
