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
           any batch's scaling there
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


# ------------------------------------------------------------------ bench --

class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.work = os.path.abspath(args.work)
        self.python = args.python
        self.rows = []       # the table
        self.figures = {}    # (case, size or jobs, key) -> (xbmtool median, other median) or MiB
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
        if not all(self.once(c) for c in commands):
            return
        self.expect_pixels("xbmtool decode", out("xbmtool"), pbm)
        for c in commands:
            if c.role in ("floor", "thin"):
                self.expect_same(c.label, outputs[c.label], out("xbmtool"))
            elif c.role == "peer":
                self.expect_pixels(c.label, outputs[c.label], pbm, inverted=c.label == "Pillow")
        rounds(commands, self.args.warmup, self.args.runs, pinned=True)
        case = f"decode {size}² {16 if sixteen else 8}-bit"
        self.report_group("decode" if not sixteen else "decode16", size, case, commands, os.path.getsize(src))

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
        if not all(self.once(c) for c in commands):
            return
        self.expect_xbm_pixels("xbmtool encode", out("xbmtool"), pbm)
        for c in commands:
            if c.role in ("floor", "thin"):
                self.expect_same(c.label, outputs[c.label], out("xbmtool"))
            elif c.role == "peer":
                self.expect_xbm_pixels(c.label, outputs[c.label], pbm, inverted=c.label == "Pillow")
        rounds(commands, self.args.warmup, self.args.runs, pinned=True)
        self.report_group("encode", size, f"encode {size}²", commands, os.path.getsize(out("xbmtool")))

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
            commands.append(Command(f"xbmtool -j {j}", [self.tool("xbmtool"), "decode", "-j", str(j), "--to", target]
                                    + sources, role="mine" if j == jobs[-1] else f"jobs{j}", output=target))
        xargs_out = self.dir("out", "batch", "xargs")
        per_shell = (files + 7) // 8
        commands.append(Command("xargs -P 8 xbmtopbm",
                                ["xargs", "-P", "8", "-n", str(per_shell), "sh", "-c",
                                 'for f; do xbmtopbm "$f" > "$0/${f##*/}.pbm" || exit 1; done', xargs_out],
                                stdin=listing, role="xargs", output=xargs_out))
        if not all(self.once(c) for c in commands):
            return
        ceilings = [self.parallel_ceiling(jobs[-1])]
        for j in jobs:
            for src, pbm in zip(sources, pbms):
                name = os.path.splitext(os.path.basename(src))[0] + ".pbm"
                self.expect_same(f"batch -j {j}", os.path.join(self.work, "out", "batch", f"j{j}", name), pbm)
        for src, pbm in zip(sources, pbms):
            self.expect_pixels("xargs xbmtopbm", os.path.join(xargs_out, os.path.basename(src) + ".pbm"), pbm)
        rounds(commands, self.args.warmup, self.args.runs)
        ceilings.append(self.parallel_ceiling(jobs[-1]))
        mine = commands[len(jobs) - 1]
        case = f"batch {files} x {size}²"
        if all(ceilings):
            (c1, m1), (c2, m2) = ceilings
            self.figures[("ceiling", jobs[-1], "compute")] = (min(c1, c2), max(c1, c2))
            self.notes.append(f"{jobs[-1]} threads of this machine did {c1:.2f}x (compute) and {m1:.2f}x (256 KiB "
                              f"copies) the work of one thread before the batch rounds, {c2:.2f}x and {m2:.2f}x "
                              f"after them (xbm_parallel_ceiling): no batch of {jobs[-1]} threads scales past that "
                              "against one here")
        self.rows.append((case, mine.label, *self.cells(mine), "", "", ""))  # no MB/s: many files
        for c in commands:
            if c is mine:
                continue
            ratio = paired_ratio(mine, c)
            self.figures[("batch", jobs[-1], c.role)] = ratio
            self.rows.append((case, c.label, *self.cells(c), "", f"-j {jobs[-1]} " + self.faster(ratio), ""))
        cores = self.cores
        if cores < 8:
            self.notes.append(f"this machine has {cores} cores, fewer than 8: batch -j 8 cannot scale fully "
                              "and its goal against -j 1 is not judged")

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
        through the stand-in and through the thin kernel (strace -c)."""
        if not shutil.which("strace"):
            self.notes.append("strace is missing: the system-call counts are not shown")
            return
        xbm, pbm = self.image(size, "xbm"), self.image(size, "pbm")
        report = os.path.join(self.work, "strace.txt")
        for op, src, out in (("decode", xbm, os.path.join(self.dir("out", "syscalls"), "image.pbm")),
                             ("encode", pbm, os.path.join(self.dir("out", "syscalls"), "image.xbm"))):
            for who, env in (("stand-in", None), ("thin kernel", self.thin_env())):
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

    @staticmethod
    def faster(ratio):
        """Words for the other's time over ours."""
        return f"{ratio:.2f}x faster" if ratio >= 1 else f"{1 / ratio:.2f}x slower"

    @staticmethod
    def cells(command):
        return (f"{command.median() * 1000:.1f} ms", f"±{command.spread() * 50:.0f}%")

    def report_group(self, kind, size, case, commands, text_bytes):
        mine = next(c for c in commands if c.role == "mine")
        peers = [c for c in commands if c.role == "peer"]
        floor = next((c for c in commands if c.role == "floor"), None)
        fastest = min(peers, key=lambda c: c.median()) if peers else None
        mbps = lambda c: f"{text_bytes / c.median() / 1e6:.0f}"
        self.rows.append((case, "xbmtool", *self.cells(mine), mbps(mine), "", ""))
        for c in commands:
            if c is mine:
                continue
            ratio = paired_ratio(mine, c)
            if c.role == "floor":
                text = f"xbmtool {1 / ratio:.2f}x the floor's time"
            elif c.role == "read":
                text = f"xbmtool {1 / ratio:.2f}x its time; the floor {paired_ratio(c, floor):.2f}x"
            elif c.role == "thin":
                text = f"{ratio:.2f}x xbmtool's time: buffering is worth {ratio:.1f}x"
            else:
                text = "xbmtool " + self.faster(ratio)
                if c is fastest:
                    text += " (fastest peer)"
            self.rows.append((case, c.label, *self.cells(c), mbps(c), text, ""))
            self.figures[(kind, size, c.role if c.role != "peer" else c.label)] = ratio
        if fastest:
            self.figures[(kind, size, "peer")] = paired_ratio(mine, fastest)
        if kind in ("decode", "encode"):
            mib = self.peak_kib(mine) / 1024
            self.figures[("memory", size, kind)] = mib
            self.rows.append((f"peak memory, {case}", "xbmtool", f"{mib:.2f} MiB", "", "", "", ""))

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

    def judge(self):
        """PASS/FAIL lines of the goals, and the floors' own check."""
        lines, failed = [], []
        for kind, size, key, how, limit, text in GOALS:
            if how == "flat":
                base, top = self.figures.get(("memory", SMALL, key)), self.figures.get(("memory", size, key))
                if base is None or top is None:
                    lines.append(f"not run  {text}")
                    continue
                ok = top - base <= limit
                lines.append(f"{'PASS' if ok else 'FAIL'}     {text}: {top:.2f} MiB against {base:.2f} MiB "
                             f"({top - base:+.2f} MiB)")
            else:
                faster = self.figures.get((kind, size, key))  # the other's time over xbmtool's
                if faster is None:
                    lines.append(f"not run  {text}")
                    continue
                if kind == "batch" and key == "jobs1" and self.cores < 8:
                    lines.append(f"n/a      {text}: {faster:.2f}x, but the machine has {self.cores} cores")
                    continue
                ceiling = self.figures.get(("ceiling", size, "compute")) if kind == "batch" else None
                if ceiling and key == "jobs1":
                    text += f" (the machine's {size} threads: {ceiling[0]:.2f}-{ceiling[1]:.2f}x one thread's work)"
                if how == "within":
                    ratio = 1 / faster
                    ok = ratio <= limit
                    lines.append(f"{'PASS' if ok else 'FAIL'}     {text}: {ratio:.2f}x")
                else:
                    ratio = faster
                    ok = ratio >= limit
                    lines.append(f"{'PASS' if ok else 'FAIL'}     {text}: {ratio:.2f}x")
            if not ok:
                failed.append(text)
        # A floor that xbmtool beats is no floor: it needs fixing, not praise.
        # Judged where the goals are: at smaller sizes process start-up and
        # the machine's noise weigh as much as the work.
        for kind in ("decode", "encode"):
            faster = self.figures.get((kind, LARGE, "floor"))
            if faster is None:
                continue
            ok = faster <= 1
            lines.append(f"{'PASS' if ok else 'FAIL'}     the {kind} floor at {LARGE}² is below xbmtool"
                         + ("" if ok else ": it is not minimal and needs fixing"))
            if not ok:
                failed.append(f"{kind} floor at {LARGE}²")
        return lines, failed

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
        load = os.getloadavg()
        return [
            f"CPU: {first('/proc/cpuinfo', 'model name')}; {self.cores} cores available "
            f"({os.cpu_count()} online); memory {memory}; load average at start {load[0]:.1f}",
            f"OS: {first('/etc/os-release', 'PRETTY_NAME')}, {platform.system()} {platform.release()}; "
            f"work folder on {fs or 'unknown'}",
            f"Tools: {cc[0] if cc else 'unknown compiler'}; netpbm {dpkg('netpbm')}; libX11 {dpkg('libx11-6')}; "
            f"Pillow {dpkg('python3-pil')}; Xvfb {dpkg('xvfb')}",
            f"Rounds: {self.args.runs} measured after {self.args.warmup} warm-up, order rotated each round; "
            f"median per command, median of the per-round ratios per comparison; decode and encode rounds each "
            f"on one processor, the next round on the next",
        ]

    def report(self):
        for line in self.machine():
            print(line)
        print()
        head = ("Case", "Command", "Median", "Spread", "MB/s", "Ratio", "")
        print("| " + " | ".join(head[:-1]) + " |")
        print("|" + "|".join("---" for _ in head[:-1]) + "|")
        for row in self.rows:
            print("| " + " | ".join(row[:-1]) + " |")
        print()
        print("MB/s counts the XBM text read (decode) or written (encode). Spread: half the range of the "
              "measured rounds, as a share of the median.")
        if self.syscalls:
            print("I/O system calls of xbmtool (strace -c, all threads):")
            for line in self.syscalls:
                print(f"  {line}")
        for note in self.notes:
            print(f"Note: {note}")
        for e in self.errors:
            print(f"WRONG OUTPUT: {e}")
        if self.args.quick:
            print("Quick run: no goal is judged.")
            return []
        print()
        print("Goals:")
        lines, failed = self.judge()
        for line in lines:
            print("  " + line)
        return failed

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
            for size in self.args.sizes:
                self.decode_case(size, sixteen=False)
                if size == self.args.size16:
                    self.decode_case(size, sixteen=True)
                self.encode_case(size)
            self.batch_case()
            self.syscalls_case(self.args.sizes[0])
        except Failure as e:
            self.errors.append(str(e))
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                self.xvfb.wait()
        failed = self.report()
        if self.errors:
            return 1
        return 1 if self.args.check and failed else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="build folder with xbmtool and the bench programs")
    p.add_argument("--source", required=True, help="the project's source folder")
    p.add_argument("--work", required=True, help="folder for the images and outputs")
    p.add_argument("--sizes", type=int, nargs="+", default=[SMALL, 4096, LARGE])
    p.add_argument("--size16", type=int, default=4096, help="size of the 16-bit decode case")
    p.add_argument("--runs", type=int, default=7, help="measured rounds")
    p.add_argument("--warmup", type=int, default=1, help="warm-up rounds")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--python", default="/usr/bin/python3", help="the Python that has Pillow")
    p.add_argument("--quick", action="store_true", help="one small round, no goals")
    p.add_argument("--check", action="store_true", help="exit 1 when a goal is not met")
    args = p.parse_args()
    sys.exit(Bench(args).main())


if __name__ == "__main__":
    main()
