"""The copyright and the licences of what the links put into the release's files, and the licence
texts to ship. Each input linked with some bytes is ours (the build folder's), an archive of
the video libraries' prefix, or the toolchain's runtime. A prefix object takes the licence of
the last debian/copyright Files paragraph that fits each file it is built from (the recipe's
object-sources.txt). The runtime takes its packages' copyright files, and each object of GCC's
C++ library and libssp (gcc-12-source), of MinGW-w64's C runtime and of winpthreads (the recipe
keeps MinGW-w64's source package) the paragraphs of the files it is built from. Every comment of
each such file is read by licensecheck: the terms that its paragraph lacks are added, and a file
with such terms or a copyright holder that its paragraph does not name ships its notices as
they are. An input or a licence that this cannot place, or a licence with no text to ship,
stops the release.
"""
import collections
import concurrent.futures
import functools
import hashlib
import json
import os
import re
import subprocess

from debian.copyright import Copyright, NotMachineReadableError  # python3-debian
from license_expression import (ExpressionError, LicenseSymbol,  # python3-license-expression
                                LicenseWithExceptionSymbol, Licensing)

from release_facts import build_facts, bundled_sources, dsc_name  # beside this script

POLICY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "release-policy.json")


def read_policy(path=POLICY_FILE):
    """{table: its entries} of the release's policy (release-policy.json, whose tables say why
    each is there)."""
    with open(path, encoding="utf-8") as f:
        return {name: table["entries"] for name, table in json.load(f).items()
                if name != "comment"}


POLICY = read_policy()
DEBIAN_NAMES = POLICY["debian licence names"]
NOTICE_LICENCES = set(DEBIAN_NAMES.values()) | set(POLICY["notice licences"])
NOTICE_PATTERNS = POLICY["notice patterns"]
NOTICE_EXCEPTIONS = POLICY["notice exceptions"]
LICENSECHECK_NAMES = POLICY["licensecheck names"]
FULL_TEXTS = POLICY["full texts"]
NOT_LINKED = tuple(POLICY["not linked"])
COMPONENTS = {c["name"]: c for c in POLICY["components"]}
# The video libraries, by the prefix's archive; the toolchain's runtime, by its path, in order.
PREFIX_LIBRARIES = [c for c in POLICY["components"] if "prefix library" in c]
TOOLCHAIN = [c for c in POLICY["components"] if "toolchain path" in c]

SOURCE_EXTENSIONS = (".c", ".cpp", ".cc", ".asm", ".S", ".s")


class Unlisted(Exception):
    """Something linked whose terms this cannot tell."""


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# debian/copyright ----------------------------------------------------------------------------

@functools.cache
def read_copyright(path):
    """The copyright file at `path`, parsed, or None when it is not machine-readable."""
    with open(path, encoding="utf-8") as f:
        try:
            return Copyright(f)
        except NotMachineReadableError:
            return None


def file_paragraph(copyright_file, source, where):
    """What a copyright file says of `source`: its last Files paragraph that fits."""
    copyright = read_copyright(copyright_file)
    paragraph = copyright and copyright.find_files_paragraph(source)
    if not paragraph:
        raise Unlisted(f"{source} of {where}: no licence in {copyright_file}")
    return Paragraph(
        frozenset(terms_of(spdx_expression(paragraph.license.synopsis, source))),
        paragraph.copyright or "")


class DebianLicence(LicenseSymbol):
    """A short licence name of debian/copyright, rendered as its SPDX identifier."""

    def __init__(self, name, spdx):
        super().__init__(name)
        self.spdx = spdx


DEBIAN_LICENSING = Licensing([DebianLicence(name, spdx) for name, spdx in DEBIAN_NAMES.items()])


