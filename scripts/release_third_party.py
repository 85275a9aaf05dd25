"""The release's third-party notices (THIRD-PARTY-NOTICES.txt and licenses/) and its bill of
materials (CycloneDX 1.5; RELEASE.md says what it holds), from what the link maps show linked in.

    release_third_party.py --prefix PREFIX --build BUILD --maps FOLDER --version VERSION
                           --stage FOLDER --bom FILE [--sources-tar NAME] FILE...

FILE... are the release's files in --stage, FOLDER/FILE.map their link maps. Each input linked
with some bytes is ours (the build folder's), an archive of the video libraries' prefix, or the
toolchain's runtime. A prefix object takes the licence of the last debian/copyright Files
paragraph that fits each file it is built from (the recipe's object-sources.txt), and those
that licensecheck finds in the file's header besides, which ship with the header. The runtime
takes its packages' copyright files, and GCC's C++ library and libssp the headers of their
sources too (gcc-12-source). An input or a licence that this cannot place, or a licence with
no text to ship, stops the release.
"""
import argparse
import concurrent.futures
import datetime
import functools
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import uuid

from debian.copyright import Copyright, NotMachineReadableError  # python3-debian

# Debian's short licence names (debian/copyright) as SPDX identifiers. A name that is not here
# stops the release: its terms must be looked at before a file under them ships.
SPDX = {
    "apache-2.0": "Apache-2.0", "bsd-1-clause": "BSD-1-Clause", "bsd-2-clause": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause", "expat": "MIT", "ijg": "IJG", "isc": "ISC", "zlib": "Zlib",
    "lgpl-2.1+": "LGPL-2.1-or-later", "lgpl-2+": "LGPL-2.0-or-later",
    "public-domain": "LicenseRef-public-domain", "zpl-2.1": "ZPL-2.1",
    "bsd-3-clause-lockless": "LicenseRef-BSD-3-Clause-Lockless",
    "lucent": "LicenseRef-Lucent", "david-gay": "LicenseRef-David-Gay",
    "permissive-sun": "LicenseRef-Permissive-Sun", "keith-marshall": "LicenseRef-Keith-Marshall",
    # SPDX's BSD-2-Clause-NetBSD is deprecated: it is BSD-2-Clause.
    "bsd-2-clause-netbsd": "BSD-2-Clause",
}
# What licensecheck finds in a file's header besides Debian's names (its SPDX scheme names them
# as SPDX does): the terms that the release ships. Any other name in a linked file's header
# stops the release.
HEADER_LICENCES = set(SPDX.values()) | {
    "LGPL-2.1-or-later", "LGPL-2.0-or-later", "BSL-1.0", "SunPro", "NTP",
    "GPL-3.0-or-later WITH GCC-exception-3.1", "GPL-2.0-or-later WITH GCC-exception-2.0",
    "GPL-3.0-or-later WITH GCC-exception-2.0"}
# Terms that licensecheck 3.3 does not know, by a pattern of their text in a file's header (its
# words, without the comments' marks); and exceptions that it leaves out, by the licence that
# they are to.
HEADER_PATTERNS = {
    "SunPro": r"Sun Microsystems.{0,200}?Permission to use, copy, modify, and distribute this "
              r"software is freely granted, provided that this notice is preserved",
}
HEADER_EXCEPTIONS = {
    "GCC-exception-3.1": ("GPL-3.0-or-later", r"GCC Runtime Library Exception, version 3\.1"),
}
# Headers that name terms that are not the file's, as a person read them: (source package,
# file): the name that licensecheck finds, and why it does not bind.
REVIEWED_HEADERS = {
    ("ffmpeg", "libavcodec/truemotion1data.h"):
        ("GPL", "it tells where its tables came from; it is itself under the LGPL 2.1+"),
}
# Statements that a licence asks the documentation itself to make, quoted in its text.
STATEMENTS = {"IJG": r'"(this software is based in part on the work of the Independent JPEG '
                     r'Group)"'}
