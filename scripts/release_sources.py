"""Writes the release's third-party sources: a tar archive that depends on its files' names and
bytes alone (sorted, dated SOURCE_DATE_EPOCH, no owner), holding
  debian/      the Debian source packages of the module's libraries as apt fetched them (.dsc,
               orig and debian tarballs), each checked against its .dsc
  toolchain/   the .dsc of each Debian source package of the compiler's runtime linked in, and
               the files it lists of those that the recipe kept whole (MinGW-w64's)
  recipe/      the recipe that builds the libraries from them, and the facts of the build
  cmake/       the toolchain file that the recipe builds for Windows with
  README.txt   the command that builds the libraries again from debian/, with no network
  link/        ambrelux-video.dll's link inputs: our objects, the libraries' static archives and
               the command that links them, to link the module again against a changed library,
               and the steps that make the linked module the shipped one

    release_sources.py ARCHIVE --prefix PREFIX --build BUILD_FOLDER --source SOURCE_FOLDER
"""
import argparse
import io
import json
import os
import shlex
import subprocess
import sys
import tarfile

from release_facts import build_facts, bundled_sources, dsc_files, dsc_name  # beside this script
from release_licences import sha256

MODULE = "tool/ambrelux-video.dll"


def fail(message):
    sys.exit(f"release_sources.py: {message}")


def link_inputs(build, prefix):
    """The module's link command from the build, its inputs as {name in link/: path}, and the
    command with the inputs' names in link/."""
    database = json.loads(subprocess.run(["ninja", "-C", build, "-t", "compdb", "-x"], check=True,
                                         capture_output=True, text=True).stdout)
    [steps] = [e["command"] for e in database if e["output"] == MODULE]
    # CMake's link rule is "PRE_LINK && LINK && POST_BUILD", each step ":" when it has none.
    pre, link, post = steps.split(" && ")
    if pre != ":" or post != ":":
        fail(f"{MODULE} is built with more than its link: {steps}")
    command = shlex.split(link)
    inputs, words, output = {}, [], MODULE
    for word in command:
        path = os.path.normpath(os.path.join(build, word)) if not os.path.isabs(word) else word
        if word.endswith((".obj", ".o", ".res", ".a")) and os.path.isfile(path):
            if path.startswith(prefix + os.sep):
                name = os.path.relpath(path, prefix)
            elif path.startswith(build + os.sep):
                name = os.path.relpath(path, build)
            else:
                words.append(word)  # the toolchain's own, as the command names it
                continue
            inputs[name] = path
            words.append(name)
        elif word.startswith("-Wl,-Map=") or word.startswith("-Wl,--out-implib"):
            continue
        elif words and words[-1] == "-o":
            # As the build names it: the linker bases a DLL's address on its output's name.
            output = word
            words.append(word)
        else:
            words.append(word.replace(build + "/", "").replace(prefix + "/", ""))
    return inputs, shlex.join(["mkdir", "-p", os.path.dirname(output)]) + " && " + \
        shlex.join(words)


README = """\
The Debian source packages of what ambrelux-video.dll bundles (debian/), the .dsc of the
toolchain's packages whose runtime is linked in, with MinGW-w64's whole source package
(toolchain/), the recipe that builds the libraries from them (recipe/, with cmake/), and the
module's link inputs (link/).

To build the libraries again from debian/ alone, with no network, on Debian 12 with the
packages and versions that recipe/build-facts.json names, run in this folder:

  bash recipe/video-libraries build windows --sources .

It prints the prefix that it built (under ~/.cache/ambrelux, or $AMBRELUX_CACHE); its lib/
holds the same archives, byte for byte, as link/lib/.
"""


# What scripts/release does to each file after its link, but the signature.
PE_FIELDS = "release_pe.py"


