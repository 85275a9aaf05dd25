"""The Windows release as a packager takes it: scripts/release, run from two source and build
folders, gives the same bytes, signed or not; the archive holds the installation's files,
stripped, each with its version resource, the programs with their manifests, importing Windows'
own DLLs only, hardened (the stack protector's and the fortified functions' checks, FFmpeg's,
OpenCV's and dav1d's code in the module included, a guard seeded at the entry, terminal-server
aware programs, read-only resources), and signed they verify and give back the unsigned files
without their signature;
the notices, licence texts, bill of materials and sources name exactly what the link put into
the files; and unpacked into a folder whose name has blanks and non-ASCII letters, with DLLs of
Windows' names planted beside them, the launcher and the tool's four operations run from there
under Wine and load none of those DLLs."""
import bisect
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
import zlib

from license_expression import Licensing, get_spdx_licensing  # python3-license-expression

from ambrelux_testing import (BUILD_DIR, WINDOWS, end_processes_with, lines, program, run,
                              run_offline, windows_path)
from image_files import gif
from launcher_testing import BANNER

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the scripts
from release_facts import bundled_sources, dsc_files  # noqa: E402
# The terms of notices that a person read and found not to be their files'; whether terms
# carry a licence, as the notices' generator decides it.
from release_licences import POLICY, carried, reviewed_name, slug  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))


def project_version():
    """The version that the build took from the project's one place for it."""
    with open(os.path.join(BUILD_DIR, "version.txt")) as f:
        return f.read().strip()


def video_libraries_prefix(build):
    """The prefix of the video libraries that the build in `build` links."""
    with open(os.path.join(build, "video-libraries-prefix.txt")) as f:
        return f.read().strip()


VERSION = project_version()
NAME = f"Ambrelux-Tools-{VERSION}"
ARCHIVE = f"{NAME}-win64.zip"
SOURCES = f"{NAME}-third-party-sources.tar"
BOM = f"{NAME}.cdx.json"
FILES = ["Ambrelux-Start.exe", "Ambrelux-Tool.exe", "ambrelux-video.dll"]
# What each file may import: Windows' own DLLs that it needs, and no others.
ALLOWED_IMPORTS = {
    # processes, the console, its token's elevation and the mutex's access rule (ADVAPI32),
    # the elevated relaunch (SHELL32, with COM set up for it by ole32)
    "Ambrelux-Start.exe": {"KERNEL32.dll", "msvcrt.dll", "ADVAPI32.dll", "SHELL32.dll",
                           "ole32.dll"},
    # files, the module's loading; WinHTTP is loaded from System32 at the first download
    "Ambrelux-Tool.exe": {"KERNEL32.dll", "msvcrt.dll"},
    # FFmpeg's random numbers load bcrypt.dll from System32 at their first call
    "ambrelux-video.dll": {"KERNEL32.dll", "msvcrt.dll"},
}
# msvcrt.dll is MinGW-w64's C runtime, a part of Windows.
# DLLs that the programs load and that are not among Windows' known DLLs, which Windows takes
# from System32 whatever the search: planted beside the programs, none may be loaded.
# WINEDLLOVERRIDES makes Wine look for them as Windows does, beside the program first.
PLANTED = ["WINHTTP.dll", "bcrypt.dll"]


def planted_overrides(names):
    return ",".join(n.rsplit(".", 1)[0].lower() for n in names) + "=n,b"
# Each file as the build made it, with its symbols.
BUILT = {"Ambrelux-Start.exe": "launcher", "Ambrelux-Tool.exe": "tool", "ambrelux-video.dll": "tool"}
# The entries that seed the stack protector's guard (base/stack_guard.h).
ENTRIES = {"Ambrelux-Start.exe": "ambreluxProgramEntry", "Ambrelux-Tool.exe": "ambreluxProgramEntry",
           "ambrelux-video.dll": "ambreluxModuleEntry"}
# The video libraries in the module, by their archives in its link map.
LIBRARIES = {"FFmpeg": r"/lib(avcodec|avformat|avutil|swscale)\.a\(",
             "OpenCV": r"/libopencv_\w+\.a\(", "dav1d": r"/libdav1d\.a\("}
DESCRIPTIONS = {"Ambrelux-Start.exe": "Ambrelux launcher",
                "Ambrelux-Tool.exe": "Ambrelux media and update tool",
                "ambrelux-video.dll": "Ambrelux-Tool's video input"}
SCHEMAS = os.path.join(HERE, "cyclonedx-1.5")
# The upstream projects of the components, as their CPEs name them (vendor:product).
CPE_PROJECTS = {"FFmpeg": "ffmpeg:ffmpeg", "OpenCV": "opencv:opencv", "dav1d": "videolan:dav1d",
                "zlib": "zlib:zlib", "MinGW-w64 runtime": "mingw-w64:mingw-w64",
                "winpthreads": "mingw-w64:mingw-w64", "GCC runtime libraries": "gnu:gcc"}
# SPDX identifiers that SPDX has deprecated, among those that Debian's names come near.
DEPRECATED_SPDX = {"BSD-2-Clause-NetBSD", "BSD-2-Clause-FreeBSD", "GPL-2.0+", "GPL-3.0+",
                   "LGPL-2.0+", "LGPL-2.1+", "GPL-2.0", "LGPL-2.1", "GPL-3.0-with-GCC-exception"}


def gcc_source():
    """The Debian source package that the MinGW-w64 GCC's runtime is built from, and its version
    ("gcc-12", "12.2.0-14+deb12u1")."""
    built = subprocess.run(["dpkg-query", "-W", "-f=${Built-Using}",
                            "gcc-mingw-w64-x86-64-posix-runtime"], check=True,
                           capture_output=True, text=True).stdout
    return re.search(r"\b(gcc-\d+) \(= ([^)]+)\)", built).groups()


def gcc_version():
    """The MinGW-w64 GCC's version, as its sources' Debian package has it ("12.2.0")."""
    return gcc_source()[1].split("-")[0]


