#!/usr/bin/env python3
"""Whole-process benchmarks of a launcher program.

  overhead    one complete run of the launcher (records on, rotation on but
              not due, module returning 1) against the floor program
              (bench/floor.c), run alternately one after the other; median
              wall time, CPU time and peak memory per run; with --records-off
              the same launcher also runs with "-Lrf" in every round; with
              --protocol-floor also bench/protocol_floor.c, the file work the
              lock protocol requires and nothing else.
  layout      only lays out an installation (for strace, perf, callgrind).
  concurrent  batches of N launchers started at once on one shared output
              folder, records on against records off ("-Lrf"), the two
              configurations alternating batch by batch; the median and the
              99th percentile of one run's wall time.

Both lay out a fresh installation in a temporary folder: inst/ (the sample
module library), data/system/VellodaV12.ini, data/private/logsetup_w.properties
and logs/log (the default output folder). With --wine the programs are the
Windows build's, started with `wine` (WINEPREFIX and WINEDEBUG as given in the
environment, see BENCHMARKS.md) and the paths in the environment are Z:\\...

Wall time is measured from the spawn of a process to its reaping, in this
process (time.perf_counter); the Python spawn costs the same for every program
measured, so it cancels in the differences but not in the ratios (about
0.1 ms per run natively; see BENCHMARKS.md).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SETTINGS = (
    "[Common]\r\nErrorLevel=0\r\nFromExec=0\r\nExeRcode=0\r\n"
    "[Dovra]\r\nProcDisp=2\r\nErrorDisp=2\r\n"
)
# Records on for Dovra; rotation on by size (10 MiB) and by day, which a log
# written today and smaller than 10 MiB never is.
SETUP = (
    "runtime.dovra.active=1\r\n"
    "runtime.rotate.active=1\r\n"
    "runtime.rotate.rule.sizeflg=1\r\n"
    "runtime.rotate.rule.size=10\r\n"
    "runtime.rotate.rule.dateflg=1\r\n"
    "runtime.rotate.rule.datetype=2\r\n"
    "runtime.rotate.times=5\r\n"
    "runtime.rotate.name.description=YYYYMMDD\r\n"
)


def padded_settings(extra_sections):
    """The settings file with extra sections of other products' keys after ours."""
    text = SETTINGS
    for section in range(extra_sections):
        text += "[Other%d]\r\n" % section
        text += "".join("Key%d=value number %d\r\n" % (k, k) for k in range(10))
    return text


class Installation:
    def __init__(self, root, module_library, wine, extra_sections):
        self.root = root
        self.wine = wine
        for folder in ("inst", "data/private", "data/system", "logs/log"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        shutil.copy(module_library, os.path.join(root, "inst", os.path.basename(module_library)))
        with open(os.path.join(root, "data/system/VellodaV12.ini"), "wb") as out:
            out.write(padded_settings(extra_sections).encode("ascii"))
        with open(os.path.join(root, "data/private/logsetup_w.properties"), "wb") as out:
            out.write(b"\xff\xfe" + SETUP.encode("utf-16-le"))
        self.library = os.path.join(root, "inst", os.path.basename(module_library))

    def program_path(self, path):
        if not self.wine:
            return path
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def environment(self):
        env = dict(os.environ)
        parts = [os.path.join(self.root, p) for p in ("inst", "data", "logs")]
        env["VELLODA_V12"] = ";".join(self.program_path(p) for p in parts)
        env["FLOOR_LIBRARY"] = self.program_path(self.library)
        env["FLOOR_ENTRY"] = "VDovra4EXE"
        # The files of bench/protocol_floor.c: those the launcher's run uses.
        env["PROTOCOL_SETTINGS"] = self.program_path(os.path.join(self.root, "data/system/VellodaV12.ini"))
        env["PROTOCOL_SETUP"] = self.program_path(os.path.join(self.root, "data/private/logsetup_w.properties"))
        env["PROTOCOL_LOG"] = self.program_path(self.log_path())
        env["PROTOCOL_LOCK"] = self.program_path(os.path.join(self.output_dir(), "rotation.lock"))
        env["PROTOCOL_JOB_FILE"] = self.program_path(os.path.join(self.output_dir(), "BENCH01"))
        env.pop("SAMPLE_MODULE_REPORT", None)
        env.pop("SAMPLE_MODULE_RESULT", None)
        env.pop("SAMPLE_MODULE_SLEEP_MS", None)
        return env

    def output_dir(self):
        return os.path.join(self.root, "logs/log")

    def log_path(self):
        return os.path.join(self.output_dir(), "dovra.log")


def command(program, arguments, wine):
    if wine:
        return shutil.which("wine"), ["wine", program] + arguments
    return program, [program] + arguments


def spawn(program, arguments, env, wine):
    path, argv = command(program, arguments, wine)
    return os.posix_spawn(path, argv, env)


def run_once(program, arguments, env, wine):
    """Wall time of one run in seconds, its CPU time (user and system, which
    preemption by other work hardly changes) and its exit status."""
    start = time.perf_counter()
    pid = spawn(program, arguments, env, wine)
    _, status, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def peak_memory(helper, program, arguments, env, wine):
    """Peak resident memory of one run in KiB, measured by bench/peak_memory.c
    (a process spawned from this one would report this one's size)."""
    path, argv = command(program, arguments, wine)
    result = subprocess.run([helper, path] + argv[1:], env=env, stdout=subprocess.PIPE, check=False)
    return int(result.stdout.split()[-1])


def run_batch(program, arguments, env, n, wine=False):
    """Wall time of n runs started at once, until the last has ended; the
    per-process times; the exit statuses."""
    start = time.perf_counter()
    started = {}
    for _ in range(n):
        started[spawn(program, arguments, env, wine)] = time.perf_counter()
    latencies, codes = [], []
    while started:
        pid, status = os.wait()
        now = time.perf_counter()
        if pid in started:
            latencies.append(now - started.pop(pid))
            codes.append(os.waitstatus_to_exitcode(status))
    return time.perf_counter() - start, latencies, codes


def describe(samples):
    ordered = sorted(samples)
    q = statistics.quantiles(ordered, n=4) if len(ordered) > 1 else [ordered[0]] * 3
    return {"median": statistics.median(ordered), "q1": q[0], "q3": q[2], "min": ordered[0],
            "mean": statistics.fmean(ordered)}


def ms(value):
    return "%.3f" % (value * 1000.0)


def load_line():
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[:3])


