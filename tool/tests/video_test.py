"""The video operations "fps" and "countframe", on real videos made here with ffmpeg, and the
loading of their OpenCV module."""
import io
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import unittest
import zlib

from PIL import Image

from ambrelux_testing import (AS_NOBODY, WINDOWS, command, command_on_own_streams, held_run,
                              lines, program, reachable_copy, run, run_on_streams, temporary_folder,
                              windows_path)
from image_files import png_chunk
from video_files import CODECS, H264, long_edit_list, make_video

TOOL = program("AMBRELUX_TOOL")
MODULE = "ambrelux-video.dll" if WINDOWS else "ambrelux-video.so"
SANITIZE = bool(os.environ.get("AMBRELUX_SANITIZE"))
def assertErrorExit(test, result, text=b""):
    """The tool's error exit: status 1, nothing on standard output, one line of its own."""
    test.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
    test.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
    test.assertTrue(result.stderr.startswith(b"Ambrelux-Tool: "), result.stderr)
    test.assertIn(text, result.stderr)


def bmp_with_a_long_header():
    """An 8x8 BMP whose info header is longer than FFmpeg takes (255 bytes), which OpenCV
    reads."""
    image = io.BytesIO()
    Image.new("RGB", (8, 8)).save(image, "BMP")
    data = bytearray(image.getvalue())
    padding = 260
    data[54:54] = bytes(padding)
    struct.pack_into("<I", data, 2, len(data))
    struct.pack_into("<I", data, 10, 54 + padding)  # where the pixels start
    struct.pack_into("<I", data, 14, 40 + padding)  # the info header's size
    return bytes(data)


