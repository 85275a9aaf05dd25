"""Measures Ambrelux-Tool and the launcher's scan against what a user would otherwise run.

Run by bench/run, which builds the programs first: `bench.py BUILD_DIR`. Makes its inputs in
a temporary folder, times every comparison with hyperfine, prints the Markdown table on
standard output (hyperfine's own report goes to standard error) and keeps it in
bench/README.md. Nothing here reaches beyond 127.0.0.1: bench/run starts it in a network
namespace of its own, with the loopback device only, when the system lets it.
"""
import collections
import datetime
import functools
import json
import os
import platform
import re
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import traceback
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pil
MiB = 1024 * 1024
# The variables through which curl and libcurl could be led past the local proxy and authority.
LEADS_ELSEWHERE = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "curl_ca_bundle",
                   "ssl_cert_file", "ssl_cert_dir"}


@dataclass
class Row:
    what: str          # the figure, e.g. "duration, medium GIF"
    ours: "Figure"
    peer: str          # what it is measured against
    theirs: "Figure"
    target: float | None = None  # the largest ratio ours / theirs that meets the target
    unit: str = "s"    # or "B" for memory, "instr" for instructions
    note: str = ""

    @property
    def ratio(self):
        if self.ours.median is None or self.theirs.median is None:
            return None
        return self.ours.median / self.theirs.median

    def met(self):
        if self.target is None:
            return ""
        if self.ratio is None:
            return "**no**"
        # A difference below 1 % is below the noise.
        return "yes" if self.ratio <= self.target * 1.01 else "**no**"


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
        "4K video": folder / "video-4k.mp4",
    }
    ffmpeg(*test_pattern("480x360", 10), str(inputs["small GIF"]))
    ffmpeg(*test_pattern("480x360", 300), str(inputs["medium GIF"]))
    repeated_gif(inputs["medium GIF"], inputs["large GIF"], 100_000_000)
    ffmpeg(*test_pattern("480x360", 300), "-plays", "0", "-f", "apng", str(inputs["APNG"]))
    ffmpeg(*test_pattern("480x360", 300), "-c:v", "libwebp_anim", "-loop", "0",
           str(inputs["WebP"]))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "10",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", str(inputs["video"]))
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
    turns each round."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def __call__(self, commands, rounds, runs, warmup=3, env=None):
        """Times `commands` ({name: argument list}), each run without a shell, `runs` times
        in each of `rounds` rounds; returns {name: Figure} of the median in seconds over all
        rounds, or of why there is none."""
        times = {name: [] for name in commands}
        processor = {name: 0.0 for name in commands}
        failures = {}
        for round_ in range(rounds):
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
                times[name] += result["times"]
                processor[name] += (result["user"] + result["system"]) * len(result["times"])
        return {n: Figure(failure=failures[n]) if n in failures else
                Figure(statistics.median(times[n]), processor[n] / len(times[n]))
                for n in commands}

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
    lines = output(*map(str, command), env=env).splitlines()
    return lines[0] if lines else ""


def agreement(commands, env=None):
    """A note when the first output lines of `commands` differ; "" when they agree."""
    values = {name: first_line(c, env) for name, c in commands.items()}
    if len(set(values.values())) == 1:
        return ""
    return "outputs differ: " + ", ".join(f"{n} {v!r}" for n, v in values.items())


# Comparisons -------------------------------------------------------------------------------

def pillow(path):
    return [PYTHON, BENCH / "pillow_duration.py", path]