# The full texts of licences that a copyright file names without them: the file in the
# package's sources (as the recipe kept them), else Debian's own copy.
FULL_TEXTS = {
    "Apache-2.0": ["LICENSE", "/usr/share/common-licenses/Apache-2.0"],
    "LGPL-2.1-or-later": ["COPYING.LGPLv2.1", "/usr/share/common-licenses/LGPL-2.1"],
    "LGPL-2.0-or-later": ["/usr/share/common-licenses/LGPL-2"],
    "BSD-2-Clause": ["COPYING"],
    "GPL-3.0-or-later WITH GCC-exception-3.1": ["/usr/share/common-licenses/GPL-3"],
    "GPL-2.0-or-later WITH GCC-exception-2.0": ["/usr/share/common-licenses/GPL-2"],
    "GPL-3.0-or-later WITH GCC-exception-2.0": ["/usr/share/common-licenses/GPL-3"],
}

# The video libraries, by the prefix's library: its Debian source package, the component's
# name, and the folders of that package's build tree whose objects it holds.
PREFIX_LIBRARIES = [
    (r"libav(codec|format|util)\.a|libswscale\.a", "ffmpeg", "FFmpeg",
     lambda m: [m.group(0).split(".")[0] + "/", "compat/"]),
    (r"libdav1d\.a", "dav1d", "dav1d", lambda m: ["src/"]),
    (r"libopencv_(\w+?)\d*\.a", "opencv", "OpenCV",
     lambda m: [f"modules/{m.group(1)}/"]),
]
# GCC's C++ library and its fortified functions, whose objects are named by their sources under
# these paths of GCC's: the C++ library's own and, of libiberty, the demangler.
GCC_SOURCES = {"libstdc++.a": ["libstdc++-v3/src/", "libstdc++-v3/libsupc++/",
                               "libiberty/cp-demangle."],
               "libssp.a": ["libssp/"]}

MINGW = "/usr/x86_64-w64-mingw32/lib/"
MINGW_COPYRIGHT = "/usr/share/doc/mingw-w64-common/copyright"
# The toolchain's runtime, by the path of what is linked: the component's name, its Debian
# source package (of the installed binary package), its copyright file, and which of the
# copyright file's paragraphs cover it besides "*" (a folder of the sources, or none), or the
# licence when the file is not machine-readable.
TOOLCHAIN = [
    (r"/usr/lib/gcc/x86_64-w64-mingw32/[^/]+/[^/]+\.(a|o)", "GCC runtime libraries",
     "gcc-mingw-w64-x86-64-posix-runtime", "/usr/share/doc/gcc-mingw-w64-base/copyright",
     None, "GPL-3.0-or-later WITH GCC-exception-3.1"),
    (re.escape(MINGW) + r"lib(win)?pthread\.a", "winpthreads", "mingw-w64-x86-64-dev",
     MINGW_COPYRIGHT, "mingw-w64-libraries/winpthreads/", None),
    (re.escape(MINGW) + r"libz\.a", "zlib", "libz-mingw-w64-dev",
     "/usr/share/doc/libz-mingw-w64-dev/copyright", "", None),
    (re.escape(MINGW) + r"[^/]+\.(a|o)", "MinGW-w64 runtime", "mingw-w64-x86-64-dev",
     MINGW_COPYRIGHT, "mingw-w64-crt/", None),
]
# Folders of those paragraphs that nothing of ours links: the profiler's start-up (-pg only)
# and winpthreads' tests.
NOT_LINKED = ("mingw-w64-crt/profile/", "mingw-w64-libraries/winpthreads/tests_pthread/")

SOURCE_EXTENSIONS = (".c", ".cpp", ".cc", ".asm", ".S", ".s")


class Unlisted(Exception):
    """Something linked whose terms this cannot tell."""


def linked_inputs(map_text):
    """(archive or None, member or object) of each input that gives the linked file bytes:
    the lines of the memory map that name an input with a size above 0."""
    text = map_text.split("\nLinker script and memory map\n", 1)[-1]
    # " .text  0xADDRESS  0xSIZE input", the name sometimes on the line before.
    found = set()
    for m in re.finditer(r"^ \S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+) (\S.*)$", text, re.M):
        if int(m.group(1), 16) == 0:
            continue
        name = m.group(2).strip()
        member = re.fullmatch(r"(.*\.a)\((.*)\)", name)
        found.add((member.group(1), member.group(2)) if member else (None, name))
    return found


# debian/copyright ----------------------------------------------------------------------------