def huge_png(path, size=16000):
    """A 16-bit RGBA PNG of size x size black pixels (2 GB of rows) in about 2 MB: blocks of
    rows that each end in a full flush deflate to the same bytes, so one block is written many
    times instead of deflating 2 GB."""
    row = b"\0" * (1 + size * 8)
    rows = 100
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = deflate.compress(row * rows) + deflate.flush(zlib.Z_FULL_FLUSH)
    end = zlib.compressobj(9, zlib.DEFLATED, -15).flush()
    adler = ((len(row) * size % 65521) << 16) | 1  # the Adler-32 of bytes that are all zero
    idat = b"\x78\xda" + block * (size // rows) + end + struct.pack(">I", adler)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 16, 6, 0, 0, 0)))
        f.write(png_chunk(b"IDAT", idat))
        f.write(png_chunk(b"IEND", b""))


class TempFolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder(self, "ambrelux-video-")

    def assertPrints(self, args, line, env=None):
        result = run(TOOL, *args, env=env)
        self.assertEqual((result.returncode, result.stdout), (0, lines(line)), result.stderr)
        return result

    def assertVideo(self, video, fps, frames):
        self.assertEqual(self.assertPrints([video, "fps"], fps).stderr, b"")
        self.assertEqual(self.assertPrints([video, "countframe"], str(frames)).stderr, b"")


class VideoPropertyTest(TempFolderTest):
    def test_frame_rate_and_count_of_real_videos(self):
        # rate, frames, the "fps" line
        cases = [("30000/1001", 9, "30"), ("25", 250, "25"), ("27/2", 5, "14"),
                 ("24000/1001", 48, "24")]
        for rate, frames, fps in cases:
            with self.subTest(rate=rate):
                video = os.path.join(self.folder, rate.replace("/", "_") + ".mp4")
                make_video(video, rate, frames)
                self.assertVideo(video, fps, frames)

    def test_every_codec_and_container(self):
        for name, rate, frames, fps, codec in CODECS:
            with self.subTest(video=name):
                video = os.path.join(self.folder, name)
                make_video(video, rate, frames, codec)
                self.assertVideo(video, fps, frames)

    def test_counts_that_opencv_gets_wrong_print_as_exact_integers(self):
        # Where the file tells no duration, OpenCV counts FFmpeg's "no time" value, taken in
        # the stream's time base, times the rate.
        raw = os.path.join(self.folder, "raw.h264")
        make_video(raw, "25", 10, H264 + ["-f", "h264"])
        still = os.path.join(self.folder, "still.png")
        make_video(still, "25", 1, [])
        for video, frames in [(raw, "-192153584101141"), (still, "-9223372036854775808")]:
            with self.subTest(video=os.path.basename(video)):
                self.assertVideo(video, "25", frames)

    def test_audio_track_is_passed_over(self):
        video = os.path.join(self.folder, "with-aac.mp4")
        make_video(video, "24000/1001", 48, audio=True)
        self.assertVideo(video, "24", 48)

    def test_closed_standard_streams_change_no_answer(self):
        # A file that the tool opens takes no closed stream's number, where the libraries'
        # quiet streams would point it to the null device.
        video = os.path.join(self.folder, "clip.mp4")
        make_video(video, "27/2", 5)
        for stream in ["<&-", "2>&-"]:
            with self.subTest(stream=stream):
                result = run_on_streams(TOOL, video, "countframe", stdout=subprocess.PIPE,
                                        redirect=stream)
                self.assertEqual((result.returncode, result.stdout), (0, lines("5")))

    def test_path_is_passed_on_unchanged(self):
        folder = os.path.join(self.folder, "视频 ビデオ café")
        os.mkdir(folder)
        video = os.path.join(folder, " clip é 视频.mp4")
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
        paths = [os.path.join(self.folder, name) for name in ["text.mp4", "cut.mp4", "empty.mp4"]]
        debug = dict(os.environ, OPENCV_FFMPEG_DEBUG="1", OPENCV_FFMPEG_LOGLEVEL="48",
                     OPENCV_LOG_LEVEL="VERBOSE", OPENCV_VIDEOIO_DEBUG="1", AV_LOG_FORCE_COLOR="1")
        for path in paths:
            for opt in ["fps", "countframe"]:
                for env in [None, debug]:
                    with self.subTest(path=path, opt=opt, debug=env is not None):
                        self.assertEqual(self.assertPrints([path, opt], "0", env=env).stderr, b"")

    def test_path_that_names_nothing_prints_what_opencv_reads(self):
        # Nothing at the path: OpenCV opens nothing and reads 0, as for any file it cannot read.
        # A pattern whose sequence has no file, and a '%' that is no pattern at all.
        for path in ["no-such-video.mp4", os.path.join(self.folder, "missing", "clip.mp4"),
                     "frame%03d.png", "frame%s.png"]:
            for opt in ["fps", "countframe"]:
                with self.subTest(path=path, opt=opt):
                    self.assertPrints([path, opt], "0")

    def test_the_callers_library_settings_change_no_answer(self):
        video = os.path.join(self.folder, "clip.mp4")
        make_video(video, "27/2", 5)
        # Each would make FFmpeg read the file as something else, or not at all.
        for name, value in [("OPENCV_FFMPEG_CAPTURE_OPTIONS", "input_format;mjpeg"),
                            ("OPENCV_FFMPEG_CAPTURE_OPTIONS", "probesize;32|analyzeduration;0"),
                            ("OPENCV_VIDEOIO_PRIORITY_FFMPEG", "0"),
                            ("OPENCV_VIDEOIO_PRIORITY_LIST", "CV_MJPEG")]:
            env = dict(os.environ, **{name: value})
            if WINDOWS:  # Windows' names ignore case
                env[name.lower()] = env.pop(name)
            with self.subTest(name=name, value=value):
                self.assertPrints([video, "fps"], "14", env=env)
                self.assertPrints([video, "countframe"], "5", env=env)

    def test_only_the_video_operations_load_the_module(self):
        # The loader names every library that it loads.
        env = dict(os.environ, WINEDEBUG="+loaddll") if WINDOWS else \
            dict(os.environ, LD_DEBUG="files")
        text = os.path.join(self.folder, "text.mp4")
        with open(text, "wb") as f:
            f.write(b"no video\n")
        for opt, loads in [("fps", True), ("countframe", True), ("duration", False),
                           ("nosuchword", False)]:
            with self.subTest(opt=opt):
                result = run(TOOL, text, opt, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(MODULE.encode() in result.stderr, loads)

    @unittest.skipUnless(WINDOWS, "Windows' bcrypt.dll")
    def test_a_video_read_loads_no_bcrypt(self):
        # FFmpeg asks for randomness only where it writes or decrypts: its bcrypt.dll, and the
        # DLLs that that imports, stay unloaded.
        video = os.path.join(self.folder, "clip.mp4")
        make_video(video, "25", 10)
        for opt, value in [("fps", "25"), ("countframe", "10")]:
            with self.subTest(opt=opt):
                result = run(TOOL, video, opt, env=dict(os.environ, WINEDEBUG="+loaddll"))
                self.assertEqual((result.returncode, result.stdout), (0, lines(value)),
                                 result.stderr)
                self.assertIn(MODULE.encode(), result.stderr)
                self.assertNotIn(b"bcrypt.dll", result.stderr.lower())


class ImageSequenceTest(TempFolderTest):
    """OpenCV's and FFmpeg's image sequence: a path with a number pattern names the files of
    its frames, and each must be a regular file."""

    def setUp(self):
        super().setUp()
        for index in (1, 2, 3):
            make_video(os.path.join(self.folder, f"frame{index:03d}.png"), "25", 1, [])
        self.pattern = os.path.join(self.folder, "frame%03d.png")

    def test_sequence_is_read_as_before(self):
        self.assertVideo(self.pattern, "25", 3)

    def test_percent_sign_that_is_no_pattern_names_the_file_itself(self):
        video = os.path.join(self.folder, "100% done.mp4")
        make_video(video, "27/2", 5)
        self.assertVideo(video, "14", 5)

    @unittest.skipIf(WINDOWS, "Windows' names have no '*'")
    def test_glob_pattern_is_read_as_nothing(self):
        # FFmpeg would read every file that frame*.png matches, this one too.
        glob = os.path.join(self.folder, "frame%*.png")
        shutil.copy(os.path.join(self.folder, "frame001.png"), glob)
        self.assertVideo(glob, "0", "0")

    @unittest.skipIf(WINDOWS, "Windows has no FIFOs")
    def test_frame_that_is_no_regular_file_is_read_as_nothing(self):
        # The pattern's own name counts too: FFmpeg opens it where it takes it for no pattern.
        for name in ["frame000.png", "frame004.png", "frame%03d.png"]:
            fifo = os.path.join(self.folder, name)
            os.mkfifo(fifo)
            with self.subTest(fifo=name):
                self.assertVideo(self.pattern, "0", "0")
            os.unlink(fifo)

    def test_pattern_after_a_protocol_is_read_as_nothing(self):
        # FFmpeg would count frame001.png for the frame "file:frame001.png".
        for opt in ["fps", "countframe"]:
            with self.subTest(opt=opt):
                result = run(TOOL, "file:frame%03d.png", opt, cwd=self.folder)
                self.assertEqual((result.returncode, result.stdout), (0, lines("0")))


class OneFileTest(TempFolderTest):
    """The libraries read the one file that the tool opened: no text of the path, no guess of
    OpenCV's and no swap of the name after the open makes them read another file, or wait."""

    def setUp(self):
        super().setUp()
        self.video = os.path.join(self.folder, "x.mp4")
        make_video(self.video, "27/2", 5)

    def assertReads(self, path, fps, frames, cwd=None):
        for opt, line in [("fps", fps), ("countframe", frames)]:
            with self.subTest(path=path, opt=opt):
                result = run(TOOL, path, opt, cwd=cwd or self.folder, timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, lines(line), b""))

    def test_protocols_and_options_in_the_name_take_no_effect(self):
        self.assertReads("x.mp4", "14", "5")
        # Each would make FFmpeg read x.mp4; there is no file of that name.
        for path in ["file:x.mp4", "file:" + self.name(self.video),
                     "subfile,,start,0,end,0,,:x.mp4", "concat:x.mp4|x.mp4", "cache:x.mp4", "async:x.mp4", "crypto:x.mp4",
                     "pipe:0", "data:video/mp4;base64,AAAA", "fd:3"]:
            self.assertReads(path, "0", "0")

    @unittest.skipIf(WINDOWS, "Windows' names have no ':'")
    def test_a_file_whose_name_has_a_prefix_is_read_as_itself(self):
        other = os.path.join(self.folder, "file:y.mp4")
        make_video(other, "25", 7)
        self.assertReads("file:y.mp4", "25", "7")

    def test_opencv_guesses_no_sequence_from_a_names_digits(self):
        # OpenCV would take pic1.mp4, which FFmpeg cannot read, for the first of "pic%01d.mp4",
        # and read pic2.mp4; a missing clip0.mp4 for the first of "clip%01d.mp4".
        with open(os.path.join(self.folder, "pic1.mp4"), "wb") as f:
            f.write(bmp_with_a_long_header())
        shutil.copy(self.video, os.path.join(self.folder, "pic2.mp4"))
        shutil.copy(self.video, os.path.join(self.folder, "clip1.mp4"))
        self.assertReads("pic1.mp4", "0", "0")
        self.assertReads("clip0.mp4", "0", "0")
        if not WINDOWS:
            os.unlink(os.path.join(self.folder, "pic2.mp4"))
            os.mkfifo(os.path.join(self.folder, "pic2.mp4"))
            self.assertReads("pic1.mp4", "0", "0")

    def name(self, path):
        return windows_path(path) if WINDOWS else path

    def test_a_swap_after_the_open_changes_nothing(self):
        original = self.video + ".original"
        shutil.copy(self.video, original)
        for opt, line in [("fps", "14"), ("countframe", "5")]:
            with self.subTest(opt=opt):
                self.assertEqual(self.swapped_run(original, opt), (0, lines(line), b""))

    def swapped_run(self, original, opt):
        """Runs the tool on a link to a copy of `original`, stopping it as soon as it has the
        copy open and before it has loaded the module, which reads; then points the link to a
        FIFO and renames a FIFO over the copy too. Returns (status, stdout, stderr)."""
        video = os.path.realpath(self.video)
        link = os.path.join(self.folder, "link.mp4")
        fifo = os.path.join(self.folder, "fifo")
        # The window between the open and the module's load is short, and the poller below
        # must see it: the tool runs at the lowest priority, so that on a loaded machine the
        # poller is the one that runs, and it is tried until one run is stopped in time.
        for _ in range(200):
            shutil.copy(original, video + ".copy")
            os.replace(video + ".copy", video)
            for path in [link, fifo]:
                if os.path.lexists(path):
                    os.unlink(path)
            os.symlink(video, link)
            tool = subprocess.Popen(command(TOOL, link, opt), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, preexec_fn=lambda: os.nice(19))
            try:
                stopped = self.stop_once_open(tool, video)
                if stopped and stopped[1]:
                    os.mkfifo(fifo)
                    os.symlink(fifo, link + ".new")
                    os.replace(link + ".new", link)
                    os.mkfifo(video + ".fifo")
                    os.replace(video + ".fifo", video)
                if stopped:
                    os.kill(stopped[0], signal.SIGCONT)
                stdout, stderr = tool.communicate(timeout=30)
            finally:
                tool.kill()
                tool.wait()
            if stopped and stopped[1]:
                return tool.returncode, stdout, stderr
        self.fail("the tool was never stopped between its open and its read")

    @staticmethod
    def stop_once_open(tool, video):
        """Stops the tool's process once it has `video` open; returns its identifier and
        whether the module was not loaded by then, or None if the tool ended first. Under Wine
        the process is the runner's child, which has the file once Wine has handed it over."""
        while tool.poll() is None:
            try:
                pid = tool.pid
                if WINDOWS:
                    with open(f"/proc/{tool.pid}/task/{tool.pid}/children") as f:
                        pid = int(f.read().split()[0])
                fds = f"/proc/{pid}/fd"
                names = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
            except (OSError, IndexError):
                continue  # not started yet, or a descriptor closed meanwhile
            if video in names:
                os.kill(pid, signal.SIGSTOP)
                with open(f"/proc/{pid}/maps") as f:
                    return pid, os.path.basename(MODULE) not in f.read()
        return None


class HostileInputTest(TempFolderTest):
    """Paths and small files that would hang the libraries, make them read another file or
    grow without end: each ends within the bounds, with the error exit or the value that a
    file of its kind gets."""

    def file(self, name, content):
        path = os.path.join(self.folder, name)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path

    def assertEnds(self, path, fps=None, frames=None, error=b""):
        """The run ends in time with the error exit, its line holding `error`, or, where
        `fps` and `frames` are given, with those lines."""
        for opt, line in [("fps", fps), ("countframe", frames)]:
            with self.subTest(path=os.path.basename(path), opt=opt):
                result = run(TOOL, path, opt, timeout=60)
                if line is None:
                    assertErrorExit(self, result, error)
                else:
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, lines(line), b""))

    def name(self, path):
        """`path` as the tool names it in a file that it reads."""
        return windows_path(path) if WINDOWS else path

    def test_playlists_that_name_other_files_read_as_no_video(self):
        other = os.path.join(self.folder, "other.mp4")
        make_video(other, "27/2", 5)
        segment = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n{}\n#EXT-X-ENDLIST\n"
        master = os.path.join(self.folder, "master.m3u8")
        variants = "".join(f"#EXT-X-STREAM-INF:BANDWIDTH={i}\n{self.name(other)}\n"
                           for i in range(1, 1001))
        playlists = {
            # any name: FFmpeg takes a playlist by its content
            "x.mp4": segment.format(self.name(other)),
            "names-itself.m3u8": f"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n{self.name(master)}\n",
            "master.m3u8": "#EXTM3U\n" + variants,
            "concat.mp4": f"ffconcat version 1.0\nfile {self.name(other)}\n",
        }
        self.assertVideo(other, "14", 5)
        for name, text in playlists.items():
            # Like any file that no demuxer takes, not the named file's "14" and "5".
            self.assertEnds(self.file(name, text), "0", "0")

    def test_huge_frames_and_indexes_end_within_the_bounds(self):
        small = os.path.join(self.folder, "small.png")
        make_video(small, "25", 1, [])
        huge = os.path.join(self.folder, "huge.png")
        huge_png(huge)
        if WINDOWS or SANITIZE:
            # Wine, which runs the Windows tests, holds no process of a job to the job's memory
            # limit (Wine 10 no more than Wine 8), and the sanitizers' build sets none (their
            # shadow memory would count): the frame's 2 GB are allocated and decoded, in
            # seconds of processor time, past the processor-time bound on a slow machine and
            # within it on a fast one. Either way the run ends with the error exit of that
            # bound, or with the values of a frame that was read.
            for opt, line in [("fps", "25"), ("countframe", "-9223372036854775808")]:
                with self.subTest(path="huge.png", opt=opt):
                    result = run(TOOL, huge, opt, timeout=60)
                    if result.returncode == 0:
                        self.assertEqual((result.stdout, result.stderr), (lines(line), b""))
                    else:
                        assertErrorExit(self, result, b"processor time")
        else:
            # Its 2 GB frame cannot be decoded within the memory bound: the stream is still
            # the small one's.
            self.assertEnds(small, "25", "-9223372036854775808")
            self.assertEnds(huge, "25", "-9223372036854775808")
        raw = os.path.join(self.folder, "huge.h264")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "color=size=11264x11264", "-frames:v", "1", *H264, "-preset",
                        "ultrafast", "-f", "h264", raw], check=True)
        result = run(TOOL, raw, "fps", timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        clip = os.path.join(self.folder, "clip.mp4")
        make_video(clip, "25", 25)
        edits = os.path.join(self.folder, "edits.mp4")
        long_edit_list(clip, edits)
        # Either bound may be met first, or the index may fit: the run ends either way.
        for opt in ["fps", "countframe"]:
            with self.subTest(opt=opt):
                result = run(TOOL, edits, opt, timeout=60)
                if result.returncode:
                    assertErrorExit(self, result)
                else:
                    self.assertEqual((result.stdout, result.stderr), (lines("25"), b""))

    @unittest.skipIf(WINDOWS, "Windows has no FIFOs")
    def test_what_the_tool_declines_is_read_as_nothing_at_once(self):
        # OpenCV reads 0 for what it cannot open: so for what the tool does not hand over.
        silent = os.path.join(self.folder, "silent.mp4")
        os.mkfifo(silent)
        folder = os.path.join(self.folder, "folder.mp4")
        os.mkdir(folder)
        unreadable = os.path.join(self.folder, "unreadable.mp4")
        make_video(unreadable, "25", 5)
        os.chmod(unreadable, 0o600)
        os.chmod(self.folder, 0o755)
        socket_path = os.path.join(self.folder, "socket.mp4")
        server = socket.socket(socket.AF_UNIX)
        server.bind(socket_path)
        server.listen()
        self.addCleanup(server.close)
        for path in [silent, "file:" + silent, folder, socket_path, "/dev/null", "/dev/zero"]:
            self.assertEnds(path, "0", "0")
        tool = reachable_copy(TOOL, self.folder, MODULE)
        for opt in ["fps", "countframe"]:
            with self.subTest(path="unreadable.mp4", opt=opt):
                result = subprocess.run(AS_NOBODY + command(tool, unreadable, opt),
                                        capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, lines("0"), b""))
        # A writer that writes a few bytes and closes: the open completes, then its data ends.
        written = os.path.join(self.folder, "written.avi")
        os.mkfifo(written)
        for opt in ["fps", "countframe"]:
            writer = subprocess.Popen(["sh", "-c", 'printf "RIFF" >"$0"', written])
            self.addCleanup(writer.kill)
            with self.subTest(path="written.avi", opt=opt):
                result = run(TOOL, written, opt, timeout=20)
                self.assertEqual((result.returncode, result.stdout), (0, lines("0")))
            writer.kill()
            writer.wait()
        # Standard input on a pipe kept open: nothing ever comes.
        for opt in ["fps", "countframe"]:
            with self.subTest(path="/dev/stdin", opt=opt):
                tool = subprocess.Popen(command(TOOL, "/dev/stdin", opt), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    stdout, stderr = tool.communicate(timeout=20)
                finally:
                    tool.kill()
                    tool.stdin.close()
                self.assertEqual((tool.returncode, stdout, stderr), (0, lines("0"), b""))
        # A playlist or script that names a FIFO: left unread, as the FIFO itself.
        segment = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n{}\n#EXT-X-ENDLIST\n"
        self.assertEnds(self.file("fifo.m3u8", segment.format(silent)), "0", "0")
        self.assertEnds(self.file("fifo.ffconcat", f"ffconcat version 1.0\nfile {silent}\n"),
                        "0", "0")

    @unittest.skipUnless(WINDOWS, "Windows' devices and named pipes")
    def test_devices_and_pipes_are_read_as_nothing_at_once(self):
        folder = os.path.join(self.folder, "folder.mp4")
        os.mkdir(folder)
        for path in ["COM1", "AUX", "NUL", "CON", r"\\.\COM1", "file:COM1", folder]:
            self.assertEnds(path, "0", "0")
        name = f"ambrelux-video-{os.getpid()}"
        server = subprocess.Popen(command(program("AMBRELUX_PIPE_SERVER"), name),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(server.stdout.readline().strip(), b"listening")
            self.assertEnds(rf"\\.\pipe\{name}", "0", "0")
            self.assertEnds(rf"file:\\.\pipe\{name}", "0", "0")
        finally:
            server.stdin.close()
            server.wait(60)
            server.stdout.close()


@unittest.skipIf(SANITIZE,
                 "the sanitizer build's module needs the sanitizers' and C++ runtimes")
class ModuleLibrariesTest(unittest.TestCase):
    """The module carries OpenCV, FFmpeg and dav1d within itself: beside the tool it needs
    nothing but the system's own libraries."""

    def test_module_needs_only_the_system_libraries(self):
        module = program("AMBRELUX_VIDEO_MODULE")
        if WINDOWS:
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", module], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout
            needed = re.findall(r"DLL Name: (\S+)", dump)
            # Not bcrypt.dll: FFmpeg's random numbers load it at their first call.
            system = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "ole32.dll",
                      "ws2_32.dll", "shell32.dll"}
        else:
            dump = subprocess.run(["readelf", "--dynamic", module], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dump)
            # The C library's parts, and the dynamic linker that the tool itself names.
            headers = subprocess.run(["readelf", "--program-headers", TOOL], check=True,
                                     stdout=subprocess.PIPE, text=True).stdout
            linker = re.search(r"program interpreter: (\S+)\]", headers).group(1)
            system = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2",
                      os.path.basename(linker)}
        self.assertTrue(needed, dump)
        self.assertLessEqual({n.lower() for n in needed}, system, needed)