def duration_rows(measure, tool, inputs):
    rows = []
    for name in ("small GIF", "medium GIF", "large GIF"):
        path = inputs[name]
        large = name == "large GIF"
        tool_run = {"Ambrelux-Tool": [tool, path, "duration"]}
        # On the large file, which repeats the medium one, Pillow would take another minute.
        note = "" if large else agreement(tool_run | {"Pillow": pillow(path)})
        fast = tool_run | {"gifsicle -I": ["gifsicle", "-I", path], "cat": ["cat", path]}
        # Pillow and ImageMagick decode every frame: on the large file a run of Pillow takes
        # about a minute, so there each makes one run.
        slow = {"Pillow": pillow(path), "identify": ["identify", "-format", "%T\n", path]}
        figures = measure(fast, rounds=5, runs=5 if large else 60) | (
            measure(slow, rounds=1, runs=1, warmup=0) if large else
            measure(slow, rounds=3, runs=3))
        ours = figures["Ambrelux-Tool"]
        what = f"duration, {name}"
        rows += [Row(what, ours, "Pillow", figures["Pillow"],
                     0.01 if name == "medium GIF" else None, note=note),
                 Row(what, ours, "gifsicle -I", figures["gifsicle -I"], 1.0),
                 Row(what, ours, "identify -format %T", figures["identify"]),
                 Row(what, ours, "cat FILE >/dev/null", figures["cat"], 2.0 if large else None)]
    small, large = (median_of(5, peak_memory, [tool, inputs[n], "duration"])
                    for n in ("small GIF", "large GIF"))
    rows.append(Row("duration, peak memory, large GIF", Figure(large), "the same, small GIF",
                    Figure(small), 1.1, unit="B"))
    # Reading an APNG or a WebP costs next to nothing beside the tool's own start-up, below
    # which no reader can go: that is their target; Pillow's figure is for comparison.
    for name in ("APNG", "WebP"):
        commands = {"Ambrelux-Tool": [tool, inputs[name], "duration"],
                    "Pillow": pillow(inputs[name])}
        note = agreement(commands)
        figures = measure(commands | {"no operation": [tool, "x", "nosuchword"]},
                          rounds=5, runs=10, warmup=5)
        what = f"duration, {name} (300 frames)"
        rows += [Row(what, figures["Ambrelux-Tool"], "Pillow", figures["Pillow"], note=note),
                 Row(what, figures["Ambrelux-Tool"], "start-up, `x nosuchword`",
                     figures["no operation"], 1.5)]
    return rows


def start_up_rows(measure, tool, hello, inputs):
    figures = measure({"no operation": [tool, "x", "nosuchword"],
                       "duration": [tool, inputs["small GIF"], "duration"],
                       "hello": [hello]}, rounds=10, runs=50, warmup=20)
    floor = "a C program printing a line"
    return [Row("start-up, `x nosuchword`", figures["no operation"], floor, figures["hello"], 1.5),
            Row("start-up, duration on the small GIF", figures["duration"], floor,
                figures["hello"], 1.5)]


FLOOR = "FFmpeg's open and stream information alone"


def video_rows(measure, tool, probe, floor, video, video_4k):
    rows = []
    ffprobe_entry = {"fps": "stream=r_frame_rate", "countframe": "stream=nb_frames"}
    for word, entry in ffprobe_entry.items():
        commands = {"Ambrelux-Tool": [tool, video, word],
                    "OpenCV directly": [probe, video, word],
                    "floor": [floor, video],
                    "ffprobe": ["ffprobe", "-v", "error", "-select_streams", "v:0",
                                "-show_entries", entry, "-of", "csv=p=0", video]}
        note = agreement({k: commands[k] for k in ("Ambrelux-Tool", "OpenCV directly")})
        figures = measure(commands, rounds=12, runs=3)
        what = f"{word}, 1920x1080 H.264, 10 s"
        rows += [Row(what, figures["Ambrelux-Tool"], "a program linking Debian's OpenCV",
                     figures["OpenCV directly"], 1.0, note=note),
                 Row(what, figures["Ambrelux-Tool"], "ffprobe", figures["ffprobe"], 0.18),
                 Row(what, figures["Ambrelux-Tool"], FLOOR, figures["floor"], 1.1)]
    # A probe that decodes no frame: the tool's start-up and the module's load weigh more.
    for word, entry in ffprobe_entry.items():
        commands = {"Ambrelux-Tool": [tool, video_4k, word], "floor": [floor, video_4k],
                    "ffprobe": ["ffprobe", "-v", "error", "-select_streams", "v:0",
                                "-show_entries", entry, "-of", "csv=p=0", video_4k]}
        figures = measure(commands, rounds=12, runs=3)
        what = f"{word}, 3840x2160 HEVC 10-bit, 5 s"
        rows += [Row(what, figures["Ambrelux-Tool"], "ffprobe", figures["ffprobe"]),
                 Row(what, figures["Ambrelux-Tool"], FLOOR, figures["floor"])]
    # A difference of a few per cent in time is within the noise of a shared machine; the
    # instructions are not.
    counts = {k: Figure(instructions([program, video, "fps"]))
              for k, program in (("Ambrelux-Tool", tool), ("OpenCV directly", probe))}
    rows.append(Row("fps, instructions (callgrind)", counts["Ambrelux-Tool"],
                    "a program linking Debian's OpenCV", counts["OpenCV directly"], 1.0,
                    unit="instr"))
    return rows