@functools.cache
def read_copyright(path):
    """The copyright file at `path`, parsed, or None when it is not machine-readable."""
    with open(path, encoding="utf-8") as f:
        try:
            return Copyright(f)
        except NotMachineReadableError:
            return None


def spdx_expression(debian_name, where):
    """An SPDX expression for a copyright file's licence name ("LGPL-2.1+ and BSD-3-clause")."""
    words = re.split(r"\s+(and|or)\s+", debian_name.strip(), flags=re.I)
    out = []
    for i, word in enumerate(words):
        if i % 2:
            out.append(word.upper())
        elif word.lower() in SPDX:
            out.append(SPDX[word.lower()])
        else:
            raise Unlisted(f"licence {word!r} of {where} has no SPDX name here: look at its terms")
    return " ".join(out)


# What is linked, and under which terms ------------------------------------------------------

class Component:
    def __init__(self, name, package, version, copyright_file):
        self.name, self.package, self.version = name, package, version
        self.copyright_file = copyright_file
        self.licences = set()  # SPDX identifiers
        self.files = set()  # our files that contain it
        self.dsc = None
        # The files of its sources that the linked objects are built from, each with the
        # licences of its copyright paragraph; those whose own header has more terms, with the
        # terms and the header.
        self.sources = {}
        self.notices = {}

    @property
    def expression(self):
        return " AND ".join(f"({x})" if " OR " in x else x for x in sorted(self.licences))


def split_expression(expression):
    """The licences of an expression joined by AND (an OR is kept as one choice)."""
    return expression.split(" AND ")


def carried(licence, licences):
    """Whether `licences` carry the terms `licence`: the same, the same with an exception (which
    only grants more), or, for a choice, one of its alternatives."""
    return any(a in licences or any(x.startswith(a + " WITH ") for x in licences)
               for a in licence.split(" OR "))


# What the files' own headers say ------------------------------------------------------------

def leading_comments(text, asm):
    """The comments that open a source file, as they are there: its licence header."""
    out, in_block = [], False
    for line in text.splitlines():
        s = line.strip()
        if in_block:
            in_block = "*/" not in s
        elif s.startswith("/*"):
            in_block = "*/" not in s[2:]
        elif s and not s.startswith("//") and not (asm and s.startswith(";")):
            break
        out.append(line.rstrip())
    return "\n".join(out).strip("\n")


def header_licences(path, found, reviewed=None):
    """The licences of a file's header, and the header: what licensecheck found in it (`found`,
    by SPDX names) and the terms that it does not know, by their text. Its "and/or" is a choice
    where the header offers one ("Alternatively"), else both."""
    with open(path, encoding="utf-8", errors="replace") as f:
        header = leading_comments(f.read(), path.endswith((".asm", ".S", ".s")))
    text = " ".join(re.sub(r"[*/;#]+(?=\s)|^\s*[*/;#]+", " ", header, flags=re.M).split())
    words = [re.sub(r"^(\S+) with (\S+) exception$", r"\1 WITH \2", w)
             for w in re.split(r"\s+and/or\s+|\s+and\s+|\s+or\s+", found)
             if w not in ("UNKNOWN", reviewed)]
    for exception, (licence, pattern) in HEADER_EXCEPTIONS.items():
        if re.search(pattern, text):
            words = [f"{w} WITH {exception}" if w == licence else w for w in words]
    for word in words:
        if word not in HEADER_LICENCES:
            raise Unlisted(f"{path}: its header has {word!r}, which this does not know: look at "
                           "its terms")
    licences = set(words)
    if len(words) > 1 and " and/or " in found and re.search(r"\bAlternatively\b", header):
        licences = {" OR ".join(sorted(words))}
    licences |= {name for name, pattern in HEADER_PATTERNS.items() if re.search(pattern, text)}
    return licences, header