def spdx_licensing(expressions):
    """The Licensing of the identifiers and exceptions that SPDX `expressions` name."""
    symbols = {}
    for expression in expressions:
        for symbol in Licensing().license_symbols(expression, decompose=False):
            if isinstance(symbol, LicenseWithExceptionSymbol):
                exception = symbol.exception_symbol.key
                symbols[exception] = LicenseSymbol(exception, is_exception=True)
                symbol = symbol.license_symbol
            symbols.setdefault(symbol.key, LicenseSymbol(symbol.key))
    return Licensing(list(symbols.values()))


# The terms that the release knows: an expression of others (a file's notices') is parsed all
# the same, for what it has of these.
SPDX = spdx_licensing(NOTICE_LICENCES)


@functools.cache
def parse_spdx(expression):
    return SPDX.parse(expression)


def spdx_expression(debian_name, where):
    """An SPDX expression for a copyright file's licence name ("LGPL-2.1+ and BSD-3-clause")."""
    try:
        unknown = DEBIAN_LICENSING.unknown_license_keys(debian_name)
        if not unknown:
            return DEBIAN_LICENSING.parse(debian_name, validate=True, strict=True) \
                .render("{symbol.spdx}")
    except ExpressionError:
        unknown = []
    named = ", ".join(repr(name) for name in unknown or [debian_name])
    raise Unlisted(f"licence {named} of {where} has no SPDX name here: look at its terms")


# What is linked, and under which terms ------------------------------------------------------

class Component:
    def __init__(self, name, package, version, copyright_file):
        self.name, self.package, self.version = name, package, version
        self.copyright_file = copyright_file
        self.licences = set()  # SPDX identifiers
        self.files = set()  # our files that contain it
        self.dsc = None
        # The files of its sources that the linked objects are built from, each with its
        # Paragraph; those whose own notices have more, with their Notice.
        self.sources = {}
        self.notices = {}

    @property
    def policy(self):
        """What release-policy.json says of it."""
        return COMPONENTS[self.name]

    @property
    def expression(self):
        return all_of(sorted(self.licences))


def all_of(licences):
    """The SPDX expression of `licences`, each to be met, in their order."""
    terms = [parse_spdx(x) for x in licences]
    return str(SPDX.AND(*terms) if len(terms) > 1 else terms[0])


def terms_of(expression):
    """The terms of an SPDX expression that each must be met (a choice is one term)."""
    parsed = parse_spdx(expression)
    return [str(t) for t in (parsed.args if isinstance(parsed, SPDX.AND) else [parsed])]


def alternatives(licence):
    """The alternatives of a choice, or the licence itself, parsed."""
    parsed = parse_spdx(licence)
    return parsed.args if isinstance(parsed, SPDX.OR) else (parsed,)


def any_of(licences):
    """The SPDX expression of a choice of `licences`, in their order."""
    return str(SPDX.OR(*(parse_spdx(x) for x in licences)))


def carried(licence, licences):
    """Whether `licences` carry the terms `licence`: the same, the same with an exception (which
    only grants more), or, for a choice, one of its alternatives."""
    held = [parse_spdx(x) for x in licences]
    return any(a == x or isinstance(x, LicenseWithExceptionSymbol) and x.license_symbol == a
               for a in alternatives(licence) for x in held)


# What the files' own notices say ------------------------------------------------------------

# The tokens of a source file that can hold a comment's marks: C's and C++'s (a preprocessed
# assembler file's too), or NASM's, whose comments start with ";". A literal that its line does
# not close ends there, so that an apostrophe in a directive ("#error don't") takes no more.
C_TOKENS = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|"(?:\\.|[^"\\\n])*(?:"|$)|'
                      r"'(?:\\.|[^'\\\n])*(?:'|$)", re.S | re.M)
NASM_TOKENS = re.compile(r';[^\n]*|"[^"\n]*(?:"|$)|`(?:\\.|[^`\\\n])*(?:`|$)|'
                         r"'[^'\n]*(?:'|$)", re.M)
# A comment that states a copyright or grants (or names) terms.
COPYRIGHT_STATEMENT = re.compile(r"\bcopyright\b|\(c\)\s*\d{4}|©", re.I)
LICENCE_GRANT = re.compile(r"\blicen[cs]e|\bpermission\b|\bpublic domain\b|\bredistribut|"
                           r"\bwarrant", re.I)
