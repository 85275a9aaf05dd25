"""Sets two fields of each PE file's headers as Microsoft's tools set them, after the last
objcopy: the resource section (.rsrc) read-only, as their linker makes it (GNU ld and objcopy
mark it writable), and the checksum, as CheckSumMappedFile computes it. A signer sets the
checksum over the signed file and again when it removes the signature: set in the unsigned
file too, that file comes back byte for byte.
    release_pe.py FILE..."""
import sys

import pefile  # python3-pefile

WRITABLE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]

for name in sys.argv[1:]:
    try:
        pe = pefile.PE(name, fast_load=True)
    except pefile.PEFormatError as e:
        sys.exit(f"release_pe.py: {name}: {e}")
    with pe:
        resources = [s for s in pe.sections if s.Name.rstrip(b"\0") == b".rsrc"]
        if not resources:
            sys.exit(f"release_pe.py: {name} has no resources")
        resources[0].Characteristics &= ~WRITABLE
        pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
        data = pe.write()
    with open(name, "wb") as f:
        f.write(data)
