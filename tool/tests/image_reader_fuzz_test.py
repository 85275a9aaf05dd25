"""The image reader's fuzz target: in every build on mutants of seeds of every format, the same
on every run; in the sanitizer build, where it is a libFuzzer target, also for a bounded time
under libFuzzer.

An input that breaks the reader is kept in <build>/image-reader-crashes/, to be made a unit
test."""
import os
import subprocess
import unittest

import image_files
from ambrelux_testing import program, temporary_folder
from fuzz_inputs import assert_found_nothing, mutants, replay

FUZZ = program("AMBRELUX_IMAGE_READER_FUZZ")
LIBFUZZER = os.environ.get("AMBRELUX_LIBFUZZER") == "1"
MUTANTS = 1000
SECONDS = 30


def read(path):
    with open(path, "rb") as file:
        return file.read()


class ImageReaderFuzzTest(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder(self, "image-reader-fuzz-")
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
        assert_found_nothing(self, result, found, "image-reader-crashes",
                             lambda path: f"{os.path.basename(path)}: {read(path).hex()}")

    def test_no_mutant_of_the_seeds_breaks_the_reader(self):
        seeds = [read(path) for path in self.inputs]
        for n, data in enumerate(mutants(seeds, MUTANTS)):
            self.inputs.append(self.write(f"mutant-{n}", data))
        # In the case's folder, where libFuzzer writes what breaks the reader.
        for result, found in replay(FUZZ, self.inputs, self.folder):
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
