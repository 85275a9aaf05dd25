"""The image reader's libFuzzer target, run for a bounded time on seeds of every format.

A crash leaves its input in <build>/image-reader-crashes/, to be made a unit test."""
import os
import shutil
import subprocess
import tempfile
import unittest

import image_files
from ambrelux_testing import BUILD_DIR, program

FUZZ = program("AMBRELUX_IMAGE_READER_FUZZ")
SECONDS = 30


class ImageReaderFuzzTest(unittest.TestCase):
    def test_no_input_breaks_the_reader(self):
        with tempfile.TemporaryDirectory() as folder:
            corpus = os.path.join(folder, "corpus")
            crashes = os.path.join(folder, "crashes")
            os.mkdir(corpus)
            os.mkdir(crashes)
            for name, data in image_files.seeds().items():
                with open(os.path.join(corpus, name), "wb") as file:
                    file.write(data)
            result = subprocess.run(
                [FUZZ, f"-max_total_time={SECONDS}", "-timeout=10", "-rss_limit_mb=1024",
                 f"-artifact_prefix={crashes}/", corpus],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=SECONDS * 4)
            found = sorted(os.listdir(crashes))
            if found:
                kept = os.path.join(BUILD_DIR or folder, "image-reader-crashes")
                os.makedirs(kept, exist_ok=True)
                for name in found:
                    shutil.copy(os.path.join(crashes, name), kept)
            report = "\n".join(
                [result.stdout.decode(errors="replace")[-4000:]] +
                [f"{name}: {open(os.path.join(crashes, name), 'rb').read().hex()}" for name in found])
            self.assertEqual((result.returncode, found), (0, []), report)


if __name__ == "__main__":
    unittest.main()