class FakeModuleTest(TempFolderTest):
    """Runs of a copy of the tool, with the fake module or another beside it."""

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

    def value_file(self, value):
        """A file that the fake module reads `value` from."""
        path = os.path.join(self.folder, f"value-{len(os.listdir(self.folder))}.mp4")
        with open(path, "w", encoding="utf-8") as f:
            f.write(value + "\n")
        return path


class ModuleTest(FakeModuleTest):
    """The tool's side of its module: loaded from beside the tool only, its values converted,
    and its absence, failure, crash or wait the error exit."""

    def test_values_from_the_module_take_the_conversions(self):
        tool = self.tool_copy(module=self.fake_module())
        # Each operation its own conversion; a value wider than any integer type, whole.
        for value, opt, line in [("13.5", "fps", "14"), ("13.5", "countframe", "13"),
                                 ("1e20", "countframe", "100000000000000000000")]:
            with self.subTest(value=value, opt=opt):
                result = run(tool, self.value_file(value), opt)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, lines(line), b""))
        for value, opt, text in [("nan", "fps", b"not a finite number"),
                                 ("inf", "countframe", b"not a finite number"),
                                 ("fail:OpenCV said no", "countframe", b"OpenCV said no")]:
            with self.subTest(value=value, opt=opt):
                result = run(tool, self.value_file(value), opt)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertIn(text, result.stderr)

    def assertErrorExit(self, result, text):
        assertErrorExit(self, result, text)
        self.assertIn(MODULE.encode(), result.stderr)

    def test_missing_module_takes_the_error_exit(self):
        tool = self.tool_copy()
        # A module in the working folder or on the library path is not the tool's own.
        elsewhere = os.path.join(self.folder, "elsewhere")
        self.tool_copy(module=self.fake_module(), folder=elsewhere)
        env = dict(os.environ, LD_LIBRARY_PATH=elsewhere)
        value = self.value_file("13.5")
        for opt in ["fps", "countframe"]:
            with self.subTest(opt=opt):
                self.assertErrorExit(run(tool, value, opt, cwd=elsewhere, env=env),
                                     b"cannot load")

    def test_damaged_module_takes_the_error_exit(self):
        tool = self.tool_copy(module=b"\x7fELF, but no library")
        self.assertErrorExit(run(tool, self.value_file("25"), "fps"), b"cannot load")

    def test_other_operations_need_no_module(self):
        tool = self.tool_copy()
        result = run(tool, "anything", "nosuchword")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    @unittest.skipUnless(WINDOWS, "on Linux a crash ends the tool by its signal, which the "
                         "caller sees as such")
    def test_a_module_that_crashes_takes_the_error_exit(self):
        # Not Windows' dialog or debugger, not Wine's page-fault report and status 0: the line
        # reaches the real standard error, which points to the null device during the call.
        tool = self.tool_copy(module=self.fake_module())
        for opt in ["fps", "countframe"]:
            with self.subTest(opt=opt):
                assertErrorExit(self, run(tool, self.value_file("crash"), opt),
                                b"unexpected exception 0xc0000005")

    def test_a_module_that_waits_is_ended_by_the_elapsed_bound(self):
        # It spends no processor time: only the clock ends it, with its line on the real
        # standard error.
        tool = self.tool_copy(module=self.fake_module())
        assertErrorExit(self, run(tool, self.value_file("block"), "fps", timeout=60),
                        b"took longer than allowed")

    @unittest.skipIf(WINDOWS, "Wine's server opens the files of all its programs: an open held "
                     "there would hold every program of the prefix")
    def test_an_open_that_waits_is_ended_by_the_elapsed_bound(self):
        # As a share that does not answer holds it: strace holds the tool's open of the video
        # (the first; the fake module opens it by name too) for longer than the bound, which
        # has begun before it.
        tool = self.tool_copy(module=self.fake_module())
        video = self.value_file("25")
        result = held_run(video, "openat", 15, command(tool, video, "countframe"),
                          errors=os.path.join(self.folder, "errors"), first=True)
        assertErrorExit(self, result, b"took longer than allowed")