def objdump(*args):
    return subprocess.run(["x86_64-w64-mingw32-objdump", *args], check=True,
                          capture_output=True, text=True).stdout


def checks_by_input(shipped, built, link_map):
    """The calls in `shipped` to the stack protector's failure and to the fortified functions'
    (libssp's __*_chk, and __chk_fail), as {"stack" or "fortified": {input: calls}}, each input
    of the link map by the address range that its code has. `built` is the file with symbols."""
    symbols = {}
    for line in subprocess.run(["x86_64-w64-mingw32-nm", built], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        address, kind, name = line.split(" ", 2)
        if kind.upper() == "T" and re.fullmatch(r"__stack_chk_fail|__chk_fail|__\w+_chk", name):
            symbols[int(address, 16)] = "stack" if name == "__stack_chk_fail" else "fortified"
    code = sorted((int(start, 16), int(start, 16) + int(size, 16), path) for start, size, path in
                  re.findall(r"^ \.text\S*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S.*)$", link_map,
                             re.M) if int(size, 16))
    starts = [start for start, _, _ in code]
    calls = {"stack": {}, "fortified": {}}
    for at, target in re.findall(r"^ +([0-9a-f]+):\s+(?:call|jmp) +(?:0x)?([0-9a-f]+)\b",
                                 objdump("-d", "--no-show-raw-insn", shipped), re.M):
        kind = symbols.get(int(target, 16))
        if kind:
            index = bisect.bisect(starts, int(at, 16)) - 1
            path = code[index][2] if index >= 0 and int(at, 16) < code[index][1] else "?"
            calls[kind][path] = calls[kind].get(path, 0) + 1
    return calls


def make_release(source, out, build, epoch, signer=None):
    env = dict(os.environ, SOURCE_DATE_EPOCH=epoch)
    for name in ("AMBRELUX_SIGN_CERT", "AMBRELUX_SIGN_KEY"):
        env.pop(name, None)
    if signer:
        env.update(AMBRELUX_SIGN_CERT=signer[0], AMBRELUX_SIGN_KEY=signer[1])
    subprocess.run(["bash", os.path.join(source, "scripts", "release"), out, build], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    return out


def make_signer(folder):
    """A throwaway self-signed code-signing certificate and its key: (certificate, key)."""
    cert, key = os.path.join(folder, "signer.pem"), os.path.join(folder, "signer.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "3650", "-subj", "/CN=Ambrelux release test",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True,
                   capture_output=True)
    return cert, key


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


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def parse_notices(text):
    """{component: {"package", "version", "in", "licence", "texts": {licence: file},
    "headers": file or None, "statements": [sentence], "credits": {file: text}}}."""
    components = {}
    for block in text.replace("\r\n", "\n").split("\n\n")[2:]:
        lines = block.strip("\n").splitlines()
        if not lines:
            continue
        fields = dict(line.strip().split(": ", 1) for line in lines[1:] if ": " in line)
        package, version = fields.pop("Debian source package").split(" ", 1)
        credits = {k.removeprefix("Credit in "): fields.pop(k) for k in list(fields)
                   if k.startswith("Credit in ")}
        components[lines[0]] = {
            "package": package, "version": version, "in": fields.pop("In").split(", "),
            "licence": fields.pop("Licence"), "headers": fields.pop("Notices of its files", None),
            "statements": [line.strip() for line in lines[1:] if ": " not in line],
            "credits": credits, "texts": fields}
    return components


def licence_terms(expression):
    """The terms of an expression that each must be met: "A AND (B OR C)" -> {"A", "B OR C"}."""
    licensing = Licensing()
    parsed = licensing.parse(expression)
    return {str(t) for t in (parsed.args if isinstance(parsed, licensing.AND) else [parsed])}


def comments_of(text, asm):
    """The comments of a C, C++ or NASM file, the rest blanked but its line breaks: a state
    machine of its own, apart from the generator's."""
    out, state, i = [], "code", 0
    while i < len(text):
        c, pair = text[i], text[i:i + 2]
        if state == "code":
            if c == ";" and asm or pair == "//" and not asm:
                state = "line"
            elif pair == "/*" and not asm:
                state = "block"
                out.append("/*")
                i += 2
                continue
            elif c in "\"'" or c == "`" and asm:
                state, quote = "literal", c
        elif state == "line" and c == "\n" or state == "literal" and c in (quote, "\n"):
            state = "code"
            out.append(c if c == "\n" else " ")
            i += 1
            continue
        elif state == "block" and pair == "*/":
            state = "code"
            out.append("*/")
            i += 2
            continue
        elif state == "literal" and c == "\\" and not asm:
            out.append("  " if text[i + 1:i + 2] != "\n" else " \n")
            i += 2
            continue
        out.append(c if state in ("line", "block") or c == "\n" else " ")
        i += 1
    return "".join(out)


def words_of(text):
    """The words of a text, without addresses: a holder's name is named where they all are."""
    return set(re.findall(r"[a-z][a-z0-9]*", re.sub(r"<[^>]*>|\S+@\S+", " ", text.lower())))


def prefix_with_object(prefix, folder, package, line):
    """A prefix in `folder` that is `prefix` but for one more object of `package` that the
    recipe kept, `line` of its object-sources.txt."""
    other = os.path.join(folder, "prefix")
    kept = os.path.join(other, "share", "ambrelux")
    shutil.copytree(os.path.join(prefix, "share", "ambrelux"), kept,
                    ignore=shutil.ignore_patterns("sources"))
    for name in ["lib", "share/ambrelux/sources"]:
        os.symlink(os.path.join(prefix, name), os.path.join(other, name))
    with open(os.path.join(kept, "licenses", package, "object-sources.txt"), "a") as f:
        f.write(line)
    return other


def generate_notices(build, maps, stage, prefix=None):
    """Runs the notices' generator on the link maps in `maps`; the CompletedProcess."""
    prefix = prefix or video_libraries_prefix(build)
    os.makedirs(stage, exist_ok=True)
    for name in FILES:
        open(os.path.join(stage, name), "wb").close()
    return subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "release_third_party.py"),
                           "--prefix", prefix, "--build", build, "--maps", maps, "--version",
                           VERSION, "--stage", stage, "--bom", os.path.join(stage, "bom.json"),
                           *FILES], env=dict(os.environ, SOURCE_DATE_EPOCH="0"),
                          capture_output=True, text=True)