def link_text(command, epoch):
    """link/LINK.txt: the module's link, and the steps that make the shipped (unsigned) module of
    it, each command on a line of its own, indented."""
    name = os.path.basename(MODULE)
    strip = [f"export SOURCE_DATE_EPOCH={epoch}",
             f"x86_64-w64-mingw32-objcopy --only-keep-debug {MODULE} {name}.debug",
             f"x86_64-w64-mingw32-objcopy --strip-all --add-gnu-debuglink={name}.debug {MODULE}",
             f"truncate -s %8 {MODULE}", f"python3 {PE_FIELDS} {MODULE}"]
    return (
        "The command that links ambrelux-video.dll, run in this folder with Debian 12's\n"
        "MinGW-w64 (g++-mingw-w64-x86-64-posix). To link the module against a changed\n"
        "library, build that library from debian/ with recipe/video-libraries and put its\n"
        "archive in lib/ in place of ours.\n\n"
        f"  {command}\n\n"
        f"It writes {MODULE} with its debug information. The release then\n"
        "strips it, keeping the debug information beside it, pads it to a multiple of 8\n"
        "bytes and sets its headers' checksum and read-only resources (release_pe.py, with\n"
        "Debian's python3-pefile). The strip needs SOURCE_DATE_EPOCH, the release's time:\n"
        "without it, objcopy writes the time of the strip into the file's header, and the\n"
        "module differs from the shipped one. Unsigned, the shipped module is\n\n" +
        "".join(f"  {line}\n" for line in strip))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    for option in ["--prefix", "--build", "--source"]:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    prefix, build = os.path.realpath(args.prefix), os.path.realpath(args.build)
    kept = os.path.join(prefix, "share", "ambrelux")
    facts = build_facts(kept)

    entries = {}  # name in the archive: path
    dscs = {n for n in os.listdir(os.path.join(kept, "sources")) if n.endswith(".dsc")}

    def add_package(folder, dsc, whole=None):
        """The .dsc, and with `whole` the files that it lists, each checked against it; where
        `whole` is None, as any of them is kept (a toolchain package kept whole)."""
        entries[f"{folder}/{dsc}"] = os.path.join(kept, "sources", dsc)
        try:
            listed = dsc_files(os.path.join(kept, "sources", dsc))
        except ValueError as error:
            fail(str(error))
        if whole is None:
            whole = any(os.path.isfile(os.path.join(kept, "sources", n)) for n in listed)
        if not whole:
            return
        for name, digest in listed.items():
            path = os.path.join(kept, "sources", name)
            if not os.path.isfile(path) or sha256(path) != digest:
                fail(f"{path} is not the file that {dsc} names")
            entries[f"{folder}/{name}"] = path

    for package, version in bundled_sources(facts):
        dsc = dsc_name(package, version)
        if dsc not in dscs:
            fail(f"no {dsc} in {kept}/sources")
        dscs.discard(dsc)
        add_package("debian", dsc, True)
    for dsc in dscs:
        add_package("toolchain", dsc)
    third_party = os.path.join(args.source, "third_party")
    for name in os.listdir(third_party):
        entries[f"recipe/{name}"] = os.path.join(third_party, name)
    entries["recipe/build-facts.json"] = os.path.join(kept, "build-facts.json")
    # The recipe's files outside third_party/, by its hash's list of them.
    for name in (f["file"] for f in facts["recipe"]):
        if not name.startswith("third_party/"):
            entries[name] = os.path.join(args.source, name)
    inputs, command = link_inputs(build, prefix)
    for name, path in inputs.items():
        entries[f"link/{name}"] = path
    entries[f"link/{PE_FIELDS}"] = os.path.join(args.source, "scripts", PE_FIELDS)
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    texts = {"README.txt": README, "link/LINK.txt": link_text(command, epoch)}

    def info(name, size):
        entry = tarfile.TarInfo(name)
        entry.size, entry.mtime, entry.mode = size, epoch, 0o644
        entry.uid = entry.gid = 0
        entry.uname = entry.gname = ""
        return entry

    with tarfile.open(args.archive, "w", format=tarfile.GNU_FORMAT) as tar:
        for name in sorted(set(entries) | set(texts)):
            if name in texts:
                data = texts[name].encode()
                tar.addfile(info(name, len(data)), io.BytesIO(data))
            else:
                with open(entries[name], "rb") as f:
                    tar.addfile(info(name, os.path.getsize(entries[name])), f)


if __name__ == "__main__":
    main()
