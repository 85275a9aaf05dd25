"""Shared support for the black-box tests: running a built program natively or under Wine.

The build tells a test script what it needs through the environment (see cmake/testing.cmake):
AMBRELUX_PLATFORM is "linux" or "windows", AMBRELUX_WINE_RUN runs a Windows program under
Wine, AMBRELUX_WINE_ROOT names the root of a Wine other than the machine's (testing/wine-run),
AMBRELUX_BUILD_DIR is the build folder, and each test adds the paths of its programs.
"""
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

PLATFORM = os.environ.get("AMBRELUX_PLATFORM", "linux")
WINDOWS = PLATFORM == "windows"
WINE_RUN = os.environ.get("AMBRELUX_WINE_RUN", "")
WINE_ROOT = os.environ.get("AMBRELUX_WINE_ROOT", "")
# The wineserver of the Wine that WINE_RUN runs, followed by its options (-k, -w, -p).
WINESERVER = [WINE_RUN, "--wineserver"]
BUILD_DIR = os.environ.get("AMBRELUX_BUILD_DIR", "")
# The platform's text line end, as the programs write it.
NEWLINE = b"\r\n" if WINDOWS else b"\n"
# Runs the command that follows as an unprivileged user, whom file permissions hold.
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


def temporary_folder(test, prefix):
    """A new folder, deleted with all it holds when `test` ends: a test case, or its class when
    called from setUpClass."""
    folder = tempfile.mkdtemp(prefix=prefix)
    (test.addClassCleanup if isinstance(test, type) else test.addCleanup)(shutil.rmtree, folder)
    return folder


def reachable_copy(program, folder, *modules):
    """A copy in `folder` of the built `program` and of the `modules` (file names) beside it,
    for a run as nobody: the build folder may lie below one that only root may enter, as a
    clone made in `mktemp -d` does. `folder` must be open to nobody."""
    for module in modules:
        shutil.copy(os.path.join(os.path.dirname(program), module), folder)
    return shutil.copy(program, folder)


def wine_as_nobody(command):
    """The command line that runs a Wine command as nobody. A Wine root lies in root's cache,
    in a home that nobody cannot enter: then the command runs in a mount namespace of its own
    where the root lies at /mnt too."""
    if not WINE_ROOT:
        return AS_NOBODY + list(command)
    return ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /mnt && exec "$@"', WINE_ROOT,
            "env", "AMBRELUX_WINE_ROOT=/mnt", *AS_NOBODY, *command]


def program(variable):
    """The path of a built program that the build named in an environment variable."""
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest(f"{variable} is not set: run this test through ctest")
    return path


def command(path, *args):
    """The command line that runs a built program on this build's platform."""
    return ([WINE_RUN, path] if WINDOWS else [path]) + list(args)


def command_on_own_streams(path, *args):
    """The command line that runs a built program with the streams that it is given, as they
    are: under Wine without the runner's pipes (testing/wine-run --own-streams)."""
    return ([WINE_RUN, "--own-streams", path] if WINDOWS else [path]) + list(args)


def run_on_streams(path, *args, stdout, stderr=subprocess.PIPE, redirect="", timeout=60):
    """Runs a built program with `stdout` and `stderr` (a file, a descriptor, or PIPE) as its
    own, after the shell's `redirect` ("<&-", ">&-": a stream closed); returns the
    CompletedProcess. Under Wine 8 a start now and then fails before the program runs, with
    status 1 and nothing written, which the runner's second start covers in `run`; so it is
    started once more, and only then, where it wrote nothing to its pipes."""
    line = command_on_own_streams(path, *args)
    if redirect:
        line = ["sh", "-c", f'exec "$@" {redirect}', "sh", *line]

    def once():
        return subprocess.run(line, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                              timeout=timeout)

    result = once()
    piped = [written for written, given in [(result.stdout, stdout), (result.stderr, stderr)]
             if given == subprocess.PIPE]
    if WINDOWS and result.returncode == 1 and piped and not any(piped):
        result = once()
    return result


def held_run(path, calls, seconds, line, errors, first=False):
    """Runs the command `line` under strace, which holds each of the system calls `calls`
    ("openat", "read,pread64") on the file at `path` (with `first`, only the first of them in
    each process) for `seconds` before it runs, as a share that does not answer holds them;
    returns the CompletedProcess. The command's standard error
    goes through the file `errors`, since strace writes messages of its own to its standard
    error (on a process that ends while held)."""
    held = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", f"trace={calls}",
            "-e", f"inject={calls}:delay_enter={seconds}s" + (":when=1" if first else "")]
    result = subprocess.run([*held, "sh", "-c", 'exec "$@" 2>"$0"', errors, *line],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=seconds * 3)
    with open(errors, "rb") as f:
        result.stderr = f.read()
    return result


def run(path, *args, cwd=None, env=None, timeout=60, input=b""):
    """Runs a built program to its end; returns the CompletedProcess with bytes output."""
    return subprocess.run(command(path, *args), cwd=cwd, env=env, input=input,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def copy_wine_prefix(prefix, target):
    """Copies the Wine prefix `prefix` to `target`, but for what the users' Temp folders hold:
    the files that tests running at the same time make there and delete, which could vanish
    while they are copied."""
    def temporary_files(folder, names):
        return names if os.path.basename(folder) == "Temp" else []

    shutil.copytree(prefix, target, symlinks=True, ignore=temporary_files)


def run_offline(path, *args, folder, cwd=None, env=None, timeout=120):
    """Runs a built program to its end in a network namespace with no network at all, not even
    the loopback; returns the CompletedProcess. Wine makes its sockets in its wineserver, which
    must run in that namespace too: one of its own, for a copy of the prefix in `folder`."""
    env = dict(os.environ if env is None else env)
    line = [path, *args]
    if WINDOWS:
        prefix = os.path.join(folder, "wine")
        copy_wine_prefix(env["WINEPREFIX"], prefix)
        env["WINEPREFIX"] = prefix
        wait = shlex.join([*WINESERVER, "-w"])
        line = ["sh", "-c", f'"$0" "$@"; status=$?; {wait}; exit $status', WINE_RUN, *line]
    return subprocess.run(["unshare", "--net", *line], cwd=cwd, env=env, capture_output=True,
                          timeout=timeout)


def windows_path(path):
    """How a Windows program under Wine names the file at `path`."""
    return "Z:" + path.replace("/", "\\")


def end_processes_with(variable):
    """Kills every process that has `variable` ("NAME=value") in its environment: what a
    Windows program started reaches Wine's processes only through that."""
    mark = variable.encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def lines(*texts):
    """The bytes of whole output lines with the platform's line end."""
    return b"".join(t.encode() + NEWLINE for t in texts)


def wait_for(condition, what, timeout=60):
    """Polls `condition` until it holds; fails the test, naming `what`, after `timeout` s."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)
