"""Byte builders of animated images for the tests of "duration".

Each builder writes exactly the structure that it is asked for (every control block, chunk and
delay), with tiny but valid pixel data, so that a test controls what a real encoder would choose.
"""
import struct
import zlib

# GIF: a 2x2 screen with a two-colour global table; each image is 2x2 pixels of colour 0.
GIF_SCREEN = struct.pack("<HHBBB", 2, 2, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
GIF_IMAGE = b"\x2c" + struct.pack("<HHHHB", 0, 0, 2, 2, 0) + b"\x02\x02\x84\x51\x00"


def gif_control(delay):
    """A Graphic Control Extension with a delay in hundredths of a second."""
    return b"\x21\xf9\x04\x00" + struct.pack("<H", delay) + b"\0\0"


# A Graphic Control Extension without its control block: its size 0 is also its terminator.
GIF_EMPTY_CONTROL = b"\x21\xf9\x00"


def gif(delays, version=b"GIF89a"):
    """A GIF with one frame for each delay, after a control block unless the delay is None; a
    delay given as bytes is the blocks themselves."""
    def blocks(delay):
        return b"" if delay is None else delay if isinstance(delay, bytes) else gif_control(delay)
    body = b"".join(blocks(d) + GIF_IMAGE for d in delays)
    return version + GIF_SCREEN + body + b";"


# PNG: 1x1 RGB images.
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_PIXELS = zlib.compress(b"\0\x80\x40\x20")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_still():
    return (PNG_SIGNATURE + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            png_chunk(b"IDAT", PNG_PIXELS) + png_chunk(b"IEND", b""))


def apng(delays, default_image_is_a_frame=True, actl_after_first_fctl=False):
    """An APNG with one frame for each (delay_num, delay_den); the default image is its first
    frame, or an image outside the animation. acTL comes first, or after the first fcTL."""
    chunks = [png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))]
    actl = png_chunk(b"acTL", struct.pack(">II", len(delays), 0))
    if not actl_after_first_fctl:
        chunks.append(actl)
    sequence = 0

    def control(numerator, denominator):
        nonlocal sequence
        sequence += 1
        return png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence - 1, 1, 1, 0, 0,
                                              numerator, denominator, 0, 0))

    for i, (numerator, denominator) in enumerate(delays):
        if i == 0 and default_image_is_a_frame:
            chunks.append(control(numerator, denominator))
            if actl_after_first_fctl:
                chunks.append(actl)
            chunks.append(png_chunk(b"IDAT", PNG_PIXELS))
            continue
        if i == 0:
            chunks.append(png_chunk(b"IDAT", PNG_PIXELS))
        chunks.append(control(numerator, denominator))
        if i == 0 and actl_after_first_fctl:
            chunks.append(actl)
        chunks.append(png_chunk(b"fdAT", struct.pack(">I", sequence) + PNG_PIXELS))
        sequence += 1
    return PNG_SIGNATURE + b"".join(chunks) + png_chunk(b"IEND", b"")


# WebP: 1x1 lossless images.
WEBP_PIXELS = b"/\0\0\0\0\x07P\x85\"W\xa1\xff\x81\x88\xe8\x7f\0"


def webp_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def riff(chunks):
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WEBP" + chunks


def webp_still():
    return riff(webp_chunk(b"VP8L", WEBP_PIXELS))


def webp(durations):
    """An animated WebP with one frame for each duration in milliseconds."""
    chunks = webp_chunk(b"VP8X", b"\x02\0\0\0" + b"\0" * 6) + webp_chunk(b"ANIM", b"\0" * 6)
    for duration in durations:
        header = b"\0" * 12 + struct.pack("<I", duration)[:3] + b"\0"
        chunks += webp_chunk(b"ANMF", header + webp_chunk(b"VP8L", WEBP_PIXELS))
    return riff(chunks)


def seeds():
    """Small files of every kind, as a fuzzing corpus."""
    return {
        "animated.gif": gif([10, 5, None, 0]),
        "empty-control.gif": gif([GIF_EMPTY_CONTROL + gif_control(3), GIF_EMPTY_CONTROL]),
        "still87a.gif": gif([None], version=b"GIF87a"),
        "animated.png": apng([(1, 10), (29, 100), (7, 0)]),
        "outside.png": apng([(1, 3), (2, 3)], default_image_is_a_frame=False),
        "actl-later.png": apng([(1, 10), (29, 100)], actl_after_first_fctl=True),
        "still.png": png_still(),
        "animated.webp": webp([40, 0, 70]),
        "still.webp": webp_still(),
    }
