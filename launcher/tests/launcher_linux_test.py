"""Ambrelux-Start on Linux: real processes, folders, terminals and users.

The guard sees every "Ambrelux.exe" there is: the test runs with a process list of its own
(testing/own-process-list), its cases one after another, and each case kills every process
that it started.
Not-writable folders are made for the user nobody, or by read-only and full mounts in a mount
namespace of the case's own, where a recording stand-in also replaces /usr/bin/pkexec.
"""
import errno
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from ambrelux_testing import AS_NOBODY, lines, wait_for
from launcher_testing import ALREADY_RUNNING, BANNER, LauncherCase

SET_UP = b"\x1b[8;15;35t" + b"\x1b[30;107m" + b"\x1b]0;= Ambrelux\x07"
CLEAR = b"\x1b[H\x1b[2J"
# A GUI program that records its start and ends at once: it never shows as "Ambrelux.exe".
RECORDING_SCRIPT = '#!/bin/sh\nprintf "script\\t%s\\n" "$PWD" >> "$AMBRELUX_FIXTURE_RECORD"\n'


def programs_below(folder):
    """The ids of the running processes whose program file lies below `folder`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe").startswith(folder + "/"):
                found.append(int(pid))
        except OSError:
            pass
    return found


def kill_programs_below(folder):
    """Kills them and waits until each has ended: one that the kernel has yet to end still
    counts as running for the next launcher's guard."""
    ends = []
    for pid in programs_below(folder):
        try:
            ends.append(os.pidfd_open(pid))
            signal.pidfd_send_signal(ends[-1], signal.SIGKILL)
        except OSError:
            pass  # ended meanwhile
    try:  # a process's descriptor reads once it has ended
        wait_for(lambda: len(select.select(ends, [], [], 0)[0]) == len(ends),
                 "the end of the case's programs")
    finally:
        for end in ends:
            os.close(end)


def ignored_signals(pid):
    """The set of signals that process `pid` ignores, as the mask of /proc/PID/status."""
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1], 16) for line in f if line.startswith("SigIgn:"))


def system_calls(*names):
    """The numbers, as /proc/PID/syscall shows them, of the named system calls that this
    machine's architecture has, by the C library's headers."""
    source = "#include <sys/syscall.h>\n" + "".join(
        f"#ifdef SYS_{name}\nSYS_{name}\n#endif\n" for name in names)
    numbers = subprocess.run(["cc", "-E", "-P", "-"], input=source, capture_output=True,
                             text=True, check=True).stdout.split()
    return {str(int(n)) for n in numbers}


# The C library's poll() is ppoll on architectures without poll.
POLL = system_calls("poll", "ppoll")
WRITE = system_calls("write")


def in_system_call(process, calls):
    """Whether the launcher process is blocked in one of `calls`."""
    if not os.readlink(f"/proc/{process.pid}/exe").endswith("/Ambrelux-Start"):
        return False
    with open(f"/proc/{process.pid}/syscall") as f:
        return f.read().split()[0] in calls


def pauses(launcher):
    """Whether the launcher process is in a pause, a poll of the system's."""
    return in_system_call(launcher, POLL)


