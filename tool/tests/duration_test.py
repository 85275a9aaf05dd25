""""duration": the average frame delay of animated images that the tests make, one line, status 0."""
import os
import subprocess
import unittest

from PIL import Image

import image_files
from ambrelux_testing import (WINDOWS, command, held_run, lines, program, run, run_on_streams,
                              temporary_folder)

TOOL = program("AMBRELUX_TOOL")
# Wine hands the arguments to the program in the wide form of this locale's text.
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")


def frames(count, size=(48, 32)):
    """Frames that differ from each other, so that no encoder merges them."""
    return [Image.new("RGB", size, (40 * i % 256, 255 - 40 * i % 256, 90)) for i in range(count)]


class DurationTest(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder(self, "ambrelux-duration-")

    def path(self, name, data=None):
        path = os.path.join(self.folder, name)
        if data is not None:
            with open(path, "wb") as file:
                file.write(data)
        return path

    def assertDuration(self, path, line):
        result = run(TOOL, path, "duration", env=ENVIRONMENT)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, lines(line), b""),
                         os.path.basename(path))

    def test_what_the_file_and_the_printed_line_hold(self):
        cases = [
            # The largest that a GIF can hold, in full: no exponent, no fraction.
            ("the longest delay", image_files.gif([65535] * 3), "65535"),
            # Far longer than any read of the file: frames across every boundary of the reads.
            ("an animation of many frames", image_files.gif([3, 4] * 20000), "3"),
        ]
        for case, data, line in cases:
            with self.subTest(case):
                self.assertDuration(self.path("row.gif", data), line)

    def test_animations_from_real_encoders(self):
        pillow = [("pillow.gif", 3, {"duration": 70}, "6"),
                  ("pillow.png", 2, {"duration": [100, 50], "default_image": False}, "7"),
                  ("pillow.webp", 2, {"duration": [30, 40]}, "3")]
        for name, count, options, line in pillow:
            with self.subTest(name=name):
                first, *rest = frames(count)
                first.save(self.path(name), save_all=True, append_images=rest, **options)
                self.assertDuration(self.path(name), line)
        ffmpeg = [("ffmpeg.gif", 10, [], "10"), ("ffmpeg.apng", 25, ["-f", "apng"], "4"),
                  ("ffmpeg.webp", 20, ["-loop", "0"], "5")]
        for name, rate, options, line in ffmpeg:
            with self.subTest(name=name):
                subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                f"testsrc=duration=1:rate={rate}:size=64x48", *options,
                                self.path(name)], check=True)
                self.assertDuration(self.path(name), line)

    def test_every_format_still_and_animated(self):
        cases = [
            ("a still GIF without a control block", "still.gif", image_files.gif([None]), "0"),
            ("a still GIF with a delay", "delay.gif", image_files.gif([29]), "28"),
            ("an 87a GIF", "old.gif", image_files.gif([None, None], version=b"GIF87a"), "0"),
            ("a still PNG", "still.png", image_files.png_still(), "0"),
            ("an APNG", "animated.png", image_files.apng([(1, 10), (29, 100), (7, 0)]), "15"),
            ("an APNG with a default image outside the animation", "outside.png",
             image_files.apng([(3, 100), (4, 100)], default_image_is_a_frame=False), "3"),
            ("a still WebP", "still.webp", image_files.webp_still(), "0"),
            ("an animated WebP", "animated.webp", image_files.webp([100, 50]), "7"),
        ]
        for case, name, data, line in cases:
            with self.subTest(case):
                self.assertDuration(self.path(name, data), line)

    def test_blocks_in_orders_that_the_formats_allow(self):
        empty = image_files.GIF_EMPTY_CONTROL
        cases = [
            # Its size 0 is also its terminator: the next frame is one without a delay.
            ("an empty control block", "empty.gif", image_files.gif([10, empty]), "0"),
            ("an empty control block before a full one", "empty-full.gif",
             image_files.gif([empty + image_files.gif_control(10), 5]), "7"),
            # 100 ms and 290 ms, as Pillow reads the file too.
            ("an APNG with its first fcTL before acTL", "actl-later.png",
             image_files.apng([(1, 10), (29, 100)], actl_after_first_fctl=True), "19"),
        ]
        for case, name, data, line in cases:
            with self.subTest(case):
                self.assertDuration(self.path(name, data), line)

    def test_a_later_frame_without_a_duration_gives_0(self):
        self.assertDuration(self.path("later.gif", image_files.gif([10, None, 10])), "0")

    def test_cut_off_files_count_the_frames_before_the_cut(self):
        animation = image_files.gif([20, 40, 90])
        png = image_files.apng([(2, 10), (4, 10), (9, 10)])
        webp = image_files.webp([200, 400, 900])
        cases = [
            ("a GIF cut in its third image's data", animation[:-4], "50"),
            ("a GIF cut in its third image descriptor", animation[:-12], "30"),
            ("an APNG cut in its third fcTL", png[:png.rindex(b"fcTL") + 10], "30"),
            ("a WebP cut in its third frame", webp[:-20], "50"),
            ("a GIF cut in its screen descriptor", animation[:10], "0"),
        ]
        for case, data, line in cases:
            with self.subTest(case):
                self.assertDuration(self.path("cut", data), line)

    def test_what_is_no_animated_image_gives_0(self):
        cases = [("a missing file", self.path("missing.gif")),
                 ("a text file", self.path("text.gif", b"GIF is a format of images\n")),
                 ("an empty file", self.path("empty.gif", b"")),
                 ("a folder", self.folder)]
        for case, path in cases:
            with self.subTest(case):
                self.assertDuration(path, "0")

    def test_what_is_no_regular_file_gives_0_without_waiting(self):
        # A read of any of these would wait for ever; the runs' time-out only guards the test.
        fifo = self.path("fifo.gif")
        os.mkfifo(fifo)
        with self.subTest("a FIFO without a writer"):
            self.assertDuration(fifo, "0")
        with self.subTest("a FIFO whose writer wrote an image and stays"):
            writer = os.open(fifo, os.O_RDWR)
            self.addCleanup(os.close, writer)
            os.write(writer, image_files.gif([10, 5]))
            self.assertDuration(fifo, "0")
        # Under Wine (8 and 10) the path is opened by Wine's server, whose standard input is not
        # the tool's.
        if not WINDOWS:
            with self.subTest("standard input fed by a pipe that stays open"):
                reader, writer = os.pipe()
                self.addCleanup(os.close, writer)
                os.write(writer, image_files.gif([10, 5]))
                with os.fdopen(reader, "rb") as stdin:
                    result = subprocess.run(command(TOOL, "/dev/stdin", "duration"), stdin=stdin,
                                            capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, lines("0"), b""))

    def test_a_read_that_waits_past_the_bound_gives_0(self):
        # As a share that does not answer, or a file that the system first downloads, holds
        # it: strace holds each read of the file for longer than the elapsed bound (120 s),
        # which then ends the run as any failure does. The image itself gives "10".
        path = self.path("held.gif", image_files.gif([10, 10]))
        self.assertDuration(path, "10")
        result = held_run(path, "read,pread64,readv,preadv", 125,
                          command(TOOL, path, "duration"), errors=self.path("errors"))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, lines("0"), b""))

    def test_an_answer_that_cannot_be_written_takes_the_error_exit(self):
        path = self.path("animation.gif", image_files.gif([10, 10]))
        with open("/dev/full", "wb") as full:
            result = run_on_streams(TOOL, path, "duration", stdout=full)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertIn(b"cannot write the answer", result.stderr)

    def test_paths_with_non_ascii_characters(self):
        folder = self.path("动画 アニメ café")
        os.mkdir(folder)
        path = os.path.join(folder, "图像 ファイル é.gif")
        with open(path, "wb") as file:
            file.write(image_files.gif([10, 5]))
        self.assertDuration(path, "7")


if __name__ == "__main__":
    unittest.main()
