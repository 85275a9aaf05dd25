"""What the release's files hold of others' code, found from their link maps, and what the
release owes for it: THIRD-PARTY-NOTICES.txt and the licence texts in licenses/, for the archive,
and the bill of materials beside it.

    release_third_party.py --prefix PREFIX --maps FOLDER --version VERSION
                           --stage FOLDER --bom FILE [--sources-tar NAME] FILE...

FILE... are the release's files (in --stage); FOLDER/FILE.map is each one's link map. Every
input that a map shows linked with some bytes is ours (from the build folder), a library of the
video libraries' prefix, or a part of the toolchain's runtime. Each object of a prefix library
has its terms from the debian/copyright of its Debian source package (the Files paragraph that
fits its source file last), so that a decoder under other terms, once linked, is listed with
them; the toolchain's runtime libraries have theirs from the copyright files of the installed
Debian packages. Anything linked that this cannot place, and any licence without a text to ship,
fails the release.

The bill of materials is CycloneDX 1.5 JSON: its JSON schema is published for validation, and
it carries what is asked of it directly: licence expressions, hashes of our files and of each
source package's .dsc (on a reference to the source distribution), and which of our files
contains which component (its dependency graph).
"""
import argparse
import datetime
import fnmatch
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import uuid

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
    "bsd-2-clause-netbsd": "BSD-2-Clause-NetBSD",
}
# The full texts of licences that a copyright file names without them: the file in the
# package's sources (as the recipe kept them), else Debian's own copy.
FULL_TEXTS = {
    "Apache-2.0": ["LICENSE", "/usr/share/common-licenses/Apache-2.0"],
    "LGPL-2.1-or-later": ["COPYING.LGPLv2.1", "/usr/share/common-licenses/LGPL-2.1"],
    "LGPL-2.0-or-later": ["/usr/share/common-licenses/LGPL-2"],
    "BSD-2-Clause": ["COPYING"],
    "GPL-3.0-or-later WITH GCC-exception-3.1": ["/usr/share/common-licenses/GPL-3"],
}

# The video libraries, by the prefix's library: its Debian source package, the component's
# name, and the folders of that package whose files it is built from.
PREFIX_LIBRARIES = [
    (r"libav(codec|format|util)\.a|libswscale\.a", "ffmpeg", "FFmpeg",
     lambda m: [m.group(0).split(".")[0] + "/", "compat/"]),
    (r"libdav1d\.a", "dav1d", "dav1d", lambda m: ["src/"]),
    (r"libopencv_(\w+?)\d*\.a", "opencv", "OpenCV",
     lambda m: [f"modules/{m.group(1)}/", "modules/core/3rdparty/"]),
]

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
# Sources that a build writes, by the name of the source they are made from: OpenCV builds
# NAME.simd.hpp once for each instruction set as NAME.CPU.cpp.
GENERATED = [(r"(.+)\.(sse\d*(_\d)?|ssse3|avx\d*(_skx)?|fp16)\.cpp", r"\1.simd.hpp")]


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

def copyright_paragraphs(path):
    """The paragraphs of a machine-readable copyright file: (Files patterns or None, licence
    name or None, licence text) in the file's order."""
    with open(path, encoding="utf-8") as f:
        blocks = re.split(r"\n\s*\n", f.read())
    result = []
    for block in blocks:
        fields, last = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and last:
                fields[last] += "\n" + line
            elif ":" in line and not line.startswith("#"):
                last, value = line.split(":", 1)
                last = last.lower()
                fields[last] = value.strip()
        if "license" not in fields and "files" not in fields:
            continue
        name, _, text = fields.get("license", "").partition("\n")
        files = fields["files"].split() if "files" in fields else None
        result.append((files, name.strip() or None, text))
    return result


def machine_readable(path):
    with open(path, encoding="utf-8") as f:
        return f.readline().startswith("Format:")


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


def licence_of(path, paragraphs):
    """The licence name of `path` by the last Files paragraph that fits it."""
    name = None
    for files, licence, _ in paragraphs:
        if files and licence and any(fnmatch.fnmatchcase(path, p) for p in files):
            name = licence
    return name


# What is linked, and under which terms ------------------------------------------------------

class Component:
    def __init__(self, name, package, version, copyright_file):
        self.name, self.package, self.version = name, package, version
        self.copyright_file = copyright_file
        self.licences = set()  # SPDX identifiers
        self.files = set()  # our files that contain it
        self.dsc = None

    @property
    def expression(self):
        return " AND ".join(f"({x})" if " OR " in x else x for x in sorted(self.licences))


def split_expression(expression):
    """The licences of an expression joined by AND (an OR is kept as one choice)."""
    return expression.split(" AND ")