def licensecheck(paths):
    """{path: what Debian's licensecheck finds in its header, by SPDX names}, on every processor
    (it takes some 25 ms a file)."""
    def run(chunk):
        return subprocess.run(["licensecheck", "--machine", "--shortname-scheme=spdx",
                               "--check=.", *chunk], check=True, capture_output=True,
                              text=True).stdout.splitlines()
    size = max(50, -(-len(paths) // (os.cpu_count() or 1)))
    with concurrent.futures.ThreadPoolExecutor() as pool:
        lines = pool.map(run, [paths[i:i + size] for i in range(0, len(paths), size)])
    return dict(line.split("\t", 1) for chunk in lines for line in chunk)


def check_headers(component, tree):
    """Adds to `component` the terms of each linked file's header (the files in `tree`) that the
    file's copyright paragraph lacks, and keeps that header."""
    paths = {os.path.join(tree, source): source for source in sorted(component.sources)}
    missing = set(paths) - {p for p in paths if os.path.isfile(p)}
    if missing:
        raise Unlisted(f"{component.name}: no {', '.join(sorted(missing))}")
    for path, found in sorted(licensecheck(list(paths)).items()):
        source = paths[path]
        reviewed = REVIEWED_HEADERS.get((component.package, source), (None,))[0]
        licences, header = header_licences(path, found, reviewed)
        more = {x for x in licences if not carried(x, component.sources[source])}
        if more:
            component.licences |= more
            component.notices[source] = (sorted(more), header)


def unpack(kept, package, version, folder):
    """Unpacks the source package that the recipe kept into `folder`; the tree's path."""
    dsc = os.path.join(kept, "sources", f"{package}_{version.split(':', 1)[-1]}.dsc")
    tree = os.path.join(folder, package)
    subprocess.run(["dpkg-source", "--no-check", "-x", dsc, tree], check=True,
                   capture_output=True)
    return tree


RUNTIME = "gcc-mingw-w64-x86-64-posix-runtime"


def gcc_built_from():
    """The Debian GCC package that MinGW-w64's GCC is built from, and its version."""
    built = subprocess.run(["dpkg-query", "-W", "-f=${Built-Using}", RUNTIME], check=True,
                           capture_output=True, text=True).stdout
    m = re.search(r"\b(gcc-\d+) \(= ([^)]+)\)", built)
    if not m:
        raise Unlisted(f"{RUNTIME} names no GCC that it is built from")
    return m.groups()


def unpack_gcc(folder):
    """Unpacks the folders of GCC_SOURCES from the sources that the installed MinGW-w64 GCC's
    runtime is built from, Debian's gcc-N-source of the version it names; the tree's path."""
    gcc, version = gcc_built_from()
    package = gcc + "-source"
    installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                               capture_output=True, text=True).stdout
    if installed != version:
        raise Unlisted(f"{package} {version}, the sources of {RUNTIME}, is not installed")
    files = subprocess.run(["dpkg-query", "-L", package], check=True, capture_output=True,
                           text=True).stdout.split()
    [tarball] = [f for f in files if re.fullmatch(r".*/gcc-[\d.]+(-dfsg)?\.tar\.xz", f)]
    top = re.sub(r"(-dfsg)?\.tar\.xz$", "", os.path.basename(tarball))
    paths = sorted({f for fs in GCC_SOURCES.values() for f in fs})
    subprocess.run(["tar", "-xJf", tarball, "-C", folder, "--wildcards",
                    *(f"{top}/{f}*" for f in paths)], check=True)
    return os.path.join(folder, top)


def gcc_member_sources(tree, member, folders):
    """The files of GCC's tree that an object is built from: the sources of its name under
    `folders` and what they include with "" (the runtime's archives keep no dependency list)."""
    stem = re.sub(r"\.(o|obj)$", "", member)
    todo = [path for f in folders
            for root, _, names in os.walk(os.path.join(tree, os.path.dirname(f)))
            for path in (os.path.relpath(os.path.join(root, name), tree) for name in names)
            if path.startswith(f) and path.endswith(SOURCE_EXTENSIONS) and
            os.path.splitext(os.path.basename(path))[0] == stem]
    files = set()
    while todo:
        source = todo.pop()
        if source in files:
            continue
        files.add(source)
        with open(os.path.join(tree, source), encoding="utf-8", errors="replace") as f:
            for include in re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M):
                path = os.path.normpath(os.path.join(os.path.dirname(source), include))
                if os.path.isfile(os.path.join(tree, path)):
                    todo.append(path)
    return files