def is_asm(path):
    return path.endswith(".asm")


def comment_spans(text, asm):
    """(start, end) of each comment of a source file's text, in order."""
    return [m.span() for m in (NASM_TOKENS if asm else C_TOKENS).finditer(text)
            if m.group()[0] in ";/"]


def comment_blocks(text, asm):
    """The comments of a source file, each run of them with no code between (or only code of
    one line) as one block, with its lines as the file has them."""
    runs = []
    for start, end in comment_spans(text, asm):
        between = text[runs[-1][1]:start] if runs else ""
        if runs and (not between.strip() or "\n" not in between):
            runs[-1][1] = end
        else:
            runs.append([start, end])
    blocks = []
    for start, end in runs:
        # From its line's start, unless code comes first there.
        line_start = text.rfind("\n", 0, start) + 1
        if not text[line_start:start].strip():
            start = line_start
        line_end = text.find("\n", end)
        lines = text[start:len(text) if line_end < 0 else line_end]
        blocks.append("\n".join(line.rstrip() for line in lines.splitlines()).strip("\n"))
    return blocks


def comments_only(text, asm):
    """The file's text with all but its comments blanked, its lines kept: what licensecheck
    reads, so that a "Copyright" in a string or a name of the code is not taken for one."""
    out, at = [], 0
    for start, end in comment_spans(text, asm):
        out += [re.sub(r"[^\n]", " ", text[at:start]), text[start:end]]
        at = end
    out.append(re.sub(r"[^\n]", " ", text[at:]))
    return "".join(out)


def notice_blocks(text, asm):
    """The comments of a file that state a copyright or licence terms: its notices."""
    return [b for b in comment_blocks(text, asm)
            if COPYRIGHT_STATEMENT.search(b) or LICENCE_GRANT.search(b)]


def comment_words(text):
    """A comment's words, without its marks."""
    return " ".join(re.sub(r"[*/;#]+(?=\s)|^\s*[*/;#]+", " ", text, flags=re.M).split())


def file_licences(path, comments, found, reviewed=None):
    """The licences of a file's notices: what licensecheck found in its comments (`found`, by
    SPDX names) and the terms that it does not know, by their text. Its "and/or" is a choice
    where the comments offer one ("Alternatively"), else both."""
    text = comment_words(comments)
    words = [re.sub(r"^(\S+) with (\S+) exception$", r"\1 WITH \2", w)
             for w in re.split(r"\s+and/or\s+|\s+and\s+|\s+or\s+", found)
             if w not in ("UNKNOWN", reviewed)]
    words = [LICENSECHECK_NAMES[w]["licence"] if w in LICENSECHECK_NAMES and
             re.search(LICENSECHECK_NAMES[w]["pattern"], text) else w for w in words]
    for exception, given in NOTICE_EXCEPTIONS.items():
        if re.search(given["pattern"], text):
            words = [f"{w} WITH {exception}" if w == given["licence"] else w for w in words]
    for word in words:
        if word not in NOTICE_LICENCES:
            raise Unlisted(f"{path}: its notices have {word!r}, which this does not know: look "
                           "at its terms")
    licences = set(words)
    if len(words) > 1 and " and/or " in found and re.search(r"\bAlternatively\b", text):
        licences = {any_of(sorted(words))}
    licences |= {name for name, pattern in NOTICE_PATTERNS.items() if re.search(pattern, text)}
    return licences


# Words of a holder's name that a copyright file may leave out or spell otherwise.
NOT_A_NAME = {"the", "and", "inc", "ltd", "llc", "corp", "corporation", "co", "gmbh", "all",
              "rights", "reserved", "by", "of", "c", "copyright", "its", "et", "al"}


# A statement whose holder licensecheck did not read (on a line of its own after the years).
UNREAD_HOLDER = "(a holder on the statement's next line)"


