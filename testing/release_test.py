"""The Windows release as a packager takes it: scripts/release, run twice from two source and
build folders, gives the same bytes; the archive holds the installation's files, stripped, each
with its version resource, the programs with their manifests, importing Windows' own DLLs only;
and unpacked into a folder whose name has blanks and non-ASCII letters, the launcher and the
tool's four operations run from there under Wine."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import zlib

from ambrelux_testing import (BUILD_DIR, WINDOWS, WINE_RUN, end_processes_with, lines, program,
                              run, windows_path)
from image_files import gif

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def project_version():
    """The version that the build took from the project's one place for it."""
    with open(os.path.join(BUILD_DIR, "version.txt")) as f:
        return f.read().strip()


VERSION = project_version()
ARCHIVE = f"Ambrelux-Tools-{VERSION}-win64.zip"
FILES = ["Ambrelux-Start.exe", "Ambrelux-Tool.exe", "ambrelux-video.dll"]
# What each file may import: Windows' own DLLs that it needs, and no others.
ALLOWED_IMPORTS = {
    # processes, the console, its token's elevation and the mutex's access rule (ADVAPI32),
    # the elevated relaunch (SHELL32)
    "Ambrelux-Start.exe": {"KERNEL32.dll", "msvcrt.dll", "ADVAPI32.dll", "SHELL32.dll"},
    # files, the module's loading, the update download (WINHTTP)
    "Ambrelux-Tool.exe": {"KERNEL32.dll", "msvcrt.dll", "WINHTTP.dll"},
    # FFmpeg's random numbers (bcrypt)
    "ambrelux-video.dll": {"KERNEL32.dll", "msvcrt.dll", "bcrypt.dll"},
}
# msvcrt.dll is MinGW-w64's C runtime, a part of Windows.
DESCRIPTIONS = {"Ambrelux-Start.exe": "Ambrelux launcher",
                "Ambrelux-Tool.exe": "Ambrelux media and update tool",
                "ambrelux-video.dll": "Ambrelux-Tool's video input"}


def objdump(*args):
    return subprocess.run(["x86_64-w64-mingw32-objdump", *args], check=True,
                          capture_output=True, text=True).stdout


def make_release(source, out, build, epoch):
    subprocess.run(["bash", os.path.join(source, "scripts", "release"), out, build],
                   env=dict(os.environ, SOURCE_DATE_EPOCH=epoch), check=True,
                   stdout=subprocess.DEVNULL)
    return out


def make_video(path):
    """An H.264 video of 10 frames at 25 frames a second."""
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi",
                    "-i", "testsrc=size=64x48:rate=25", "-frames:v", "10", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", path], check=True)


def copy_of_sources(target):
    """The source tree's files as they stand, committed or not, in `target`."""
    names = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, check=True, capture_output=True).stdout
    for name in filter(None, names.decode().split("\0")):
        if os.path.isfile(os.path.join(ROOT, name)):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), os.path.join(target, name))
    return target


