"""Measures Ambrelux-Tool and the launcher's scan against what a user would otherwise run.

Run by bench/run, which builds the programs first: `bench.py BUILD_DIR WINDOWS_BUILD_DIR`, the
Linux build and the Windows build, whose tool it measures under Wine. Makes its inputs in
a temporary folder, times every comparison with hyperfine, prints the Markdown table on
standard output (hyperfine's own report goes to standard error) and keeps it in
bench/README.md. Nothing here reaches beyond 127.0.0.1: bench/run starts it in a network
namespace of its own, with the loopback device only, when the system lets it.
"""
import collections
import datetime
import functools
import json
import math
import os
import platform
import re
import shlex
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import traceback
import urllib.parse
from dataclasses import asdict, dataclass, field
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pil
MiB = 1024 * 1024


@dataclass
class Row:
    what: str          # the figure, e.g. "duration, medium GIF"
    ours: "Figure"
    peer: str          # what it is measured against, and what of the file it reads
    theirs: "Figure"
    target: float | None = None  # the largest ratio ours / theirs that meets the target
    unit: str = "s"    # or "B" for memory, "instr" for instructions, "bytes" for reads
    note: str = ""
    values: "Values | None" = None  # what both print, where the peer prints the value too

    def pairs(self):
        """The ratios of the runs that were made side by side, round by round."""
        if not self.ours.batch or self.ours.batch != self.theirs.batch:
            return []
        return [a / b for ours, theirs in zip(self.ours.samples, self.theirs.samples)
                for a, b in zip(ours, theirs)]

    @property
    def ratio(self):
        if self.ours.median is None or self.theirs.median is None:
            return None
        pairs = self.pairs()
        return statistics.median(pairs) if pairs else self.ours.median / self.theirs.median

    def met(self):
        if self.target is None:
            return ""
        return "yes" if self.ratio is not None and self.ratio <= self.target else "**no**"


@dataclass
class Values:
    """The line that the tool prints and the value that the peer gives, converted alike."""
    ours: str | None  # None: the tool failed
    theirs: str | None  # None: the peer failed

    @property
    def same(self):
        return self.ours == self.theirs

    @property
    def differ(self):
        """Whether both gave a value and the peer another one: a failure shows as such."""
        return self.ours is not None and self.theirs is not None and not self.same


def median_range(values):
    """The distribution-free 95 % confidence interval of the median of `values`: the order
    statistics that a binomial count of values below the median reaches 1.96 deviations from
    its middle."""
    ordered = sorted(values)
    n = len(ordered)
    low = max(1, math.floor((n - 1.96 * math.sqrt(n)) / 2))
    high = min(n, math.ceil(1 + (n + 1.96 * math.sqrt(n)) / 2))
    return ordered[low - 1], ordered[high - 1]


# A median whose 95 % range lies within this fraction of it is known closely enough to judge by.
PRECISION = 0.03


def settled(pairs, target):
    """Whether `pairs` decide the target: their median's 95 % range lies wholly on one side of
    it, or is narrow enough that the median judges."""
    if len(pairs) < 2:
        return False
    low, high = median_range(pairs)
    return not low <= target <= high or (high - low) / 2 <= PRECISION * statistics.median(pairs)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def run(*args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


def output(*args, env=None):
    """The standard output of a command that must succeed, as text."""
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, env=env, text=True).stdout


# Inputs ------------------------------------------------------------------------------------

def ffmpeg(*args):
    run("ffmpeg", "-nostdin", "-v", "error", "-y", *args)


def test_pattern(size, frames):
    return ["-f", "lavfi", "-i", f"testsrc=size={size}:rate=25", "-frames:v", str(frames)]


def repeated_gif(source, target, size):
    """Writes the animation of GIF `source` over and over into `target` until it has about
    `size` bytes: header and colour table once, the frames many times, one trailer."""
    data = source.read_bytes()
    flags = data[10]
    start = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    if data[-1:] != b";":
        raise ValueError(f"{source} does not end in a GIF trailer")
    frames = data[start:-1]
    loop = b"\x21\xff\x0bNETSCAPE2.0"
    again = frames[19:] if frames.startswith(loop) else frames
    count = max(1, round((size - len(data)) / len(again)))
    with open(target, "wb") as out:
        out.write(data[:-1])
        for _ in range(count - 1):
            out.write(again)
        out.write(b";")


ANIMATION_FRAMES, LONG_ANIMATION_FRAMES = 300, 2000