@unittest.skipUnless(WINDOWS, "the Windows release")
class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = program("AMBRELUX_FIXTURE")
        cls.planted_dll = program("AMBRELUX_PLANTED_DLL")
        cls.root = tempfile.mkdtemp(prefix="ambrelux-release-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, check=True,
                               capture_output=True, text=True).stdout.strip()
        path = lambda *names: os.path.join(cls.root, *names)  # noqa: E731
        cls.signer = make_signer(cls.root)
        cls.build = path("first-build")
        cls.unsigned = make_release(ROOT, path("unsigned"), cls.build, epoch)
        # Elsewhere, later: from a copy of the sources, into a build folder of another name.
        other = copy_of_sources(path("other sources"))
        cls.first = make_release(other, path("first"), path("second-build"), epoch, cls.signer)
        cls.second = make_release(ROOT, path("second"), cls.build, epoch, cls.signer)
        cls.archive = os.path.join(cls.first, ARCHIVE)

    def unpacked(self, folder, release=None):
        with zipfile.ZipFile(os.path.join(release or self.first, ARCHIVE)) as z:
            z.extractall(folder)
        return folder

    def test_two_releases_are_the_same_bytes(self):
        names = sorted(os.listdir(self.first))
        self.assertEqual(names, sorted([ARCHIVE, SOURCES, BOM, "SHA256SUMS"] +
                                       [f + ".debug" for f in FILES]))
        self.assertEqual(names, sorted(os.listdir(self.second)))
        self.assertEqual(names, sorted(os.listdir(self.unsigned)))
        for name in names:
            with self.subTest(name=name):
                self.assertTrue(read(os.path.join(self.first, name)) ==
                                read(os.path.join(self.second, name)), f"{name} differs")
        # Signing changes the programs, and so what names their bytes, alone.
        for name in [SOURCES] + [f + ".debug" for f in FILES]:
            with self.subTest(name=name, unsigned=True):
                self.assertTrue(read(os.path.join(self.first, name)) ==
                                read(os.path.join(self.unsigned, name)), f"{name} differs")
        for release in (self.first, self.unsigned):
            subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=release,
                           check=True)

    def test_signed_files_verify_and_are_the_unsigned_ones_with_a_signature(self):
        signed = self.unpacked(os.path.join(self.root, "signed"))
        unsigned = self.unpacked(os.path.join(self.root, "unsigned files"), self.unsigned)
        for name in FILES:
            with self.subTest(name=name):
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", self.signer[0],
                                           "-in", os.path.join(signed, name)],
                                          capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertNotEqual(subprocess.run(
                    ["osslsigncode", "verify", "-in", os.path.join(unsigned, name)],
                    capture_output=True).returncode, 0)
                removed = os.path.join(self.root, name + ".removed")
                subprocess.run(["osslsigncode", "remove-signature", "-in",
                                os.path.join(signed, name), "-out", removed], check=True,
                               capture_output=True)
                self.assertTrue(read(removed) == read(os.path.join(unsigned, name)),
                                "without its signature, the file differs from the unsigned one")

    def test_the_archive_holds_the_installation_files_stripped(self):
        with zipfile.ZipFile(self.archive) as z:
            names = z.namelist()
            entries = z.infolist()
        self.assertEqual([n for n in names if "/" not in n],
                         sorted(FILES + ["README.txt", "THIRD-PARTY-NOTICES.txt"]))
        self.assertTrue(all(n.startswith("licenses/") for n in names if "/" in n), names)
        # Unix modes, as a packager's unpacking takes them: each folder an entry of its own,
        # before what it holds.
        folders = {n.rsplit("/", 1)[0] + "/" for n in names if "/" in n.rstrip("/")}
        self.assertLessEqual(folders, set(names))
        for entry in entries:
            with self.subTest(entry=entry.filename):
                self.assertEqual(entry.create_system, 3)
                self.assertEqual(entry.external_attr >> 16,
                                 0o40755 if entry.is_dir() else 0o100644)
        self.assertLess(names.index("licenses/"), names.index("licenses/ffmpeg/"))
        files = self.unpacked(os.path.join(self.root, "stripped"))
        for name in FILES:
            # The shipped sizes in the test's output, where a change of the module's shows.
            print(f"{name}: {os.path.getsize(os.path.join(files, name))} bytes stripped",
                  file=sys.stderr)
            with self.subTest(name=name):
                sections = objdump("-h", os.path.join(files, name))
                self.assertNotIn(".debug_", sections)
                self.assertIn("no symbols", objdump("-t", os.path.join(files, name)))
                # The debug link names the file beside the archive and its checksum.
                link_file = os.path.join(self.root, name + ".link")
                subprocess.run(["x86_64-w64-mingw32-objcopy", "--dump-section",
                                f".gnu_debuglink={link_file}", os.path.join(files, name),
                                link_file + ".copy"], check=True)
                link = read(link_file)
                debug = os.path.join(self.first, name + ".debug")
                self.assertEqual(link[:link.index(b"\0")].decode(), name + ".debug")
                self.assertEqual(int.from_bytes(link[-4:], "little"), zlib.crc32(read(debug)))
                self.assertIn(".debug_info", objdump("-h", debug))
        readme = read(os.path.join(files, "README.txt")).decode()
        for part in [f"Ambrelux-Tools {VERSION}", *FILES, "ambrelux\\\r\n", "Ambrelux.exe",
                     "THIRD-PARTY-NOTICES.txt", "licenses", SOURCES, BOM]:
            self.assertIn(part, readme)

    def test_each_file_imports_windows_own_dlls_only(self):
        files = self.unpacked(os.path.join(self.root, "imports"))
        for name in FILES:
            with self.subTest(name=name):
                headers = objdump("-p", os.path.join(files, name))
                imports = set(re.findall(r"DLL Name: (\S+)", headers))
                self.assertLessEqual(imports, ALLOWED_IMPORTS[name])
                self.assertIn("KERNEL32.dll", imports)
                # Nor delay-loaded: the directory is empty, and no table that the directory
                # might miss names WinHTTP, which the tool loads by a wide name of its own.
                self.assertRegex(headers, r"\nEntry d 0+ 0+ Delay Import Directory\n")
                self.assertNotRegex(read(os.path.join(files, name)), rb"(?i)winhttp\.dll\0")

    def test_the_files_are_hardened(self):
        files = self.unpacked(os.path.join(self.root, "hardened"))
        for name in FILES:
            with self.subTest(name=name):
                shipped = os.path.join(files, name)
                built = os.path.join(self.build, BUILT[name], name)
                link_map = read(os.path.join(self.build, "link-maps", name + ".map")).decode()
                calls = checks_by_input(shipped, built, link_map)
                self.assertGreater(sum(calls["stack"].values()), 0)
                self.assertNotIn("?", calls["stack"])
                if name == "ambrelux-video.dll":
                    # The libraries' code, which parses the user's files, with both checks.
                    for library, archive in LIBRARIES.items():
                        for kind in ("stack", "fortified"):
                            self.assertGreater(sum(n for path, n in calls[kind].items()
                                                   if re.search(archive, path)), 0,
                                               (library, kind))
                # Entered where the guard is seeded, before anything that checks it runs.
                headers = objdump("-p", shipped)
                entry = sum(int(re.search(rf"^{field}\s+([0-9a-f]+)$", headers, re.M).group(1), 16)
                            for field in ("ImageBase", "AddressOfEntryPoint"))
                self.assertIn(f"{entry:016x} T {ENTRIES[name]}\n", subprocess.run(
                    ["x86_64-w64-mingw32-nm", built], check=True, capture_output=True,
                    text=True).stdout)
                if name.endswith(".exe"):
                    self.assertIn("TERMINAL_SERVICE_AWARE", headers)
                rsrc = re.search(r" \.rsrc .*\n\s+(.*)\n", objdump("-h", shipped)).group(1)
                self.assertIn("READONLY", rsrc.split(", "))

    def test_version_resource_and_manifest(self):
        files = self.unpacked(os.path.join(self.root, "resources"))
        with tarfile.open(os.path.join(self.first, SOURCES)) as tar:
            facts = json.load(tar.extractfile("recipe/build-facts.json"))
        bundled = ", ".join(" ".join(s) for s in bundled_sources(facts))
        for name in FILES:
            with self.subTest(name=name):
                rc = subprocess.run(["x86_64-w64-mingw32-windres", "-i", os.path.join(files, name),
                                     "-O", "rc"], check=True, capture_output=True,
                                    text=True).stdout
                values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
                expected = {
                    "CompanyName": "The Ambrelux developers",
                    "FileDescription": DESCRIPTIONS[name], "FileVersion": VERSION,
                    "InternalName": name.rsplit(".", 1)[0],
                    "LegalCopyright": "Copyright (C) 2026 The Ambrelux developers",
                    "OriginalFilename": name, "ProductName": "Ambrelux", "ProductVersion": VERSION}
                if name == "ambrelux-video.dll":
                    # A rebuild on newer Debian sources shows in the file's properties.
                    expected["Comments"] = f"Contains Debian's source packages {bundled}"
                self.assertEqual(values, expected)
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

    def test_the_notices_name_what_the_link_put_in_with_its_licence_texts(self):
        files = self.unpacked(os.path.join(self.root, "notices"))
        notices = parse_notices(read(os.path.join(files, "THIRD-PARTY-NOTICES.txt")).decode())
        with zipfile.ZipFile(self.archive) as z:
            shipped = set(z.namelist())
        # What the link maps show, independently of the generator: the video libraries in the
        # module, and MinGW-w64's runtime and GCC's in every file.
        maps = {name: read(os.path.join(self.build, "link-maps", name + ".map")).decode()
                for name in FILES}
        expected = {"FFmpeg": ["libavcodec.a("], "OpenCV": ["libopencv_core"],
                    "dav1d": ["libdav1d.a("], "MinGW-w64 runtime": ["libmingwex.a("],
                    "GCC runtime libraries": ["libgcc.a(", "libstdc++.a("],
                    "winpthreads": ["libpthread.a(", "libwinpthread.a("],
                    "zlib": ["/libz.a("]}
        self.assertEqual(set(notices), set(expected))
        for component, marks in expected.items():
            with self.subTest(component=component):
                linked = [f for f in FILES if any(m in maps[f] for m in marks)]
                self.assertEqual(notices[component]["in"], linked)
                texts = notices[component]["texts"]
                self.assertEqual(set(texts), licence_terms(notices[component]["licence"]))
                for licence, text in texts.items():
                    self.assertIn(text, shipped)
                    self.assertGreater(os.path.getsize(os.path.join(files, text)), 100)
        # The terms of what is linked, file by file: the IJG's IDCT and FFmpeg's LGPL.
        self.assertIn("IJG", notices["FFmpeg"]["texts"])
        self.assertIn("License: IJG\n",
                      read(os.path.join(files, notices["FFmpeg"]["texts"]["IJG"])).decode())
        lgpl = read(os.path.join(files, notices["FFmpeg"]["texts"]["LGPL-2.1-or-later"]))
        self.assertRegex(lgpl, rb"GNU LESSER GENERAL PUBLIC LICENSE\s+Version 2\.1,")
        # The IJG's licence asks the documentation itself to say so.
        self.assertEqual(notices["FFmpeg"]["statements"], [
            "This software is based in part on the work of the Independent JPEG Group."])
        # Linked files whose own headers carry terms that Debian's copyright paragraphs for them
        # lack: the terms are listed, and the header ships as the file has it.
        for component, source, licence, words in [
                ("FFmpeg", "libavutil/uuid.c", "BSD-3-Clause", "Theodore Ts'o"),
                ("dav1d", "src/ext/x86/x86inc.asm", "ISC",
                 "Permission to use, copy, modify, and/or distribute this software"),
                ("OpenCV", "modules/core/src/softfloat.cpp", "SunPro",
                 "provided that this notice\n * is preserved"),
                ("GCC runtime libraries", "libstdc++-v3/src/c++17/ryu/d2s.c",
                 "Apache-2.0 OR BSL-1.0", "Copyright 2018 Ulf Adams"),
                ("GCC runtime libraries", "libiberty/cp-demangle.c",
                 "GPL-2.0-or-later WITH GCC-exception-2.0",
                 "gives you unlimited permission to link the\n   compiled version"),
                # Below a file's opening comment: the Mersenne Twister's and BSD's qsort.
                ("OpenCV", "modules/core/src/rand.cpp", "BSD-3-Clause",
                 "Copyright (C) 1997 - 2002, Makoto Matsumoto and Takuji Nishimura"),
                ("OpenCV", "modules/core/src/datastructs.cpp", "BSD-4-Clause-UC",
                 "//    * 3. All advertising materials mentioning features or use of this "
                 "software\n//    *    must display the following acknowledgement:\n//    *  "
                 "This product includes software developed by the University of\n"),
                ("OpenCV", "modules/core/src/datastructs.cpp", "BSD-4-Clause-UC",
                 "Copyright (c) 1992, 1993\n//    *  The Regents of the University of "
                 "California."),
                # The runtime's own sources: holders that the copyright file does not name.
                ("winpthreads", "mingw-w64-libraries/winpthreads/src/mutex.c", "MIT",
                 "Copyright (c) 2015 Intel Corporation"),
                ("winpthreads", "mingw-w64-libraries/winpthreads/src/spinlock.c", "MIT",
                 "Copyright (c) 2015 Intel Corporation"),
                ("MinGW-w64 runtime", "mingw-w64-crt/stdio/mingw_pformat.c",
                 "LicenseRef-Lucent", "Copyright (C) 1997, 1999, 2001 Lucent Technologies")]:
            with self.subTest(component=component, file=source):
                self.assertIn(licence, licence_terms(notices[component]["licence"]))
                # "FILE (TERMS)", underlined, then its header; a file whose paragraph (of an
                # included file, such as dav1d's x86inc.asm) has its terms, in the terms' text.
                headers = read(os.path.join(files, notices[component]["headers"])).decode() \
                    if notices[component]["headers"] else ""
                sections = dict(re.findall(r"^(\S+) \(.*\)\n=+\n((?:.*\n)*?)"
                                           r"(?=\S+ \(.*\)\n=+\n|\Z)", headers, re.M))
                text = sections.get(source) or read(os.path.join(
                    files, notices[component]["texts"][licence])).decode()
                self.assertIn(words, text)
        # A credit with no terms, as a person read it.
        self.assertIn("Jack Handy", notices["OpenCV"]["credits"]["modules/core/src/glob.cpp"])
        # Each version is the source package's in the sources archive.
        with tarfile.open(os.path.join(self.first, SOURCES)) as tar:
            dscs = {m.name: tar.extractfile(m).read().decode() for m in tar.getmembers()
                    if m.name.endswith(".dsc")}
        versions = {re.search(r"^Source: (\S+)$", d, re.M).group(1):
                    re.search(r"^Version: (\S+)$", d, re.M).group(1) for d in dscs.values()}
        for component, facts in notices.items():
            self.assertEqual(versions[facts["package"]], facts["version"], component)

    def test_the_notices_carry_every_linked_file_notice(self):
        """Independently of the generator: every file that a linked object of the video
        libraries is built from (as the recipe kept them), its comments scanned whole by
        licensecheck, has terms that the notices carry, and holders that the shipped copyright
        file or the files' shipped notices name."""
        files = self.unpacked(os.path.join(self.root, "headers"))
        notices = parse_notices(read(os.path.join(files, "THIRD-PARTY-NOTICES.txt")).decode())
        prefix = video_libraries_prefix(self.build)
        kept = os.path.join(prefix, "share", "ambrelux")
        module = read(os.path.join(self.build, "link-maps", "ambrelux-video.dll.map")).decode()
        members = set(re.findall(re.escape(prefix) + r"/lib/[^(\s]+\.a\(([^)]+)\)", module))
        sources = os.path.join(self.root, "header sources")
        with tarfile.open(os.path.join(self.first, SOURCES)) as tar:
            tar.extractall(sources, members=[m for m in tar.getmembers()
                                             if m.name.startswith("debian/")])
        for component in ["FFmpeg", "dav1d", "OpenCV"]:
            with self.subTest(component=component):
                package = notices[component]["package"]
                [dsc] = [n for n in os.listdir(os.path.join(sources, "debian"))
                         if n.startswith(package + "_") and n.endswith(".dsc")]
                tree = os.path.join(sources, package)
                subprocess.run(["dpkg-source", "--no-check", "-x",
                                os.path.join(sources, "debian", dsc), tree], check=True,
                               capture_output=True)
                linked = set()
                with open(os.path.join(kept, "licenses", package, "object-sources.txt")) as f:
                    for line in f:
                        target, _, names = line.rstrip("\n").partition("\t")
                        if os.path.basename(target) in members:
                            linked.update(names.split())
                self.assertGreater(len(linked), 50)
                # The comments alone: a "Copyright" in a string of the code is none.
                comments = os.path.join(self.root, "comments", package)
                for name in linked:
                    os.makedirs(os.path.dirname(os.path.join(comments, name)), exist_ok=True)
                    with open(os.path.join(comments, name), "w", encoding="utf-8") as f:
                        f.write(comments_of(read(os.path.join(tree, name)).decode(
                            errors="replace"), name.endswith(".asm")))
                out = subprocess.run(["licensecheck", "--machine", "--shortname-scheme=spdx",
                                      "--check=.", "--lines=0", "--copyright",
                                      "--encoding=utf-8", *sorted(linked)], cwd=comments,
                                     check=True, capture_output=True, text=True).stdout
                terms = licence_terms(notices[component]["licence"])
                shipped = read(os.path.join(files, "licenses", slug(component), "copyright"))
                if notices[component]["headers"]:
                    shipped += read(os.path.join(files, notices[component]["headers"]))
                shipped = words_of(shipped.decode())
                for line in out.splitlines():
                    name, found, copyright = line.split("\t")
                    for word in re.split(r"\s+and/or\s+|\s+and\s+|\s+or\s+", found):
                        word = re.sub(r"^(\S+) with (\S+) exception$", r"\1 WITH \2", word)
                        word = {"SMLNJ": "LicenseRef-Lucent"}.get(word, word)
                        reviewed = reviewed_name(component, name)
                        if word not in ("UNKNOWN", reviewed):
                            self.assertTrue(carried(word, terms), f"{name}: {word}")
                    for holder in copyright.split(" / "):
                        if holder != "*No copyright*":
                            self.assertEqual(words_of(holder) - shipped, set(),
                                             f"{name}: {holder}")

    def test_what_is_linked_without_known_terms_stops_the_release(self):
        maps = os.path.join(self.build, "link-maps")
        prefix = video_libraries_prefix(self.build)
        module = read(os.path.join(maps, "ambrelux-video.dll.map")).decode()
        # A line of a map's memory map: an input that gave the file some bytes.
        def linked(path):
            return f" .text          0x0000000000001000       0x40 {path}\n"
        cases = [
            # FFmpeg's FLAC DSP in assembly is under the GPL, which the module must not take:
            # as if the recipe had built it.
            ("libavcodec.a(flac_dsp_gpl.o)", "GPL-2+",
             "libavcodec/x86/flac_dsp_gpl.o\tlibavcodec/x86/flac_dsp_gpl.asm\n"),
            ("libpostproc.a(postprocess.o)", "libpostproc.a", None),
            ("/usr/lib/x86_64-linux-gnu/libfoo.a(foo.o)", "libfoo.a(foo.o)", None),
            ("libavcodec.a(nosuchdecoder.o)", "nosuchdecoder.o", None),
        ]
        for index, (path, named, ffmpeg_object) in enumerate(cases):
            with self.subTest(path=path):
                folder = os.path.join(self.root, f"unknown-{index}")
                os.makedirs(folder)
                other = prefix_with_object(prefix, folder, "ffmpeg", ffmpeg_object) \
                    if ffmpeg_object else prefix
                for name in FILES:
                    text = read(os.path.join(maps, name + ".map")).decode()
                    if name == "ambrelux-video.dll":
                        text = module + linked(os.path.join(prefix, "lib", path))
                    with open(os.path.join(folder, name + ".map"), "w") as f:
                        f.write(text.replace(prefix + "/", other + "/"))
                result = generate_notices(self.build, folder, os.path.join(folder, "stage"),
                                          other)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(named, result.stderr)
        # The maps as they are pass.
        result = generate_notices(self.build, maps, os.path.join(self.root, "known"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_bill_of_materials_is_valid_cyclonedx_and_lists_what_the_notices_list(self):
        import jsonschema  # Debian's python3-jsonschema

        schemas = {}
        for name in os.listdir(SCHEMAS):
            if name.endswith(".schema.json"):
                schema = json.loads(read(os.path.join(SCHEMAS, name)))
                schemas[schema["$id"]] = schemas["http://cyclonedx.org/schema/" + name] = schema

        def no_network(uri):
            raise AssertionError(f"the schema refers to {uri}, which is not here")
        bom_schema = schemas["http://cyclonedx.org/schema/bom-1.5.schema.json"]
        resolver = jsonschema.RefResolver.from_schema(
            bom_schema, store=schemas, handlers={"http": no_network, "https": no_network})
        bom = json.loads(read(os.path.join(self.first, BOM)))
        jsonschema.Draft7Validator(bom_schema, resolver=resolver,
                                   format_checker=jsonschema.FormatChecker()).validate(bom)
        self.assertEqual(bom["specVersion"], "1.5")

        files = self.unpacked(os.path.join(self.root, "bom"))
        ours = {c["name"]: c for c in bom["components"] if c["type"] == "file"}
        self.assertEqual(set(ours), set(FILES))
        for name, c in ours.items():
            self.assertEqual(c["hashes"], [{"alg": "SHA-256", "content":
                                            sha256(read(os.path.join(files, name)))}])
        notices = parse_notices(read(os.path.join(files, "THIRD-PARTY-NOTICES.txt")).decode())
        libraries = {c["name"]: c for c in bom["components"] if c["type"] == "library"}
        self.assertEqual(set(libraries), set(notices))
        contains = {d["ref"]: set(d["dependsOn"]) for d in bom["dependencies"]}
        with tarfile.open(os.path.join(self.first, SOURCES)) as tar:
            dscs = {os.path.basename(m.name): sha256(tar.extractfile(m).read())
                    for m in tar.getmembers() if m.name.endswith(".dsc")}
        # The tool loads its module.
        self.assertIn(ours["ambrelux-video.dll"]["bom-ref"],
                      contains[ours["Ambrelux-Tool.exe"]["bom-ref"]])
        for name, c in libraries.items():
            with self.subTest(component=name):
                # The GCC runtime is Debian's gcc-12, which gcc-mingw-w64 builds.
                package, version = (notices[name]["package"], notices[name]["version"]) \
                    if name != "GCC runtime libraries" else gcc_source()
                self.assertEqual(c["version"], version)
                self.assertEqual(c["licenses"], [{"expression": notices[name]["licence"]}])
                containers = [f for f in FILES if c["bom-ref"] in contains[ours[f]["bom-ref"]]]
                self.assertEqual(containers, notices[name]["in"])
                [source] = c["externalReferences"]
                self.assertEqual(source["hashes"], [{"alg": "SHA-256",
                                                     "content": dscs[source["url"]]}])
                # What a vulnerability scanner matches on: the project's CPE with the upstream
                # version, and Debian 12's package.
                upstream = re.sub(r"^\d+:|[+~]dfsg.*|-[^-]*$", "", c["version"])
                if name == "GCC runtime libraries":
                    upstream = gcc_version()
                self.assertRegex(c["cpe"], r"^cpe:2\.3:a:[a-z0-9_-]+:[a-z0-9_-]+:" +
                                 re.escape(upstream) + r"(:\*){7}$")
                # The version as the purl's canonical form has it: "+" escaped, ":" as it is.
                self.assertRegex(c["purl"], "^pkg:deb/debian/" + re.escape(package) + "@" +
                                 re.escape(version.replace("+", "%2B")) +
                                 r"\?arch=source&distro=debian-12(#.+)?$")
        self.assertEqual(len({c["purl"] for c in libraries.values()}), len(libraries))
        self.assertEqual(set(CPE_PROJECTS), set(libraries))
        for name, project in CPE_PROJECTS.items():
            self.assertTrue(libraries[name]["cpe"].startswith(f"cpe:2.3:a:{project}:"), name)
        # OpenCV is Debian's with our patches: each of third_party's, with its text and hash,
        # in the order of the series that the recipe applies them in.
        pedigree = libraries["OpenCV"]["pedigree"]
        self.assertEqual(pedigree["ancestors"][0]["purl"], libraries["OpenCV"]["purl"])
        with open(os.path.join(ROOT, "third_party", "opencv-patches.txt")) as f:
            patches = [line.strip() for line in f if not line.startswith("#")]
        self.assertEqual(sorted(patches), sorted(
            n for n in os.listdir(os.path.join(ROOT, "third_party"))
            if n.startswith("opencv-") and n.endswith(".patch")))
        self.assertTrue(patches)
        self.assertEqual([p["diff"]["url"] for p in pedigree["patches"]],
                         [f"recipe/{n}" for n in patches])
        for patch, name in zip(pedigree["patches"], patches):
            text = read(os.path.join(ROOT, "third_party", name))
            self.assertEqual(patch["diff"]["text"]["content"].encode(), text)
            self.assertIn(f"{name} (SHA-256 {sha256(text)})", pedigree["notes"])
        # The toolchain that built the files, with the versions of Debian 12's packages.
        tools = {t["name"]: t for t in bom["metadata"]["tools"]["components"]}
        self.assertEqual(set(tools), {"gcc", "binutils", "mingw-w64"})
        self.assertEqual(tools["gcc"]["version"], gcc_version())
        binutils = subprocess.run(["x86_64-w64-mingw32-ld", "--version"], check=True,
                                  capture_output=True, text=True).stdout
        self.assertIn(f" {tools['binutils']['version']}", binutils.splitlines()[0])
        mingw = subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-E", "-P", "-"],
                               input="#include <_mingw.h>\n__MINGW64_VERSION_STR\n",
                               check=True, capture_output=True, text=True).stdout
        # "10" "." "0" "." "0"
        self.assertEqual(tools["mingw-w64"]["version"],
                         re.sub(r'[" ]', "", mingw.strip().splitlines()[-1]))
        # Licence identifiers that SPDX keeps: no deprecated one.
        spdx = json.loads(read(os.path.join(SCHEMAS, "spdx.SNAPSHOT.schema.json")))["enum"]
        for c in libraries.values():
            for term in re.split(r"[()\s]+|\bAND\b|\bOR\b|\bWITH\b",
                                 c["licenses"][0]["expression"]):
                if term and term not in ("AND", "OR", "WITH"):
                    self.assertTrue(term.startswith("LicenseRef-") or term in spdx, term)
                    self.assertNotIn(term, DEPRECATED_SPDX)

    def test_the_sources_are_debian_packages_the_recipe_and_what_relinks_the_module(self):
        folder = os.path.join(self.root, "sources")
        with tarfile.open(os.path.join(self.first, SOURCES)) as tar:
            for member in tar.getmembers():
                self.assertEqual((member.uid, member.gid, member.uname, member.mode),
                                 (0, 0, "", 0o644), member.name)
            tar.extractall(folder)
        debian = os.path.join(folder, "debian")
        dscs = [n for n in os.listdir(debian) if n.endswith(".dsc")]
        self.assertEqual(sorted(re.sub(r"_.*", "", n) for n in dscs), ["dav1d", "ffmpeg", "opencv"])
        listed = set(dscs)
        for dsc in dscs:
            for name, digest in dsc_files(os.path.join(debian, dsc)).items():
                self.assertEqual(sha256(read(os.path.join(debian, name))), digest, name)
                listed.add(name)
        self.assertEqual(listed, set(os.listdir(debian)))
        # The toolchain's .dsc, and MinGW-w64's whole package, whose files' notices ship.
        toolchain = os.path.join(folder, "toolchain")
        dscs = sorted(n for n in os.listdir(toolchain) if n.endswith(".dsc"))
        self.assertEqual([re.sub(r"_.*", "", n) for n in dscs],
                         ["gcc-mingw-w64", "libz-mingw-w64", "mingw-w64"])
        [mingw] = [n for n in dscs if n.startswith("mingw-w64_")]
        listed = dsc_files(os.path.join(toolchain, mingw))
        self.assertEqual(set(os.listdir(toolchain)), set(dscs) | set(listed))
        for name, digest in listed.items():
            self.assertEqual(sha256(read(os.path.join(toolchain, name))), digest, name)
        for name in os.listdir(os.path.join(ROOT, "third_party")):
            self.assertTrue(read(os.path.join(ROOT, "third_party", name)) ==
                            read(os.path.join(folder, "recipe", name)), name)
        # What else the recipe reads: the toolchain file.
        self.assertTrue(read(os.path.join(ROOT, "cmake", "mingw-w64.cmake")) ==
                        read(os.path.join(folder, "cmake", "mingw-w64.cmake")))
        # The module's link, done again from the archive alone, gives the module that was built;
        # the steps after it, the shipped one (unsigned), in an environment with no
        # SOURCE_DATE_EPOCH but the one that they set.
        link = os.path.join(folder, "link")
        command, *strip = re.findall(r"^  (\S.*)$", read(os.path.join(link, "LINK.txt"), "r"),
                                     re.M)
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        subprocess.run(["sh", "-c", command], cwd=link, check=True, env=env)
        module = os.path.join(link, "tool", "ambrelux-video.dll")
        self.assertTrue(read(module) ==
                        read(os.path.join(self.build, "tool", "ambrelux-video.dll")),
                        "the module linked from the sources archive differs")
        # Debian's python3, which has python3-pefile, as LINK.txt says.
        env["PATH"] = "/usr/bin:" + env.get("PATH", "")
        subprocess.run(["sh", "-ec", "\n".join(strip)], cwd=link, check=True, env=env)
        shipped = self.unpacked(os.path.join(self.root, "relinked"), self.unsigned)
        self.assertTrue(read(module) == read(os.path.join(shipped, "ambrelux-video.dll")),
                        "the relinked module, stripped as LINK.txt says, is not the shipped one")

    # The rebuild runs no Wine: under a second Wine it would only repeat the first's minutes.
    @unittest.skipIf(os.environ.get("AMBRELUX_WINE_ROOT"), "the rebuild runs no Wine")
    def test_the_sources_rebuild_the_libraries_offline_byte_for_byte(self):
        folder = os.path.join(self.root, "rebuild")
        with tarfile.open(os.path.join(self.first, SOURCES)) as tar:
            tar.extractall(folder)
        readme = read(os.path.join(folder, "README.txt"), "r")
        [command] = re.findall(r"^  (bash recipe/video-libraries .*)$", readme, re.M)
        # In a network namespace of its own, with nothing but the loopback device, and a cache
        # of its own, so that no prefix of another build is taken.
        cache = os.path.join(self.root, "rebuild-cache")
        result = subprocess.run(["unshare", "--net", "sh", "-c", command], cwd=folder,
                                env=dict(os.environ, AMBRELUX_CACHE=cache),
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        prefix = result.stdout.strip().splitlines()[-1]
        self.assertTrue(prefix.startswith(cache + os.sep), prefix)
        shipped = sorted(os.listdir(os.path.join(folder, "link", "lib")))
        self.assertIn("libavcodec.a", shipped)
        self.assertIn("libdav1d.a", shipped)
        for name in shipped:
            with self.subTest(library=name):
                self.assertTrue(read(os.path.join(prefix, "lib", name)) ==
                                read(os.path.join(folder, "link", "lib", name)),
                                f"the rebuilt {name} differs from the shipped one")

    def test_the_programs_run_from_an_installation_folder_and_load_no_planted_dll(self):
        folder = self.unpacked(os.path.join(self.root, "Programme d'été", "Ambrelux 工具"))
        os.mkdir(os.path.join(folder, "ambrelux"))
        shutil.copy(self.fixture, os.path.join(folder, "ambrelux", "Ambrelux.exe"))
        for name in PLANTED:
            shutil.copy(self.planted_dll, os.path.join(folder, name))
        record = os.path.join(self.root, "record")
        open(record, "w").close()
        # Wine's own overrides, which the runner sets by default, and those of the planted DLLs.
        overrides = os.environ.get("WINEDLLOVERRIDES") or "mscoree,mshtml="
        env = dict(os.environ, AMBRELUX_FIXTURE_RECORD=windows_path(record),
                   AMBRELUX_FIXTURE_SECONDS="30",
                   WINEDLLOVERRIDES=f"{overrides};{planted_overrides(PLANTED)}")

        # A planted DLL that is loaded leaves its mark.
        control = os.path.join(self.root, "control")
        os.mkdir(control)
        shutil.copy(self.planted_dll, os.path.join(control, "planted.dll"))
        run("rundll32.exe", windows_path(os.path.join(control, "planted.dll")) + ",Nothing",
            env=env)
        self.assertTrue(os.path.exists(os.path.join(control, "planted.dll.loaded")))

        self.addCleanup(end_processes_with,
                        "AMBRELUX_FIXTURE_RECORD=" + env["AMBRELUX_FIXTURE_RECORD"])
        started = run(os.path.join(folder, "Ambrelux-Start.exe"), cwd=folder, env=env)
        self.assertEqual((started.returncode, started.stdout),
                         (0, lines(*BANNER)),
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
                result = run(tool, *args, cwd=folder, env=env)
                self.assertEqual((result.returncode, result.stdout), (0, lines(out)),
                                 result.stderr)

        # No network at all: both downloads fail, and nothing is written.
        before = sorted(os.listdir(folder))
        # Wine looks for the imports of its own DLLs (WinHTTP's crypt32, crypt32's bcrypt) in the
        # program's folder first, Wine 10 as Wine 8, where Windows keeps to the DLL directories
        # that the program set: for the download, only WinHTTP is looked for as Windows would.
        overrides = f"{overrides};{planted_overrides(['WINHTTP.dll'])}"
        result = run_offline(tool, folder, "checkupdate", folder=self.root, cwd=folder,
                             env=dict(env, WINEDLLOVERRIDES=overrides))
        self.assertEqual((result.returncode, result.stdout), (0, lines("failed", "failed")),
                         result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), before)
        self.assertEqual([n for n in before if n.endswith(".loaded")], [])


class LicencePolicyTest(unittest.TestCase):
    def test_debian_licence_names_that_spdx_lists_are_its_identifiers(self):
        """A Debian licence name that SPDX lists, as an identifier or one that it had ("LGPL-2.1+",
        "BSD-2-Clause-NetBSD"), is that licence: its SPDX identifier in the policy is SPDX's,
        as the licence list of python3-license-expression has it."""
        spdx = get_spdx_licensing()
        listed = [name for name in POLICY["debian licence names"]
                  if not spdx.unknown_license_keys(name)]
        self.assertIn("lgpl-2.1+", listed)
        for name in listed:
            with self.subTest(name=name):
                self.assertEqual(POLICY["debian licence names"][name], str(spdx.parse(name)))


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
