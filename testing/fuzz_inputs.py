"""What the fuzz targets' tests share: mutants of their seeds, the runs of a target on files,
and the check of a run that keeps what it found."""
import os
import random
import re
import shutil
import subprocess

from ambrelux_testing import BUILD_DIR, WINDOWS, command, windows_path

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


def assert_found_nothing(test, result, found, kept, describe=os.path.basename):
    """The run `result` ended well and `found` nothing; else the inputs that it found are kept
    in the folder `kept` of the build folder (of the test's `folder` without one), and the
    failure names each as `describe` gives it."""
    output = result.stdout.decode(errors="replace")
    if found:
        folder = os.path.join(BUILD_DIR or test.folder, kept)
        os.makedirs(folder, exist_ok=True)
        for path in found:
            shutil.copy(path, folder)
    report = "\n".join([output[-4000:]] + [describe(path) for path in found])
    test.assertEqual((result.returncode, found), (0, []), report)