class Analysis:
    def __init__(self, prefix):
        self.prefix = prefix
        self.kept = os.path.join(prefix, "share", "ambrelux")
        self.components = {}
        self.gcc_members = set()  # (component, archive, member) of GCC_SOURCES' archives
        self.facts = {}
        with open(os.path.join(self.kept, "build-facts.txt")) as f:
            for line in f:
                kind, _, rest = line.rstrip("\n").partition(" ")
                if kind == "source":
                    package, version = rest.split(" ", 1)
                    self.facts[package] = version
        self.source_files = {}

    def component(self, name, package, version, copyright_file):
        if name not in self.components:
            self.components[name] = Component(name, package, version, copyright_file)
        return self.components[name]

    def object_sources(self, package):
        """{object in the build tree: the files of the package's sources that it is built from}."""
        if package not in self.source_files:
            folder = os.path.join(self.kept, "licenses", package)
            with open(os.path.join(folder, "object-sources.txt")) as f:
                self.source_files[package] = {
                    o: files.split() for o, _, files in
                    (line.rstrip("\n").partition("\t") for line in f)}
        return self.source_files[package]

    @functools.cache
    def paragraph_licences(self, package, source):
        """The licences of the last Files paragraph of the package's debian/copyright that fits
        `source`."""
        copyright = read_copyright(os.path.join(self.kept, "licenses", package,
                                                "debian-copyright"))
        paragraph = copyright and copyright.find_files_paragraph(source)
        if not paragraph:
            raise Unlisted(f"{source} of {package}: no licence in its debian/copyright")
        return frozenset(split_expression(spdx_expression(paragraph.license.synopsis, source)))

    def prefix_member(self, library, member, folders, package):
        """{file: the licences of its paragraph} of the files that a prefix library's member is
        built from: of every object of that name in the library's folders of the build tree,
        since an archive keeps only the object's name."""
        objects = self.object_sources(package)
        found = [o for o in objects if os.path.basename(o) == member and
                 any(o.startswith(f) for f in folders)]
        if not found:
            raise Unlisted(f"{library}({member}): no object of {package} under "
                           f"{', '.join(folders)} of that name")
        return {source: self.paragraph_licences(package, source)
                for o in found for source in objects[o]}

    def add(self, our_file, archive, member):
        path = archive or member
        if os.path.dirname(path) == os.path.join(self.prefix, "lib"):
            base = os.path.basename(path)
            for pattern, package, name, folders in PREFIX_LIBRARIES:
                m = re.fullmatch(pattern, base)
                if m:
                    c = self.component(name, package, self.facts[package],
                                       os.path.join(self.kept, "licenses", package,
                                                    "debian-copyright"))
                    for source, licences in self.prefix_member(base, member, folders(m),
                                                               package).items():
                        c.licences |= licences
                        c.sources[source] = licences
                    c.files.add(our_file)
                    return
            raise Unlisted(f"{path}: a library of the prefix that this does not know")
        for pattern, name, binary, copyright_file, files, licence in TOOLCHAIN:
            if re.fullmatch(pattern, os.path.normpath(path)):
                c = self.component(name, *source_package(binary), copyright_file)
                if licence:
                    c.licences.add(licence)
                else:
                    c.licences |= self.toolchain_licences(copyright_file, files, name)
                if archive and os.path.basename(archive) in GCC_SOURCES:
                    self.gcc_members.add((c.name, os.path.basename(archive), member))
                c.files.add(our_file)
                return
        raise Unlisted(f"{path}{f'({member})' if archive else ''}: linked into {our_file}, "
                       "neither ours nor a known library")

    def check_headers(self, folder):
        """Holds each linked file's header against its paragraph (check_headers), the sources
        unpacked into `folder`."""
        gcc = {name for name, _, _ in self.gcc_members}
        with concurrent.futures.ThreadPoolExecutor() as pool:
            trees = {c.name: pool.submit(unpack_gcc, folder) if c.name in gcc else
                     pool.submit(unpack, self.kept, c.package, c.version, folder)
                     for c in self.components.values() if c.sources or c.name in gcc}
        for name, archive, member in sorted(self.gcc_members):
            c = self.components[name]
            for source in gcc_member_sources(trees[name].result(), member, GCC_SOURCES[archive]):
                c.sources[source] = set(c.licences)
        for name, tree in sorted(trees.items()):
            check_headers(self.components[name], tree.result())

    def toolchain_licences(self, copyright_file, folder, name):
        """Every licence of the copyright file's paragraphs on `folder` (and on "*"): the
        archive does not tell from which of its files an object comes."""
        copyright = read_copyright(copyright_file)
        if not copyright:
            raise Unlisted(f"{copyright_file} is not machine-readable: name {name}'s licence")
        paragraphs = list(copyright.all_files_paragraphs())
        # "*" counts unless a paragraph on the whole folder takes its place.
        whole = "*" if any(folder and folder + "*" in p.files for p in paragraphs) else ""
        licences = set()
        for paragraph in paragraphs:
            if any(f == "*" != whole or folder and f.startswith(folder) and
                   not f.startswith(NOT_LINKED) for f in paragraph.files):
                licences.update(split_expression(spdx_expression(paragraph.license.synopsis,
                                                                 copyright_file)))
        return licences