class AnswerTest(FakeModuleTest):
    """The answer is the run's purpose: one that cannot be written is the error exit, and a
    report reaches a person as its characters."""

    def assertAnswerLost(self, result):
        """The error exit, where standard output went elsewhere than to the test."""
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(b"Ambrelux-Tool: cannot write the answer"),
                        result.stderr)

    def test_an_answer_that_cannot_be_written_takes_the_error_exit(self):
        tool = self.tool_copy(module=self.fake_module())
        video = self.value_file("25")
        for opt in ["fps", "countframe"]:
            with self.subTest(opt=opt, stdout="/dev/full"):
                with open("/dev/full", "wb") as full:
                    self.assertAnswerLost(run_on_streams(tool, video, opt, stdout=full))
            with self.subTest(opt=opt, stdout="closed"):
                # Started with its standard output closed: no file that the tool opens takes
                # its place.
                self.assertAnswerLost(run_on_streams(tool, video, opt, stdout=subprocess.PIPE,
                                                     redirect=">&-"))
            with self.subTest(opt=opt, stdout="a pipe without a reader"):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    self.assertAnswerLost(run_on_streams(tool, video, opt, stdout=writer))
                finally:
                    os.close(writer)

    def test_a_report_shows_its_text_as_it_is(self):
        tool = self.tool_copy(module=self.fake_module())
        text = "Prögramme Å 中文"
        video = self.value_file("fail:" + text)
        # To a pipe: UTF-8 bytes.
        assertErrorExit(self, run(tool, video, "fps"), text.encode())
        if not WINDOWS:
            return
        # To Wine's console on a pseudo-terminal: the characters, which the terminal gets in
        # UTF-8, not UTF-8 bytes taken for the console's code page ("PrÃ¶gramme").
        line = shlex.join(command_on_own_streams(tool, video, "fps"))
        for _ in range(2):  # Wine 8's start that fails before the program runs, once more
            shown = subprocess.run(["script", "-qfec", line, "/dev/null"],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            if shown.stdout:
                break
        self.assertIn(("Ambrelux-Tool: " + text).encode(), shown.stdout, shown.stdout)
        self.assertEqual(shown.returncode, 1, shown.stdout)


if __name__ == "__main__":
    unittest.main()