def scan_rows(measure, scan, repeat):
    """The launcher's appearance wait: 200 scans for "Ambrelux.exe" among 500 extra
    processes, against 200 runs of pgrep, in processor time (user + system)."""
    extra = []
    try:
        extra += (subprocess.Popen(["sleep", "3600"]) for _ in range(500))
        if first_line([scan, "1", "Ambrelux.exe"]) != "1":
            raise RuntimeError("the scan found an Ambrelux.exe process")
        processes = len([p for p in os.listdir("/proc") if p.isdigit()])
        # 200 runs of pgrep take many seconds: a few runs suffice.
        figures = measure({"scan": [scan, "200", "Ambrelux.exe"],
                           "pgrep": [repeat, "200", "pgrep", "-x", "Ambrelux.exe"]},
                          rounds=3, runs=1, warmup=1)
    finally:
        for p in extra:
            p.kill()
        for p in extra:
            p.wait()
    cpu = {k: Figure(f.processor, failure=f.failure) for k, f in figures.items()}
    return [Row("launcher, 200 scans, processor time", cpu["scan"], "200 × `pgrep -x`",
                cpu["pgrep"], 1.0, note=f"{processes} processes; means")]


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
    from https_servers import Authority, Proxy, Server, response, update_sources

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
        env = {k: v for k, v in os.environ.items() if k.lower() not in LEADS_ELSEWHERE}
        env.update(https_proxy=proxy.address, http_proxy=proxy.address,
                   SSL_CERT_FILE=authority.certificate)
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
        figures = measure(commands, rounds=10, runs=5, env=env)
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
    if unit == "instr":
        return f"{value / 1e6:.1f} M"
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "µs")):
        if value >= scale:
            break
    return f"{value / scale:.3g} {name}"


def table(rows):
    lines = ["| figure | Ambrelux | against | its figure | ratio | target | met |",
             "|---|---:|---|---:|---:|---:|:---:|"]
    for r in rows:
        target = f"≤ {r.target:g}" if r.target is not None else "—"
        ratio = f"{r.ratio:.3g}" if r.ratio is not None else "—"
        notes = [r.note] + [f"{who} fails: {f.failure}" for who, f in
                            (("Ambrelux", r.ours), (r.peer, r.theirs)) if f.failure]
        what = r.what + "".join(f" ({n})" for n in notes if n)
        lines.append(f"| {what} | {quantity(r.ours, r.unit)} | {r.peer} | "
                     f"{quantity(r.theirs, r.unit)} | {ratio} | {target} | {r.met()} |")
    return "\n".join(lines)


def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), platform.processor())
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return f"{os.cpu_count()} × {model}, Linux {platform.release()}, {date}"


def versions():
    """The Debian versions of the peers and of the libraries that the programs load."""
    packages = ["hyperfine", "python3-pil", "gifsicle", "imagemagick", "ffmpeg",
                "libopencv-videoio406", "curl", "libcurl4", "procps"]
    found = subprocess.run(["dpkg-query", "--show", "--showformat", "${Package} ${Version}\n",
                            *packages], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True).stdout
    return ", ".join(found.splitlines())


def video_libraries(build):
    """The source versions of the video module's own OpenCV, FFmpeg and dav1d, as their
    recipe (third_party/) wrote them into the prefix that the build found them in."""
    prefix = build / "video-libraries-prefix.txt"
    facts = Path(prefix.read_text().strip()) / "share" / "ambrelux" / "build-facts.txt" \
        if prefix.exists() else None
    if not facts or not facts.exists():
        return "unknown"
    return ", ".join(line.split(" ", 1)[1] for line in facts.read_text().splitlines()
                     if line.startswith("source "))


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
    build = Path(sys.argv[1]).resolve()
    only = set(sys.argv[2:])  # names of comparisons, to run only those
    tool = build / "tool" / "Ambrelux-Tool"
    programs = build / "bench"
    comparisons = {
        "duration": lambda: duration_rows(measure, tool, inputs()),
        "start-up": lambda: start_up_rows(measure, tool, programs / "hello", inputs()),
        "video": lambda: video_rows(measure, tool, programs / "opencv_probe",
                                    programs / "ffmpeg_probe", inputs()["video"],
                                    inputs()["4K video"]),
        "scan": lambda: scan_rows(measure, programs / "scan", programs / "repeat"),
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
    text = (f"Machine: {machine()}.\nPackages: {versions()}.\n"
            f"The video module's own build: {video_libraries(build)}.\n\n{table(rows)}\n")
    if failed:
        text += f"\nNot measured, having failed: {', '.join(failed)}.\n"
    print(text)
    if not only and not failed:
        keep_in_readme(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