class LauncherTest(LauncherCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(kill_programs_below, self.root)
        self.pkexec_record = self.path("pkexec-record")
        open(self.pkexec_record, "w").close()
        os.chmod(self.pkexec_record, 0o666)
        self.pkexec = self.path("pkexec")
        with open(self.pkexec, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> {self.pkexec_record}\n')
        os.chmod(self.pkexec, 0o755)

    def gui_folder(self, folder, gui="fixture"):
        """The GUI folder with the stand-in, or with the recording script if `gui` is
        "script"."""
        if gui != "script":
            return super().gui_folder(folder, gui)
        os.mkdir(os.path.join(folder, "ambrelux"))
        target = os.path.join(folder, "ambrelux", "Ambrelux.exe")
        with open(target, "w") as f:
            f.write(RECORDING_SCRIPT)
        os.chmod(target, 0o755)

    def fixture_folder(self, deep=False):
        """A folder of its own for a stand-in, open as a descriptor until the case ends; `deep`:
        nested so deep that its path is longer than PATH_MAX, which no call takes: it is
        reached through descriptors alone."""
        folder = os.open(tempfile.mkdtemp(dir=self.root), os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(20 if deep else 0):  # 20 times 241 characters
            os.mkdir("d" * 240, dir_fd=folder)
            inner = os.open("d" * 240, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        self.addCleanup(os.close, folder)
        return folder

    def copy_fixture(self, folder, name):
        """A copy of the stand-in as `name` in `folder` (a descriptor); returns its stat."""
        with open(self.fixture, "rb") as source, open(
                os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o755, dir_fd=folder),
                "wb") as target:
            shutil.copyfileobj(source, target)
        return os.stat(name, dir_fd=folder)

    def start_program(self, args, runs, **options):
        """Starts `args`; returns its process once `runs(pid)` holds."""
        process = subprocess.Popen(args, env=dict(os.environ), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **options)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)

        def running():
            try:
                return runs(process.pid)
            except OSError:
                return False

        wait_for(running, "the fixture")
        return process

    def start_fixture(self, name="Ambrelux.exe", folder=None):
        """An "Ambrelux.exe" (or another name) that runs from `folder`, a descriptor (a folder
        of its own if None)."""
        if folder is None:
            folder = self.fixture_folder()
        file = self.copy_fixture(folder, name)
        # Started from within its folder, whose path may be too long to name.
        return self.start_program(
            ["./" + name], lambda pid: os.path.samestat(os.stat(f"/proc/{pid}/exe"), file),
            preexec_fn=lambda: os.fchdir(folder))

    def command(self, folder, user=None, mounts="", arguments=()):
        """The launcher of `folder` with `arguments`, run in a mount namespace with the
        recording pkexec and `mounts` (shell commands) made first, as root or as `user`."""
        script = f"mount --bind {self.pkexec} /usr/bin/pkexec && {mounts} exec \"$@\""
        return (["unshare", "--mount", "sh", "-ec", script, "sh"] + (user or []) +
                [os.path.join(folder, "Ambrelux-Start"), *arguments])

    def launch(self, folder, cwd=None, stdout=subprocess.PIPE, timeout=60, **options):
        return subprocess.run(self.command(folder, **options), cwd=cwd or folder, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=timeout)

    def start_launcher(self, folder, **options):
        process = subprocess.Popen(self.command(folder, **options), cwd=folder, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        return process

    def launch_together(self, folder, count, **options):
        """Starts `count` launchers of `folder` at once; returns their results."""
        processes = [self.start_launcher(folder, **options) for _ in range(count)]
        outputs = [p.communicate(timeout=120) for p in processes]
        return [subprocess.CompletedProcess(p.args, p.returncode, *output)
                for p, output in zip(processes, outputs)]

    def launch_in_terminal(self, folder):
        """Runs the launcher with a terminal as standard output; returns (status, bytes)."""
        master, slave = pty.openpty()
        process = subprocess.Popen(self.command(folder), cwd=folder, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        output = b""
        while True:
            select.select([master], [], [], 60)
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other end has closed
                break
            if not chunk:
                break
            output += chunk
        os.close(master)
        process.stderr.close()
        return process.wait(timeout=60), output

    def pkexec_calls(self):
        with open(self.pkexec_record) as f:
            return f.read().splitlines()

    def assert_started_once(self, gui_folder, how="elevated"):
        self.assertEqual(self.started(), [[how, gui_folder]])

    def assert_failure_report(self, result, *texts):
        self.assertEqual((result.returncode, result.stdout), (1, lines(*texts)))
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(b"Ambrelux-Start: "), result.stderr)
        return result.stderr.decode()

    # How a run ends.

    def test_normal_start(self):
        install = self.layout()
        result = self.launch(install)
        self.assert_ended(result, 0, *BANNER)
        self.assert_started_once(self.path("install", "ambrelux"))
        self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start", "ambrelux"])
        self.assertIn("Ambrelux.exe", os.listdir(self.path("install", "ambrelux")))
        # Ambrelux keeps running after the launcher has ended, with SIGPIPE's default action,
        # which the launcher ignores.
        [ambrelux] = programs_below(self.path("install", "ambrelux"))
        self.assertFalse(ignored_signals(ambrelux) & 1 << signal.SIGPIPE - 1)

    def test_terminal_gets_console_set_up_and_clear_screen(self):
        status, output = self.launch_in_terminal(self.layout())
        self.assertEqual(status, 0)
        self.assertEqual(output, SET_UP + CLEAR + b"".join(t.encode() + b"\r\n" for t in BANNER))

    def test_already_running(self):
        self.start_fixture()
        self.start_fixture()
        install = self.layout()
        began = time.monotonic()
        status, output = self.launch_in_terminal(install)
        self.assertGreaterEqual(time.monotonic() - began, 5)
        self.assertEqual(status, 0)
        # No clear screen, no banner, no probe, no start.
        self.assertEqual(output, SET_UP + b"".join(t.encode() + b"\r\n" for t in ALREADY_RUNNING))
        self.assertEqual(self.records(), [])
        self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start", "ambrelux"])

    def test_ambrelux_counts_from_any_folder_and_once_its_file_is_replaced_or_deleted(self):
        def replace(folder):  # as an update would
            self.copy_fixture(folder, "Ambrelux.exe.new")
            os.replace("Ambrelux.exe.new", "Ambrelux.exe", src_dir_fd=folder, dst_dir_fd=folder)

        def keep_and_replace(folder):  # the old file kept under another name, then replaced
            os.link("Ambrelux.exe", "Ambrelux.exe.old", src_dir_fd=folder, dst_dir_fd=folder)
            replace(folder)

        changes = {
            "as it is": (lambda folder: None, 1),
            "replaced": (replace, 0),
            "deleted": (lambda folder: os.remove("Ambrelux.exe", dir_fd=folder), 0),
            "kept under another name and replaced": (keep_and_replace, 1),
        }
        cases = [(deep, case) for deep in (False, True) for case in changes
                 if deep or case != "as it is"]  # which test_already_running has
        for number, (deep, case) in enumerate(cases):
            change, links = changes[case]
            with self.subTest(case, deep=deep):
                open(self.record, "w").close()
                folder = self.fixture_folder(deep)
                fixture = self.start_fixture(folder=folder)
                change(folder)
                program = f"/proc/{fixture.pid}/exe"
                self.assertEqual(os.stat(program).st_nlink, links)
                if deep:  # the system gives no such path
                    with self.assertRaises(OSError) as raised:
                        os.readlink(program)
                    self.assertEqual(raised.exception.errno, errno.ENAMETOOLONG)
                else:
                    self.assertEqual(os.readlink(program).endswith("/Ambrelux.exe (deleted)"),
                                     case != "as it is")
                self.assert_ended(self.launch(self.layout(f"install{number}")), 0,
                                  *ALREADY_RUNNING)
                self.assertEqual(self.records(), [])
                fixture.kill()
                fixture.wait()

    def test_another_users_ambrelux_counts_until_it_has_ended(self):
        # The launcher runs as nobody, who may not read the fixture's program link.
        fixture = self.start_fixture()
        result = self.launch(self.layout(owner=("nobody", "nogroup")), user=AS_NOBODY)
        self.assert_ended(result, 0, *ALREADY_RUNNING)
        fixture.kill()  # not yet waited for: the system still lists it, as ended
        wait_for(lambda: open(f"/proc/{fixture.pid}/stat").read().split(") ")[1][0] == "Z",
                 "the fixture's end")
        result = self.launch(self.layout("again", owner=("nobody", "nogroup")), user=AS_NOBODY)
        self.assert_ended(result, 0, *BANNER)
        self.assert_started_once(self.path("again", "ambrelux"), "limited")

    def test_names_that_differ_do_not_count(self):
        for name in ["ambrelux.exe", "AMBRELUX.EXE", "Ambrelux.EXE", "Ambrelux",
                     "Ambrelux.exe.old", "xAmbrelux.exe", "Ambrelux.exe (deleted)"]:
            self.start_fixture(name)
        self.start_named_deleted()
        result = self.launch(self.layout())
        self.assert_ended(result, 0, *BANNER)
        self.assert_started_once(self.path("install", "ambrelux"))

    def start_named_deleted(self):
        """Programs named "Ambrelux.exe (deleted)", whose path ends as the system marks that of
        a deleted "Ambrelux.exe": at a path longer than PATH_MAX; deleted itself (marked once
        more); in a mount namespace of its own, where the system gives its path from that
        namespace's root; and changed to another root, where it gives it from the system's."""
        name = "Ambrelux.exe (deleted)"
        self.start_fixture(name, self.fixture_folder(deep=True))
        folder = self.fixture_folder()
        self.start_fixture(name, folder)
        os.remove(name, dir_fd=folder)

        def marked(pid):
            return os.readlink(f"/proc/{pid}/exe").endswith("/" + name)

        # Neither the case's own folder nor the one that the launcher sees holds the program.
        apart = self.path("apart")
        os.mkdir(apart)
        self.start_program(["unshare", "--mount", "sh", "-ec",
                            'mount -t tmpfs tmpfs "$0" && cp "$1" "$0/$2" && exec "$0/$2"',
                            apart, self.fixture, name], marked)
        root = self.path("root")
        for folder in ("", "usr", "gui"):
            os.mkdir(os.path.join(root, folder))
        for link in ("lib", "lib64"):
            os.symlink(os.path.join("usr", link), os.path.join(root, link))
        shutil.copy(self.fixture, os.path.join(root, "gui", name))
        self.start_program(["unshare", "--mount", "sh", "-ec",
                            'mount --bind /usr "$0/usr" && exec chroot "$0" "/gui/$1"',
                            root, name], marked)

    def test_not_writable_makes_one_elevated_relaunch(self):
        install = self.layout()
        result = self.launch(install, user=AS_NOBODY)
        self.assert_ended(result, 0, *BANNER)
        launcher = os.path.join(install, "Ambrelux-Start")
        self.assertEqual(self.pkexec_calls(), [launcher, launcher])
        self.assertEqual(self.records(), [])
        self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start", "ambrelux"])

    def test_administrator_whose_probe_fails_starts_ambrelux_without_relaunch(self):
        install = self.layout(gui="script")
        result = self.launch(install, mounts=f"mount --bind -o ro {install} {install} &&")
        self.assert_ended(result, 0, *BANNER)
        self.assertEqual(self.pkexec_calls(), [])
        self.assertEqual(self.started(), [["script", self.path("install", "ambrelux")]])

    def test_failed_write_leaves_the_probe_file_for_the_next_probe(self):
        install = self.path("install")
        os.mkdir(install)
        # A small file system of the case's own: once full, the probe file can be made but
        # its text cannot be written.
        fill = (f"mount -t tmpfs -o size=64m tmpfs {install} && "
                f"cp {self.launcher} {install}/Ambrelux-Start && mkdir {install}/ambrelux && "
                f"cp {self.fixture} {install}/ambrelux/Ambrelux.exe && "
                f"! dd if=/dev/zero of={install}/fill bs=4096 2>/dev/null &&")
        run = f"{install}/Ambrelux-Start"
        script = (f"mount --bind {self.pkexec} /usr/bin/pkexec && {fill} cd {install} && "
                  f"AMBRELUX_FIXTURE_SECONDS=0 {run}; echo status $?; stat -c %s admintest.tmp; "
                  f"while pgrep -x Ambrelux.exe >/dev/null; do sleep 0.01; done; "
                  f"rm fill && {run}; echo status $?; ls")
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((result.stdout, result.stderr),
                         (lines(*BANNER, "status 0", "0", *BANNER, "status 0",
                                "Ambrelux-Start", "ambrelux"), b""))
        gui = self.path("install", "ambrelux")
        self.assertEqual(self.records(), [["elevated", gui], ["elevated", gui]])
        self.assertEqual(self.pkexec_calls(), [])

    def test_leftover_probe_file_is_deleted_without_a_write(self):
        install = self.layout(owner=("nobody", "nogroup"))
        leftover = os.path.join(install, "admintest.tmp")
        open(leftover, "w").close()
        os.chmod(leftover, 0o444)  # writing it would fail; deleting it does not
        result = self.launch(install, user=AS_NOBODY)
        self.assert_ended(result, 0, *BANNER)
        self.assertFalse(os.path.lexists(leftover))
        self.assertEqual(self.pkexec_calls(), [])
        self.assert_started_once(self.path("install", "ambrelux"), "limited")

    def test_undeletable_probe_file_falls_back_to_a_plain_start(self):
        cases = {
            "folder": (lambda p: os.mkdir(p), None),
            "file in a folder that refuses deletion": (lambda p: open(p, "w").close(), AS_NOBODY),
        }
        for number, (case, (make, user)) in enumerate(cases.items()):
            with self.subTest(case):
                open(self.record, "w").close()
                install = self.layout(f"install{number}", gui="script")
                make(os.path.join(install, "admintest.tmp"))
                result = self.launch(install, user=user)
                # No wait: the script never shows as "Ambrelux.exe".
                self.assert_ended(result, 0, *BANNER)
                self.assertTrue(os.path.lexists(os.path.join(install, "admintest.tmp")))
                self.assertEqual(self.started(), [["script", os.path.join(install, "ambrelux")]])
                self.assertEqual(self.pkexec_calls(), [])

    def test_no_gui_folder_ends_with_an_error_report(self):
        install = self.layout(gui=None)
        report = self.assert_failure_report(self.launch(install), *BANNER)
        self.assertIn(f'cannot enter the folder "{install}/ambrelux/"', report)
        self.assertEqual(self.records(), [])
        self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start"])

    def test_an_output_that_cannot_be_written_fails_the_start_sequence(self):
        # As nobody, whom the folder refuses: had the banner's failed write gone unnoticed, the
        # probe would fail and the launcher ask for rights; the fallback starts Ambrelux
        # without a probe.
        def unread_pipe():
            read, write = os.pipe()
            os.close(read)
            return write

        outputs = {
            "a pipe that no one reads": (unread_pipe, ""),
            "a full device": (lambda: os.open("/dev/full", os.O_WRONLY), ""),
            "closed": (lambda: os.open(os.devnull, os.O_WRONLY), "exec >&- &&"),
        }
        for number, (case, (output, mounts)) in enumerate(outputs.items()):
            with self.subTest(case):
                open(self.record, "w").close()
                open(self.pkexec_record, "w").close()
                install = self.layout(f"install{number}")
                stdout = output()
                try:
                    result = self.launch(install, stdout=stdout, user=AS_NOBODY, mounts=mounts)
                finally:
                    os.close(stdout)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.pkexec_calls(), [])
                self.assert_started_once(os.path.join(install, "ambrelux"), "limited")

    def test_an_ambrelux_that_never_shows_ends_with_a_report_past_the_bound(self):
        install = self.layout(gui="script")
        result = self.launch(install, timeout=120)  # the appearance wait's bound is a minute
        report = self.assert_failure_report(result, *BANNER)
        self.assertEqual(report, "Ambrelux-Start: no Ambrelux.exe process seen within 60 s\n")
        # Not started again by the fallback.
        self.assertEqual(self.started(), [["script", os.path.join(install, "ambrelux")]])

    # The launchers' lock is held from the guard's scan to the end of the start sequence.

    def test_simultaneous_launchers_start_one_ambrelux(self):
        cases = {
            "as root": (None, None, "elevated"),
            # Two that probed at once would find the folder unwritable, one deleting the other's
            # probe file, and would ask for rights that they do not need.
            "as a user who may write the folder": (("nobody", "nogroup"), AS_NOBODY, "limited"),
        }
        for number, (case, (owner, user, how)) in enumerate(cases.items()):
            with self.subTest(case):
                open(self.record, "w").close()
                install = self.layout(f"install{number}", owner=owner)
                results = self.launch_together(install, 20, user=user)
                self.assertEqual(
                    sorted((r.returncode, r.stdout, r.stderr) for r in results),
                    sorted([(0, lines(*BANNER), b"")] + [(0, lines(*ALREADY_RUNNING), b"")] * 19))
                self.assert_started_once(os.path.join(install, "ambrelux"), how)
                self.assertEqual(self.pkexec_calls(), [])
                self.assertEqual(sorted(os.listdir(install)), ["Ambrelux-Start", "ambrelux"])
                kill_programs_below(install)

    def test_a_killed_launchers_lock_passes_to_the_next(self):
        # The first holds the lock in its appearance wait, for a start that never shows.
        first = self.layout("first", gui="script")
        holder = self.start_launcher(first)
        wait_for(self.records, "the first launcher's start")
        second = self.layout("second")
        waiting = self.start_launcher(second)
        wait_for(lambda: pauses(waiting), "the second launcher's pause")
        # It pauses before its guard has scanned: it has shown nothing.
        self.assertEqual(select.select([waiting.stdout], [], [], 0)[0], [])
        holder.kill()
        holder.wait()
        # Well within the wait's own bound, after which it would go on anyway.
        stdout, stderr = waiting.communicate(timeout=30)
        self.assertEqual((waiting.returncode, stdout, stderr), (0, lines(*BANNER), b""))
        self.assertEqual(self.started(), [["script", os.path.join(first, "ambrelux")],
                                          ["elevated", os.path.join(second, "ambrelux")]])

    def test_a_waiting_launcher_goes_on_once_an_ambrelux_runs(self):
        # The first holds the lock in its appearance wait, for a start that is slow to show.
        first = self.layout("first", gui="script")
        holder = self.start_launcher(first)
        wait_for(self.records, "the first launcher's start")
        waiting = self.start_launcher(self.layout("second"))
        wait_for(lambda: pauses(waiting), "the second launcher's pause")
        # Stopped, the holder neither sees the Ambrelux nor lets the lock go: the waiting one
        # sees it itself.
        holder.send_signal(signal.SIGSTOP)
        self.start_fixture()
        # Well within the wait's own bound: it sees Ambrelux running and starts none.
        stdout, stderr = waiting.communicate(timeout=30)
        self.assertEqual((waiting.returncode, stdout, stderr), (0, lines(*ALREADY_RUNNING), b""))
        self.assertEqual(self.started(), [["script", os.path.join(first, "ambrelux")]])
        holder.send_signal(signal.SIGCONT)
        self.assertEqual(holder.wait(timeout=30), 0)

    def test_the_relaunched_instance_takes_the_lock_and_does_not_relaunch_again(self):
        # As pkexec does, the stand-in runs the launcher while the first one waits for it, here
        # without the rights and with the launcher's path as its argument, the relaunch's mark:
        # its probe fails too, and it starts Ambrelux as it is rather than relaunching (were it
        # to, the stand-in would only record the second relaunch, not run it).
        with open(self.pkexec, "a") as f:
            f.write(f'[ "$(wc -l < {self.pkexec_record})" -gt 2 ] || exec "$@"\n')
        install = self.layout()
        result = self.launch(install, user=AS_NOBODY)
        self.assert_ended(result, 0, *BANNER, *BANNER)
        self.assertEqual(self.pkexec_calls(), [os.path.join(install, "Ambrelux-Start")] * 2)
        self.assert_started_once(os.path.join(install, "ambrelux"), "limited")

    def test_only_the_own_path_as_the_one_argument_marks_a_relaunch(self):
        install = self.layout()
        launcher = os.path.join(install, "Ambrelux-Start")
        for arguments, relaunches in [([launcher, "x"], 1), ([launcher + "x"], 1),
                                      (["Ambrelux-Start"], 1), ([launcher], 0)]:
            with self.subTest(arguments=arguments):
                open(self.pkexec_record, "w").close()
                open(self.record, "w").close()
                result = self.launch(install, user=AS_NOBODY, arguments=arguments)
                self.assert_ended(result, 0, *BANNER)
                self.assertEqual(len(self.pkexec_calls()), 2 * relaunches)
                if not relaunches:
                    self.assert_started_once(os.path.join(install, "ambrelux"), "limited")
                kill_programs_below(install)

    # Started from another working folder: the probe is of the launcher's folder, the GUI
    # folder is looked for below the working folder.

    def work_folder(self, owner=None):
        """A working folder with a GUI folder of its own, beside a launcher's folder without."""
        self.layout(gui=None)
        work = self.path("work")
        os.mkdir(work)
        self.gui_folder(work)
        if owner:
            shutil.chown(work, *owner)
        return self.path("install"), work

    def test_started_from_another_working_folder(self):
        install, work = self.work_folder()
        result = self.launch(install, cwd=work)
        self.assert_ended(result, 0, *BANNER)
        self.assert_started_once(self.path("work", "ambrelux"))
        self.assertEqual(sorted(os.listdir(work)), ["ambrelux"])

    def test_started_from_another_working_folder_probes_its_own_folder(self):
        install, work = self.work_folder(owner=("nobody", "nogroup"))
        result = self.launch(install, cwd=work, user=AS_NOBODY)
        self.assert_ended(result, 0, *BANNER)
        self.assertEqual(len(self.pkexec_calls()), 2)
        self.assertEqual(self.records(), [])
        self.assertEqual(sorted(os.listdir(work)), ["ambrelux"])

    # The user's interrupt.

    def interrupt_after(self, install, ready, stdout=subprocess.PIPE, user=None):
        process = subprocess.Popen(self.command(install, user=user), cwd=install, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        ready(process)
        # The launcher runs in the shell that unshare execs: the same process.
        process.send_signal(signal.SIGINT)
        return process

    def test_interrupt_during_the_pause_starts_ambrelux(self):
        self.start_fixture()
        install = self.layout()
        shown = []
        process = self.interrupt_after(
            install, lambda p: shown.extend(p.stdout.readline() for _ in ALREADY_RUNNING))
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, b"".join(shown) + stdout, stderr),
                         (0, lines(*ALREADY_RUNNING), b""))
        self.assert_started_once(self.path("install", "ambrelux"))

    def test_interrupt_during_the_relaunch_starts_ambrelux(self):
        with open(self.pkexec, "a") as f:
            f.write("sleep 1\n")  # as if it were asking for the password
        install = self.layout()
        process = self.interrupt_after(
            install, lambda p: wait_for(self.pkexec_calls, "the relaunch"), user=AS_NOBODY)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout, stderr), (0, lines(*BANNER), b""))
        self.assert_started_once(self.path("install", "ambrelux"), "limited")

    def test_interrupt_during_the_banner_starts_ambrelux(self):
        install = self.layout(gui="script")
        read, write = os.pipe()
        os.set_blocking(write, False)
        try:  # a full pipe: the banner's first line blocks
            while True:
                os.write(write, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write, True)

        def writing(process):
            wait_for(lambda: in_system_call(process, WRITE), "the blocked banner")

        process = self.interrupt_after(install, writing, stdout=write)
        os.close(write)
        with os.fdopen(read, "rb") as pipe:
            stdout = pipe.read()
        self.assertEqual(process.wait(timeout=60), 0)
        with process.stderr:
            self.assertEqual(process.stderr.read(), b"")
        self.assertNotIn(b"Starting", stdout)
        self.assertEqual(self.started(), [["script", self.path("install", "ambrelux")]])

    def test_interrupt_during_the_appearance_wait_ends_with_an_error_report(self):
        install = self.layout(gui="script")
        process = self.interrupt_after(install, lambda p: wait_for(self.records, "the start"))
        stdout, stderr = process.communicate(timeout=60)
        result = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
        report = self.assert_failure_report(result, *BANNER)
        self.assertIn(f'"{install}/ambrelux/ambrelux/"', report)
        self.assertEqual(self.started(), [["script", self.path("install", "ambrelux")]])


if __name__ == "__main__":
    unittest.main()
