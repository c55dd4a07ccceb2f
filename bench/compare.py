# SPDX-License-Identifier: MIT
"""Side-by-side benchmark of xbmtool; run it through bench/run.sh.

Every case times a group of whole processes in rotated rounds: each round
runs every command of the group once, the order shifted by one from the
round before, so that a slow spell of the machine falls on all of them
alike. The figure of a command is its median over the measured rounds.
Every comparison of two commands is the median of their per-round ratios:
in a round both ran once, seconds apart, and in the single-threaded groups
on the same processor, so that the ratio of each round is free of that
processor's speed and of the machine's slower spells, as a ratio of two
medians taken from different rounds is not. Each process
is started with posix_spawn and reaped with wait4; its time runs from the
one to the other. The single-threaded groups (decode, encode) run each
round on one processor, the next round on the next.

The whole set runs three times or more (--runs), one run after the other.
A run's figure is the median of its per-round ratios; the bench's figure is
the median of the runs' figures, beside their range. While a case runs, the
processors the machine's other processes keep busy are measured (LoadMeter);
a goal is judged only on runs quiet enough for its case, and only with
MIN_RUNS of them, else it is reported BUSY (or SMALL on a machine with too
few processors), never passed or failed.

Cases:
  decode   XBM to PBM at every size (8-bit values in libX11's layout; 16-bit
           at one size): xbmtool; the decode floor; a program that only
           reads the text; xbmtool through the thin unbuffered kernel; the
           peers xbmtopbm, libX11's XReadBitmapFileData and Pillow
  encode   PBM to XBM at every size: xbmtool; the encode floor; xbmtool
           through the thin kernel; the peers pbmtoxbm, libX11's
           XWriteBitmapFile (on a private Xvfb) and Pillow
  batch    200 XBM files of 512 x 512 through `xbmtool decode --to` with
           -j 1, 2, 4 and 8, and through `xargs -P 8` running xbmtopbm;
           before and after its rounds, how much work 8 threads of the
           machine do against one (xbm_parallel_ceiling), the ceiling of
           any batch's scaling there. Each command writes into an emptied
           folder; -j 1 and -j 8 then run again over the outputs of their
           round before, shown and not judged
  memory   xbmtool's peak RSS in the decode and encode cases (GNU time)

Outputs are checked before anything is timed: the floors' and the thin
kernel's bytes are identical to xbmtool's, xbmtool's pixels are the
source's, and every peer's pixels are the source's (Pillow's complemented,
as its XBM codec takes a set bit for white). A wrong output always fails the
run; the goals (GOALS below) fail it only with --check.
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

# The goals, each judged on one case. `kind` says how the figure is read:
#   within  xbmtool's time is at most `limit` times the other's
#   faster  the other's time is at least `limit` times xbmtool's
# (each the median of the per-round ratios)
#   flat    xbmtool's peak RSS grows by at most `limit` MiB between sizes
LARGE = 16384   # the size of the floor and peer goals
SMALL = 1024    # the size of the small-encode goal and the memory base
BATCH_FILES = 200
BATCH_SIZE = 512
BATCH_JOBS = (1, 2, 4, 8)
MIN_RUNS = 3    # the runs a goal is judged on, at least
# The batch's goal against -j 1 is judged only where BATCH_JOBS[-1] threads
# of the machine did at least this many times one thread's work in that
# run: 5x with the batch's start and end, which no thread shares, takes
# about that.
BATCH_CEILING = 6.0
GOALS = [
    ("decode", LARGE, "floor", "within", 1.3, "decode within 1.3x of the floor"),
    ("encode", LARGE, "floor", "within", 1.15, "encode within 1.15x of the floor"),
    ("decode", LARGE, "peer", "faster", 6.0, "decode at least 6x faster than the fastest peer"),
    ("encode", LARGE, "peer", "faster", 10.0, "encode at least 10x faster than the fastest peer"),
    ("batch", 8, "jobs1", "faster", 5.0, "batch -j 8 at least 5x faster than -j 1"),
    ("batch", 8, "xargs", "faster", 5.0, "batch -j 8 at least 5x faster than xargs -P 8 xbmtopbm"),
    ("encode", SMALL, "pbmtoxbm", "faster", 2.0, "1024² encode at least 2x faster than pbmtoxbm"),
    ("memory", LARGE, "decode", "flat", 1.0, "decode peak memory at 16384² within 1 MiB of 1024²"),
    ("memory", LARGE, "encode", "flat", 1.0, "encode peak memory at 16384² within 1 MiB of 1024²"),
]


class Failure(Exception):
    pass


# ---------------------------------------------------------------- images --

def read_pbm(path):
    """(width, height, raster bytes) of a binary PBM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P4":
        raise ValueError(f"{path}: not a binary PBM")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def complement(raster, width, height):
    """The raster with every pixel inverted and the bits behind each row's
    last pixel cleared."""
    out = bytearray(raster.translate(bytes(b ^ 0xFF for b in range(256))))
    if width % 8 != 0:
        row = (width + 7) // 8
        tail = (0xFF << (8 - width % 8)) & 0xFF
        for y in range(height):
            out[y * row + row - 1] &= tail
    return bytes(out)


def shown(path):
    """A path as messages show it: relative to the current folder."""
    return os.path.relpath(path)


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


# --------------------------------------------------------------- running --

