"""The image reader's fuzz target: in every build on mutants of seeds of every format, the same
on every run; in the sanitizer build, where it is a libFuzzer target, also for a bounded time
under libFuzzer.

An input that breaks the reader is kept in <build>/image-reader-crashes/, to be made a unit
test."""
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import image_files
from ambrelux_testing import BUILD_DIR, WINDOWS, command, program, windows_path

FUZZ = program("AMBRELUX_IMAGE_READER_FUZZ")
LIBFUZZER = os.environ.get("AMBRELUX_LIBFUZZER") == "1"
MUTANTS = 1000
# A Windows command line holds at most 32767 characters.
BATCH = 200
SECONDS = 30


def read(path):
    with open(path, "rb") as file:
        return file.read()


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


class ImageReaderFuzzTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="image-reader-fuzz-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.corpus = os.path.join(self.folder, "corpus")
        os.mkdir(self.corpus)
        self.inputs = []
        for name, data in image_files.seeds().items():
            self.inputs.append(self.write(name, data))

    def write(self, name, data):
        path = os.path.join(self.corpus, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def assertUnbroken(self, result, found):
        """The run ended well and found nothing; else the inputs that broke it are kept."""
        output = result.stdout.decode(errors="replace")
        if found:
            kept = os.path.join(BUILD_DIR or self.folder, "image-reader-crashes")
            os.makedirs(kept, exist_ok=True)
            for path in found:
                shutil.copy(path, kept)
        report = "\n".join([output[-4000:]] + [
            f"{os.path.basename(path)}: {read(path).hex()}" for path in found])
        self.assertEqual((result.returncode, found), (0, []), report)

    def test_no_mutant_of_the_seeds_breaks_the_reader(self):
        seeds = [read(path) for path in self.inputs]
        for n, data in enumerate(mutants(seeds, MUTANTS)):
            self.inputs.append(self.write(f"mutant-{n}", data))
        names = [windows_path(p) if WINDOWS else p for p in self.inputs]
        for start in range(0, len(names), BATCH):
            # In the case's folder, where libFuzzer writes what breaks the reader.
            result = subprocess.run(command(FUZZ, *names[start:start + BATCH]), cwd=self.folder,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=300)
            # The input that it ran last is the one that broke it.
            last = re.findall(rb"^Running: (.*?)\r?$", result.stdout, re.M)
            found = [self.inputs[start + names[start:].index(last[-1].decode())]] \
                if result.returncode and last else []
            self.assertUnbroken(result, found)

    @unittest.skipUnless(LIBFUZZER, "libFuzzer is in the sanitizer build only")
    def test_no_input_that_libfuzzer_finds_breaks_the_reader(self):
        crashes = os.path.join(self.folder, "crashes")
        os.mkdir(crashes)
        result = subprocess.run(
            [FUZZ, f"-max_total_time={SECONDS}", "-timeout=10", "-rss_limit_mb=1024",
             f"-artifact_prefix={crashes}/", self.corpus],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=SECONDS * 4)
        self.assertUnbroken(result, [os.path.join(crashes, n) for n in sorted(os.listdir(crashes))])


if __name__ == "__main__":
    unittest.main()