def count_records(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return f.read().decode("utf-16-le", errors="replace").count("\r\n")


def fallback_files(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("LogWriteError_"))


def labelled(text):
    """"label=path" or a bare path (labelled "launcher")."""
    label, _, path = text.rpartition("=")
    return (label or "launcher", path)


def overhead(args):
    with tempfile.TemporaryDirectory(prefix="launch-bench-") as root:
        inst = Installation(root, args.module, args.wine, args.extra_sections)
        env = inst.environment()
        where = inst.program_path if args.wine else (lambda path: path)
        arguments = ["-LidBENCH01", "in.dat", "out.pdf"] + args.extra_arg
        # (name, program, arguments); every launcher runs records on, and with
        # --records-off also with "-Lrf".
        programs = [("floor", where(args.floor), arguments)]
        if args.protocol_floor:
            programs.append(("protocol-floor", where(args.protocol_floor), arguments))
        for label, path in map(labelled, args.launcher):
            programs.append((label, where(path), arguments))
            if args.records_off:
                programs.append((label + "-Lrf", where(path), arguments + ["-Lrf"]))
        names = [name for name, _, _ in programs]
        print("# %s; %d rounds, %d warm-up; extra settings sections %d; arguments %s" %
              (load_line(), args.runs, args.warmup, args.extra_sections, " ".join(arguments)))
        for _ in range(args.warmup):
            for _, program, program_arguments in programs:
                run_once(program, program_arguments, env, args.wine)
        times = {name: [] for name in names}
        cpu = {name: [] for name in names}
        ratios = {name: [] for name in names}
        bad = 0
        for i in range(args.runs):
            # Each round runs every program once, the order turning round by round.
            shift = i % len(programs)
            round_times = {}
            for name, program, program_arguments in programs[shift:] + programs[:shift]:
                elapsed, used, code = run_once(program, program_arguments, env, args.wine)
                bad += code != 1
                round_times[name] = elapsed
                times[name].append(elapsed)
                cpu[name].append(used)
            for name in names:
                ratios[name].append(round_times[name] / round_times["floor"])
        # Peak memory after the timed rounds, 10 runs each, through the helper.
        memory = {name: [peak_memory(args.peak_helper, program, program_arguments, env, args.wine)
                         for _ in range(10)] for name, program, program_arguments in programs}
        records = count_records(inst.log_path())
        writing = sum(1 for _, _, a in programs[1:] if "-Lrf" not in a)  # the protocol floor writes too
        expected = 2 * writing * (args.runs + args.warmup + 10)
        fm, fc = statistics.median(times["floor"]), statistics.median(cpu["floor"])
        fk = statistics.median(memory["floor"])
        for name in names:
            d = describe(times[name])
            print("%-14s wall median %s ms  q1 %s  q3 %s  min %s  mean %s" %
                  (name, ms(d["median"]), ms(d["q1"]), ms(d["q3"]), ms(d["min"]), ms(d["mean"])))
            if name == "floor":
                print("%-14s cpu median %s ms; peak memory median %d KiB" % ("", ms(fc), fk))
                continue
            lm, lc = statistics.median(times[name]), statistics.median(cpu[name])
            lk = statistics.median(memory[name])
            print("%-14s wall ratio to floor: of medians %.3f, median of per-round ratios %.3f; added %s ms" %
                  ("", lm / fm, statistics.median(ratios[name]), ms(lm - fm)))
            print("%-14s cpu (user+system) median %s ms, ratio to floor %.3f, added %s ms" %
                  ("", ms(lc), lc / fc, ms(lc - fc)))
            print("%-14s peak memory median %d KiB, ratio to floor %.3f" % ("", lk, lk / fk))
            if args.protocol_floor and name != "protocol-floor":
                pm, pc = statistics.median(times["protocol-floor"]), statistics.median(cpu["protocol-floor"])
                print("%-14s ratio to the protocol floor: wall %.3f, cpu %.3f" % ("", lm / pm, lc / pc))
        print("exit codes other than 1: %d; records in the log %d (expected %d); fallback files %d" %
              (bad, records, expected, len(fallback_files(inst.output_dir()))))
        print("# after: %s" % load_line())


def concurrent(args):
    counts = [int(n) for n in args.n.split(",")]
    with tempfile.TemporaryDirectory(prefix="launch-bench-") as root:
        inst = Installation(root, args.module, args.wine, args.extra_sections)
        env = inst.environment()
        launcher = inst.program_path(args.launcher)
        configs = {"on": [], "off": ["-Lrf"]}
        print("# %s; %d rounds per N, records on against -Lrf, default retry count" % (load_line(), args.rounds))
        for n in counts:
            walls = {"on": [], "off": []}
            lat = {"on": [], "off": []}
            bad = {"on": 0, "off": 0}
            before = count_records(inst.log_path())
            for _ in range(args.warmup):
                for name in configs:
                    run_batch(launcher, ["in.dat"] + configs[name], env, n, args.wine)
            before = count_records(inst.log_path())
            for r in range(args.rounds):
                order = ("on", "off") if r % 2 == 0 else ("off", "on")
                for name in order:
                    wall, latencies, codes = run_batch(launcher, ["in.dat"] + configs[name], env, n, args.wine)
                    walls[name].append(wall)
                    lat[name].extend(latencies)
                    bad[name] += sum(1 for c in codes if c != 1)
            written = count_records(inst.log_path()) - before
            on, off = statistics.median(walls["on"]), statistics.median(walls["off"])
            lon, loff = statistics.median(lat["on"]), statistics.median(lat["off"])
            print("N=%-3d batch wall median: on %s ms, off %s ms, ratio %.3f, added %s ms per run" %
                  (n, ms(on), ms(off), on / off, ms((on - off) / n)))
            pon, poff = (statistics.quantiles(lat[name], n=100)[98] for name in ("on", "off"))
            print("      per-process median: on %s ms, off %s ms, ratio %.3f; p99 on %s, off %s, ratio %.3f" %
                  (ms(lon), ms(loff), lon / loff, ms(pon), ms(poff), pon / poff))
            print("      exit codes other than 1: on %d, off %d; records written %d (expected %d); fallback files %d" %
                  (bad["on"], bad["off"], written, 2 * n * args.rounds, len(fallback_files(inst.output_dir()))))
        print("# after: %s" % load_line())


def layout(args):
    """Lays out an installation in args.dir and prints its environment as shell exports."""
    inst = Installation(args.dir, args.module, args.wine, args.extra_sections)
    env = inst.environment()
    for name in ("VELLODA_V12", "FLOOR_LIBRARY", "FLOOR_ENTRY"):
        print("export %s='%s'" % (name, env[name]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    o = sub.add_parser("overhead")
    o.add_argument("--launcher", required=True, action="append",
                   help="[label=]path; give several to compare builds in the same interleaved run")
    o.add_argument("--floor", required=True)
    o.add_argument("--module", required=True, help="the module library VDovra.dll of the same build (bin/bench/)")
    o.add_argument("--runs", type=int, default=300)
    o.add_argument("--warmup", type=int, default=10)
    o.add_argument("--wine", action="store_true")
    o.add_argument("--extra-sections", type=int, default=0)
    o.add_argument("--extra-arg", action="append", default=[], help="a further argument for every program")
    o.add_argument("--records-off", action="store_true", help="each launcher also runs with -Lrf in every round")
    o.add_argument("--peak-helper", required=True, help="the native build's bin/peak_memory")
    o.add_argument("--protocol-floor", help="the same build's bin/protocol_floor (bench/protocol_floor.c)")
    c = sub.add_parser("concurrent")
    c.add_argument("--launcher", required=True)
    c.add_argument("--module", required=True)
    c.add_argument("--n", default="1,8,32")
    c.add_argument("--rounds", type=int, default=40)
    c.add_argument("--warmup", type=int, default=2)
    c.add_argument("--extra-sections", type=int, default=0)
    c.add_argument("--wine", action="store_true")
    lay = sub.add_parser("layout")
    lay.add_argument("--dir", required=True)
    lay.add_argument("--module", required=True)
    lay.add_argument("--wine", action="store_true")
    lay.add_argument("--extra-sections", type=int, default=0)
    args = parser.parse_args()
    {"overhead": overhead, "concurrent": concurrent, "layout": layout}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
