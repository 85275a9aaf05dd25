"""Makes the resource section (.rsrc) of each PE file read-only, as Windows' own linker makes it.
GNU ld marks it writable in every image it writes, and so does objcopy (BFD sets the flags of
the sections it knows by name): this runs after the last of them.
    pe_read_only_resources.py FILE..."""
import struct
import sys

IMAGE_SCN_MEM_WRITE = 0x80000000

for name in sys.argv[1:]:
    with open(name, "r+b") as f:
        data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"pe_read_only_resources.py: {name} is no PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        table = pe + 4 + 20 + optional_size  # signature, file header, optional header
        for header in range(table, table + 40 * sections, 40):
            if data[header:header + 8] == b".rsrc\0\0\0":
                flags = header + 36
                f.seek(flags)
                f.write(struct.pack("<I", struct.unpack_from("<I", data, flags)[0] &
                                    ~IMAGE_SCN_MEM_WRITE))
                break
        else:
            sys.exit(f"pe_read_only_resources.py: {name} has no resources")