@functools.cache
def source_package(binary):
    out = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}", binary],
                         check=True, capture_output=True, text=True).stdout
    return tuple(out.split("\t"))


def ours(path, build):
    """Our own objects and archives: the build folder's, but not the prefix's."""
    return not os.path.isabs(path) or os.path.realpath(path).startswith(build + os.sep)


# The licence texts ---------------------------------------------------------------------------

def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


FILE_NOTICES = "file-notices.txt"


def licence_texts(component, kept):
    """{SPDX identifier: (file to ship, its name in the archive)} for the component's licences:
    the full text from FULL_TEXTS, else the copyright file itself when it holds the text (a
    paragraph of that licence with a text that is no pointer to Debian's common licences), else
    the headers of the files that carry it (FILE_NOTICES). A choice takes the first of its
    alternatives that has a text."""
    folder = "licenses/" + slug(component.name)
    copyright_name = f"{folder}/copyright"
    texts = {}
    copyright = read_copyright(component.copyright_file)
    paragraphs = [*copyright.all_files_paragraphs(), *copyright.all_license_paragraphs()] \
        if copyright else []
    held = {p.license.synopsis for p in paragraphs if p.license.synopsis and
            p.license.text.strip() and "/usr/share/common-licenses" not in p.license.text}
    for licence in sorted(component.licences):
        found = None
        for candidate in [c for a in licence.split(" OR ") for c in FULL_TEXTS.get(a, [])]:
            path = candidate if os.path.isabs(candidate) else \
                os.path.join(kept, "licenses", component.package, candidate)
            if os.path.isfile(path):
                found = (path, f"{folder}/{os.path.basename(path)}")
                break
        for name in sorted(held):
            try:
                if not found and spdx_expression(name, component.copyright_file) == licence:
                    found = (component.copyright_file, copyright_name)
            except Unlisted:
                continue
        if not found and any(licence in terms for terms, _ in component.notices.values()):
            found = (None, f"{folder}/{FILE_NOTICES}")
        if not found:
            raise Unlisted(f"{component.name}: no text of {licence} to ship")
        texts[licence] = found
    return texts


# The outputs ---------------------------------------------------------------------------------

def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def notices(version, files, components, texts, sources_tar):
    out = [f"Third-party software in Ambrelux-Tools {version}", "",
           *textwrap.wrap(f"{', '.join(files)} contain the following software of others, "
                          "linked in. Each licence's text is in the folder licenses, as named "
                          "below; each component's copyright file there names its authors. The "
                          f"sources of the Debian packages named here are in {sources_tar}.",
                          width=78), ""]
    for c in components:
        out += [c.name, f"  Debian source package: {c.package} {c.version}",
                f"  In: {', '.join(sorted(c.files))}", f"  Licence: {c.expression}"]
        for licence, (_, name) in sorted(texts[c.name].items()):
            out.append(f"  {licence}: {name}")
        if c.notices:
            out.append(f"  Headers of its files: licenses/{slug(c.name)}/{FILE_NOTICES}")
        for statement in statements(c, texts[c.name]):
            out.append(f"  {statement[0].upper()}{statement[1:]}.")
        out.append("")
    return "\n".join(out)