def holders(found):
    """The copyright holders in licensecheck's copyright field ("2015 Intel Corporation / 2011,
    2014 mingw-w64 project"), without their years."""
    if found.strip() == "*No copyright*":
        return []
    names = (re.sub(r"^[\d\s,.\-–]+", "", part).strip(" ,.") for part in found.split(" / "))
    return [n or UNREAD_HOLDER for n in names]


def name_words(text):
    text = re.sub(r"<[^>]*>|\S+@\S+|https?://\S+", " ", text.lower())
    return {w for w in re.findall(r"[a-z][a-z0-9]*", text) if w not in NOT_A_NAME}


def named(holder, copyright):
    """Whether a copyright paragraph's text names `holder`: every word of the holder's name but
    such as "Inc." and "the" is in it."""
    return holder != UNREAD_HOLDER and name_words(holder) <= name_words(copyright)


def licensecheck(paths):
    """{path: (licences, copyright holders)} that Debian's licensecheck finds in each whole
    file, by SPDX names, on every processor (it takes some 25 ms a file)."""
    def run(chunk):
        return subprocess.run(["licensecheck", "--machine", "--shortname-scheme=spdx",
                               "--check=.", "--lines=0", "--copyright", "--encoding=utf-8",
                               *chunk], check=True, capture_output=True,
                              text=True).stdout.splitlines()
    size = max(50, -(-len(paths) // (os.cpu_count() or 1)))
    with concurrent.futures.ThreadPoolExecutor() as pool:
        lines = pool.map(run, [paths[i:i + size] for i in range(0, len(paths), size)])
    found = {}
    for line in (line for chunk in lines for line in chunk):
        path, licences, copyright = line.split("\t")
        found[path] = (licences, copyright)
    return found


class Paragraph(collections.namedtuple("Paragraph", "licences copyright")):
    """What the copyright file says of a file: its licences (SPDX identifiers) and the text of
    its copyright holders."""


class Notice(collections.namedtuple("Notice", "licences text")):
    """The notices of a linked file that has more than its paragraph: the file's licences, and
    its notices as it has them."""


def reviewed_name(component, source):
    """The name of terms that licensecheck finds in the notices of a component's file and that
    a person found not to bind, or None."""
    return COMPONENTS[component].get("reviewed notices", {}).get(source, {}).get("name")


def check_notices(component, tree, folder):
    """Holds the notices of each linked file (in `tree`) against its paragraph of the copyright
    file: the file's licences that the paragraph lacks go to `component`, and a file with such
    a licence or a copyright holder that the paragraph does not name ships its notices. The
    files' comments alone are scanned, written into `folder`."""
    paths, texts = {}, {}
    for source in sorted(component.sources):
        path = os.path.join(tree, source)
        if not os.path.isfile(path):
            raise Unlisted(f"{component.name}: no {path}")
        with open(path, encoding="utf-8", errors="replace") as f:
            texts[source] = f.read()
        comments = os.path.join(folder, source)
        os.makedirs(os.path.dirname(comments), exist_ok=True)
        with open(comments, "w", encoding="utf-8") as f:
            f.write(comments_only(texts[source], is_asm(source)))
        paths[comments] = source
    for path, (found, copyright) in sorted(licensecheck(list(paths)).items()):
        source = paths[path]
        reviewed = reviewed_name(component.name, source)
        text = "\n\n".join(notice_blocks(texts[source], is_asm(source)))
        licences = file_licences(source, text, found, reviewed)
        paragraph = component.sources[source]
        more = {x for x in licences if not carried(x, paragraph.licences)}
        unnamed = [h for h in holders(copyright) if not named(h, paragraph.copyright)]
        if more or unnamed:
            component.licences |= more
            component.notices[source] = Notice(sorted(licences or paragraph.licences), text)


def unpack(kept, package, version, folder):
    """Unpacks the source package that the recipe kept into `folder`; the tree's path."""
    dsc = os.path.join(kept, "sources", dsc_name(package, version))
    tree = os.path.join(folder, package)
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["dpkg-source", "--no-check", "-x", dsc, tree], check=True,
                   capture_output=True)
    return tree


@functools.cache
def built_using(binary, pattern):
    """The source package that the Built-Using of the installed `binary` names (by a pattern of
    its name), and its version."""
    built = subprocess.run(["dpkg-query", "-W", "-f=${Built-Using}", binary], check=True,
                           capture_output=True, text=True).stdout
    m = re.search(rf"\b(?P<package>{pattern}) \(= (?P<version>[^)]+)\)", built)
    if not m:
        raise Unlisted(f"{binary} names no {pattern} that it is built from")
    return m["package"], m["version"]


def built_from(component):
    """The Debian source package and version that a component's code is built from: its own, or
    the one that its binary package is built using (MinGW-w64's GCC runtime is gcc-N's, which
    Debian's gcc-mingw-w64, of its own version, builds)."""
    given = component.policy.get("built using")
    if given:
        return built_using(component.policy["binary"], given["package"])
    return component.package, component.version


def unpack_built_using(component, folder):
    """Unpacks the paths of the component's runtime sources from the installed sources of what
    its binary package is built using, of the version that it names; the tree's path."""
    given = component.policy["built using"]
    package, version = built_from(component)
    sources = given["sources"].format(package)
    installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", sources],
                               capture_output=True, text=True).stdout
    if installed != version:
        raise Unlisted(f"{sources} {version}, the sources of {component.policy['binary']}, is "
                       "not installed")
    files = subprocess.run(["dpkg-query", "-L", sources], check=True, capture_output=True,
                           text=True).stdout.split()
    [(tarball, top)] = [(f, m.group(1)) for f in files
                        for m in [re.fullmatch(given["tarball"], os.path.basename(f))] if m]
    paths = sorted({path for held in component.policy["runtime sources"].values()
                    for path in held["sources"]})
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["tar", "-xJf", tarball, "-C", folder, "--wildcards",
                    *(f"{top}/{path}*" for path in paths)], check=True)
    return os.path.join(folder, top)