def make_inputs(folder):
    log("== making the inputs")
    inputs = {
        "small GIF": folder / "small.gif",
        "medium GIF": folder / "medium.gif",
        "large GIF": folder / "large.gif",
        "APNG": folder / "medium.png",
        "WebP": folder / "medium.webp",
        "long APNG": folder / "long.png",
        "long WebP": folder / "long.webp",
        "video": folder / "video.mp4",
        "VP9 video": folder / "video.webm",
        "4K video": folder / "video-4k.mp4",
    }
    ffmpeg(*test_pattern("480x360", 10), str(inputs["small GIF"]))
    ffmpeg(*test_pattern("480x360", 300), str(inputs["medium GIF"]))
    repeated_gif(inputs["medium GIF"], inputs["large GIF"], 100_000_000)
    for frames, prefix in ((ANIMATION_FRAMES, ""), (LONG_ANIMATION_FRAMES, "long ")):
        ffmpeg(*test_pattern("480x360", frames), "-plays", "0", "-f", "apng",
               str(inputs[f"{prefix}APNG"]))
        ffmpeg(*test_pattern("480x360", frames), "-c:v", "libwebp_anim", "-loop", "0",
               str(inputs[f"{prefix}WebP"]))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "10",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", str(inputs["video"]))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "10",
           "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
           "-b:v", "2M", str(inputs["VP9 video"]))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30", "-t", "5",
           "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
           "-pix_fmt", "yuv420p10le", str(inputs["4K video"]))
    for name, path in inputs.items():
        log(f"{name}: {path.name}, {path.stat().st_size / 1e6:.2f} MB")
    return inputs


# Measuring ---------------------------------------------------------------------------------

class Hyperfine:
    """Times commands in rounds of a few runs each: the load of a shared machine drifts over
    seconds, so each command's runs are spread over the whole comparison, in an order that
    turns each round, and a run of one is paired with the run of another in the same place of
    the same round: the fewer runs a round, the closer in time the two."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.calls = 0

    def __call__(self, commands, rounds, runs, warmup=3, env=None, settle=()):
        """Times `commands` ({name: argument list}), each run without a shell, `runs` times
        in each of `rounds` rounds; then, up to four times as many rounds, until the paired
        ratios of each (ours, theirs, target) in `settle` decide it. Returns {name: Figure} of
        the median in seconds over all rounds, or of why there is none."""
        self.calls += 1
        times = {name: [] for name in commands}  # a list of run times for each round
        processor = {name: [] for name in commands}  # the mean of each round
        failures = {}

        def decided():
            return all(ours in failures or theirs in failures or settled(
                [a / b for x, y in zip(times[ours], times[theirs]) for a, b in zip(x, y)],
                target) for ours, theirs, target in settle)

        round_ = 0
        while round_ < rounds or (round_ < 4 * rounds and not decided()):
            live = [n for n in commands if n not in failures]
            if not live:
                break
            turn = round_ % len(live)
            order = live[turn:] + live[:turn]
            # The caches are warm after the first round.
            for result in self.round({n: commands[n] for n in order},
                                     warmup if round_ == 0 else 0, runs, env):
                name = result["command"]
                if any(result["exit_codes"]):
                    failures[name] = why(commands[name], env)
                    continue
                times[name].append(result["times"])
                processor[name].append(result["user"] + result["system"])
            round_ += 1
        figures = {}
        for n in commands:
            if n in failures:
                figures[n] = Figure(failure=failures[n])
                continue
            every = [t for each in times[n] for t in each]
            figures[n] = Figure(statistics.median(every), statistics.mean(
                p for p, each in zip(processor[n], times[n]) for _ in each),
                samples=times[n], batch=self.calls,
                processor_samples=[[p] for p in processor[n]])
        return figures

    def round(self, commands, warmup, runs, env):
        self.count += 1
        report = self.folder / f"hyperfine-{self.count}.json"
        args = ["hyperfine", "-N", "--style", "basic", "--ignore-failure", "--warmup",
                str(warmup), "--runs", str(runs), "--export-json", str(report)]
        for name, command in commands.items():
            args += ["--command-name", name, shlex.join(str(a) for a in command)]
        subprocess.run(args, check=True, stdout=sys.stderr, env=env)
        return json.loads(report.read_text())["results"]


@dataclass
class Figure:
    median: float | None = None  # seconds
    processor: float | None = None  # user + system, the mean of all runs
    failure: str = ""
    samples: list = field(default_factory=list)  # each round's run times
    batch: int = 0  # the measurement in which they were made: figures of one pair up
    processor_samples: list = field(default_factory=list)  # each round's mean processor time

    def of_processor(self):
        """The figure of processor time, its samples one a round."""
        return Figure(self.processor, failure=self.failure, samples=self.processor_samples,
                      batch=self.batch)


def why(command, env=None):
    """The last line that a failing command writes on its error stream."""
    result = subprocess.run(list(map(str, command)), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env, text=True)
    lines = result.stderr.strip().splitlines() or [f"exit status {result.returncode}"]
    line = lines[-1].replace("|", "/")
    for argument in command:
        if isinstance(argument, Path):
            line = line.replace(str(argument), argument.name)
    return line


def peak_memory(command):
    """The peak resident set size of one run of `command`, in bytes. GNU time starts it: a
    child of this Python process would count Python's pages, which it had before its exec."""
    with tempfile.NamedTemporaryFile("r") as report:
        run("/usr/bin/time", "--format", "%M", "--output", report.name, *map(str, command),
            stdout=subprocess.DEVNULL)
        return int(report.read().split()[-1]) * 1024


