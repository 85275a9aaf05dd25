"""Ambrelux-Start.exe under Wine: the guard, a normal start, the relaunch through ShellExecuteW
and its mark, a missing GUI folder and its report on a console, and programs planted for the
command interpreter, with the Windows stand-in "Ambrelux.exe" built by the project.

Wine starts a program with one of the two linked tokens of an administrator: Wine 8 with the
full one, Wine 10 with the limited one, as Windows does. The cases expect the elevation that
the stand-in records of a plain start (`started`), and run_limited starts the launcher with the
limited token under either. The relaunch case runs Wine as the user nobody, in a prefix of its
own, so that the launcher's folder refuses new files.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from ambrelux_testing import (WINE_RUN, end_processes_with, lines, program, reachable_copy,
                              run, wait_for, windows_path, wine_as_nobody)
from launcher_testing import ALREADY_RUNNING, BANNER, LAUNCHER_NAME, LauncherCase, own_errors

RUN_LIMITED = program("AMBRELUX_RUN_LIMITED")
# GetSystemDirectoryW's answer in Wine's prefixes.
SYSTEM_FOLDER = "C:\\windows\\system32"


def plain_start(fixture):
    """"elevated" or "limited": what the stand-in records of its token when Wine starts it."""
    with tempfile.TemporaryDirectory(prefix="launcher-") as folder:
        record = os.path.join(folder, "record")
        open(record, "w").close()
        result = run(fixture, env=dict(os.environ, AMBRELUX_FIXTURE_SECONDS="0",
                                       AMBRELUX_FIXTURE_RECORD=windows_path(record)))
        with open(record, encoding="utf-8") as f:
            records = [line.split("\t") for line in f.read().splitlines()]
        if result.returncode != 0 or len(records) != 1:
            raise AssertionError(f"the stand-in's plain start: {result}, {records}")
        return records[0][0]


def processes_made(stderr):
    """The command lines of the processes made, each with the thread that made it, as Wine's
    process trace (WINEDEBUG=trace+process) on `stderr` shows them."""
    made = re.findall(r'^([0-9a-f]+):trace:process:CreateProcessInternalW .* cmdline L"(.*)"$',
                      stderr.decode(errors="replace"), re.MULTILINE)
    return [(thread, line.replace("\\\\", "\\").replace('\\"', '"')) for thread, line in made]


def on_terminal(command, cwd, env):
    """Runs `command` with a terminal of its own, on which Wine makes a console for the
    Windows programs that it starts (the Windows stand-in for a console window); returns its
    exit status, what the terminal showed (UTF-8, Wine's conversion from the console's
    characters for the terminal's locale) and the seconds that it took."""
    start = time.monotonic()
    result = subprocess.run(["script", "-qfec", shlex.join(command), "/dev/null"], cwd=cwd,
                            env=dict(env, LANG="C.UTF-8"), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return result.returncode, result.stdout.decode(), time.monotonic() - start


class LauncherWindowsTest(LauncherCase):
    FIXTURE_SECONDS = 5

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.started = plain_start(program("AMBRELUX_FIXTURE"))

    def setUp(self):
        super().setUp()
        self.addCleanup(self.kill_started_programs)

    def kill_started_programs(self):
        """Every Wine process that this case started carries its record's name."""
        end_processes_with("AMBRELUX_FIXTURE_RECORD=" + windows_path(self.record))

    def launch(self, folder):
        return run(os.path.join(folder, LAUNCHER_NAME), cwd=folder, env=self.env)

    def start_elsewhere(self, name="Ambrelux.exe"):
        """An Ambrelux, or a program of another name, that runs from a folder of its own."""
        gui = self.path("elsewhere", name)
        os.makedirs(gui)
        shutil.copy(self.fixture, os.path.join(gui, name))
        first = subprocess.Popen([WINE_RUN, os.path.join(gui, name)], cwd=gui,
                                 env=dict(self.env, AMBRELUX_FIXTURE_SECONDS="20"),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(first.wait)
        self.addCleanup(first.kill)
        wait_for(lambda: [self.started, windows_path(gui)] in self.records(), name)

    def test_already_running(self):
        self.start_elsewhere()
        install = self.layout()
        self.assert_ended(self.launch(install), 0, *ALREADY_RUNNING)
        self.assertEqual(len(self.records()), 1)
        self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start.exe", "ambrelux"])

    def test_names_that_differ_in_letter_case_do_not_count(self):
        for name in ["ambrelux.exe", "AMBRELUX.EXE"]:
            self.start_elsewhere(name)
        install = self.layout()
        self.assert_ended(self.launch(install), 0, *BANNER)
        self.assertIn([self.started, windows_path(install) + "\\ambrelux"], self.records())

    def test_normal_start_from_a_folder_with_a_non_ascii_name(self):
        install = self.layout("Ambrelux Ünïcödé 日本")
        self.assert_ended(self.launch(install), 0, *BANNER)
        # The appearance wait has seen it, so it has recorded its start.
        self.assertEqual(self.records(), [[self.started, windows_path(install) + "\\ambrelux"]])
        self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start.exe", "ambrelux"])

    def test_console_commands_run_through_the_systems_interpreter_in_order(self):
        install = self.layout()
        result = run(os.path.join(install, LAUNCHER_NAME), cwd=install,
                     env=dict(self.env, WINEDEBUG="trace+process"))
        self.assertEqual((result.returncode, result.stdout), (0, lines(*BANNER)))
        interpreter = '"' + SYSTEM_FOLDER + '\\cmd.exe" /d /c '
        commands = [line.removeprefix(interpreter) for _, line in processes_made(result.stderr)
                    if line.lower().startswith(interpreter.lower())]
        self.assertEqual(commands, ["mode con cols=35 lines=15", "color f0", "title = Ambrelux",
                                    "cls", "start Ambrelux.exe"], result.stderr[-4000:])
        self.assertEqual(self.records(), [[self.started, windows_path(install) + "\\ambrelux"]])

    def test_no_gui_folder_ends_with_an_error_report(self):
        install = self.layout(gui=None)
        result = self.launch(install)
        self.assertEqual((result.returncode, result.stdout), (1, lines(*BANNER)))
        report = own_errors(result.stderr)
        self.assertEqual(report.count(b"\n"), 1, report)
        self.assertTrue(report.startswith(b"Ambrelux-Start: cannot enter the folder"), report)
        self.assertIn(windows_path(install).encode() + b"\\ambrelux\\", report)
        self.assertEqual(self.records(), [])

    def test_error_report_on_a_console_shows_its_characters_and_stays_on_its_own(self):
        install = self.layout("Prögramme Å 中文", gui=None)
        launcher = os.path.join(install, "Ambrelux-Start.exe")
        report = ('Ambrelux-Start: cannot enter the folder "' + windows_path(install) +
                  '\\ambrelux\\"')
        # Started by a double click, the launcher has a console of its own, which goes with it:
        # the report stays 5 s. From a command interpreter's console it ends at once.
        for where, command in [("own console", [WINE_RUN, launcher]),
                               ("shared console", [WINE_RUN, "cmd", "/c", launcher])]:
            with self.subTest(where=where):
                status, shown, seconds = on_terminal(command, install, self.env)
                self.assertEqual(status, 1, shown)
                self.assertIn(report, shown)
                if where == "own console":
                    self.assertGreaterEqual(seconds, 4.5)
        self.assertEqual(self.records(), [])

    def test_no_planted_interpreter_or_mode_runs(self):
        # What the console set-up would find of "mode" in the working folder, the launcher's,
        # and a COMSPEC that names a program of the folder's: each records its start.
        install = self.layout()
        planted = os.path.join(install, "planted.exe")
        shutil.copy(self.fixture, planted)
        for name in ["mode.com", "mode.exe"]:
            shutil.copy(self.fixture, os.path.join(install, name))
        for name in ["mode.bat", "mode.cmd"]:
            with open(os.path.join(install, name), "w", newline="\r\n") as f:
                f.write(f'@echo {name}>> "{windows_path(self.record)}"\n')
        # Wine sets COMSPEC from its registry for every program that it starts from Linux,
        # whatever the environment says: a batch file sets it for the launcher.
        batch = self.path("with-comspec.bat")
        with open(batch, "w", newline="\r\n") as f:
            f.write(f'@set "COMSPEC={windows_path(planted)}"\n'
                    f'@"{windows_path(install)}\\{LAUNCHER_NAME}"\n')
        result = run("cmd", "/c", windows_path(batch), cwd=install, env=self.env, timeout=120)
        self.assertEqual((result.returncode, result.stdout), (0, lines(*BANNER)))
        self.assertEqual(self.records(), [[self.started, windows_path(install) + "\\ambrelux"]])

    def test_simultaneous_launchers_start_one_ambrelux(self):
        install = self.layout()
        # Ambrelux outlives every launcher's scan. It keeps the streams that it inherited
        # through "start" open: into files, not pipes.
        env = dict(self.env, AMBRELUX_FIXTURE_SECONDS="60")
        launchers = []
        for _ in range(10):
            stdout, stderr = tempfile.TemporaryFile(), tempfile.TemporaryFile()
            self.addCleanup(stdout.close)
            self.addCleanup(stderr.close)
            launcher = subprocess.Popen([WINE_RUN, os.path.join(install, "Ambrelux-Start.exe")],
                                        cwd=install, env=env, stdin=subprocess.DEVNULL,
                                        stdout=stdout, stderr=stderr)
            self.addCleanup(launcher.kill)
            launchers.append((launcher, stdout, stderr))
        ends = []
        for launcher, stdout, stderr in launchers:
            launcher.wait(timeout=120)
            stdout.seek(0)
            stderr.seek(0)
            ends.append((launcher.returncode, stdout.read(), own_errors(stderr.read())))
        self.assertEqual(sorted(ends), sorted([(0, lines(*BANNER), b"")] +
                                              [(0, lines(*ALREADY_RUNNING), b"")] * 9))
        self.assertEqual(self.records(), [[self.started, windows_path(install) + "\\ambrelux"]])

    def test_interrupt_during_the_pause_starts_ambrelux(self):
        self.start_elsewhere()
        install = self.layout()
        launcher = subprocess.Popen([WINE_RUN, os.path.join(install, "Ambrelux-Start.exe")],
                                    cwd=install, env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(launcher.kill)
        shown = b"".join(launcher.stdout.readline() for _ in ALREADY_RUNNING)
        # Wine turns SIGINT into the console's Ctrl+C event.
        launcher.send_signal(signal.SIGINT)
        stdout, stderr = launcher.communicate(timeout=60)
        self.assertEqual((launcher.returncode, shown + stdout, own_errors(stderr)),
                         (0, lines(*ALREADY_RUNNING), b""))
        wait_for(lambda: len(self.records()) == 2, "the second Ambrelux")
        self.assertEqual(self.records()[1], [self.started, windows_path(install) + "\\ambrelux"])

    def test_limited_instance_in_a_folder_it_cannot_write_relaunches_once(self):
        home = self.path("home")
        os.mkdir(home)
        shutil.chown(home, "nobody", "nogroup")
        env = dict(self.env, HOME=home, WINEPREFIX=os.path.join(home, "wine"))
        # Copies that nobody may run: the sources and the build folder may lie below one that
        # only root may enter, as a clone made in `mktemp -d` does.
        tools = self.path("tools")
        os.mkdir(tools)
        wine_run = shutil.copy(WINE_RUN, tools)
        run_limited = reachable_copy(RUN_LIMITED, tools)

        def as_nobody(*command, cwd=None, **more):
            return subprocess.run(wine_as_nobody(command), cwd=cwd, env=dict(env, **more),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=300)

        def launch_limited(folder, *parameters):
            """Runs the launcher of `folder` as a limited instance, with `parameters` after it
            in its command line, and waits until every process that it led to has ended;
            returns its result and the command lines of the processes made meanwhile, each
            with the thread that made it."""
            launcher = windows_path(folder) + "\\Ambrelux-Start.exe"
            result = as_nobody(wine_run, run_limited, launcher, *parameters, cwd=folder,
                               WINEDEBUG="trace+process", AMBRELUX_FIXTURE_SECONDS="1")
            as_nobody(wine_run, "--wineserver", "-w")
            return result, launcher, processes_made(result.stderr)

        self.addCleanup(as_nobody, wine_run, "--wineserver", "-k")
        self.assertEqual(as_nobody(wine_run, "--init").returncode, 0)

        # Writable for nobody: the limited instance starts Ambrelux itself.
        writable = self.layout("writable")
        shutil.chown(writable, "nobody", "nogroup")
        result, launcher, made = launch_limited(writable)
        self.assertEqual((result.returncode, result.stdout), (0, lines(*BANNER)))
        self.assertEqual(self.records(), [["limited", windows_path(writable) + "\\ambrelux"]])
        self.assertNotIn(f'"{launcher}" {launcher}', [line for _, line in made])

        # Not writable: the launcher makes one relaunch, with its own path as file and as
        # parameter, and starts nothing itself. (The relaunched instance's new console takes no
        # output when Wine runs headless: its banner fails, and its fallback starts Ambrelux.)
        # "runas" from the limited token gives the full one linked to it where Wine starts
        # programs with the limited one (Wine 10, as Windows); Wine 8, which starts them with
        # the full one, gives a limited one again.
        relaunched = "elevated" if self.started == "limited" else "limited"
        open(self.record, "w").close()
        install = self.layout()
        result, launcher, made = launch_limited(install)
        self.assertEqual((result.returncode, result.stdout), (0, lines(*BANNER)))
        relaunches = [thread for thread, line in made if line == f'"{launcher}" {launcher}']
        starts = [thread for thread, line in made
                  if line.endswith('cmd.exe" /d /c start Ambrelux.exe')]
        self.assertEqual(len(relaunches), 1, made)
        self.assertEqual(len(starts), 1, made)
        self.assertNotEqual(starts, relaunches)
        self.assertEqual(self.records(), [[relaunched, windows_path(install) + "\\ambrelux"]])
        self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start.exe", "ambrelux"])

        # A relaunched instance that came back without the rights (Wine 8's "runas") is one
        # whose command line is the relaunch's: it starts Ambrelux as it is and relaunches no
        # more, however its path's blanks split it. Other parameters are no mark.
        for name, mark, relaunches in [("marked", True, 0), ("marked with  blanks", True, 0),
                                       ("unmarked", False, 1)]:
            with self.subTest(name=name):
                open(self.record, "w").close()
                install = self.layout(name)
                launcher = windows_path(install) + "\\Ambrelux-Start.exe"
                parameters = [launcher] if mark else [launcher, "again"]
                result, _, made = launch_limited(install, *parameters)
                self.assertEqual((result.returncode, result.stdout), (0, lines(*BANNER)))
                lines_made = [line for _, line in made]
                self.assertEqual(lines_made.count(f'"{launcher}" {" ".join(parameters)}'), 1)
                # A marked instance's own start has the relaunch's command line.
                self.assertEqual(lines_made.count(f'"{launcher}" {launcher}') - mark, relaunches,
                                 made)
                if mark:
                    self.assertEqual(self.records(),
                                     [["limited", windows_path(install) + "\\ambrelux"]])

if __name__ == "__main__":
    unittest.main()
