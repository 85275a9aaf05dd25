"""Measures Ambrelux-Tool and the launcher's scan against what a user would otherwise run.

Run by bench/run, which builds the programs first: `bench.py BUILD_DIR`. Makes its inputs in
a temporary folder, times every comparison with hyperfine, prints the Markdown table on
standard output (hyperfine's own report goes to standard error) and keeps it in
bench/README.md. Nothing here reaches beyond 127.0.0.1: bench/run starts it in a network
namespace of its own, with the loopback device only, when the system lets it.
"""
import datetime
import json
import os
import platform
import re
import shlex
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pil
MiB = 1024 * 1024


@dataclass
class Row:
    what: str      # the figure, e.g. "duration, medium GIF"
    ours: float    # our median, seconds (or bytes for memory)
    peer: str      # what it is measured against
    theirs: float
    target: float | None = None  # the largest ratio ours / theirs that meets the target
    unit: str = "s"
    note: str = ""

    @property
    def ratio(self):
        return self.ours / self.theirs

    def met(self):
        if self.target is None:
            return ""
        # Judged on the ratio as printed: a difference below 1 % is below the noise.
        return "yes" if round(self.ratio, 2) <= self.target else "**no**"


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


def make_inputs(folder):
    log("== making the inputs")
    inputs = {
        "small GIF": folder / "small.gif",
        "medium GIF": folder / "medium.gif",
        "large GIF": folder / "large.gif",
        "APNG": folder / "medium.png",
        "WebP": folder / "medium.webp",
        "video": folder / "video.mp4",
    }
    ffmpeg(*test_pattern("480x360", 10), str(inputs["small GIF"]))
    ffmpeg(*test_pattern("480x360", 300), str(inputs["medium GIF"]))
    repeated_gif(inputs["medium GIF"], inputs["large GIF"], 100_000_000)
    ffmpeg(*test_pattern("480x360", 300), "-plays", "0", "-f", "apng", str(inputs["APNG"]))
    ffmpeg(*test_pattern("480x360", 300), "-c:v", "libwebp_anim", "-loop", "0",
           str(inputs["WebP"]))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "10",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", str(inputs["video"]))
    for name, path in inputs.items():
        log(f"{name}: {path.name}, {path.stat().st_size / 1e6:.2f} MB")
    return inputs


# Measuring ---------------------------------------------------------------------------------

class Hyperfine:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def __call__(self, commands, warmup=3, runs=None, env=None, ignore_failure=False):
        """Times `commands` ({name: argument list}), each run without a shell; returns
        {name: hyperfine's result}, with times in seconds."""
        self.count += 1
        report = self.folder / f"hyperfine-{self.count}.json"
        args = ["hyperfine", "-N", "--style", "basic", "--warmup", str(warmup),
                "--export-json", str(report)]
        if runs:
            args += ["--runs", str(runs)]
        if ignore_failure:
            args.append("--ignore-failure")
        for name, command in commands.items():
            args += ["--command-name", name, shlex.join(str(a) for a in command)]
        subprocess.run(args, check=True, stdout=sys.stderr, env=env)
        results = json.loads(report.read_text())["results"]
        return {r["command"]: r for r in results}


def peak_memory(command):
    """The peak resident set size of one run of `command`, in bytes."""
    with subprocess.Popen(command, stdout=subprocess.DEVNULL) as process:
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode:
        raise subprocess.CalledProcessError(process.returncode, command)
    return usage.ru_maxrss * 1024


def first_line(command, env=None):
    lines = output(*map(str, command), env=env).splitlines()
    return lines[0] if lines else ""


def agreement(commands, env=None):
    """A note when the first output lines of `commands` differ; "" when they agree."""
    values = {name: first_line(c, env) for name, c in commands.items()}
    if len(set(values.values())) == 1:
        return ""
    return "outputs differ: " + ", ".join(f"{n} {v!r}" for n, v in values.items())


# Comparisons -------------------------------------------------------------------------------

def duration_rows(measure, tool, inputs):
    rows = []
    for name in ("small GIF", "medium GIF", "large GIF"):
        path = inputs[name]
        large = name == "large GIF"
        ours = {"Ambrelux-Tool": [tool, path, "duration"]}
        pillow = {"Pillow": [PYTHON, BENCH / "pillow_duration.py", path]}
        note = agreement(ours | pillow)
        # Pillow and ImageMagick decode every frame: on the large file one run takes about
        # a minute and ten seconds, so they get fewer runs there.
        slow = pillow | {"identify": ["identify", "-format", "%T\n", path]}
        fast = ours | {"gifsicle -I": ["gifsicle", "-I", path], "cat": ["cat", path]}
        times = measure(fast) | (measure(slow, warmup=0, runs=2) if large else measure(slow))
        median = {k: v["median"] for k, v in times.items()}
        t = median["Ambrelux-Tool"]
        rows.append(Row(f"duration, {name}", t, "Pillow", median["Pillow"],
                        0.01 if name == "medium GIF" else None, note=note))
        rows.append(Row(f"duration, {name}", t, "gifsicle -I", median["gifsicle -I"], 1.0))
        rows.append(Row(f"duration, {name}", t, "identify -format %T", median["identify"]))
        rows.append(Row(f"duration, {name}", t, "cat FILE >/dev/null", median["cat"],
                        2.0 if large else None))
    small, large = (peak_memory([tool, inputs[n], "duration"]) for n in ("small GIF", "large GIF"))
    rows.append(Row("duration, peak memory, large GIF", large, "the same on the small GIF",
                    small, 1.1, unit="B"))
    for name in ("APNG", "WebP"):
        path = inputs[name]
        commands = {"Ambrelux-Tool": [tool, path, "duration"],
                    "Pillow": [PYTHON, BENCH / "pillow_duration.py", path]}
        median = {k: v["median"] for k, v in measure(commands).items()}
        rows.append(Row(f"duration, {name} (300 frames)", median["Ambrelux-Tool"], "Pillow",
                        median["Pillow"], 0.01, note=agreement(commands)))
    return rows