class Analysis:
    def __init__(self, prefix):
        self.prefix = prefix
        self.kept = os.path.join(prefix, "share", "ambrelux")
        self.components = {}
        self.facts = {}
        with open(os.path.join(self.kept, "build-facts.txt")) as f:
            for line in f:
                kind, _, rest = line.rstrip("\n").partition(" ")
                if kind == "source":
                    package, version = rest.split(" ", 1)
                    self.facts[package] = version
        self.source_files = {}
        self.paragraphs = {}

    def component(self, name, package, version, copyright_file):
        if name not in self.components:
            self.components[name] = Component(name, package, version, copyright_file)
        return self.components[name]

    def package_sources(self, package):
        if package not in self.source_files:
            with open(os.path.join(self.kept, "licenses", package, "source-files.txt")) as f:
                self.source_files[package] = f.read().split()
            self.paragraphs[package] = copyright_paragraphs(
                os.path.join(self.kept, "licenses", package, "debian-copyright"))
        return self.source_files[package]

    def prefix_member(self, library, member, folders, package):
        """The licences of a prefix library's member: of every source file that it may be
        built from (an archive keeps only the object's name, so all of that name count)."""
        stem = re.sub(r"\.(o|obj)$", "", member)
        stem = [stem] if stem.endswith(SOURCE_EXTENSIONS) else \
            [stem + e for e in SOURCE_EXTENSIONS]
        stem += [re.sub(f"^{pattern}$", source, s) for s in stem for pattern, source in GENERATED
                 if re.fullmatch(pattern, s)]
        # Meson names an object by its source's path in the folder, "/" as "_".
        sources = [s for s in self.package_sources(package) for f in folders if s.startswith(f)
                   and (os.path.basename(s) in stem or s[len(f):].replace("/", "_") in stem)]
        if not sources:
            raise Unlisted(f"{library}({member}): no source file of {package} under "
                           f"{', '.join(folders)} of that name")
        licences = set()
        for source in sources:
            name = licence_of(source, self.paragraphs[package])
            if not name:
                raise Unlisted(f"{source} of {package}: no licence in its debian/copyright")
            licences.update(split_expression(spdx_expression(name, source)))
        return licences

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
                    c.licences |= self.prefix_member(base, member, folders(m), package)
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
                c.files.add(our_file)
                return
        raise Unlisted(f"{path}{f'({member})' if archive else ''}: linked into {our_file}, "
                       "neither ours nor a known library")

    def toolchain_licences(self, copyright_file, folder, name):
        """Every licence of the copyright file's paragraphs on `folder` (and on "*"): the
        archive does not tell from which of its files an object comes."""
        if not machine_readable(copyright_file):
            raise Unlisted(f"{copyright_file} is not machine-readable: name {name}'s licence")
        paragraphs = copyright_paragraphs(copyright_file)
        # "*" counts unless a paragraph on the whole folder takes its place.
        whole = "*" if any(folder and folder + "*" in (f or []) for f, _, _ in paragraphs) else ""
        licences = set()
        for files, licence, _ in paragraphs:
            if files and licence and any(p == "*" != whole or folder and p.startswith(folder) and
                                         not p.startswith(NOT_LINKED) for p in files):
                licences.update(split_expression(spdx_expression(licence, copyright_file)))
        return licences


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


def licence_texts(component, kept):
    """{SPDX identifier: (file to ship, its name in the archive)} for the component's licences:
    the full text from FULL_TEXTS, else the copyright file itself when it holds the text (a
    paragraph of that licence with a text that is no pointer to Debian's common licences)."""
    folder = "licenses/" + slug(component.name)
    copyright_name = f"{folder}/copyright"
    texts = {}
    paragraphs = copyright_paragraphs(component.copyright_file) \
        if machine_readable(component.copyright_file) else []
    for licence in sorted(component.licences):
        found = None
        for candidate in FULL_TEXTS.get(licence, []):
            path = candidate if os.path.isabs(candidate) else \
                os.path.join(kept, "licenses", component.package, candidate)
            if os.path.isfile(path):
                found = (path, f"{folder}/{os.path.basename(path)}")
                break
        for name in (p[1] for p in paragraphs if p[1] and p[2].strip()
                     and "/usr/share/common-licenses" not in p[2]):
            try:
                if not found and spdx_expression(name, component.copyright_file) == licence:
                    found = (component.copyright_file, copyright_name)
            except Unlisted:
                continue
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
        out.append("")
    return "\n".join(out)


def bom(version, stage, files, components, epoch):
    def purl(c):
        quoted = c.version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")
        return f"pkg:deb/debian/{c.package}@{quoted}?arch=source"
    file_refs = {f: f"file:{f}" for f in files}
    content = {
        "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
                                 .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {"type": "application", "bom-ref": "ambrelux-tools",
                          "name": "Ambrelux-Tools", "version": version}},
        "components": [
            {"type": "file", "bom-ref": file_refs[f], "name": f, "version": version,
             "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(stage, f))}]}
            for f in files] + [
            {"type": "library", "bom-ref": f"component:{slug(c.name)}", "name": c.name,
             "version": c.version, "purl": purl(c),
             "licenses": [{"expression": c.expression}],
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
            shutil.copyfile(source, os.path.join(args.stage, name))
    with open(os.path.join(args.stage, "THIRD-PARTY-NOTICES.txt"), "w", newline="\r\n") as f:
        f.write(notices(args.version, args.files, components, texts, args.sources_tar))
    with open(args.bom, "w") as f:
        f.write(bom(args.version, args.stage, args.files, components,
                    int(os.environ["SOURCE_DATE_EPOCH"])))


if __name__ == "__main__":
    main()
