"""The video back end's open gives the same values whether it reads the stream information or
takes the values from the container's header: on every video that the tests make, on damaged
copies of them, a corpus in which headers, packets and files' ends are broken, and on copies
whose header lies about what the stream information replaces."""
import os
import random
import struct
import unittest

from ambrelux_testing import WINDOWS, lines, program, run, temporary_folder, windows_path
from video_files import CODECS, H264, long_edit_list, make_video, mp4_boxes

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


def mp4_size(data, width, height):
    """The first sample entry's size (MP4, MOV) set to width x height."""
    stsd = data.index(b"stsd")  # its entries follow the version, flags and count
    return data[:stsd + 44] + struct.pack(">HH", width, height) + data[stsd + 48:]


def mkv_size(data, width, height):
    """PixelWidth and PixelHeight (Matroska, WebM) set, each written in two bytes."""
    for element, value in [(b"\xb0\x82", width), (b"\xba\x82", height)]:
        at = data.index(element, data.index(b"\xe0"))  # in the first Video element
        data = data[:at + 2] + struct.pack(">H", value) + data[at + 4:]
    return data


def avi_size(data, width, height):
    """The video's BITMAPINFOHEADER (AVI's strf) set to width x height."""
    strf = data.index(b"strf", data.index(b"vids"))
    return data[:strf + 12] + struct.pack("<ii", width, height) + data[strf + 20:]


def without_box(kind):
    """MP4's codec configuration box `kind` made one that no reader knows."""
    return lambda data: data.replace(kind, b"xxxx", 1)


def without_codec_private(data):
    """Matroska's CodecPrivate of the first H.264 track under an ID that no reader knows."""
    at = data.index(b"\x63\xa2", data.index(b"V_MPEG4/ISO/AVC"))
    return data[:at] + b"\x63\xa3" + data[at + 2:]


# Made videos whose header lies about what the stream information replaces: (source, change,
# whether OpenCV's own course opens it). Sizes past FFmpeg's image-size check or below 0, which
# the stream information replaces by a picture's; and codec configurations removed, which it
# takes out of the packets: AV1's, whose packets hold it, and H.264's, whose packets in MP4 and
# Matroska do not.
LIES = [
    ("h264.mp4", lambda d: mp4_size(d, 20000, 20000), True),
    ("h264.mp4", lambda d: mp4_size(d, 65535, 65535), True),
    ("mjpeg.mov", lambda d: mp4_size(d, 65535, 65535), True),
    ("with-aac.mp4", lambda d: mp4_size(d, 20000, 20000), True),
    ("hevc.mp4", lambda d: mp4_size(d, 65535, 8192), True),
    ("large-h264.mkv", lambda d: mkv_size(d, 65535, 65535), True),
    ("large-av1.webm", lambda d: mkv_size(d, 65535, 65535), True),
    ("large-vp9.mkv", lambda d: mkv_size(d, 8192, 65535), True),
    ("mpeg4.avi", lambda d: avi_size(d, 65535, 65535), True),
    ("mpeg4.avi", lambda d: avi_size(d, 30000, -30000), True),
    ("mjpeg.avi", lambda d: avi_size(d, 65535, 65535), True),
    ("raw.avi", lambda d: avi_size(d, 30000, -30000), True),
    ("h264.avi", lambda d: avi_size(d, 65535, 65535), True),
    ("av1.mp4", without_box(b"av1C"), True),
    ("h264.mp4", without_box(b"avcC"), False),
    ("with-aac.mp4", without_box(b"avcC"), False),
    ("large-h264.mkv", without_codec_private, False),
]


def lying_videos(folder, videos):
    """The LIES made of `videos` and of the sources that only they need, as (path, whether
    OpenCV's own course opens it)."""
    sources = {os.path.basename(v): v for v in videos}

    def make(name, *args, **kwargs):
        sources[name] = os.path.join(folder, name)
        make_video(sources[name], "27/2", 5, *args, **kwargs)

    # Sizes that Matroska writes in two bytes, which take any other.
    make("large-h264.mkv", size="320x256")
    make("large-av1.webm", ["-c:v", "libaom-av1", "-cpu-used", "8"], size="320x256")
    make("large-vp9.mkv", ["-c:v", "libvpx-vp9", "-deadline", "realtime"], size="320x256")
    make("mjpeg.avi", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"])
    make("raw.avi", ["-c:v", "rawvideo", "-pix_fmt", "bgr24"])
    lies = []
    for n, (source, change, opens) in enumerate(LIES):
        with open(sources[source], "rb") as f:
            data = change(f.read())
        lies.append((os.path.join(folder, f"lie{n}-{source}"), opens))
        with open(lies[-1][0], "wb") as f:
            f.write(data)
    return lies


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
