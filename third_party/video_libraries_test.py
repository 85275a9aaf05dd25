"""video-libraries prefix: every file of the recipe keys the libraries' prefix, and a file that
the recipe names but lacks stops it. Run on a copy of the recipe with source packages that are
only .dsc files (--sources), so that nothing is fetched and nothing is built."""
import os
import shutil
import subprocess
import unittest

from ambrelux_testing import temporary_folder  # testing/

RECIPE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(RECIPE)


class Prefix(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder(self, "video-libraries-")
        for part in ("third_party", "cmake"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(self.folder, part))
        self.sources = os.path.join(self.folder, "sources")
        os.mkdir(self.sources)
        for package, version in [("opencv", "4.6.0+dfsg-12"), ("ffmpeg", "7:5.1.6-0+deb12u1"),
                                 ("dav1d", "1.0.0-2+deb12u1")]:
            with open(os.path.join(self.sources, f"{package}_{version.split(':')[-1]}.dsc"),
                      "w") as f:
                f.write(f"Source: {package}\nVersion: {version}\n")

    def prefix(self, target):
        return subprocess.run(
            ["bash", os.path.join(self.folder, "third_party", "video-libraries"), "prefix",
             target, "--sources", self.sources],
            env={**os.environ, "AMBRELUX_CACHE": os.path.join(self.folder, "cache")},
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_each_recipe_file_keys_the_prefix_and_a_missing_one_stops_it(self):
        for target, file in [("linux", "third_party/opencv-header-values.patch"),
                             ("linux", "third_party/nasm-reproducible"),
                             ("linux", "third_party/opencv-patches.txt"),
                             ("windows", "cmake/mingw-w64.cmake")]:
            with self.subTest(target=target, file=file):
                first = self.prefix(target)
                self.assertEqual(first.returncode, 0, first.stderr)
                path = os.path.join(self.folder, file)
                with open(path, "a") as f:
                    f.write("\n# changed\n")
                changed = self.prefix(target)
                self.assertEqual(changed.returncode, 0, changed.stderr)
                self.assertNotEqual(changed.stdout, first.stdout)
                os.remove(path)
                missing = self.prefix(target)
                self.assertNotEqual(missing.returncode, 0)
                self.assertIn(f"no recipe file {path}", missing.stderr)
                self.assertEqual(missing.stdout, "")
                shutil.copy(os.path.join(ROOT, file), path)


if __name__ == "__main__":
    unittest.main()
