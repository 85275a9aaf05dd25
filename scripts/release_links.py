"""What the links put into the release's files: the inputs that their link maps show with
bytes in the file, and which of them are ours."""
import os
import re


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


def ours(path, build):
    """Our own objects and archives: the build folder's, but not the prefix's."""
    return not os.path.isabs(path) or os.path.realpath(path).startswith(build + os.sep)