class Command:
    """One process: argv, optional stdin/stdout files and environment. Its
    standard error goes to one file (Command.stderr), shown when it fails."""

    stderr = os.devnull

    def __init__(self, label, argv, stdout=None, stdin=None, env=None, role="peer", output=None):
        self.label, self.argv, self.stdout, self.stdin, self.env, self.role = label, argv, stdout, stdin, env, role
        self.output = output  # a file or folder removed before each run
        self.times = []

    def run(self, cpu=None):
        """Its time in seconds; raises Failure when the process fails.
        With `cpu`, the process runs on that processor alone.
        Its output is removed first (untimed), so that every command writes
        a new file, as a conversion usually does: replacing or cutting an
        old one costs some file systems a flush (ext4 forces the new data
        out when a file replaces another by rename or truncation)."""
        if self.output and os.path.isdir(self.output):
            shutil.rmtree(self.output)
            os.makedirs(self.output)
        elif self.output and os.path.exists(self.output):
            os.unlink(self.output)
        actions = [(os.POSIX_SPAWN_OPEN, 1, self.stdout or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
                   (os.POSIX_SPAWN_OPEN, 2, Command.stderr, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
        if self.stdin:
            actions.append((os.POSIX_SPAWN_OPEN, 0, self.stdin, os.O_RDONLY, 0))
        env = dict(os.environ)
        env.update(self.env or {})
        allowed = os.sched_getaffinity(0)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})  # the child inherits it
        try:
            start = time.perf_counter()
            pid = os.posix_spawnp(self.argv[0], self.argv, env, file_actions=actions)
            _, status, _ = os.wait4(pid, 0)
            elapsed = time.perf_counter() - start
        finally:
            if cpu is not None:
                os.sched_setaffinity(0, allowed)
        if os.waitstatus_to_exitcode(status) != 0:
            with open(Command.stderr, errors="replace") as f:
                said = f.read()[-2000:].strip()
            raise Failure(f"{self.label}: `{' '.join(self.argv)}` failed with status "
                          f"{os.waitstatus_to_exitcode(status)}" + (f": {said}" if said else ""))
        return elapsed

    def median(self):
        return statistics.median(self.times)

    def spread(self):
        """The measured range as a fraction of the median."""
        return (max(self.times) - min(self.times)) / self.median() if self.times else 0.0


def paired_ratio(mine, other):
    """The median over the rounds of other's time over mine's in the same
    round: above 1 where `mine` is the faster. Both ran in every round."""
    return statistics.median(o / m for m, o in zip(mine.times, other.times))


def rounds(commands, warmup, measured, pinned=False):
    """Runs every command once per round, the order rotated each round.
    `pinned` runs all the commands of a round on one processor, the next
    round on the next: on a shared or virtual machine one processor may run
    the same program half again as fast as another, and where each process
    happens to land would otherwise weigh more than the programs do. (For
    single-threaded commands only.)"""
    n = len(commands)
    processors = sorted(os.sched_getaffinity(0))
    for r in range(warmup + measured):
        cpu = processors[r % len(processors)] if pinned else None
        for i in range(n):
            c = commands[(i + r) % n]
            t = c.run(cpu)
            if r >= warmup:
                c.times.append(t)


class LoadMeter:
    """How many processors the machine's other processes kept busy while a
    case ran: the busy time of all processors (/proc/stat, steal included,
    as the hypervisor's other guests take it) less this process's and its
    children's, over the wall time. None where /proc/stat is missing."""

    def __init__(self):
        self.start = self.sample()

    @staticmethod
    def sample():
        try:
            with open("/proc/stat") as f:
                ticks = [int(v) for v in f.readline().split()[1:9]]
        except (OSError, ValueError):
            return None
        t = os.times()
        # user nice system idle iowait irq softirq steal
        busy = sum(ticks) - ticks[3] - ticks[4]
        return time.monotonic(), busy / os.sysconf("SC_CLK_TCK"), t.user + t.system + t.children_user + t.children_system

    def others(self):
        end = self.sample()
        if self.start is None or end is None or end[0] <= self.start[0]:
            return None
        wall = end[0] - self.start[0]
        return max(0.0, ((end[1] - self.start[1]) - (end[2] - self.start[2])) / wall)


# ------------------------------------------------------------------ bench --

class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.work = os.path.abspath(args.work)
        self.python = args.python
        self.run = 0         # the run of the whole set under way
        self.runs_done = 0
        self.entries = {}    # (case, command) -> {run: what the table shows of it}
        self.figures = {}    # (case, size or jobs, key) -> {run: the other's time over xbmtool's, or MiB}
        self.loads = {}      # (case, size or jobs) -> {run: processors the other processes kept busy}
        self.starts = []     # the load average at the start of each run
        self.errors = []     # wrong or missing output
        self.notes = []
        self.syscalls = []   # lines of system-call counts
        self.display = None
        self.xvfb = None
        os.makedirs(self.work, exist_ok=True)
        Command.stderr = os.path.join(self.work, "stderr.txt")

    def tool(self, name):
        path = os.path.join(self.build, name)
        return path if os.access(path, os.X_OK) else None

    def dir(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def thin_env(self):
        return {"LD_LIBRARY_PATH": os.path.join(self.build, "thin-kernel")}

    def image(self, size, kind, seed=None, width=None, folder="images"):
        """Path of a seeded image (generated when missing)."""
        seed = self.args.seed if seed is None else seed
        width = size if width is None else width
        base = os.path.join(self.dir(folder), f"rand{width}x{size}_s{seed}")
        path = {"pbm": base + ".pbm", "xbm": base + ".xbm", "xbm16": base + "_16.xbm"}[kind]
        if not os.path.exists(path):
            subprocess.run([self.tool("xbm_bench_gen"), "--seed", str(seed), str(width), str(size),
                            "--" + kind, path], check=True)
        return path

    # ------------------------------------------------------------ checks --

    def expect_pixels(self, label, produced, source, inverted=False):
        try:
            w, h, raster = read_pbm(produced)
            sw, sh, want = read_pbm(source)
            if inverted:
                want = complement(want, sw, sh)
            if (w, h, raster) != (sw, sh, want):
                self.errors.append(f"{label}: the pixels of {shown(produced)} are not those of {shown(source)}")
        except (OSError, ValueError, IndexError) as e:
            self.errors.append(f"{label}: {e}")

    def expect_xbm_pixels(self, label, xbm, source, inverted=False):
        back = os.path.join(self.dir("check"), "back.pbm")
        with open(back, "wb") as f:
            done = subprocess.run(["xbmtopbm", xbm], stdout=f, stderr=subprocess.PIPE)
        if done.returncode != 0:
            self.errors.append(f"{label}: xbmtopbm cannot read {shown(xbm)}")
            return
        self.expect_pixels(label, back, source, inverted)

    def expect_same(self, label, produced, reference):
        if not os.path.exists(produced) or not same_file(produced, reference):
            self.errors.append(f"{label}: {shown(produced)} differs from xbmtool's {shown(reference)}")

    def once(self, command):
        try:
            command.run()
            return True
        except Failure as e:
            self.errors.append(str(e))
            return False

    def checked(self, label, commands, outputs, pbm, expect):
        """In the first run, before its rounds: every command runs once and
        its output is checked (the floors' and the thin kernel's bytes are
        xbmtool's, every other's pixels the source's, through `expect`).
        False when a command failed."""
        if self.run > 0:
            return True
        if not all(self.once(c) for c in commands):
            return False
        expect(label, outputs["xbmtool"], pbm)
        for c in commands:
            if c.role in ("floor", "thin"):
                self.expect_same(c.label, outputs[c.label], outputs["xbmtool"])
            elif c.role == "peer":
                expect(c.label, outputs[c.label], pbm, inverted=c.label == "Pillow")
        return True

    # ------------------------------------------------------------- cases --

    def decode_case(self, size, sixteen):
        src = self.image(size, "xbm16" if sixteen else "xbm")
        pbm = self.image(size, "pbm")
        tag = f"decode{16 if sixteen else 8}_{size}"
        out = lambda name: os.path.join(self.dir("out", tag), name + ".pbm")
        mine = Command("xbmtool", [self.tool("xbmtool"), "decode", src, out("xbmtool")], role="mine",
                       output=out("xbmtool"))
        commands = [mine,
                    Command("floor", [self.tool("xbm_decode_floor"), src, out("floor")], role="floor",
                            output=out("floor")),
                    Command("reading the text only", [self.tool("xbm_read_only"), src], role="read"),
                    Command("xbmtool, thin kernel", [self.tool("xbmtool"), "decode", src, out("thin")],
                            env=self.thin_env(), role="thin", output=out("thin")),
                    Command("xbmtopbm", ["xbmtopbm", src], stdout=out("xbmtopbm"), output=out("xbmtopbm"))]
        if self.tool("xbm_x11_reader"):
            commands.append(Command("XReadBitmapFileData", [self.tool("xbm_x11_reader"), src, out("x11")],
                                    output=out("x11")))
        if not sixteen and self.has_pillow:
            commands.append(Command("Pillow", [self.python, os.path.join(self.args.source, "bench", "pillow_decode.py"),
                                               src, out("pillow")], output=out("pillow")))
        outputs = {"xbmtool": out("xbmtool"), "floor": out("floor"), "xbmtool, thin kernel": out("thin"),
                   "xbmtopbm": out("xbmtopbm"), "XReadBitmapFileData": out("x11"), "Pillow": out("pillow")}
        if not self.checked("xbmtool decode", commands, outputs, pbm, self.expect_pixels):
            return
        meter = LoadMeter()
        rounds(commands, self.args.warmup, self.args.rounds, pinned=True)
        case = f"decode {size}² {16 if sixteen else 8}-bit"
        self.report_group("decode" if not sixteen else "decode16", size, case, commands, os.path.getsize(src), meter)

    def encode_case(self, size):
        pbm = self.image(size, "pbm")
        name = f"image{size}.xbm"  # one name everywhere: the identifiers agree
        out = lambda who: os.path.join(self.dir("out", f"encode_{size}", who), name)
        mine = Command("xbmtool", [self.tool("xbmtool"), "encode", pbm, out("xbmtool")], role="mine",
                       output=out("xbmtool"))
        commands = [mine,
                    Command("floor", [self.tool("xbm_encode_floor"), pbm, out("floor")], role="floor",
                            output=out("floor")),
                    Command("xbmtool, thin kernel", [self.tool("xbmtool"), "encode", pbm, out("thin")],
                            env=self.thin_env(), role="thin", output=out("thin")),
                    Command("pbmtoxbm", ["pbmtoxbm", pbm], stdout=out("pbmtoxbm"), output=out("pbmtoxbm"))]
        if self.tool("xbm_x11_writer") and self.display:
            commands.append(Command("XWriteBitmapFile", [self.tool("xbm_x11_writer"), pbm, out("x11")],
                                    env={"DISPLAY": self.display}, output=out("x11")))
        if self.has_pillow:
            commands.append(Command("Pillow", [self.python, os.path.join(self.args.source, "bench", "pillow_encode.py"),
                                               pbm, out("pillow")], output=out("pillow")))
        outputs = {"xbmtool": out("xbmtool"), "floor": out("floor"), "xbmtool, thin kernel": out("thin"),
                   "pbmtoxbm": out("pbmtoxbm"), "XWriteBitmapFile": out("x11"), "Pillow": out("pillow")}
        if not self.checked("xbmtool encode", commands, outputs, pbm, self.expect_xbm_pixels):
            return
        meter = LoadMeter()
        rounds(commands, self.args.warmup, self.args.rounds, pinned=True)
        self.report_group("encode", size, f"encode {size}²", commands, os.path.getsize(out("xbmtool")), meter)

    def shapes_case(self):
        """Odd widths and heights, 8-bit and 16-bit: the floors (every path
        of the decode floor) and the thin kernel give xbmtool's bytes."""
        for width, height in ((509, 37), (1, 3), (1167, 5), (24, 7)):
            pbm = self.image(height, "pbm", width=width, folder="shapes")
            encoded = {}
            for who, argv, env in (("xbmtool", [self.tool("xbmtool"), "encode"], None),
                                   ("floor", [self.tool("xbm_encode_floor")], None),
                                   ("thin", [self.tool("xbmtool"), "encode"], self.thin_env())):
                encoded[who] = os.path.join(self.dir("shapes", who), f"shape{width}x{height}.xbm")
                self.once(Command(f"encode {who} {width}x{height}", argv + [pbm, encoded[who]], env=env))
            self.expect_xbm_pixels(f"xbmtool encode {width}x{height}", encoded["xbmtool"], pbm)
            for who in ("floor", "thin"):
                self.expect_same(f"encode {who} {width}x{height}", encoded[who], encoded["xbmtool"])
            for kind in ("xbm", "xbm16"):
                src = self.image(height, kind, width=width, folder="shapes")
                o = lambda who: os.path.join(self.dir("shapes"), f"{who}_{kind}_{width}x{height}.pbm")
                self.once(Command("xbmtool decode", [self.tool("xbmtool"), "decode", src, o("xbmtool")]))
                self.expect_pixels(f"xbmtool decode {kind} {width}x{height}", o("xbmtool"), pbm)
                runs = (("floor", [self.tool("xbm_decode_floor"), src, o("floor")], None),
                        ("floor, SSSE3", [self.tool("xbm_decode_floor"), src, o("sse")], {"XBM_FLOOR_PATH": "sse"}),
                        ("floor, scalar", [self.tool("xbm_decode_floor"), src, o("scalar")], {"XBM_FLOOR_PATH": "scalar"}),
                        ("thin", [self.tool("xbmtool"), "decode", src, o("thin")], self.thin_env()))
                for who, argv, env in runs:
                    path = argv[-1]
                    if self.once(Command(f"decode {who} {kind} {width}x{height}", argv, env=env)):
                        self.expect_same(f"decode {who} {kind} {width}x{height}", path, o("xbmtool"))

    def batch_case(self):
        files, jobs = (16, (1, 2)) if self.args.quick else (BATCH_FILES, BATCH_JOBS)
        size = 128 if self.args.quick else BATCH_SIZE
        sources = [self.image(size, "xbm", seed=s, folder="batch") for s in range(1, files + 1)]
        pbms = [self.image(size, "pbm", seed=s, folder="batch") for s in range(1, files + 1)]
        listing = os.path.join(self.work, "batch-files.txt")
        with open(listing, "w") as f:
            f.write("\n".join(sources) + "\n")
        commands = []
        for j in jobs:
            target = self.dir("out", "batch", f"j{j}")
            commands.append(self.batch_command(j, target, sources, role="mine" if j == jobs[-1] else f"jobs{j}",
                                               output=target))
        xargs_out = self.dir("out", "batch", "xargs")
        per_shell = (files + 7) // 8
        commands.append(Command("xargs -P 8 xbmtopbm",
                                ["xargs", "-P", "8", "-n", str(per_shell), "sh", "-c",
                                 'for f; do xbmtopbm "$f" > "$0/${f##*/}.pbm" || exit 1; done', xargs_out],
                                stdin=listing, role="xargs", output=xargs_out))
        if self.run == 0:
            if not all(self.once(c) for c in commands):
                return
            for j in jobs:
                for src, pbm in zip(sources, pbms):
                    name = os.path.splitext(os.path.basename(src))[0] + ".pbm"
                    self.expect_same(f"batch -j {j}", os.path.join(self.work, "out", "batch", f"j{j}", name), pbm)
            for src, pbm in zip(sources, pbms):
                self.expect_pixels("xargs xbmtopbm", os.path.join(xargs_out, os.path.basename(src) + ".pbm"), pbm)
        meter = LoadMeter()
        ceilings = [self.parallel_ceiling(jobs[-1])]
        rounds(commands, self.args.warmup, self.args.rounds)
        ceilings.append(self.parallel_ceiling(jobs[-1]))
        self.record_load(("batch", jobs[-1]), meter)
        mine = commands[len(jobs) - 1]
        case = f"batch {files} x {size}²"
        if all(ceilings):
            (c1, m1), (c2, m2) = ceilings
            # The lower of the two compute figures: the machine at its busier moment.
            self.figures.setdefault(("ceiling", jobs[-1], "compute"), {})[self.run] = min(c1, c2)
            self.figures.setdefault(("ceiling", jobs[-1], "copy"), {})[self.run] = min(m1, m2)
        load = ("batch", jobs[-1], jobs[-1])
        self.entry(case, mine, None, None, load=load)  # no MB/s: many files
        for c in commands:
            if c is mine:
                continue
            ratio = paired_ratio(mine, c)
            self.figures.setdefault(("batch", jobs[-1], c.role), {})[self.run] = ratio
            self.entry(case, c, None, ratio, load=load)
        self.batch_over_outputs(sources, jobs[-1], case, load)

    def batch_command(self, j, target, sources, role, output=None):
        """`xbmtool decode -j j --to target` over the sources."""
        return Command(f"xbmtool -j {j}", [self.tool("xbmtool"), "decode", "-j", str(j), "--to", target] + sources,
                       role=role, output=output)

    def batch_over_outputs(self, sources, threads, case, load):
        """The batch again, each file replacing the output of the round
        before, at -j 1 and -j `threads`: shown beside the goal, not judged.
        Replacing costs some file systems more than the conversion: ext4
        writes a file out when it replaces another by rename, and frees the
        old file's blocks, which with the `discard` mount option is a command
        to the device per file that the thread waits for."""
        over = []
        for j in (1, threads):
            target = self.dir("out", "batch", f"over-j{j}")
            over.append(self.batch_command(j, target, sources, role="mine" if j == threads else "jobs1"))
        if not all(self.once(c) for c in over):  # the outputs the rounds replace
            return
        rounds(over, self.args.warmup, self.args.rounds)
        case = f"{case}, over the outputs of the round before"
        self.entry(case, over[1], None, None, load=load)
        self.entry(case, over[0], None, paired_ratio(over[1], over[0]), load=load)

    def parallel_ceiling(self, threads):
        """(compute, copy): the work `threads` threads do in one thread's
        time, or None without the program."""
        program = self.tool("xbm_parallel_ceiling")
        if not program:
            return None
        done = subprocess.run([program, "--threads", str(threads)], capture_output=True, text=True)
        words = done.stdout.split()
        if done.returncode != 0 or len(words) != 6:
            return None
        return float(words[3]), float(words[5])

    def syscalls_case(self, size):
        """The I/O system calls of one decode and one encode at `size`,
        through imgkernel and through the thin kernel (strace -c)."""
        if not shutil.which("strace"):
            self.notes.append("strace is missing: the system-call counts are not shown")
            return
        xbm, pbm = self.image(size, "xbm"), self.image(size, "pbm")
        report = os.path.join(self.work, "strace.txt")
        for op, src, out in (("decode", xbm, os.path.join(self.dir("out", "syscalls"), "image.pbm")),
                             ("encode", pbm, os.path.join(self.dir("out", "syscalls"), "image.xbm"))):
            for who, env in (("imgkernel", None), ("thin kernel", self.thin_env())):
                argv = ["strace", "-f", "-c", "-o", report, "-e", "trace=read,pread64,lseek,write,pwrite64",
                        self.tool("xbmtool"), op, src, out]
                if not self.once(Command(f"strace {op}", argv, env=env)):
                    return
                counts = []
                with open(report) as f:
                    for line in f:
                        fields = line.split()
                        if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                            counts.append(f"{fields[3]} {fields[-1]}")
                self.syscalls.append(f"{op} {size}², {who}: " + ", ".join(counts))

    # ------------------------------------------------------------ report --

    def record_load(self, key, meter):
        others = meter.others()
        if others is not None:
            self.loads.setdefault(key, {})[self.run] = others

    def entry(self, case, command, mbps, ratio, fastest=False, load=None):
        """One command's figures of this run, for the table: its median and
        rounds, MB/s, and its time over xbmtool's (paired). `load` is the
        case's (kind, size, threads), which says whether the run was quiet."""
        runs = self.entries.setdefault((case, command.label), {})
        runs[self.run] = {"median": command.median(), "times": list(command.times), "mbps": mbps,
                          "ratio": ratio, "role": command.role, "fastest": fastest, "load": load}

    def report_group(self, kind, size, case, commands, text_bytes, meter):
        self.record_load((kind, size), meter)
        mine = next(c for c in commands if c.role == "mine")
        peers = [c for c in commands if c.role == "peer"]
        fastest = min(peers, key=lambda c: c.median()) if peers else None
        mbps = lambda c: text_bytes / c.median() / 1e6
        self.entry(case, mine, mbps(mine), None, load=(kind, size, 1))
        for c in commands:
            if c is mine:
                continue
            ratio = paired_ratio(mine, c)
            self.entry(case, c, mbps(c), ratio, fastest=c is fastest, load=(kind, size, 1))
            self.figures.setdefault((kind, size, c.role if c.role != "peer" else c.label), {})[self.run] = ratio
        if fastest:
            self.figures.setdefault((kind, size, "peer"), {})[self.run] = paired_ratio(mine, fastest)
            self.figures.setdefault((kind, size, "fastest"), {})[self.run] = fastest.label
        if kind in ("decode", "encode"):
            mib = self.peak_kib(mine) / 1024
            self.figures.setdefault(("memory", size, kind), {})[self.run] = mib

    def peak_kib(self, command):
        """The peak RSS of the command, under GNU time. (The rounds' own
        wait4 figure would count the pages of the Python process the command
        was spawned from.)"""
        report = os.path.join(self.work, "peak.txt")
        timed = Command(command.label, ["/usr/bin/time", "-f", "%M", "-o", report] + command.argv,
                        stdout=command.stdout, env=command.env)
        peak = 0
        for _ in range(2):
            timed.run()
            with open(report) as f:
                peak = max(peak, int(f.read().split()[-1]))
        return peak

    def quiet_limit(self, threads):
        """The most processors other processes may keep busy on average
        while a case of `threads` threads runs, for its goals to be judged:
        half the processors it leaves free, at least one."""
        return max(1.0, (self.cores - threads) / 2)

    def judged_runs(self, kind, size, threads, ceiling=None):
        """The runs quiet enough for a goal of the case, and the reasons
        the others were not."""
        loads = self.loads.get((kind, size), {})
        limit = self.quiet_limit(threads)
        quiet, why = [], []
        for run in range(self.runs_done):
            others = loads.get(run)
            c = self.figures.get(("ceiling", size, "compute"), {}).get(run) if ceiling else None
            if others is not None and others > limit:
                why.append(f"run {run + 1}: other processes kept {others:.1f} processors busy, at most "
                           f"{limit:.1f} to judge")
            elif ceiling and (c is None or c < ceiling):
                what = "unknown" if c is None else f"{c:.2f}x"
                why.append(f"run {run + 1}: {threads} threads of the machine did {what} one thread's work, "
                           f"at least {ceiling:.1f}x to judge")
            else:
                quiet.append(run)
        return quiet, why

    @staticmethod
    def over_runs(values, unit="x"):
        """'median (min-max over n runs: a, b, c)' of per-run figures."""
        v = list(values)
        m = statistics.median(v)
        if len(v) == 1:
            return f"{m:.2f}{unit}"
        return (f"median {m:.2f}{unit} ({min(v):.2f}-{max(v):.2f}{unit} over {len(v)} runs: "
                + ", ".join(f"{x:.2f}" for x in v) + ")")

    def judge_ratio(self, kind, size, key, how, limit, text, threads, ceiling=None):
        """(verdict, line) of one ratio goal: judged on the median of its quiet runs."""
        per_run = self.figures.get((kind, size, key))
        if not per_run:
            return "not run", f"not run  {text}"
        # within and floor: xbmtool's time over the other's; faster: the other's over xbmtool's
        value = {r: (f if how == "faster" else 1 / f) for r, f in per_run.items()}
        if threads > self.cores:
            return "SMALL", (f"SMALL    {text}: not judged, the machine has {self.cores} processors, fewer than "
                             f"{threads}; " + self.over_runs(value[r] for r in sorted(value)))
        quiet, why = self.judged_runs(kind, size, threads, ceiling)
        quiet = [r for r in quiet if r in value]
        if len(quiet) < MIN_RUNS:
            return "BUSY", (f"BUSY     {text}: " + self.over_runs(value[r] for r in sorted(value))
                            + f"; not judged, {len(quiet)} quiet runs of {MIN_RUNS} needed ({'; '.join(why)})")
        m = statistics.median(value[r] for r in quiet)
        ok = m <= limit if how == "within" else m >= limit  # a floor: xbmtool at least its time
        left = "" if len(quiet) == len(value) else f" (the quiet runs; {'; '.join(why)}: left out)"
        return ("PASS" if ok else "FAIL"), (f"{'PASS' if ok else 'FAIL'}     {text}: "
                                            + self.over_runs(value[r] for r in quiet) + left)

    def judge(self):
        """The goals' lines, the goals failed and the goals not judged.
        Each goal is judged on the median of the runs quiet enough for it,
        and only with at least MIN_RUNS of them; the floors are checked
        like goals: a floor that xbmtool beats is no floor and needs fixing."""
        lines, failed, unjudged = [], [], []
        for kind, size, key, how, limit, text in GOALS:
            if how == "flat":
                base, top = self.figures.get(("memory", SMALL, key), {}), self.figures.get(("memory", size, key), {})
                runs = sorted(set(base) & set(top))
                if not runs:
                    lines.append(f"not run  {text}")
                    continue
                grew = [top[r] - base[r] for r in runs]
                ok = statistics.median(grew) <= limit
                verdict = "PASS" if ok else "FAIL"
                lines.append(f"{verdict}     {text}: {self.over_runs((top[r] for r in runs), ' MiB')} against "
                             f"{self.over_runs((base[r] for r in runs), ' MiB')}")
            else:
                threads = size if kind == "batch" else 1
                ceiling = BATCH_CEILING if kind == "batch" and key == "jobs1" else None
                if ceiling:
                    c = self.figures.get(("ceiling", size, "compute"))
                    if c:
                        text += (f" ({size} threads of the machine: {min(c.values()):.2f}-{max(c.values()):.2f}x "
                                 "one thread's work)")
                verdict, line = self.judge_ratio(kind, size, key, how, limit, text, threads, ceiling)
                lines.append(line)
            if verdict == "FAIL":
                failed.append(text)
            elif verdict in ("BUSY", "SMALL"):
                unjudged.append((verdict, text))
        for kind, size, name in self.floor_cases():
            text = f"the {name} floor at {size}² is faster than xbmtool (xbmtool's time over its)"
            verdict, line = self.judge_ratio(kind, size, "floor", "floor", 1.0, text, 1)
            if verdict == "FAIL":
                line += ": it is not minimal and needs fixing"
                failed.append(text)
            elif verdict == "BUSY":
                unjudged.append((verdict, text))
            lines.append(line)
        return lines, failed, unjudged

    def all_judgeable(self):
        """Whether every goal has its MIN_RUNS quiet runs (or cannot be
        judged on this machine at all)."""
        _, _, unjudged = self.judge()
        return all(verdict != "BUSY" for verdict, _ in unjudged)

    def floor_cases(self):
        cases = []
        for size in self.args.sizes:
            cases.append(("decode", size, "8-bit decode"))
            if size == self.args.size16:
                cases.append(("decode16", size, "16-bit decode"))
            cases.append(("encode", size, "encode"))
        return cases

    def machine(self):
        def dpkg(pkg):
            r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True)
            return r.stdout.strip() or "not installed"

        def first(path, key, default="unknown"):
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith(key):
                            return line.split(":" if ":" in line else "=", 1)[1].strip().strip('"')
            except OSError:
                pass
            return default

        fs = subprocess.run(["stat", "-f", "-c", "%T", self.work], capture_output=True, text=True).stdout.strip()
        cc = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()
        total = first("/proc/meminfo", "MemTotal", "0 kB").split()[0]
        memory = f"{int(total) / 1048576:.1f} GiB" if total.isdigit() and int(total) > 0 else "unknown"
        starts = ", ".join(f"{x:.1f}" for x in self.starts)
        return [
            f"CPU: {first('/proc/cpuinfo', 'model name')}; {self.cores} cores available "
            f"({os.cpu_count()} online); memory {memory}; load average at the start of each run {starts}",
            f"OS: {first('/etc/os-release', 'PRETTY_NAME')}, {platform.system()} {platform.release()}; "
            f"work folder on {fs or 'unknown'}",
            f"Tools: {cc[0] if cc else 'unknown compiler'}; netpbm {dpkg('netpbm')}; libX11 {dpkg('libx11-6')}; "
            f"Pillow {dpkg('python3-pil')}; Xvfb {dpkg('xvfb')}",
            f"Runs: {self.runs_done} of the whole set, one after the other; in each, per case, "
            f"{self.args.rounds} rounds measured after {self.args.warmup} warm-up, order rotated each round; "
            f"median per command, median of the per-round ratios per comparison; decode and encode rounds each "
            f"on one processor, the next round on the next",
            "Other load: the processors that other processes kept busy on average during a case's rounds "
            "(/proc/stat less the bench's own time), per run: " + self.load_line(),
        ]

    def load_line(self):
        parts = []
        for (kind, size), runs in self.loads.items():
            name = f"batch -j {size}" if kind == "batch" else f"{kind} {size}²"
            parts.append(f"{name} " + "/".join(f"{runs[r]:.1f}" for r in sorted(runs)))
        return "; ".join(parts) if parts else "not measured"

    def table(self):
        """Rows of the table: per command the median of its per-run medians,
        the spread of all its rounds, and its ratio's median and range over
        the runs."""
        rows = []
        case_mine = {case: label for (case, label), runs in self.entries.items()
                     if next(iter(runs.values()))["ratio"] is None}
        for (case, label), runs in self.entries.items():
            kind, size, threads = next(iter(runs.values()))["load"]
            quiet, _ = self.judged_runs(kind, size, threads)
            chosen = [r for r in sorted(runs) if r in quiet]
            if len(chosen) < MIN_RUNS:
                chosen = sorted(runs)
            e = [runs[r] for r in chosen]
            median = statistics.median(x["median"] for x in e)
            times = [t for x in e for t in x["times"]]
            spread = (max(times) - min(times)) / median / 2 if times else 0.0
            mbps = f"{statistics.median(x['mbps'] for x in e):.0f}" if e[0]["mbps"] is not None else ""
            text = ""
            if e[0]["ratio"] is not None:
                role = e[0]["role"]
                shown_value = [1 / x["ratio"] if role in ("floor", "read") else x["ratio"] for x in e]
                v = f"{statistics.median(shown_value):.2f}x"
                if len(e) > 1:
                    v += f" ({min(shown_value):.2f}-{max(shown_value):.2f})"
                if role == "floor":
                    text = f"xbmtool {v} the floor's time"
                elif role == "read":
                    text = f"xbmtool {v} its time"
                elif role == "thin":
                    text = f"{v} xbmtool's time: what buffering is worth"
                elif role.startswith("jobs") or role == "xargs":
                    text = f"{case_mine[case]} {v} faster"
                else:
                    text = f"xbmtool {v} faster"
                    fastest = sum(1 for x in e if x["fastest"])
                    if fastest:
                        text += " (fastest peer" + ("" if fastest == len(e) else f" in {fastest} of {len(e)} runs") + ")"
            rows.append((case, label, f"{median * 1000:.1f} ms", f"±{spread * 100:.0f}%", mbps, text))
        for (kind, size, what), runs in self.figures.items():
            if kind == "memory":
                v = [runs[r] for r in sorted(runs)]
                rows.append((f"peak memory, {what} {size}²", "xbmtool", f"{statistics.median(v):.2f} MiB",
                             f"{min(v):.2f}-{max(v):.2f}" if len(v) > 1 else "", "", ""))
        return rows

    def report(self):
        for line in self.machine():
            print(line)
        print()
        head = ("Case", "Command", "Median", "Spread", "MB/s", "Ratio")
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" for _ in head) + "|")
        for row in self.table():
            print("| " + " | ".join(row) + " |")
        print()
        print("Runs: the quiet runs of each case where there are at least "
              f"{MIN_RUNS}, else all its runs. Median: of those runs' medians. Spread: half the range of all their "
              "measured rounds, as a share of the median (for memory: the range over all runs). MB/s counts the XBM text read (decode) or "
              "written (encode). Ratio: the median over the runs of each run's ratio (itself the median of its "
              "per-round ratios), the runs' range in brackets; below 1x \"faster\" means slower.")
        if self.syscalls:
            print("I/O system calls of xbmtool (strace -c, all threads):")
            for line in self.syscalls:
                print(f"  {line}")
        for (kind, size, what), runs in self.figures.items():
            if kind == "ceiling" and what == "compute":
                copy = self.figures.get((kind, size, "copy"), {})
                print(f"Note: {size} threads of this machine did " + ", ".join(
                    f"{runs[r]:.2f}x" + (f" ({copy[r]:.2f}x in 256 KiB copies)" if r in copy else "")
                    for r in sorted(runs)) + " the work of one thread, per run (xbm_parallel_ceiling, the lower "
                    "of its figures before and after the batch rounds): no batch of that many threads scales "
                    "past that against one here")
        for note in self.notes:
            print(f"Note: {note}")
        for e in self.errors:
            print(f"WRONG OUTPUT: {e}")
        if self.args.quick:
            print("Quick run: no goal is judged.")
            return [], []
        print()
        print(f"Goals (each judged on the median of at least {MIN_RUNS} runs quiet enough for it; BUSY and SMALL: "
              "not judged):")
        lines, failed, unjudged = self.judge()
        for line in lines:
            print("  " + line)
        return failed, unjudged

    # -------------------------------------------------------------- main --

    def start_xvfb(self):
        if not shutil.which("Xvfb") or not self.tool("xbm_x11_writer"):
            self.notes.append("Xvfb or libX11 is missing: XWriteBitmapFile is not among the encode peers")
            return
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "64x64x8"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if number.isdigit():
            self.display = ":" + number
        else:
            self.notes.append("Xvfb did not start: XWriteBitmapFile is not among the encode peers")

    def main(self):
        self.cores = len(os.sched_getaffinity(0))
        self.has_pillow = subprocess.run([self.python, "-c", "import PIL"], capture_output=True).returncode == 0
        self.start_xvfb()
        try:
            self.shapes_case()
            # With --check, runs are added (up to --max-runs) while a goal
            # lacks MIN_RUNS runs quiet enough for it.
            most = max(self.args.repeats, self.args.max_runs if self.args.check else 0)
            for self.run in range(most):
                if self.run >= self.args.repeats and self.all_judgeable():
                    break
                self.starts.append(os.getloadavg()[0])
                if most > 1:
                    print(f"run {self.run + 1} ({self.args.repeats} at least, {most} at most), load average "
                          f"{self.starts[-1]:.1f}", file=sys.stderr, flush=True)
                for size in self.args.sizes:
                    self.decode_case(size, sixteen=False)
                    if size == self.args.size16:
                        self.decode_case(size, sixteen=True)
                    self.encode_case(size)
                self.batch_case()
                self.runs_done = self.run + 1
                if self.errors:
                    break
            self.syscalls_case(self.args.sizes[0])
        except Failure as e:
            self.errors.append(str(e))
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                self.xvfb.wait()
        failed, unjudged = self.report()
        if self.errors:
            return 1
        if self.args.check and failed:
            return 1
        return 3 if self.args.check and unjudged else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="build folder with xbmtool and the bench programs")
    p.add_argument("--source", required=True, help="the project's source folder")
    p.add_argument("--work", required=True, help="folder for the images and outputs")
    p.add_argument("--sizes", type=int, nargs="+", default=[SMALL, 4096, LARGE])
    p.add_argument("--size16", type=int, default=4096, help="size of the 16-bit decode case")
    p.add_argument("--runs", dest="repeats", type=int, default=MIN_RUNS,
                   help=f"runs of the whole set (at least {MIN_RUNS} with --check)")
    p.add_argument("--max-runs", type=int, default=6,
                   help="with --check, runs added while a goal lacks its quiet runs, up to this many in all")
    p.add_argument("--rounds", type=int, default=5, help="measured rounds of each case in a run")
    p.add_argument("--warmup", type=int, default=1, help="warm-up rounds")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--python", default="/usr/bin/python3", help="the Python that has Pillow")
    p.add_argument("--quick", action="store_true", help="one small round, no goals")
    p.add_argument("--check", action="store_true",
                   help="exit 1 when a goal is not met, 3 when one could not be judged")
    args = p.parse_args()
    if args.check and args.repeats < MIN_RUNS:
        p.error(f"--check judges the median of at least {MIN_RUNS} runs: --runs {args.repeats} is too few")
    sys.exit(Bench(args).main())


if __name__ == "__main__":
    main()