def unpack_sources(kept, component, folder):
    """Unpacks the sources of a component's linked files into a folder of `folder` named after
    their source package: those of what it is built using, else the source package that the
    recipe kept; the tree's path."""
    into = os.path.join(folder, built_from(component)[0])
    if "built using" in component.policy:
        return unpack_built_using(component, into)
    return unpack(kept, component.package, component.version, into)


def member_stem(component, archive, member):
    """The name of the sources that a runtime's object is built from: its "sources name", or
    its member's of the component's "member" pattern (a GCC archive's member's without ".o";
    a MinGW-w64 archive's member's without automake's or libtool's prefix,
    "lib64_libmingwex_a-atan2.o", "libwinpthread_la-mutex.o"); None for the member of an import
    library (dlltool's "libmsvcrt_defs00042.o", "...h.o", "...t.o")."""
    policy = COMPONENTS[component]
    held = policy["runtime sources"][archive]
    if "sources name" in held:
        return held["sources name"]
    m = re.fullmatch(policy["member"], member)
    if m:
        return m.group(1)
    if "import member" in policy and re.fullmatch(policy["import member"], member):
        return None
    raise Unlisted(f"{archive}({member}) of {component}: no object whose sources this can tell")


@functools.cache
def sources_by_stem(tree, folder):
    """{name without its extension: [paths]} of the source files in `folder` of `tree`."""
    found = {}
    for root, _, names in os.walk(os.path.join(tree, folder)):
        for name in names:
            path = os.path.relpath(os.path.join(root, name), tree)
            if path.endswith(SOURCE_EXTENSIONS) and not path.startswith(NOT_LINKED):
                found.setdefault(os.path.splitext(name)[0], []).append(path)
    return found


