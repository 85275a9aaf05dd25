"""Writes a ZIP archive that depends on the files' names and bytes alone: the names in sorted
order, each folder before what it holds, dated SOURCE_DATE_EPOCH, with no owner or extra fields,
the files' mode 0644 and the folders' 0755 as a packager's unpacking expects.
    release_zip.py ARCHIVE FILE..."""
import os
import stat
import sys
import time
import zipfile

archive, names = sys.argv[1], sys.argv[2:]
folders = set()
for name in names:
    parent = os.path.dirname(name)
    while parent:
        folders.add(parent + "/")
        parent = os.path.dirname(parent)
entries = sorted(folders | set(names))
# A ZIP date has no time zone and cannot be before 1980.
date = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
with zipfile.ZipFile(archive, "w") as z:
    for name in entries:
        entry = zipfile.ZipInfo(name, date)
        entry.create_system = 3  # Unix: the mode in the upper half of the attributes
        if name.endswith("/"):
            # MS-DOS's folder attribute in the lower half, for unpackers that read only that.
            entry.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
            z.writestr(entry, b"")
            continue
        entry.external_attr = (stat.S_IFREG | 0o644) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(name, "rb") as f:
            z.writestr(entry, f.read(), compresslevel=9)