def instructions(command):
    """The instructions that one run of `command` executes in user space, as callgrind counts
    them: a figure that the load of the machine does not move."""
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                             *map(str, command)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", result.stderr)[1])


def median_of(count, measurement, command):
    return statistics.median(measurement(command) for _ in range(count))


def first_line(command, env=None):
    return first_of(output(*map(str, command), env=env))


def first_of(text):
    lines = text.splitlines()
    return lines[0] if lines else ""


def value(command, convert=first_of):
    """What `command` gives as the tool's value: by default its first line; `convert` makes it
    of its output. None when the command fails."""
    result = subprocess.run(list(map(str, command)), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return convert(result.stdout) if result.returncode == 0 else None


def average_delay(delays):
    """"duration" of frames with these delays in milliseconds, computed as the tool does: the
    average in hundredths of a second, truncated."""
    return str(int(sum(delays) / 1000 / len(delays) * 100)) if delays else "0"


def gifsicle_duration(text):
    """From `gifsicle -I`: each "+ image" and the "delay" that follows it, if any."""
    delays = []
    for line in text.splitlines():
        if line.lstrip().startswith("+ image "):
            delays.append(0)
        elif delays and (found := re.search(r"\bdelay (\d+(?:\.\d+)?)s", line)):
            delays[-1] = round(float(found[1]) * 1000)
    return average_delay(delays)


def identify_duration(text):
    """From `identify -format "%T\\n"`: each frame's delay in hundredths of a second."""
    return average_delay([int(line) * 10 for line in text.split()])


def rational(text):
    """OpenCV's r2d of FFmpeg's "num/den": 0 for a zero term."""
    num, den = map(int, text.split("/"))
    return 0.0 if num == 0 or den == 0 else num / den


def opencv_frame_rate(stream):
    """get(CAP_PROP_FPS) of an ffprobe stream: avg_frame_rate, else 1 / time_base."""
    rate = rational(stream.get("avg_frame_rate", "0/0"))
    return rate if rate >= 1e-6 else 1 / rational(stream["time_base"])


def ffprobe_value(word):
    """The tool's line for `word` from ffprobe's JSON, by OpenCV's get and the tool's
    conversion: the frame rate rounded half to even, the count truncated; the count is
    nb_frames or, where ffprobe has none, the duration (the file's, else the stream's) times
    the frame rate, rounded as OpenCV rounds it."""
    def convert(text):
        probe = json.loads(text)
        stream = probe["streams"][0]
        rate = opencv_frame_rate(stream)
        if word == "fps":
            return str(round(rate))
        count = int(stream.get("nb_frames", 0))
        if count == 0:
            seconds = float(probe.get("format", {}).get("duration", 0))
            if seconds < 1e-6:
                seconds = int(stream.get("duration_ts", 0)) * rational(stream["time_base"])
            count = math.floor(seconds * rate + 0.5)
        return str(math.trunc(count))
    return convert


# What OpenCV's get reads for the tool's two words, and so what each peer is made to read.
READS = {"fps": "avg_frame_rate", "countframe": "nb_frames, else duration × avg_frame_rate"}
FFPROBE_ENTRIES = {"fps": "stream=avg_frame_rate,time_base",
                   "countframe": "stream=nb_frames,avg_frame_rate,time_base,duration_ts"
                                 ":format=duration"}


def ffprobe(video, word):
    return ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
            FFPROBE_ENTRIES[word], "-of", "json", video]


# The header of a video file: what OpenCV's get needs of it -------------------------------

def mp4_header(data):
    """The places (offset, size) of the ftyp and moov boxes among an MP4's top-level boxes."""
    parts, offset = [], 0
    while offset + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, offset)
        if size == 1:
            size = struct.unpack_from(">Q", data, offset + 8)[0]
        elif size == 0:
            size = len(data) - offset
        if size < 8:
            raise ValueError(f"a box of {size} bytes at {offset}")
        if kind in (b"ftyp", b"moov"):
            parts.append((offset, size))
        offset += size
    return parts


def ebml_element(data, offset):
    """The EBML element at `offset`: (its ID, where its data begins, its data's size or None
    for an unknown size). An ID keeps its length marker; a size loses it."""
    id_length = 9 - data[offset].bit_length()
    ident = int.from_bytes(data[offset:offset + id_length], "big")
    at = offset + id_length
    width = 9 - data[at].bit_length()
    size = int.from_bytes(data[at:at + width], "big") & ((1 << 7 * width) - 1)
    return ident, at + width, None if size == (1 << 7 * width) - 1 else size