def member_sources(tree, stem, paths, include_folders):
    """The files of a runtime's tree that an object is built from: the sources of its name under
    `paths` and what they include with "" (the runtime's archives keep no dependency list)."""
    todo = [path for p in paths
            for path in sources_by_stem(tree, os.path.dirname(p)).get(stem, [])
            if path.startswith(p)]
    files = set()
    while todo:
        source = todo.pop()
        if source in files:
            continue
        files.add(source)
        with open(os.path.join(tree, source), encoding="utf-8", errors="replace") as f:
            for include in re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M):
                for folder in [os.path.dirname(source), *include_folders]:
                    path = os.path.normpath(os.path.join(folder, include))
                    if os.path.isfile(os.path.join(tree, path)):
                        todo.append(path)
                        break
    return files


class Analysis:
    def __init__(self, prefix):
        self.prefix = prefix
        self.kept = os.path.join(prefix, "share", "ambrelux")
        self.components = {}
        # (component, archive or object, member) of the policy's "runtime sources"
        self.runtime_members = set()
        self.facts = dict(bundled_sources(build_facts(self.kept)))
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
    def paragraph(self, package, source):
        """What the package's debian/copyright says of `source`."""
        return file_paragraph(os.path.join(self.kept, "licenses", package, "debian-copyright"),
                              source, package)

    def prefix_member(self, library, member, folders, package):
        """{file: its Paragraph} of the files that a prefix library's member is
        built from: of every object of that name in the library's folders of the build tree,
        since an archive keeps only the object's name."""
        objects = self.object_sources(package)
        found = [o for o in objects if os.path.basename(o) == member and
                 any(o.startswith(f) for f in folders)]
        if not found:
            raise Unlisted(f"{library}({member}): no object of {package} under "
                           f"{', '.join(folders)} of that name")
        return {source: self.paragraph(package, source) for o in found for source in objects[o]}

    def add(self, our_file, archive, member):
        path = archive or member
        if os.path.dirname(path) == os.path.join(self.prefix, "lib"):
            self.add_prefix_member(our_file, os.path.basename(path), member)
            return
        for policy in TOOLCHAIN:
            if re.fullmatch(policy["toolchain path"], os.path.normpath(path)):
                self.add_toolchain_input(our_file, policy, path, member)
                return
        raise Unlisted(f"{path}{f'({member})' if archive else ''}: linked into {our_file}, "
                       "neither ours nor a known library")

    def add_prefix_member(self, our_file, library, member):
        for policy in PREFIX_LIBRARIES:
            m = re.fullmatch(policy["prefix library"], library)
            if m:
                package = policy["package"]
                c = self.component(policy["name"], package, self.facts[package],
                                   os.path.join(self.kept, "licenses", package,
                                                "debian-copyright"))
                folders = [m.expand(folder) for folder in policy["folders"]]
                for source, paragraph in self.prefix_member(library, member, folders,
                                                            package).items():
                    c.licences |= paragraph.licences
                    c.sources[source] = paragraph
                c.files.add(our_file)
                return
        raise Unlisted(f"{os.path.join(self.prefix, 'lib', library)}: a library of the prefix "
                       "that this does not know")

    def add_toolchain_input(self, our_file, policy, path, member):
        name, copyright_file = policy["name"], policy["copyright"]
        c = self.component(name, *source_package(policy["binary"]), copyright_file)
        if "licence" in policy:
            c.licences.add(policy["licence"])
        else:
            c.licences |= self.toolchain_licences(copyright_file, policy["paragraphs"], name)
        base = os.path.basename(path)
        if base in policy.get("runtime sources", {}):
            self.runtime_members.add((name, base, os.path.basename(member)))
        c.files.add(our_file)

    def check_notices(self, folder):
        """Holds each linked file's notices against its paragraph (check_notices), the sources
        unpacked into `folder`."""
        runtime = {name for name, _, _ in self.runtime_members}
        with concurrent.futures.ThreadPoolExecutor() as pool:
            # Components of one source package (MinGW-w64's runtime and winpthreads) share it.
            unpacked, trees = {}, {}
            for c in self.components.values():
                if c.sources or c.name in runtime:
                    if built_from(c) not in unpacked:
                        unpacked[built_from(c)] = pool.submit(unpack_sources, self.kept, c,
                                                              folder)
                    trees[c.name] = unpacked[built_from(c)]
        for name, base, member in sorted(self.runtime_members):
            c, tree = self.components[name], trees[name].result()
            stem = member_stem(name, base, member)
            if stem is None:
                continue
            held = c.policy["runtime sources"][base]
            files = member_sources(tree, stem, held["sources"], held["includes"])
            if not files:
                if "members without sources" in c.policy:
                    continue
                raise Unlisted(f"{base}({member}) of {name}: no sources of that name")
            for source in files:
                c.sources[source] = self.runtime_paragraph(c, source)
        for name, tree in sorted(trees.items()):
            scanned = os.path.join(folder, "comments", slug(name))
            check_notices(self.components[name], tree.result(), scanned)

    def runtime_paragraph(self, component, source):
        """What the runtime's copyright file says of `source`; of a file that is not
        machine-readable, the component's licences and the whole file."""
        if read_copyright(component.copyright_file):
            return file_paragraph(component.copyright_file, source, component.name)
        return Paragraph(frozenset(component.licences), read_text(component.copyright_file))

    @functools.cache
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
                licences.update(terms_of(spdx_expression(paragraph.license.synopsis,
                                                         copyright_file)))
        return frozenset(licences)


