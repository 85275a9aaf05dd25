"""Writes into each PE file the checksum of its own bytes, in the optional header, as Windows'
CheckSumMappedFile computes it. A signer sets it over the signed file and sets it again when
the signature is removed: with it set in the unsigned file, that file comes back byte for byte.
    pe_checksum.py FILE..."""
import struct
import sys


def checksum(data, field):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    # Without the field itself, which is in the sum as it stands.
    total -= sum(struct.unpack("<HH", data[field:field + 4]))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


for name in sys.argv[1:]:
    with open(name, "r+b") as f:
        data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"pe_checksum.py: {name} is no PE file")
        field = pe + 4 + 20 + 64  # signature, file header, then the optional header's offset 64
        f.seek(field)
        f.write(struct.pack("<I", checksum(data, field)))