def start_up_rows(measure, tool, hello, inputs):
    commands = {"no operation": [tool, "x", "nosuchword"],
                "duration": [tool, inputs["small GIF"], "duration"],
                "hello": [hello]}
    median = {k: v["median"] for k, v in measure(commands, warmup=20).items()}
    return [Row("start-up, `x nosuchword`", median["no operation"], "a C program printing a line",
                median["hello"], 1.5),
            Row("start-up, duration on the small GIF", median["duration"],
                "a C program printing a line", median["hello"], 1.5)]


def video_rows(measure, tool, probe, video):
    rows = []
    ffprobe_entry = {"fps": "stream=r_frame_rate", "countframe": "stream=nb_frames"}
    for word, entry in ffprobe_entry.items():
        commands = {"Ambrelux-Tool": [tool, video, word],
                    "OpenCV directly": [probe, video, word],
                    "ffprobe": ["ffprobe", "-v", "error", "-select_streams", "v:0",
                                "-show_entries", entry, "-of", "csv=p=0", video]}
        note = agreement({k: commands[k] for k in ("Ambrelux-Tool", "OpenCV directly")})
        median = {k: v["median"] for k, v in measure(commands).items()}
        t = median["Ambrelux-Tool"]
        rows.append(Row(f"{word}, 1920x1080 H.264, 10 s", t, "a program linking OpenCV",
                        median["OpenCV directly"], 1.0, note=note))
        rows.append(Row(f"{word}, 1920x1080 H.264, 10 s", t, "ffprobe", median["ffprobe"]))
    return rows


def scan_rows(measure, scan, repeat):
    """The launcher's appearance wait: 200 scans for "Ambrelux.exe" among 500 extra
    processes, against 200 runs of pgrep, in processor time (user + system)."""
    extra = [subprocess.Popen(["sleep", "3600"]) for _ in range(500)]
    try:
        processes = len([p for p in os.listdir("/proc") if p.isdigit()])
        commands = {"scan": [scan, "200", "Ambrelux.exe"],
                    "pgrep": [repeat, "200", "pgrep", "-x", "Ambrelux.exe"]}
        times = measure(commands)
    finally:
        for p in extra:
            p.kill()
        for p in extra:
            p.wait()
    cpu = {k: v["user"] + v["system"] for k, v in times.items()}
    return [Row("launcher, 200 scans, processor time", cpu["scan"], "200 × `pgrep -x`",
                cpu["pgrep"], 1.0, note=f"{processes} processes running; hyperfine's mean")]


# Report ------------------------------------------------------------------------------------

def quantity(value, unit):
    if unit == "B":
        return f"{value / MiB:.1f} MiB"
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "µs")):
        if value >= scale:
            break
    return f"{value / scale:.3g} {name}"


def table(rows):
    lines = ["| figure | Ambrelux | against | its figure | ratio | target | met |",
             "|---|---:|---|---:|---:|---:|:---:|"]
    for r in rows:
        target = f"≤ {r.target:g}" if r.target is not None else "—"
        what = r.what + (f" ({r.note})" if r.note else "")
        lines.append(f"| {what} | {quantity(r.ours, r.unit)} | {r.peer} | "
                     f"{quantity(r.theirs, r.unit)} | {r.ratio:.3g} | {target} | {r.met()} |")
    return "\n".join(lines)


def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), platform.processor())
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return f"{os.cpu_count()} × {model}, Linux {platform.release()}, {date}"


def keep_in_readme(text):
    readme = BENCH / "README.md"
    content = readme.read_text()
    begin, end = "<!-- table -->\n", "<!-- end of table -->\n"
    head, rest = content.split(begin, 1)
    _, tail = rest.split(end, 1)
    readme.write_text(head + begin + text + end + tail)


def main():
    build = Path(sys.argv[1]).resolve()
    tool = build / "tool" / "Ambrelux-Tool"
    programs = build / "bench"
    with tempfile.TemporaryDirectory(prefix="ambrelux-bench-") as temp:
        folder = Path(temp)
        inputs = make_inputs(folder)
        measure = Hyperfine(folder)
        rows = []
        rows += duration_rows(measure, tool, inputs)
        rows += start_up_rows(measure, tool, programs / "hello", inputs)
        rows += video_rows(measure, tool, programs / "opencv_probe", inputs["video"])
        if (programs / "scan").exists():
            rows += scan_rows(measure, programs / "scan", programs / "repeat")
    text = f"Machine: {machine()}.\n\n{table(rows)}\n"
    print(text)
    keep_in_readme(text)


if __name__ == "__main__":
    main()
