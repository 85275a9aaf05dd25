"""What the fuzz targets' tests share: mutants of their seeds, and the runs of a target on
files."""
import random
import re
import subprocess

from ambrelux_testing import WINDOWS, command, windows_path

# A Windows command line holds at most 32767 characters.
BATCH = 200


def mutants(seeds, count):
    """`count` inputs, each a seed with one to four random changes: a bit flipped, a byte set,
    bytes removed, repeated or cut off at the end."""
    rng = random.Random(23)
    for _ in range(count):
        data = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(data) + 1)
            change = rng.randrange(5)
            if change == 0 and at < len(data):
                data[at] ^= 1 << rng.randrange(8)
            elif change == 1 and at < len(data):
                data[at] = rng.choice([0, 0x7F, 0x80, 0xFF, rng.randrange(256)])
            elif change == 2:
                del data[at:at + rng.randint(1, 16)]
            elif change == 3:
                data[at:at] = data[at:at + rng.randint(1, 16)]
            else:
                del data[at:]
        yield bytes(data)


def replay(fuzz, inputs, folder, timeout=300):
    """Runs the target `fuzz` on the files `inputs`, a batch at a time, in `folder`; yields each
    run's CompletedProcess (its output in stdout) and the input that broke it, if one did."""
    names = [windows_path(p) if WINDOWS else p for p in inputs]
    for start in range(0, len(names), BATCH):
        result = subprocess.run(command(fuzz, *names[start:start + BATCH]), cwd=folder,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=timeout)
        # The input that it ran last is the one that broke it.
        last = re.findall(rb"^Running: (.*?)\r?$", result.stdout, re.M)
        found = [inputs[start + names[start:].index(last[-1].decode())]] \
            if result.returncode and last else []
        yield result, found
