"""The video operations "fps" and "countframe", on real videos made here with ffmpeg, and the
loading of their OpenCV module."""
import os
import shutil
import subprocess
import tempfile
import unittest

from ambrelux_testing import WINDOWS, lines, program, run

TOOL = program("AMBRELUX_TOOL")
MODULE = "ambrelux-video.dll" if WINDOWS else "ambrelux-video.so"
NO_MODULE = "the Windows build has no video module yet"


def make_video(path, rate, frames):
    """A small H.264 video with a constant frame rate `rate` (ffmpeg's text) and `frames` frames."""
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi",
                    "-i", f"testsrc=size=64x48:rate={rate}", "-frames:v", str(frames),
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", path], check=True)


class TempFolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ambrelux-video-")
        self.addCleanup(shutil.rmtree, self.folder)

    def assertPrints(self, args, line, env=None):
        result = run(TOOL, *args, env=env)
        self.assertEqual((result.returncode, result.stdout), (0, lines(line)), result.stderr)
        return result


@unittest.skipIf(WINDOWS, NO_MODULE)
class VideoPropertyTest(TempFolderTest):
    def test_frame_rate_and_count_of_real_videos(self):
        # rate, frames, the "fps" line
        cases = [("30000/1001", 9, "30"), ("25", 250, "25"), ("27/2", 5, "14"),
                 ("25/2", 6, "12"), ("5/2", 3, "2"), ("24000/1001", 48, "24")]
        for rate, frames, fps in cases:
            with self.subTest(rate=rate):
                video = os.path.join(self.folder, rate.replace("/", "_") + ".mp4")
                make_video(video, rate, frames)
                self.assertEqual(self.assertPrints([video, "fps"], fps).stderr, b"")
                self.assertEqual(self.assertPrints([video, "countframe"], str(frames)).stderr, b"")

    def test_path_is_passed_on_unchanged(self):
        folder = os.path.join(self.folder, "视频 ビデオ café")
        os.mkdir(folder)
        video = os.path.join(folder, " clip.mp4")
        make_video(video, "25", 4)
        self.assertPrints([video, "countframe", "extra"], "4")

    def test_what_opencv_cannot_read_prints_what_get_returned(self):
        video = os.path.join(self.folder, "clip.mp4")
        make_video(video, "25", 25)
        with open(video, "rb") as f:
            head = f.read(600)
        for name, content in [("text.mp4", b"no video\n"), ("cut.mp4", head), ("empty.mp4", b"")]:
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(content)
        # Neither OpenCV's log nor FFmpeg's reaches the tool's streams, even when asked for.
        paths = ["no-such-video.mp4", self.folder, "frame%s.png"]
        paths += [os.path.join(self.folder, name) for name in ["text.mp4", "cut.mp4", "empty.mp4"]]
        debug = dict(os.environ, OPENCV_FFMPEG_DEBUG="1", OPENCV_FFMPEG_LOGLEVEL="48")
        for path in paths:
            for opt in ["fps", "countframe"]:
                for env in [None, debug]:
                    with self.subTest(path=path, opt=opt, debug=env is not None):
                        self.assertEqual(self.assertPrints([path, opt], "0", env=env).stderr, b"")

    def test_only_the_video_operations_load_opencv(self):
        # The dynamic loader names every library that it loads.
        env = dict(os.environ, LD_DEBUG="files")
        for opt, loads in [("fps", True), ("countframe", True), ("duration", False),
                           ("nosuchword", False)]:
            with self.subTest(opt=opt):
                result = run(TOOL, "no-such-file", opt, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(b"libopencv_videoio" in result.stderr, loads)


class ModuleTest(TempFolderTest):
    """The tool's side of its module: loaded from beside the tool only, its values converted,
    and its absence or failure the error exit."""

    def tool_copy(self, module=None, folder=None):
        """A copy of the tool in `folder` (the test's own by default), `module` beside it."""
        folder = folder or self.folder
        os.makedirs(folder, exist_ok=True)
        tool = shutil.copy(TOOL, folder)
        if module is not None:
            with open(os.path.join(folder, MODULE), "wb") as f:
                f.write(module)
        return tool

    def fake_module(self):
        with open(program("AMBRELUX_FAKE_VIDEO_MODULE"), "rb") as f:
            return f.read()

    def test_values_from_the_module_take_the_conversions(self):
        tool = self.tool_copy(module=self.fake_module())
        for path, opt, line in [("13.5", "fps", "14"), ("13.5", "countframe", "13"),
                                ("-0.4", "fps", "0"), ("1e20", "countframe",
                                                       "100000000000000000000")]:
            with self.subTest(path=path, opt=opt):
                result = run(tool, path, opt)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, lines(line), b""))
        for path, opt, text in [("nan", "fps", b"not a finite number"),
                                ("inf", "countframe", b"not a finite number"),
                                ("-inf", "fps", b"not a finite number"),
                                ("fail:OpenCV said no", "countframe", b"OpenCV said no")]:
            with self.subTest(path=path, opt=opt):
                result = run(tool, path, opt)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertIn(text, result.stderr)

    def assertErrorExit(self, result, text):
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(b"Ambrelux-Tool: "), result.stderr)
        self.assertIn(text, result.stderr)
        self.assertIn(MODULE.encode(), result.stderr)

    def test_missing_module_takes_the_error_exit(self):
        tool = self.tool_copy()
        # A module in the working folder or on the library path is not the tool's own.
        elsewhere = os.path.join(self.folder, "elsewhere")
        self.tool_copy(module=self.fake_module(), folder=elsewhere)
        env = dict(os.environ, LD_LIBRARY_PATH=elsewhere)
        for opt in ["fps", "countframe"]:
            with self.subTest(opt=opt):
                self.assertErrorExit(run(tool, "13.5", opt, cwd=elsewhere, env=env),
                                     b"cannot load")

    def test_damaged_module_takes_the_error_exit(self):
        tool = self.tool_copy(module=b"\x7fELF, but no library")
        self.assertErrorExit(run(tool, "video.mp4", "fps"), b"cannot load")

    def test_other_operations_need_no_module(self):
        tool = self.tool_copy()
        result = run(tool, "anything", "nosuchword")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))


if __name__ == "__main__":
    unittest.main()