@functools.cache
def source_package(binary):
    out = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}", binary],
                         check=True, capture_output=True, text=True).stdout
    return tuple(out.split("\t"))


# The licence texts ---------------------------------------------------------------------------

def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


FILE_NOTICES = "file-notices.txt"


def licence_texts(component, kept):
    """{SPDX identifier: (file to ship, its name in the archive)} for the component's licences:
    the full text from FULL_TEXTS, else the copyright file itself when it holds the text (a
    paragraph of that licence with a text that is no pointer to Debian's common licences), else
    the notices of the files that carry it (FILE_NOTICES). A choice takes the first of its
    alternatives that has a text."""
    folder = "licenses/" + slug(component.name)
    held = texts_held(component.copyright_file)
    texts = {}
    for licence in sorted(component.licences):
        found = full_text(licence, os.path.join(kept, "licenses", component.package), folder)
        if not found and any(parse_spdx(licence) == h for h in held):
            found = (component.copyright_file, f"{folder}/copyright")
        if not found and any(licence in n.licences for n in component.notices.values()):
            found = (None, f"{folder}/{FILE_NOTICES}")
        if not found:
            raise Unlisted(f"{component.name}: no text of {licence} to ship")
        texts[licence] = found
    return texts


def full_text(licence, sources, folder):
    """(file, its name in `folder`) of the first full text that FULL_TEXTS names of the licence
    or of an alternative of it, in the package's `sources` or Debian's, or None."""
    for alternative in alternatives(licence):
        for candidate in FULL_TEXTS.get(str(alternative), []):
            path = os.path.join(sources, candidate)  # an absolute path as it is
            if os.path.isfile(path):
                return path, f"{folder}/{os.path.basename(path)}"
    return None


def texts_held(copyright_file):
    """The licences (parsed) whose texts a copyright file holds: of its paragraphs with a text
    that is no pointer to Debian's common licences, those with SPDX names here."""
    copyright = read_copyright(copyright_file)
    paragraphs = [*copyright.all_files_paragraphs(), *copyright.all_license_paragraphs()] \
        if copyright else []
    held = []
    for name in sorted({p.license.synopsis for p in paragraphs if p.license.synopsis and
                        p.license.text.strip() and
                        "/usr/share/common-licenses" not in p.license.text}):
        try:
            held.append(parse_spdx(spdx_expression(name, copyright_file)))
        except Unlisted:
            continue
    return held