EBML, SEGMENT, INFO, TRACKS = 0x1A45DFA3, 0x18538067, 0x1549A966, 0x1654AE6B


def webm_header(data):
    """The places (offset, size) of a WebM's EBML header and of its segment's Info and
    Tracks."""
    ident, at, size = ebml_element(data, 0)
    if ident != EBML:
        raise ValueError("no EBML header")
    parts = [(0, at + size)]
    ident, offset, size = ebml_element(data, at + size)
    if ident != SEGMENT:
        raise ValueError("no segment after the EBML header")
    end = len(data) if size is None else offset + size
    while offset < end and len(parts) < 3:
        start = offset
        ident, at, size = ebml_element(data, offset)
        if size is None:  # a cluster that runs on: the header lies before
            break
        if ident in (INFO, TRACKS):
            parts.append((start, at + size - start))
        offset = at + size
    return parts


# FFmpeg's file protocol reads, and the video module's reader of the tool's file asks for, 32 KiB
# at a time.
READ_UNIT = 32 * 1024


def header_in_reads(parts, file_size):
    """The fewest bytes that reads of FFmpeg's unit take to see the header `parts`: from where
    a part begins that no read has reached yet, whole units as far as the part goes, or the
    file."""
    total, reached = 0, 0
    for offset, size in sorted(parts):
        if offset + size <= reached:
            continue
        start = max(offset, reached)
        reached = min(file_size, start + -(-(offset + size - start) // READ_UNIT) * READ_UNIT)
        total += reached - start
    return total


# A line of `strace -f -y`: a read call on a descriptor, which names its file, or the return of
# a call of the thread's that another's interrupted.
TRACED_READ = re.compile(r"(\d+) +(?:\w+\(\d+<(.*?)>|<\.\.\. \w+ resumed>)")
RETURNED = re.compile(r"= (\d+)$")


def bytes_read(command, path):
    """The bytes that one run of `command` reads of the file at `path`, with any descriptor,
    as strace sees its read calls."""
    path = str(Path(path).resolve())
    with tempfile.NamedTemporaryFile("r") as trace:
        # What a failing command read counts as well: its failure shows in the other rows.
        subprocess.run(["strace", "-f", "-qq", "-y", "-s", "0", "-e",
                        "trace=read,pread64,readv,preadv,preadv2", "-o", trace.name,
                        *map(str, command)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total, pending = 0, set()  # the threads whose call on the file is yet to return
        for line in map(str.rstrip, trace):
            found = TRACED_READ.match(line)
            if not found:
                continue
            thread, name = found[1], found[2]
            if name is not None and name != path or name is None and thread not in pending:
                continue  # another file's
            if line.endswith("<unfinished ...>"):
                pending.add(thread)
                continue
            pending.discard(thread)
            returned = RETURNED.search(line)
            total += int(returned[1]) if returned else 0  # an error reads nothing
        return total


# Comparisons -------------------------------------------------------------------------------

def pillow(path):
    return [PYTHON, BENCH / "pillow_duration.py", path]


def duration_rows(measure, tool, inputs):
    rows = []
    for name in ("small GIF", "medium GIF", "large GIF"):
        path = inputs[name]
        large = name == "large GIF"
        fast = {"Ambrelux-Tool": [tool, path, "duration"], "gifsicle -I": ["gifsicle", "-I", path],
                "cat": ["cat", path]}
        # Pillow and ImageMagick decode every frame: on the large file a run of Pillow takes
        # about a minute, so there each makes one run.
        slow = {"Pillow": pillow(path), "identify": ["identify", "-format", "%T\n", path]}
        ours = value(fast["Ambrelux-Tool"])
        values = {"Pillow": value(slow["Pillow"]),
                  "gifsicle -I": value(fast["gifsicle -I"], gifsicle_duration),
                  "identify": value(slow["identify"], identify_duration)}
        settle = [("Ambrelux-Tool", "gifsicle -I", 1.0)] + (
            [("Ambrelux-Tool", "cat", 2.0)] if large else [])
        figures = measure(fast, rounds=25 if large else 100, runs=1 if large else 3,
                          settle=settle) | (
            measure(slow, rounds=1, runs=1, warmup=0) if large else
            measure(slow, rounds=3, runs=3))
        tool_figure = figures["Ambrelux-Tool"]
        what = f"duration, {name}"
        rows += [Row(what, tool_figure, "Pillow: each frame's info[\"duration\"]",
                     figures["Pillow"], 0.01 if name == "medium GIF" else None,
                     values=Values(ours, values["Pillow"])),
                 Row(what, tool_figure, "gifsicle -I: each frame's delay",
                     figures["gifsicle -I"], 1.0, values=Values(ours, values["gifsicle -I"])),
                 Row(what, tool_figure, "identify -format %T: each frame's delay",
                     figures["identify"], values=Values(ours, values["identify"])),
                 Row(what, tool_figure, "cat FILE >/dev/null: every byte", figures["cat"],
                     2.0 if large else None)]
    small, large = (median_of(5, peak_memory, [tool, inputs[n], "duration"])
                    for n in ("small GIF", "large GIF"))
    rows.append(Row("duration, peak memory, large GIF", Figure(large), "the same, small GIF",
                    Figure(small), 1.1, unit="B"))
    # Reading an APNG or a WebP costs next to nothing beside the tool's own start-up, below
    # which no reader can go: that is their target; Pillow's and cat's figures are for
    # comparison.
    for name, frames in (("APNG", ANIMATION_FRAMES), ("WebP", ANIMATION_FRAMES),
                         ("long APNG", LONG_ANIMATION_FRAMES),
                         ("long WebP", LONG_ANIMATION_FRAMES)):
        path = inputs[name]
        commands = {"Ambrelux-Tool": [tool, path, "duration"], "Pillow": pillow(path),
                    "no operation": [tool, "x", "nosuchword"], "cat": ["cat", path]}
        ours, theirs = value(commands["Ambrelux-Tool"]), value(commands["Pillow"])
        figures = measure(commands, rounds=25, runs=2, warmup=5,
                          settle=[("Ambrelux-Tool", "no operation", 1.5)])
        what = f"duration, {name.removeprefix('long ')} ({frames} frames)"
        tool_figure = figures["Ambrelux-Tool"]
        rows += [Row(what, tool_figure, "Pillow: each frame's info[\"duration\"]",
                     figures["Pillow"], values=Values(ours, theirs)),
                 Row(what, tool_figure, "cat FILE >/dev/null: every byte", figures["cat"]),
                 Row(what, tool_figure, "start-up, `x nosuchword`: nothing",
                     figures["no operation"], 1.5)]
    return rows


def start_up_rows(measure, tool, hello, inputs):
    figures = measure({"no operation": [tool, "x", "nosuchword"],
                       "duration": [tool, inputs["small GIF"], "duration"],
                       "hello": [hello]}, rounds=100, runs=5, warmup=20,
                      settle=[("no operation", "hello", 1.5), ("duration", "hello", 1.5)])
    floor = "a C program printing a line"
    return [Row("start-up, `x nosuchword`", figures["no operation"], floor, figures["hello"], 1.5),
            Row("start-up, duration on the small GIF", figures["duration"], floor,
                figures["hello"], 1.5)]


# The machine's Wine (Debian 12's Wine 8), run directly: testing/wine-run's own start would
# weigh on both sides.
WINE = "/usr/lib/wine/wine64"
# The most that "fps" under Wine may take of the start of an empty console program there: the
# module's load, the open and the header's read.
WINE_TARGET = 1.25


def wine_rows(measure, tool, windows_tool, hello, inputs, folder):
    """"fps" of the Windows build under Wine against an empty console program there, with the
    prefix's wineserver kept running, as a user's session keeps it."""
    prefix = folder / "wine"
    # As testing/wine-run sets them: no Mono or Gecko installers, and no display.
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", XDG_RUNTIME_DIR=str(prefix / "xdg-runtime"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    wine_run = [PYTHON, "-B", ROOT / "testing" / "wine-run"]
    run(*wine_run, "--serve", env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        video = inputs["video"]
        commands = {"Ambrelux-Tool": [WINE, windows_tool, video, "fps"], "hello": [WINE, hello]}
        ours, linux = first_line(commands["Ambrelux-Tool"], env), first_line([tool, video, "fps"])
        if ours != linux:
            raise RuntimeError(f"fps under Wine gives {ours!r}, on Linux {linux!r}")
        figures = measure(commands, rounds=36, runs=2, warmup=5, env=env,
                          settle=[("Ambrelux-Tool", "hello", WINE_TARGET)])
    finally:
        run(*wine_run, "--end", env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [Row("fps under Wine, 1920x1080 H.264 MP4, 10 s", figures["Ambrelux-Tool"],
                "an empty console program under Wine (hello.c)", figures["hello"], WINE_TARGET)]


FLOOR = "FFmpeg's open and stream information alone"
OPENCV = "a program linking Debian's OpenCV: the same get"
# The largest ratio to the floor of "fps" and "countframe" on a file whose header holds what
# OpenCV's get reads.
HEADER_TARGET = 0.35


def video_rows(measure, tool, probe, floor, inputs):
    rows = []
    # On the first two the properties are in the container's header; the third's probe
    # decodes no frame and takes a few milliseconds, beside which the tool's start-up and the
    # module's load weigh: it has no target.
    videos = (("1920x1080 H.264 MP4, 10 s", inputs["video"], HEADER_TARGET),
              ("1920x1080 VP9 WebM, 10 s", inputs["VP9 video"], HEADER_TARGET),
              ("3840x2160 HEVC 10-bit MP4, 5 s", inputs["4K video"], None))
    for label, video, target in videos:
        for word in ("fps", "countframe"):
            commands = {"Ambrelux-Tool": [tool, video, word], "floor": [floor, video, word],
                        "ffprobe": ffprobe(video, word)}
            if target is not None:
                commands["OpenCV directly"] = [probe, video, word]
            ours = value(commands["Ambrelux-Tool"])
            theirs = {name: value(command, ffprobe_value(word) if name == "ffprobe" else first_of)
                      for name, command in commands.items() if name != "Ambrelux-Tool"}
            figures = measure(commands, rounds=36, runs=1, settle=[
                ("Ambrelux-Tool", "floor", target)] if target is not None else [])
            what = f"{word}, {label}"
            tool_figure = figures["Ambrelux-Tool"]
            if target is not None:
                rows.append(Row(what, tool_figure, OPENCV, figures["OpenCV directly"],
                                values=Values(ours, theirs["OpenCV directly"])))
            rows += [Row(what, tool_figure, f"ffprobe: {READS[word]}", figures["ffprobe"],
                         values=Values(ours, theirs["ffprobe"])),
                     Row(what, tool_figure, f"{FLOOR}: {READS[word]}", figures["floor"], target,
                         values=Values(ours, theirs["floor"]))]
    # A difference of a few per cent in time is within the noise of a shared machine; the
    # instructions are not.
    video = inputs["video"]
    counts = {k: Figure(instructions(command)) for k, command in (
        ("Ambrelux-Tool", [tool, video, "fps"]), ("OpenCV directly", [probe, video, "fps"]),
        ("floor", [floor, video, "fps"]))}
    rows += [Row("fps, instructions (callgrind), H.264 MP4", counts["Ambrelux-Tool"],
                 OPENCV, counts["OpenCV directly"], unit="instr"),
             Row("fps, instructions (callgrind), H.264 MP4", counts["Ambrelux-Tool"],
                 f"{FLOOR}: {READS['fps']}", counts["floor"], unit="instr")]
    return rows


def header_rows(tool, inputs):
    """The bytes of the file that "fps" and "countframe" read, against its header: what
    OpenCV's get needs, and the least that FFmpeg's reads of it take."""
    rows = []
    for label, video, header, parts in (("H.264 MP4", inputs["video"], mp4_header, "ftyp + moov"),
                                        ("VP9 WebM", inputs["VP9 video"], webm_header,
                                         "EBML header + Info + Tracks")):
        data = video.read_bytes()
        places = header(data)
        size = Figure(sum(n for _, n in places))
        in_reads = Figure(header_in_reads(places, len(data)))
        read = {word: bytes_read([tool, video, word], video) for word in ("fps", "countframe")}
        # The two words open the file alike: one row for both where they read alike.
        words = [" and ".join(read)] if len(set(read.values())) == 1 else list(read)
        for word in words:
            what = f"{word}, bytes read, {label}"
            figure = Figure(read[word.split()[0]])
            rows += [Row(what, figure, f"the header: {parts}", size, unit="bytes"),
                     Row(what, figure, f"the header in FFmpeg's {READ_UNIT // 1024} KiB reads",
                         in_reads, 1.0, unit="bytes")]
    return rows


SCAN_EXTRA = 500


def scan_rows(scan, repeat, fixture, folder):
    """The launcher's appearance wait: 200 scans for "Ambrelux.exe" among 500 extra
    processes, against 200 runs of pgrep, in processor time (user + system). They run with a
    process list of their own, as the launcher's tests do, while a stand-in "Ambrelux.exe"
    runs outside, which they must not see."""
    report = folder / "scan.json"
    run(PYTHON, "-B", ROOT / "testing" / "own-process-list", fixture, PYTHON, "-B", __file__,
        "--scan", scan, repeat, report)
    result = json.loads(report.read_text())
    cpu = {k: Figure(**f).of_processor() for k, f in result["figures"].items()}
    return [Row("launcher, 200 scans, processor time", cpu["scan"],
                "200 × `pgrep -x`: each process's name", cpu["pgrep"], 1.0,
                note=f"{result['processes']} processes; means")]


def scan_apart(scan, repeat, report):
    """Within the process list of its own: the measurement of scan_rows, written to
    `report`."""
    extra = []
    try:
        extra += (subprocess.Popen(["sleep", "3600"]) for _ in range(SCAN_EXTRA))
        if first_line([scan, "1", "Ambrelux.exe"]) != "1":
            raise RuntimeError("the scan found an Ambrelux.exe process in its own process list")
        processes = len([p for p in os.listdir("/proc") if p.isdigit()])
        folder = Path(report).parent / "scan"
        folder.mkdir()
        # 200 runs of pgrep take many seconds: a few runs suffice.
        figures = Hyperfine(folder)({"scan": [scan, "200", "Ambrelux.exe"],
                                     "pgrep": [repeat, "200", "pgrep", "-x", "Ambrelux.exe"]},
                                    rounds=3, runs=1, warmup=1)
    finally:
        for p in extra:
            p.kill()
        for p in extra:
            p.wait()
    Path(report).write_text(json.dumps(
        {"processes": processes, "figures": {k: asdict(f) for k, f in figures.items()}}))


class Tunnels(dict):
    """The proxy's routes, host name to local port, counting the tunnels asked for each."""

    def __init__(self, routes):
        super().__init__(routes)
        self.asked = collections.Counter()

    def __getitem__(self, host):
        self.asked[host] += 1
        return super().__getitem__(host)


def check_update_rows(measure, tool, folder):
    """"checkupdate" against curl, both through the update tests' CONNECT proxy to their TLS
    server, with the tests' authority. Each is first checked to have asked the proxy for a
    tunnel to each host, the server for each address, and to have stored each body."""
    from https_servers import Authority, Proxy, Server, local_environment, response, update_sources

    addresses = update_sources()[:2]
    hosts = [urllib.parse.urlsplit(a).hostname for a in addresses]
    expected = sorted(f"{urllib.parse.urlsplit(a).hostname} GET {urllib.parse.urlsplit(a).path}"
                      " HTTP/1.1" for a in addresses)
    body = b"[Update]\r\nVersion=2.1.0\r\n" * 20
    authority = Authority(str(folder), "bench")
    requests = []
    server = Server(*authority.issue(hosts),
                    {h: lambda connection, *_: connection.sendall(response(body)) for h in hosts},
                    requests)
    proxy = Proxy(Tunnels({h: server.port for h in hosts}))
    try:
        env = local_environment(os.environ, proxy, authority.certificate)
        target = folder / "update"
        target.mkdir()
        copies = {"Ambrelux-Tool": [target / "Update_Info_Github.ini",
                                    target / "Update_Info_Gitee.ini"],
                  "curl": [target / f"curl-{i}" for i in range(len(addresses))]}
        commands = {"Ambrelux-Tool": [tool, target, "checkupdate"],
                    "curl": ["curl", "--silent", "--show-error", "--fail-with-body",
                             "--proxy", proxy.address, "--cacert", authority.certificate,
                             *[a for copy, address in zip(copies["curl"], addresses)
                               for a in ("--output", copy, address)]]}
        for name, command in commands.items():
            requests.clear()
            proxy.routes.asked.clear()
            printed = output(*map(str, command), env=env)
            asked = sorted(f'{r["headers"]["host"]} {r["line"]}' for r in requests)
            stored = all(c.read_bytes() == body for c in copies[name])
            if printed or asked != expected or sorted(proxy.routes.asked) != sorted(hosts) \
                    or not stored:
                raise RuntimeError(f"{name} did not fetch {addresses} through the proxy: "
                                   f"printed {printed!r}, asked {asked}, stored {stored}")
        figures = measure(commands, rounds=25, runs=2, env=env,
                          settle=[("Ambrelux-Tool", "curl", 1.2)])
    finally:
        proxy.close()
        server.close()
    return [Row("checkupdate, both addresses", figures["Ambrelux-Tool"],
                "curl, the same two addresses", figures["curl"], 1.2)]


# Report ------------------------------------------------------------------------------------

def quantity(figure, unit):
    if figure.median is None:
        return "fails"
    value = figure.median
    if unit == "B":
        return f"{value / MiB:.1f} MiB"
    if unit == "bytes":
        return f"{value / 1024:.1f} KiB" if value >= 1024 else f"{value:.0f} B"
    if unit == "instr":
        return f"{value / 1e6:.1f} M"
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "µs")):
        if value >= scale:
            break
    return f"{value / scale:.3g} {name}"


def printed(values):
    """The value column: what both print, or how they differ; empty where the peer prints
    none, a dash where it failed."""
    if values is None:
        return ""
    if values.ours is None or values.theirs is None:
        return "—"
    if values.differ:
        return f"**{values.theirs}, not {values.ours}**"
    return values.ours


def table(rows):
    lines = ["| figure | Ambrelux | against: what it reads | its figure | value | "
             "ratio (95 % range) | quartiles of pairs | target | met |",
             "|---|---:|---|---:|---:|---:|---:|---:|:---:|"]
    for r in rows:
        target = f"≤ {r.target:g}" if r.target is not None else "—"
        pairs = r.pairs() if r.ratio is not None else []
        ratio = f"{r.ratio:.3g}" if r.ratio is not None else "—"
        quartiles = "—"
        if len(pairs) >= 2:
            ratio += " ({:.3g}–{:.3g})".format(*median_range(pairs))
            q1, _, q3 = statistics.quantiles(pairs, n=4)
            quartiles = f"{q1:.3g}–{q3:.3g} of {len(pairs)}"
        notes = [r.note] + [f"{who} fails: {f.failure}" for who, f in
                            (("Ambrelux", r.ours), (r.peer, r.theirs)) if f.failure]
        what = r.what + "".join(f" ({n})" for n in notes if n)
        lines.append(f"| {what} | {quantity(r.ours, r.unit)} | {r.peer} | "
                     f"{quantity(r.theirs, r.unit)} | {printed(r.values)} | {ratio} | "
                     f"{quartiles} | {target} | {r.met()} |")
    return "\n".join(lines)


def machine(load):
    """The machine, and its load average over a minute at the start and at the end: other
    builds on a shared machine widen the spreads."""
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), platform.processor())
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f"{os.cpu_count()} × {model}, Linux {platform.release()}, {date}; load "
            f"{load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")


def versions():
    """The Debian versions of the peers and of the libraries that the programs load."""
    packages = ["hyperfine", "python3-pil", "gifsicle", "imagemagick", "ffmpeg",
                "libopencv-videoio406", "curl", "libcurl4", "procps", "strace"]
    found = subprocess.run(["dpkg-query", "--show", "--showformat", "${Package} ${Version}\n",
                            *packages], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True).stdout
    return ", ".join(found.splitlines())


def video_libraries(build):
    """The source versions of the video module's own OpenCV, FFmpeg and dav1d, as their
    recipe (third_party/) wrote them into the prefix that the build found them in."""
    prefix = build / "video-libraries-prefix.txt"
    facts = Path(prefix.read_text().strip()) / "share" / "ambrelux" / "build-facts.json" \
        if prefix.exists() else None
    if not facts or not facts.exists():
        return "unknown"
    return ", ".join(f"{s['package']} {s['version']}"
                     for s in json.loads(facts.read_text())["sources"])


def keep_in_readme(text):
    readme = BENCH / "README.md"
    content = readme.read_text()
    begin, end = "<!-- table -->\n", "<!-- end of table -->\n"
    head, rest = content.split(begin, 1)
    _, tail = rest.split(end, 1)
    readme.write_text(head + begin + text + end + tail)


def main():
    # Ended from outside, it still ends its extra processes and removes its inputs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    if sys.argv[1] == "--scan":  # scan_rows runs this with a process list of its own
        scan_apart(*sys.argv[2:])
        return 0
    load = os.getloadavg()[0]
    build, windows_build = (Path(a).resolve() for a in sys.argv[1:3])
    only = set(sys.argv[3:])  # names of comparisons, to run only those
    tool = build / "tool" / "Ambrelux-Tool"
    programs = build / "bench"
    comparisons = {
        "duration": lambda: duration_rows(measure, tool, inputs()),
        "start-up": lambda: start_up_rows(measure, tool, programs / "hello", inputs()),
        "video": lambda: video_rows(measure, tool, programs / "opencv_probe",
                                    programs / "ffmpeg_probe", inputs()) +
        header_rows(tool, inputs()),
        "wine": lambda: wine_rows(measure, tool, windows_build / "tool" / "Ambrelux-Tool.exe",
                                  windows_build / "bench" / "hello.exe", inputs(), folder),
        "scan": lambda: scan_rows(programs / "scan", programs / "repeat",
                                  programs / "fixture" / "Ambrelux.exe", folder),
        "checkupdate": lambda: check_update_rows(measure, tool, folder),
    }
    if os.environ.get("AMBRELUX_BENCH_NO_NAMESPACE"):
        log("no network namespace of its own: checkupdate is not measured")
        del comparisons["checkupdate"]
    rows, failed = [], []
    with tempfile.TemporaryDirectory(prefix="ambrelux-bench-") as temp:
        folder = Path(temp)
        inputs = functools.cache(lambda: make_inputs(folder))
        measure = Hyperfine(folder)
        for name, rows_of in comparisons.items():
            if only and name not in only:
                continue
            try:
                rows += rows_of()
            except Exception:  # the other comparisons still make their rows
                traceback.print_exc()
                failed.append(name)
    text = (f"Machine: {machine(load)}.\nPackages: {versions()}.\n"
            f"The video module's own build: {video_libraries(build)}.\n\n{table(rows)}\n")
    differ = [f"{r.what}, {r.peer.split(':')[0]}" for r in rows if r.values and r.values.differ]
    if differ:
        text += f"\nA peer gives another value than the tool: {'; '.join(differ)}.\n"
    if failed:
        text += f"\nNot measured, having failed: {', '.join(failed)}.\n"
    print(text)
    if not only and not failed:
        keep_in_readme(text)
    return 1 if failed or differ else 0


if __name__ == "__main__":
    sys.exit(main())
