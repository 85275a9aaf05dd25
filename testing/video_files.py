"""Small videos made with ffmpeg for the tests of the video operations, the MP4 boxes that the
tests rewrite, and the videos whose two courses of the open the tests compare: made, damaged,
and with headers that lie."""
import os
import struct
import subprocess
from fractions import Fraction

# ffmpeg's arguments for each codec that the tests make.
H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]
HEVC = ["-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"]
VP9 = ["-c:v", "libvpx-vp9", "-deadline", "realtime"]
AV1 = ["-c:v", "libaom-av1", "-cpu-used", "8"]
MPEG4 = ["-c:v", "mpeg4"]
MJPEG = ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"]
FFV1 = ["-c:v", "ffv1"]
RAW = ["-c:v", "rawvideo", "-pix_fmt", "bgr24"]

# Each codec in a container of its own, with a rate and a frame count that name it:
# file name, rate, frames, the "fps" line, ffmpeg's arguments for the codec.
CODECS = [
    ("h264.mp4", "30000/1001", 9, "30", H264),
    ("h264.ts", "24000/1001", 30, "24", H264),
    ("hevc.mp4", "25/2", 6, "12", HEVC),
    ("vp9.mkv", "30000/1001", 31, "30", VP9),
    ("vp8.webm", "24000/1001", 25, "24", ["-c:v", "libvpx", "-deadline", "realtime"]),
    ("mpeg4.avi", "24000/1001", 10, "24", MPEG4),
    ("mjpeg.mov", "25/2", 5, "12", MJPEG),
    ("sorenson.flv", "24000/1001", 20, "24", ["-c:v", "flv"]),
    ("wmv2.asf", "30000/1001", 20, "30", ["-c:v", "wmv2"]),
    ("theora.ogg", "30000/1001", 12, "30", ["-c:v", "libtheora"]),
    ("av1.mp4", "30000/1001", 8, "30", AV1),
    ("ffv1.mkv", "25/2", 7, "12", FFV1),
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
    make("large-av1.webm", AV1, size="320x256")
    make("large-vp9.mkv", VP9, size="320x256")
    make("mjpeg.avi", MJPEG)
    make("raw.avi", RAW)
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