def statements(component, texts):
    """The statements that the component's licences ask the documentation to make, as their
    texts have them."""
    found = []
    for licence, pattern in sorted(STATEMENTS.items()):
        if licence in component.licences:
            text = " ".join(read_text(texts[licence][0] or "").split())
            m = re.search(pattern, text)
            if not m:
                raise Unlisted(f"{component.name}: no statement of {licence} in its text")
            found.append(m.group(1))
    return found


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def file_notices(component):
    """The headers of the files whose terms their copyright paragraphs lack, as the files have
    them."""
    out = [*textwrap.wrap(f"{component.name}: the files linked in whose own headers carry "
                          "terms beyond their paragraph of the copyright file, with their "
                          "headers as they are.", width=78), ""]
    for source, (terms, header) in sorted(component.notices.items()):
        title = f"{source} ({' AND '.join(terms)})"
        out += [title, "=" * len(title), header, ""]
    return "\n".join(out)


# Each component's project and its upstream version (of the Debian version), for its CPE, and
# the folder of its Debian source package that it is built from, if only one.
UPSTREAM = {
    "FFmpeg": ("ffmpeg:ffmpeg", None), "OpenCV": ("opencv:opencv", None),
    "dav1d": ("videolan:dav1d", None), "zlib": ("zlib:zlib", None),
    "MinGW-w64 runtime": ("mingw-w64:mingw-w64", "mingw-w64-crt"),
    "winpthreads": ("mingw-w64:mingw-w64", "mingw-w64-libraries/winpthreads"),
    "GCC runtime libraries": ("gnu:gcc", None),
}
# The patches of OpenCV that the recipe applies: third_party's files of this name.
OPENCV_PATCHES = "opencv-*.patch"


def upstream_version(debian_version):
    """"7:5.1.9-0+deb12u1" -> "5.1.9", "4.6.0+dfsg-12" -> "4.6.0"."""
    version = debian_version.split(":", 1)[-1].rsplit("-", 1)[0]
    return re.sub(r"[+~](dfsg|ds)\d*$", "", version)


def purl(package, version, subpath=None):
    quoted = version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")
    return f"pkg:deb/debian/{package}@{quoted}?arch=source&distro=debian-12" + \
        (f"#{subpath}" if subpath else "")


def cpe(project, version):
    return f"cpe:2.3:a:{project}:{version}:*:*:*:*:*:*:*"


def toolchain():
    """The compiler, the binary tools and MinGW-w64 that built and linked the files: (name,
    upstream version, Debian source package, its version)."""
    def installed(binary):
        return subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}\t"
                               "${Version}", binary], check=True, capture_output=True,
                              text=True).stdout.split("\t")
    result = []
    for name, binary, version in [
            ("gcc", "g++-mingw-w64-x86-64-posix", upstream_version(gcc_built_from()[1])),
            ("binutils", "binutils-mingw-w64-x86-64", None),
            ("mingw-w64", "mingw-w64-x86-64-dev", None)]:
        package, source_version, binary_version = installed(binary)
        if version is None:  # binutils-mingw-w64's "2.40-2+10.4": binutils 2.40
            version = upstream_version(binary_version).split("+")[0]
        result.append((name, version, package, source_version))
    return result


def pedigree(component, third_party):
    """OpenCV's pedigree: Debian's package, and each of our patches with its hash."""
    patches = sorted(glob.glob(os.path.join(third_party, OPENCV_PATCHES)))
    notes = ", ".join(f"{os.path.basename(p)} (SHA-256 {sha256(p)})" for p in patches)
    return {
        "ancestors": [{"type": "library", "name": component.package,
                       "version": component.version,
                       "purl": purl(component.package, component.version)}],
        "patches": [{"type": "unofficial", "diff": {
            "url": f"recipe/{os.path.basename(p)}",
            "text": {"contentType": "text/x-diff", "content": read_text(p)}}}
            for p in patches],
        "notes": f"Debian's {component.package} {component.version}, built with the patches "
                 f"{notes}, from the sources archive's recipe/"}


