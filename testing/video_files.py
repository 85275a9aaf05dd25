"""Small videos made with ffmpeg for the tests of the video operations, and the MP4 boxes that
the tests rewrite."""
import struct
import subprocess
from fractions import Fraction

H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]

# Each codec in a container of its own, with a rate and a frame count that name it:
# file name, rate, frames, the "fps" line, ffmpeg's arguments for the codec.
CODECS = [
    ("h264.mp4", "30000/1001", 9, "30", H264),
    ("h264.ts", "24000/1001", 30, "24", H264),
    ("hevc.mp4", "25/2", 6, "12", ["-c:v", "libx265", "-x265-params", "log-level=error",
                                   "-pix_fmt", "yuv420p"]),
    ("vp9.mkv", "30000/1001", 31, "30", ["-c:v", "libvpx-vp9", "-deadline", "realtime"]),
    ("vp8.webm", "24000/1001", 25, "24", ["-c:v", "libvpx", "-deadline", "realtime"]),
    ("mpeg4.avi", "24000/1001", 10, "24", ["-c:v", "mpeg4"]),
    ("mjpeg.mov", "25/2", 5, "12", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"]),
    ("sorenson.flv", "24000/1001", 20, "24", ["-c:v", "flv"]),
    ("wmv2.asf", "30000/1001", 20, "30", ["-c:v", "wmv2"]),
    ("theora.ogg", "30000/1001", 12, "30", ["-c:v", "libtheora"]),
    ("av1.mp4", "30000/1001", 8, "30", ["-c:v", "libaom-av1", "-cpu-used", "8"]),
    ("ffv1.mkv", "25/2", 7, "12", ["-c:v", "ffv1"]),
]


def make_video(path, rate, frames, codec=H264, audio=False, size="64x48"):
    """A small video with a constant frame rate `rate` (ffmpeg's text) and `frames` frames,
    and with an AAC track as long as the video when `audio`."""
    # The sources end half a frame after the last frame (ffmpeg's -frames:v would also end
    # the audio track, at whatever it had read by then).
    seconds = float((frames - Fraction(1, 2)) / Fraction(rate))
    inputs = ["-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}:duration={seconds}"]
    if audio:
        inputs += ["-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:a", "aac"]
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", *inputs, *codec, path], check=True)


def mp4_boxes(data, start=0, end=None):
    """(offset, size, kind) of each MP4 box of one level, from `start` to `end`."""
    end = len(data) if end is None else end
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        yield start, size, kind
        if size < 8:
            return
        start += size


def long_edit_list(source, target, entries=2_000_000):
    """A copy of the MP4 `source` whose first track's edit list repeats its one edit
    `entries` times: FFmpeg's index grows by the whole track for each."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    parents = []  # (offset, size) of moov, trak, edts, elst

    def find(kinds, start, end):
        for offset, size, kind in mp4_boxes(data, start, end):
            if kind == kinds[0]:
                parents.append((offset, size))
                return offset if len(kinds) == 1 else find(kinds[1:], offset + 8, offset + size)
        raise ValueError(f"{source} has no {kinds[0].decode()} box")

    elst = find([b"moov", b"trak", b"edts", b"elst"], 0, len(data))
    size = parents[-1][1]
    version = data[elst + 8]
    duration, media_time = struct.unpack(">Qq" if version else ">Ii",
                                         data[elst + 16:elst + (32 if version else 24)])
    edit = struct.pack(">IiI", duration, media_time, 0x10000)
    edits = struct.pack(">I4sII", 16 + len(edit) * entries, b"elst", 0, entries) + edit * entries
    for offset, parent in parents[:-1]:  # moov comes after mdat: no chunk offset moves
        struct.pack_into(">I", data, offset, parent + len(edits) - size)
    data[elst:elst + size] = edits
    with open(target, "wb") as f:
        f.write(data)
