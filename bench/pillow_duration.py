"""The Python peer of "duration": Pillow's usual loop of seek and info["duration"].

Prints the average frame delay in hundredths of a second, computed as Ambrelux-Tool does.
"""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    frames, duration = 0, 0
    try:
        while True:
            image.seek(frames)
            if image.format == "WEBP":
                image.load()  # Pillow's WebP reader learns a frame's duration only by loading it
            duration += image.info["duration"]
            frames += 1
    except EOFError:
        pass
print(int(duration / 1000 / frames * 100))
