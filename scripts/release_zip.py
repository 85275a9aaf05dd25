"""Writes a ZIP archive that depends on the files' names and bytes alone: the names in sorted
order, each dated SOURCE_DATE_EPOCH, with no owner, permissions or extra fields.
    release_zip.py ARCHIVE FILE..."""
import os
import sys
import time
import zipfile

archive, names = sys.argv[1], sorted(sys.argv[2:])
# A ZIP date has no time zone and cannot be before 1980.
date = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
with zipfile.ZipFile(archive, "w") as z:
    for name in names:
        entry = zipfile.ZipInfo(name, date)
        entry.create_system = 0  # MS-DOS: attributes, no Unix owner or mode
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(name, "rb") as f:
            z.writestr(entry, f.read(), compresslevel=9)
