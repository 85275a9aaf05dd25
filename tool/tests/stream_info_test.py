"""The video back end's open gives the same values whether it reads the stream information or
takes the values from the container's header: on every video that the tests make, on damaged
copies of them, a corpus in which headers, packets and files' ends are broken, and on copies
whose header lies about what the stream information replaces."""
import os
import random
import unittest

from ambrelux_testing import WINDOWS, lines, program, run, temporary_folder, windows_path
from video_files import damaged, lying_videos, made_videos

COURSES = program("AMBRELUX_STREAM_INFO_COURSES")
# The module's settings (threads), and FFmpeg's log left to the program, which reads the
# course from it.
ENVIRONMENT = {name: value for name, value in os.environ.items()
               if not name.startswith("OPENCV_")}
ENVIRONMENT["OPENCV_FFMPEG_CAPTURE_OPTIONS"] = "threads;1"
# Containers whose header holds the frame rate and the frame count or the duration; but not
# these files', whose header tells neither count nor duration.
HEADER_CONTAINERS = (".mp4", ".mov", ".mkv", ".webm", ".avi")
NO_COUNT_IN_HEADER = {"fragmented.mp4", "live.mkv"}
# H.264 whose configuration is in its packets, which the stream information takes out.
CONFIGURATION_IN_PACKETS = {"h264.avi"}
TOOL = program("AMBRELUX_TOOL")


class StreamInfoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder(cls, "ambrelux-stream-info-")
        cls.videos = made_videos(cls.folder)

    def courses(self, paths):
        """The program's line for each of `paths`, by path; fails on any difference."""
        listing = os.path.join(self.folder, "list.txt")
        with open(listing, "w") as f:
            f.writelines((windows_path(p) if WINDOWS else p) + "\n" for p in paths)
        result = run(COURSES, windows_path(listing) if WINDOWS else listing,
                     env=ENVIRONMENT, timeout=600)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(paths), result.stderr)
        found = dict(zip(paths, lines))
        self.assertEqual([(os.path.basename(p), line) for p, line in found.items()
                          if line.startswith("differs")], [], result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        return found

    def test_made_videos_read_the_same(self):
        found = self.courses(self.videos)
        for path, line in found.items():
            with self.subTest(video=os.path.basename(path)):
                name = os.path.basename(path)
                header = name.endswith(HEADER_CONTAINERS) and \
                    name not in NO_COUNT_IN_HEADER | CONFIGURATION_IN_PACKETS
                course = "header" if header else "stream-info"
                self.assertEqual(line.split()[:2], [course, "1"], line)

    def test_damaged_videos_read_the_same(self):
        randomness = random.Random(21)
        paths = []
        for video in self.videos:
            if not video.endswith(HEADER_CONTAINERS):
                continue
            for name, data in damaged(video, self.folder, randomness):
                paths.append(os.path.join(self.folder, name))
                with open(paths[-1], "wb") as f:
                    f.write(data)
        found = self.courses(paths)
        # Both courses are taken; where a decoder does not open in the header's, the stream
        # information's decides.
        self.assertEqual({line.split()[0] for line in found.values()},
                         {"header", "stream-info", "retried"})
        broken = found[os.path.join(self.folder, "broken-hvcC-hevc.mp4")]
        self.assertEqual(broken.split()[:2], ["retried", "0"])

    def test_lying_headers_read_as_the_stream_information_does(self):
        lies = lying_videos(self.folder, self.videos)
        found = self.courses([path for path, _ in lies])
        for path, opens in lies:
            line = found[path]
            with self.subTest(video=os.path.basename(path)):
                # Neither a lying size nor a missing configuration is taken from the header.
                self.assertEqual(line.split()[:2], ["stream-info", "1" if opens else "0"], line)
                # The tool's lines are those of the stream information's values.
                _, _, fps, count = line.split()
                for opt, value in [("fps", round(float(fps))), ("countframe", int(float(count)))]:
                    result = run(TOOL, windows_path(path) if WINDOWS else path, opt, timeout=60)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, lines(str(value)), b""), opt)


if __name__ == "__main__":
    unittest.main()