@unittest.skipUnless(WINDOWS, "the Windows release")
class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = program("AMBRELUX_FIXTURE")
        cls.root = tempfile.mkdtemp(prefix="ambrelux-release-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, check=True,
                               capture_output=True, text=True).stdout.strip()
        path = lambda *names: os.path.join(cls.root, *names)  # noqa: E731
        cls.first = make_release(ROOT, path("first"), path("first-build"), epoch)
        # Elsewhere, later: from a copy of the sources, into a build folder of another name.
        other = copy_of_sources(path("other sources"))
        cls.second = make_release(other, path("second"), path("second-build"), epoch)
        cls.archive = os.path.join(cls.first, ARCHIVE)

    def unpacked(self, folder):
        with zipfile.ZipFile(self.archive) as z:
            z.extractall(folder)
        return folder

    def test_two_releases_are_the_same_bytes(self):
        names = sorted(os.listdir(self.first))
        self.assertEqual(names, sorted([ARCHIVE, "SHA256SUMS"] + [f + ".debug" for f in FILES]))
        self.assertEqual(names, sorted(os.listdir(self.second)))
        for name in names:
            with self.subTest(name=name):
                with open(os.path.join(self.first, name), "rb") as a, \
                        open(os.path.join(self.second, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"{name} differs")
        subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=self.first,
                       check=True)

    def test_the_archive_holds_the_installation_files_stripped(self):
        with zipfile.ZipFile(self.archive) as z:
            self.assertEqual(z.namelist(), FILES)
        files = self.unpacked(os.path.join(self.root, "stripped"))
        for name in FILES:
            with self.subTest(name=name):
                sections = objdump("-h", os.path.join(files, name))
                self.assertNotIn(".debug_", sections)
                self.assertIn("no symbols", objdump("-t", os.path.join(files, name)))
                # The debug link names the file beside the archive and its checksum.
                link_file = os.path.join(self.root, name + ".link")
                subprocess.run(["x86_64-w64-mingw32-objcopy", "--dump-section",
                                f".gnu_debuglink={link_file}", os.path.join(files, name),
                                link_file + ".copy"], check=True)
                with open(link_file, "rb") as f:
                    link = f.read()
                debug = os.path.join(self.first, name + ".debug")
                self.assertEqual(link[:link.index(b"\0")].decode(), name + ".debug")
                with open(debug, "rb") as f:
                    crc = zlib.crc32(f.read())
                self.assertEqual(int.from_bytes(link[-4:], "little"), crc)
                self.assertIn(".debug_info", objdump("-h", debug))

    def test_each_file_imports_windows_own_dlls_only(self):
        files = self.unpacked(os.path.join(self.root, "imports"))
        for name in FILES:
            with self.subTest(name=name):
                imports = set(re.findall(r"DLL Name: (\S+)", objdump("-p",
                                                                     os.path.join(files, name))))
                self.assertLessEqual(imports, ALLOWED_IMPORTS[name])
                self.assertIn("KERNEL32.dll", imports)

    def test_version_resource_and_manifest(self):
        files = self.unpacked(os.path.join(self.root, "resources"))
        for name in FILES:
            with self.subTest(name=name):
                rc = subprocess.run(["x86_64-w64-mingw32-windres", "-i", os.path.join(files, name),
                                     "-O", "rc"], check=True, capture_output=True,
                                    text=True).stdout
                values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
                self.assertEqual(values, {
                    "FileDescription": DESCRIPTIONS[name], "FileVersion": VERSION,
                    "InternalName": name.rsplit(".", 1)[0], "OriginalFilename": name,
                    "ProductName": "Ambrelux", "ProductVersion": VERSION})
                numbers = ", ".join(VERSION.split(".") + ["0"])
                self.assertIn(f" FILEVERSION {numbers}\n", rc)
                self.assertIn(f" PRODUCTVERSION {numbers}\n", rc)
                manifest = "".join(re.findall(r'^  "(.*)\\n"$', rc, re.M)).replace('""', '"')
                if name.endswith(".dll"):
                    self.assertEqual(manifest, "")
                    continue
                for part in ['<requestedExecutionLevel level="asInvoker" uiAccess="false"/>',
                             '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>',
                             '>true</longPathAware>', '>UTF-8</activeCodePage>']:
                    self.assertIn(part, manifest)
                self.assertIn("1 24 /* RT_MANIFEST */", rc)

    def test_the_programs_run_from_an_installation_folder(self):
        folder = self.unpacked(os.path.join(self.root, "Programme d'été", "Ambrelux 工具"))
        os.mkdir(os.path.join(folder, "ambrelux"))
        shutil.copy(self.fixture, os.path.join(folder, "ambrelux", "Ambrelux.exe"))
        record = os.path.join(self.root, "record")
        open(record, "w").close()
        env = dict(os.environ, AMBRELUX_FIXTURE_RECORD=windows_path(record),
                   AMBRELUX_FIXTURE_SECONDS="30")

        self.addCleanup(end_processes_with,
                        "AMBRELUX_FIXTURE_RECORD=" + env["AMBRELUX_FIXTURE_RECORD"])
        started = run(os.path.join(folder, "Ambrelux-Start.exe"), cwd=folder, env=env)
        self.assertEqual((started.returncode, started.stdout),
                         (0, lines(" =============", " |Starting...|", " =============")),
                         started.stderr)
        with open(record, encoding="utf-8") as f:
            self.assertEqual(f.read().split("\t")[1].rstrip("\n"),
                             windows_path(os.path.join(folder, "ambrelux")))

        tool = os.path.join(folder, "Ambrelux-Tool.exe")
        media = os.path.join(folder, "vidéo 1.mp4")
        make_video(media)
        image = os.path.join(folder, "动画 1.gif")
        with open(image, "wb") as f:
            f.write(gif([4, 6]))
        for args, out in [([media, "fps"], "25"), ([media, "countframe"], "10"),
                          ([image, "duration"], "5")]:
            with self.subTest(opt=args[1]):
                result = run(tool, *args)
                self.assertEqual((result.returncode, result.stdout), (0, lines(out)),
                                 result.stderr)

        # No network at all: both downloads fail, and nothing is written. Wine makes its
        # sockets in its wineserver, so the namespace needs a wineserver, and a prefix, of its own.
        prefix = os.path.join(self.root, "wine")
        shutil.copytree(os.environ["WINEPREFIX"], prefix, symlinks=True)
        before = sorted(os.listdir(folder))
        script = '"$0" "$1" "$2" checkupdate; status=$?; /usr/lib/wine/wineserver -w; exit $status'
        result = subprocess.run(["unshare", "-n", "sh", "-c", script, WINE_RUN, tool, folder],
                                env=dict(os.environ, WINEPREFIX=prefix), capture_output=True,
                                timeout=120)
        self.assertEqual((result.returncode, result.stdout), (0, lines("failed", "failed")),
                         result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), before)


@unittest.skipIf(WINDOWS, "the Linux installation")
class LinuxInstallTest(unittest.TestCase):
    def test_install_puts_the_programs_and_modules_side_by_side(self):
        folder = tempfile.mkdtemp(prefix="ambrelux-install-")
        self.addCleanup(shutil.rmtree, folder)
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", folder], check=True,
                       stdout=subprocess.DEVNULL)
        self.assertEqual(sorted(os.listdir(folder)), ["Ambrelux-Start", "Ambrelux-Tool",
                                                      "ambrelux-https.so", "ambrelux-video.so"])
        # The installed tool loads the installed modules: the build's own are out of its reach.
        video = os.path.join(folder, "clip.mp4")
        make_video(video)
        result = run(os.path.join(folder, "Ambrelux-Tool"), video, "countframe")
        self.assertEqual((result.returncode, result.stdout), (0, lines("10")), result.stderr)


if __name__ == "__main__":
    unittest.main()
