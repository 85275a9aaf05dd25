"""The fuzz target of the video open's two courses (with the stream information, and with the
header's values): in every build on mutants of the tests' videos and of tiny files of each
codec and container, the same values in both courses; in the sanitizer build, where it is a
libFuzzer target, also for a bounded time under libFuzzer, FFmpeg's allocations failing past the
tool's memory bound as they fail in the tool.

An input on which the courses differ is kept in <build>/video-courses-crashes/."""
import os
import random
import subprocess
import unittest

from ambrelux_testing import program, temporary_folder
from fuzz_inputs import assert_found_nothing, mutants, replay
from video_files import (AV1, FFV1, H264, HEVC, MJPEG, MPEG4, RAW, VP9, damaged, lying_videos,
                         make_video, made_videos)

FUZZ = program("AMBRELUX_VIDEO_COURSES_FUZZ")
LIBFUZZER = os.environ.get("AMBRELUX_LIBFUZZER") == "1"
MUTANTS = 300
SECONDS = 60
MEMORY_MB = 512  # the tool's bound of the video call's memory (tool/video/library_call.h)
# Tiny files, two frames of 16x16: each codec in the containers whose header the open reads.
TINY = [
    ("h264", H264, [".mp4", ".mov", ".mkv", ".avi"]),
    ("hevc", HEVC, [".mp4", ".mkv"]),
    ("mpeg4", MPEG4, [".mp4", ".avi", ".mkv"]),
    ("mjpeg", MJPEG, [".mov", ".avi"]),
    ("vp9", VP9, [".mkv", ".webm"]),
    ("av1", AV1, [".mp4", ".webm"]),
    ("ffv1", FFV1, [".mkv"]),
    ("raw", RAW, [".avi"]),
]


def read(path):
    with open(path, "rb") as file:
        return file.read()


class VideoCoursesFuzzTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder(cls, "video-courses-fuzz-")
        cls.corpus = os.path.join(cls.folder, "corpus")
        os.mkdir(cls.corpus)
        videos = made_videos(cls.folder)
        cls.seeds = [read(v) for v in videos]
        randomness = random.Random(28)
        for video in videos:
            cls.seeds += [data for _, data in damaged(video, cls.folder, randomness)]
        cls.seeds += [read(path) for path, _ in lying_videos(cls.folder, videos)]
        for name, codec, containers in TINY:
            for container in containers:
                path = os.path.join(cls.folder, "tiny-" + name + container)
                make_video(path, "27/2", 2, codec, size="16x16")
                cls.seeds.append(read(path))
        for n, data in enumerate(cls.seeds):
            with open(os.path.join(cls.corpus, f"seed-{n}"), "wb") as file:
                file.write(data)

    def assertSame(self, result, found):
        """The run ended well and found no difference; else the inputs are kept."""
        assert_found_nothing(self, result, found, "video-courses-crashes",
                             lambda path: f"kept: {os.path.basename(path)}")

    def test_the_courses_agree_on_mutants_of_the_videos(self):
        inputs = [os.path.join(self.corpus, name) for name in sorted(os.listdir(self.corpus))]
        mutated = os.path.join(self.folder, "mutants")
        os.mkdir(mutated)
        for n, data in enumerate(mutants(self.seeds, MUTANTS)):
            inputs.append(os.path.join(mutated, f"mutant-{n}"))
            with open(inputs[-1], "wb") as file:
                file.write(data)
        for result, found in replay(FUZZ, inputs, self.folder, timeout=900):
            self.assertSame(result, found)

    @unittest.skipUnless(LIBFUZZER, "libFuzzer is in the sanitizer build only")
    def test_the_courses_agree_on_what_libfuzzer_finds(self):
        crashes, found = (os.path.join(self.folder, name) for name in ["crashes", "found"])
        os.mkdir(crashes)
        os.mkdir(found)
        # An allocation past the bound fails, as the tool's bound makes it fail; libFuzzer's
        # own limits lie above it.
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [
            options, "allocator_may_return_null=1", f"max_allocation_size_mb={MEMORY_MB}"])))
        # Only our code reports its coverage, which every video shares: every seed is kept and
        # mutated whole, as no new coverage would otherwise keep one. What it adds goes to a
        # folder of its own.
        result = subprocess.run(
            [FUZZ, f"-max_total_time={SECONDS}", "-timeout=20", "-rss_limit_mb=4096",
             "-malloc_limit_mb=4096", "-keep_seed=1", "-cross_over_uniform_dist=1",
             "-len_control=0", f"-artifact_prefix={crashes}/", found, self.corpus],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=SECONDS * 6)
        self.assertSame(result, [os.path.join(crashes, n) for n in sorted(os.listdir(crashes))])


if __name__ == "__main__":
    unittest.main()