def bom(version, stage, files, components, epoch, third_party):
    file_refs = {f: f"file:{f}" for f in files}
    content = {
        "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
                                 .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {"type": "application", "bom-ref": "ambrelux-tools",
                          "name": "Ambrelux-Tools", "version": version},
            # What built the files: a scanner's facts on the code that the compiler adds.
            "tools": {"components": [
                {"type": "application", "name": name, "version": upstream,
                 "cpe": cpe(UPSTREAM["GCC runtime libraries"][0] if name == "gcc" else
                            f"{'gnu' if name == 'binutils' else name}:{name}", upstream),
                 "purl": purl(package, package_version)}
                for name, upstream, package, package_version in toolchain()]}},
        "components": [
            {"type": "file", "bom-ref": file_refs[f], "name": f, "version": version,
             "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(stage, f))}]}
            for f in files] + [
            {"type": "library", "bom-ref": f"component:{slug(c.name)}", "name": c.name,
             "version": c.version,
             "cpe": cpe(UPSTREAM[c.name][0], upstream_version(
                 gcc_built_from()[1] if c.package == "gcc-mingw-w64" else c.version)),
             "purl": purl(c.package, c.version, UPSTREAM[c.name][1]),
             "licenses": [{"expression": c.expression}],
             **({"pedigree": pedigree(c, third_party)} if c.package == "opencv" else {}),
             "externalReferences": [{
                 "type": "distribution", "url": os.path.basename(c.dsc[0]),
                 "comment": "the Debian source package's .dsc",
                 "hashes": [{"alg": "SHA-256", "content": c.dsc[1]}]}]}
            for c in components],
        "dependencies": [{"ref": "ambrelux-tools", "dependsOn": list(file_refs.values())}] + [
            {"ref": file_refs[f],
             "dependsOn": [f"component:{slug(c.name)}" for c in components if f in c.files]}
            for f in files] + [
            {"ref": f"component:{slug(c.name)}", "dependsOn": []} for c in components],
    }
    # The same release gives the same serial number.
    content["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(
        uuid.NAMESPACE_URL, "ambrelux-tools:" + json.dumps(content, sort_keys=True)))
    return json.dumps(content, indent=2) + "\n"


def find_dsc(kept, package, version):
    upstream = version.split(":", 1)[-1]
    path = os.path.join(kept, "sources", f"{package}_{upstream}.dsc")
    if not os.path.isfile(path):
        raise Unlisted(f"no {os.path.basename(path)} in {os.path.dirname(path)}")
    return path, sha256(path)


def main():
    parser = argparse.ArgumentParser()
    for option in ["--prefix", "--maps", "--version", "--stage", "--bom", "--build"]:
        parser.add_argument(option, required=True)
    parser.add_argument("--sources-tar", default="the third-party sources archive")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    analysis = Analysis(os.path.realpath(args.prefix))
    build = os.path.realpath(args.build)
    try:
        for f in args.files:
            with open(os.path.join(args.maps, f + ".map"), encoding="utf-8") as m:
                inputs = linked_inputs(m.read())
                for archive, member in sorted(inputs, key=lambda i: (i[0] or "", i[1])):
                    if not ours(archive or member, build):
                        analysis.add(f, archive, member)
        with tempfile.TemporaryDirectory() as folder:
            analysis.check_headers(folder)
        components = sorted(analysis.components.values(), key=lambda c: c.name.lower())
        texts = {}
        for c in components:
            c.dsc = find_dsc(analysis.kept, c.package, c.version)
            texts[c.name] = licence_texts(c, analysis.kept)
    except Unlisted as e:
        sys.exit(f"release_third_party.py: {e}")
    for c in components:
        # The copyright file always: it names the copyright holders, whose notices ship too.
        copyright_file = (c.copyright_file, f"licenses/{slug(c.name)}/copyright")
        for source, name in {copyright_file, *texts[c.name].values()}:
            os.makedirs(os.path.dirname(os.path.join(args.stage, name)), exist_ok=True)
            if source:
                shutil.copyfile(source, os.path.join(args.stage, name))
        if c.notices:
            with open(os.path.join(args.stage, "licenses", slug(c.name), FILE_NOTICES), "w",
                      encoding="utf-8") as f:
                f.write(file_notices(c) + "\n")
    with open(os.path.join(args.stage, "THIRD-PARTY-NOTICES.txt"), "w", newline="\r\n") as f:
        f.write(notices(args.version, args.files, components, texts, args.sources_tar))
    with open(args.bom, "w") as f:
        f.write(bom(args.version, args.stage, args.files, components,
                    int(os.environ["SOURCE_DATE_EPOCH"]),
                    os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "third_party")))


if __name__ == "__main__":
    main()
