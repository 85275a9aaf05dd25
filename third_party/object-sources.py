"""Reads the dependency output of a build tree (ninja -t deps, or the .d files that make reads)
from stdin and prints each object with the files of SOURCE that it was built from, one object
a line, "OBJECT<tab>FILE FILE...", the names relative to BUILD and SOURCE.

    object-sources.py SOURCE BUILD
"""
import os
import sys

source, build = (os.path.realpath(a) for a in sys.argv[1:])
objects, target = {}, None
for line in sys.stdin.read().replace("\\\n", " ").splitlines():
    if line.startswith("    ") and target:  # ninja -t deps: a file a line
        files = [line.strip()]
    elif ":" in line:
        target, _, rest = line.partition(":")
        target = os.path.normpath(target.strip())
        files = [] if rest.startswith(" #deps") else rest.split()
        if not target.endswith((".o", ".obj")):
            target = None
            continue
    else:
        continue
    if target:
        for f in files:
            f = os.path.relpath(os.path.realpath(os.path.join(build, f)), source)
            if not f.startswith("../"):
                objects.setdefault(target, set()).add(f)
for target in sorted(objects):
    print(target, " ".join(sorted(objects[target])), sep="\t")
