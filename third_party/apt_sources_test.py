"""apt-sources: the deb-src entries that the video libraries' sources come through, and the deb
entries of another release that the Wine 10 root is installed through, from an apt
configuration's one-line lists and deb822 files, for the release's suites only."""
import os
import subprocess
import sys
import textwrap
import unittest

from ambrelux_testing import temporary_folder  # testing/

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apt-sources")


class AptSources(unittest.TestCase):
    def setUp(self):
        folder = temporary_folder(self, "apt-sources-")
        self.etc = os.path.join(folder, "etc")
        self.out = os.path.join(folder, "out")
        os.makedirs(os.path.join(self.etc, "sources.list.d"))

    def write(self, name, text):
        with open(os.path.join(self.etc, name), "w") as f:
            f.write(textwrap.dedent(text))

    def run_script(self, *options):
        return subprocess.run([sys.executable, SCRIPT, *options, "bookworm", self.etc, self.out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def read(self, name):
        with open(os.path.join(self.out, name)) as f:
            return f.read()

    def test_one_line_entries_of_the_release(self):
        self.write("sources.list", """\
            deb http://deb.debian.org/debian bookworm main contrib
            deb [arch=amd64 signed-by=/k.gpg] http://security.example/debian bookworm-security main
            deb http://archive.example/debian bookworm/updates main
            # deb http://deb.debian.org/debian bookworm non-free
            deb http://deb.debian.org/debian trixie main
            deb http://deb.debian.org/debian bookwormish main
            deb-src http://deb.debian.org/debian bookworm main
            """)
        self.write("sources.list.d/extra.list",
                   "deb http://deb.debian.org/debian bookworm-updates main\n")
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("sources.list").splitlines(), [
            "deb-src http://deb.debian.org/debian bookworm main contrib",
            "deb-src [arch=amd64 signed-by=/k.gpg] http://security.example/debian "
            "bookworm-security main",
            "deb-src http://archive.example/debian bookworm/updates main",
            "deb-src http://deb.debian.org/debian bookworm-updates main",
        ])

    def test_deb822_entries_keep_the_release_suites_only(self):
        self.write("sources.list.d/debian.sources", """\
            Types: deb
            # a comment
            URIs: http://deb.debian.org/debian
            Suites: bookworm trixie bookworm-updates
            Components: main
            Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

            Types: deb deb-src
            URIs: http://deb.debian.org/debian-security
            Suites: bookworm-security
            Components: main

            Types: deb
            URIs: http://off.example/debian
            Suites: bookworm
            Components: main
            Enabled: no

            Types: deb
            URIs: http://other.example/debian
            Suites: trixie
            Components: main

            Types: deb-src
            URIs: http://src.example/debian
            Suites: bookworm
            Components: main
            """)
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("sources.list"), "")
        self.assertEqual(self.read("sources.list.d/debian.sources"), textwrap.dedent("""\
            Types: deb-src
            URIs: http://deb.debian.org/debian
            Suites: bookworm bookworm-updates
            Components: main
            Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

            Types: deb-src
            URIs: http://deb.debian.org/debian-security
            Suites: bookworm-security
            Components: main

            """))

    def test_deb_entries_of_another_release_in_the_release_suites_place(self):
        self.write("sources.list", """\
            deb [arch=amd64 signed-by=/k.gpg] http://deb.debian.org/debian bookworm main # main
            deb http://deb.debian.org/debian-security bookworm-security main
            deb-src http://deb.debian.org/debian bookworm main
            deb http://deb.debian.org/debian trixie main
            """)
        self.write("sources.list.d/debian.sources", """\
            Types: deb deb-src
            URIs: http://deb.debian.org/debian
            Suites: bookworm bookworm-updates sid
            Components: main
            """)
        result = self.run_script("--deb", "trixie")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("sources.list").splitlines(), [
            "deb [arch=amd64 signed-by=/k.gpg] http://deb.debian.org/debian trixie main",
            "deb http://deb.debian.org/debian-security trixie-security main",
        ])
        self.assertEqual(self.read("sources.list.d/debian.sources"), textwrap.dedent("""\
            Types: deb
            URIs: http://deb.debian.org/debian
            Suites: trixie trixie-updates
            Components: main

            """))

    def test_an_earlier_output_is_replaced(self):
        os.makedirs(os.path.join(self.out, "sources.list.d"))
        with open(os.path.join(self.out, "sources.list.d", "gone.sources"), "w") as f:
            f.write("Types: deb-src\nURIs: http://gone.example/debian\nSuites: bookworm\n")
        self.write("sources.list", "deb http://deb.debian.org/debian bookworm main\n")
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(os.path.join(self.out, "sources.list.d")), [])

    def test_no_entry_of_the_release_fails(self):
        self.write("sources.list", "deb http://deb.debian.org/debian trixie main\n")
        self.write("sources.list.d/other.sources",
                   "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: trixie\n")
        result = self.run_script()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no Debian bookworm entry", result.stderr)


if __name__ == "__main__":
    unittest.main()
