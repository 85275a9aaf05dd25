"""The video back end's open gives the same values whether it reads the stream information or
takes the values from the container's header: on every video that the tests make, and on
damaged copies of them, a corpus in which headers, packets and files' ends are broken."""
import os
import random
import shutil
import tempfile
import unittest

from ambrelux_testing import WINDOWS, program, run, windows_path
from video_test import CODECS, H264, long_edit_list, make_video, mp4_boxes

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


def made_videos(folder):
    """The videos of the video tests, but the huge ones, which only the tool's bounds end; and
    headers that hold less: a fragmented MP4, a live Matroska file, audio before the video."""
    videos = []

    def make(name, rate, frames, codec=H264, audio=False):
        videos.append(os.path.join(folder, name))
        make_video(videos[-1], rate, frames, codec, audio)

    for name, rate, frames, _, codec in CODECS:
        make(name, rate, frames, codec)
    for rate, frames in [("25", 250), ("27/2", 5), ("5/2", 3)]:
        make(rate.replace("/", "_") + ".mp4", rate, frames)
    make("with-aac.mp4", "24000/1001", 48, audio=True)
    make("raw.h264", "25", 10, H264 + ["-f", "h264"])
    make("still.png", "25", 1, [])
    make("fragmented.mp4", "25", 30, H264 + ["-movflags", "frag_keyframe+empty_moov"])
    make("live.mkv", "25", 30, H264 + ["-live", "1"])
    make("audio-first.mkv", "24000/1001", 30, H264 + ["-map", "1:a", "-map", "0:v"],
         audio=True)
    make("h264.avi", "25", 30, H264)
    videos.append(os.path.join(folder, "edits.mp4"))
    long_edit_list(os.path.join(folder, "25.mp4"), videos[-1], entries=1000)
    return videos


def damaged(video, folder, randomness):
    """Copies of `video`, each broken in one way, as (name, bytes)."""
    with open(video, "rb") as f:
        data = f.read()
    name = os.path.basename(video)
    copies = []
    for i in range(1, 8):  # cut short
        copies.append((f"cut{i}-{name}", data[:len(data) * i // 8]))
    for i in range(12):  # bytes changed anywhere: in the header, often
        copy = bytearray(data)
        for _ in range(randomness.randint(1, 8)):
            copy[randomness.randrange(len(copy))] = randomness.randrange(256)
        copies.append((f"bytes{i}-{name}", bytes(copy)))
    for i in range(6):  # a run of zeros
        copy = bytearray(data)
        start = randomness.randrange(len(copy))
        end = min(len(copy), start + randomness.randint(16, 4096))
        copy[start:end] = bytes(end - start)
        copies.append((f"zeros{i}-{name}", bytes(copy)))
    for offset, size, kind in mp4_boxes(data):
        if kind == b"mdat":  # a good header over packets that decode to nothing
            start, end = offset + 8, offset + size
            copies.append((f"no-packets-{name}", data[:start] + bytes(end - start) + data[end:]))
            break
    hvcc = data.find(b"hvcC")
    if hvcc > 0:  # HEVC's parameter sets, which its decoder reads as it opens, broken
        end = hvcc - 4 + int.from_bytes(data[hvcc - 4:hvcc], "big")
        copies.append((f"broken-hvcC-{name}", data[:hvcc + 27] + b"\xff" * (end - hvcc - 27)
                       + data[end:]))
    return copies


class StreamInfoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ambrelux-stream-info-")
        cls.videos = made_videos(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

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
                header = name.endswith(HEADER_CONTAINERS) and name not in NO_COUNT_IN_HEADER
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
        # Both courses are taken, and a decoder that does not open fails the header's too.
        self.assertEqual({line.split()[0] for line in found.values()}, {"header", "stream-info"})
        broken = found[os.path.join(self.folder, "broken-hvcC-hevc.mp4")]
        self.assertEqual(broken.split()[:2], ["header", "0"])


if __name__ == "__main__":
    unittest.main()
