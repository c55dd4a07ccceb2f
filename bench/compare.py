"""Side-by-side benchmark of xbmtool against its peers; run through bench/run.sh.

For every image size it generates one seeded random image (PBM, 8-bit XBM in
libX11's layout and, at one size, 16-bit XBM), times each group of commands
with hyperfine in one run (warm-up, several runs, JSON export), checks that
every command produced the right pixels, measures xbmtool's peak memory with
GNU time, and prints one markdown table of ratios. Only ratios measured in
the same run are compared: no absolute time is a goal.

Goals (checked for images of 4096 x 4096 and larger):
  decode   at least 2x faster than the fastest of xbmtopbm, libX11's
           XReadBitmapFileData and Pillow (16-bit: xbmtopbm and libX11), and
           at most 1.5x the time of the streaming lower bound
  encode   at least 4x faster than pbmtoxbm
  memory   the peak of the largest run within 1 MiB of the 1024 x 1024 run
"""
import argparse
import json
import os
import platform
import shlex
import subprocess
import sys

GOAL_SIZE = 4096  # goals apply from this size up; smaller sizes are shown only
MEMORY_BASE = 1024


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, **kwargs)


def sh(*words):
    return " ".join(shlex.quote(str(w)) for w in words)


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
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P4":
        raise ValueError(f"{path}: not a binary PBM")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def megabytes(size):
    return f"{size / 1e6:.0f} MB" if size >= 1e7 else f"{size / 1e6:.2g} MB"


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


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.python = args.python
        self.rows = []      # table rows
        self.failures = []  # goals not met
        self.errors = []    # wrong output

    def tool(self, name):
        path = os.path.join(self.build, name)
        return path if os.access(path, os.X_OK) else None

    def image(self, size, kind):
        """Path of the seeded image (generated when missing)."""
        base = os.path.join(self.work, f"rand{size}_s{self.args.seed}")
        paths = {"pbm": base + ".pbm", "xbm": base + ".xbm", "xbm16": base + "_16.xbm"}
        if not os.path.exists(paths[kind]):
            run([self.tool("xbm_bench_gen"), "--seed", str(self.args.seed), str(size), str(size),
                 "--" + kind, paths[kind]])
        return paths[kind]

    def hyperfine(self, name, commands):
        """Times [(label, command)] in one hyperfine run; {label: (mean, sd)}."""
        out = os.path.join(self.work, name + ".json")
        cmd = ["hyperfine", "--style", "none", "--export-json", out,
               "--warmup", str(self.args.warmup), "--runs", str(self.args.runs)]
        for label, command in commands:
            cmd += ["--command-name", label, command]
        if self.args.verbose:
            run(cmd)
        else:
            done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.stderr.write(done.stderr)
                raise subprocess.CalledProcessError(done.returncode, cmd)
        with open(out) as f:
            results = json.load(f)["results"]
        return {r["command"]: (r["mean"], r["stddev"] or 0.0) for r in results}

    def peak_kib(self, command):
        out = os.path.join(self.work, "peak.txt")
        run(["/usr/bin/time", "-f", "%M", "-o", out, "sh", "-c", command], stdout=subprocess.DEVNULL)
        with open(out) as f:
            return int(f.read().split()[-1])

    def check_pbm(self, label, produced, source, inverted=False):
        try:
            w, h, raster = read_pbm(produced)
            sw, sh_, want = read_pbm(source)
            if inverted:
                want = complement(want, sw, sh_)
            if (w, h, raster) != (sw, sh_, want):
                self.errors.append(f"{label}: {produced} does not hold the pixels of {source}")
        except (OSError, ValueError, IndexError) as e:
            self.errors.append(f"{label}: {e}")

    # ------------------------------------------------------------ cases --

    def decode_case(self, size, sixteen):
        kind = "xbm16" if sixteen else "xbm"
        src = self.image(size, kind)
        pbm = self.image(size, "pbm")
        text = os.path.getsize(src)
        o = lambda tag: os.path.join(self.work, f"out_{tag}.pbm")
        cmds = [("xbmtool", sh(self.tool("xbmtool"), "decode", src, o("xbmtool"))),
                ("lower bound", sh(self.tool("xbm_lower_bound"), src, o("lower")))]
        peers = [("xbmtopbm", sh("xbmtopbm", src) + " > " + shlex.quote(o("netpbm")), o("netpbm"), False)]
        if self.tool("xbm_x11_reader"):
            peers.append(("XReadBitmapFileData", sh(self.tool("xbm_x11_reader"), src, o("x11")), o("x11"), False))
        if not sixteen and self.has_pillow:
            peers.append(("Pillow", sh(self.python, os.path.join(self.args.source, "bench", "pillow_decode.py"),
                                        src, o("pillow")), o("pillow"), True))
        times = self.hyperfine(f"decode{'16' if sixteen else ''}_{size}",
                               cmds + [(label, c) for label, c, _, _ in peers])
        self.check_pbm("xbmtool decode", o("xbmtool"), pbm)
        self.check_pbm("lower bound", o("lower"), pbm)
        for label, _, out, inverted in peers:
            self.check_pbm(label, out, pbm, inverted)

        case = f"decode {size}² {'16' if sixteen else '8'}-bit ({megabytes(text)} XBM)"
        goals = size >= GOAL_SIZE and not self.args.quick
        mine = times["xbmtool"][0]
        self.add(case, "xbmtool decode", times["xbmtool"], text, None, None)
        fastest = min((times[label][0], label) for label, _, _, _ in peers)[1]
        for label, _, _, _ in peers:
            goal = 2.0 if goals and label == fastest else None
            self.add(case, label, times[label], text, times[label][0] / mine, goal)
        goal = 1 / 1.5 if goals else None
        self.add(case, "lower bound", times["lower bound"], text, times["lower bound"][0] / mine, goal)

    def encode_case(self, size):
        pbm = self.image(size, "pbm")
        mine_out = os.path.join(self.work, f"enc{size}.xbm")
        peer_out = os.path.join(self.work, f"enc{size}_netpbm.xbm")
        times = self.hyperfine(f"encode_{size}", [
            ("xbmtool", sh(self.tool("xbmtool"), "encode", pbm, mine_out)),
            ("pbmtoxbm", sh("pbmtoxbm", pbm) + " > " + shlex.quote(peer_out))])
        for label, out in (("xbmtool encode", mine_out), ("pbmtoxbm", peer_out)):
            back = os.path.join(self.work, "enc_back.pbm")
            with open(back, "wb") as f:
                run(["xbmtopbm", out], stdout=f)
            self.check_pbm(label, back, pbm)
        case = f"encode {size}² ({megabytes(os.path.getsize(mine_out))} XBM written)"
        goal = 4.0 if size >= GOAL_SIZE and not self.args.quick else None
        mine = times["xbmtool"][0]
        self.add(case, "xbmtool encode", times["xbmtool"], os.path.getsize(mine_out), None, None)
        self.add(case, "pbmtoxbm", times["pbmtoxbm"], os.path.getsize(peer_out), times["pbmtoxbm"][0] / mine, goal)

    def memory_cases(self, sizes):
        peaks = {}
        for size in sizes:
            xbm, pbm = self.image(size, "xbm"), self.image(size, "pbm")
            peaks[("decode", size)] = self.peak_kib(sh(self.tool("xbmtool"), "decode", xbm,
                                                         os.path.join(self.work, "mem.pbm")))
            peaks[("encode", size)] = self.peak_kib(sh(self.tool("xbmtool"), "encode", pbm,
                                                         os.path.join(self.work, "mem.xbm")))
        base, top = min(sizes), max(sizes)
        for op in ("decode", "encode"):
            for size in sizes:
                kib = peaks[(op, size)]
                growth = kib - peaks[(op, base)]
                goal = size == top and base == MEMORY_BASE and top >= GOAL_SIZE and not self.args.quick
                met = "" if size == base else ("yes" if growth <= 1024 else "NO") if goal else "-"
                if goal and growth > 1024:
                    self.failures.append(f"peak memory of {op} {size}²")
                self.rows.append((f"peak memory, {op} {size}²", f"xbmtool {op}", f"{kib / 1024:.2f} MiB", "",
                                  "" if size == base else f"{growth / 1024:+.2f} MiB vs {base}²",
                                  "≤ +1 MiB" if goal else "", met))

    def add(self, case, label, timing, size, ratio, goal):
        mean, sd = timing
        if ratio is None:
            ratio_text = ""
        elif ratio >= 1:
            ratio_text = f"xbmtool {ratio:.2f}x faster"
        else:
            ratio_text = f"xbmtool {1 / ratio:.2f}x slower"
        if goal is None:
            goal_text, met = "", ""
        else:
            goal_text = f"≥ {goal:.0f}x faster" if goal >= 1 else f"≤ {1 / goal:.1f}x slower"
            met = "yes" if ratio >= goal else "NO"
            if met == "NO":
                self.failures.append(f"{case}: {label}")
        self.rows.append((case, label, f"{mean * 1000:.1f} ± {sd * 1000:.1f} ms", f"{size / mean / 1e6:.0f}",
                          ratio_text, goal_text, met))

    # ----------------------------------------------------------- report --

    def versions(self):
        def dpkg(pkg):
            r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True)
            return r.stdout.strip() or "not installed"
        cpu = "unknown CPU"
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        cpu = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
        cc = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()
        return (f"Peers: netpbm {dpkg('netpbm')} (xbmtopbm, pbmtoxbm), libX11 {dpkg('libx11-6')} "
                f"(XReadBitmapFileData), Pillow {dpkg('python3-pil')}; hyperfine {dpkg('hyperfine')}, "
                f"GNU time {dpkg('time')}.\nMachine: {cpu}, {os.cpu_count()} CPUs, {platform.system()} "
                f"{platform.release()}; compiler: {cc[0] if cc else 'unknown'}; "
                f"{self.args.runs} runs after {self.args.warmup} warm-up per command.")

    def report(self):
        head = ("Case", "Command", "Time (mean ± σ)", "MB/s", "Ratio", "Goal", "Met")
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" for _ in head) + "|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")
        print()
        print(self.versions())
        print("MB/s counts the XBM text each command reads (decode) or writes (encode).")
        for e in self.errors:
            print(f"WRONG OUTPUT: {e}")
        if self.failures:
            print("Goals not met: " + "; ".join(self.failures))
        elif not self.args.quick:
            print("Every goal is met.")

    def main(self):
        self.has_pillow = subprocess.run([self.python, "-c", "import PIL"], capture_output=True).returncode == 0
        sizes = self.args.sizes
        for size in sizes:
            self.decode_case(size, sixteen=False)
            if size == self.args.size16 or (self.args.quick and size == sizes[0]):
                self.decode_case(size, sixteen=True)
            self.encode_case(size)
        self.memory_cases(sizes)
        self.report()
        if self.errors:
            return 1
        return 1 if self.args.check and self.failures else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="build folder with xbmtool and the bench programs")
    p.add_argument("--source", required=True, help="the project's source folder")
    p.add_argument("--work", required=True, help="folder for the images and outputs")
    p.add_argument("--sizes", type=int, nargs="+", default=[1024, 4096, 16384])
    p.add_argument("--size16", type=int, default=4096, help="size of the 16-bit image")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--warmup", type=int, default=2)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--python", default="/usr/bin/python3", help="the Python that has Pillow")
    p.add_argument("--quick", action="store_true", help="one small run, no goals")
    p.add_argument("--check", action="store_true", help="exit 1 when a goal is not met")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    sys.exit(Bench(args).main())


if __name__ == "__main__":
    main()
