#!/usr/bin/env python3
"""Whole-process benchmark of the operator's tool (vlogtool) over a large log set.

Lays out an installation in --dir (created if missing, reused when it holds a
log set of the same size): the setup file with records on for Dovra and
rotated names dated by day, and in logs/log Dovra's log and rotated files
(dovra_YYYYMMDD.log), each --file-mib MiB, --total-mib MiB in all. The records
are what the launchers write: a start and an end record per job, one job in
50 ending in an error record, one in 1000 never closed, and one torn line
(a record cut short) per file; timestamps rise through the set.

Then runs each command --runs times after one warm-up run (the files are in
the page cache then), standard output to /dev/null, and prints per command the
median wall time, the throughput in MB/s (10^6 bytes of log per second) of
wall time and of CPU time (user and system), the user and system CPU time and
the peak resident memory (ru_maxrss of the child, through bench/peak_memory),
with the load average before and after. The first row is the floor: cat of
the same files to /dev/null.

With --overlap-files N it also lays out N files of --overlap-mib MiB in all
under logs/overlap whose records all interleave in time (as many
LogWriteError files or many installations' logs do), and reads them with
--dir: the peak memory shows whether it stays bounded when every file must be
open at once.

  logtool_bench.py --tool build/bin/vlogtool --peak-helper build/bin/peak_memory \\
      --dir /tmp/logtool-bench --total-mib 1024 --file-mib 256 --runs 3
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

SETUP = (
    "runtime.dovra.active=1\r\n"
    "runtime.rotate.active=1\r\n"
    "runtime.rotate.rule.sizeflg=1\r\n"
    "runtime.rotate.rule.size=300\r\n"
    "runtime.rotate.times=0\r\n"
    "runtime.rotate.name.description=YYYYMMDD\r\n"
)

COMMANDS = [
    ("records (text)", ["records", "dovra"]),
    ("records --format csv", ["records", "--format", "csv", "dovra"]),
    ("records --format jsonl", ["records", "--format", "jsonl", "dovra"]),
    ("records --job J0000042 (filter)", ["records", "--job", "J0000042", "dovra"]),
    ("jobs (text)", ["jobs", "dovra"]),
    ("jobs --format jsonl", ["jobs", "--format", "jsonl", "dovra"]),
]


def load_line():
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[:3])


def timestamp(ms):
    """A record timestamp ms milliseconds after 2026/12/01 00:00:00.000 (days wrap into the month)."""
    seconds, millis = divmod(ms, 1000)
    minutes, second = divmod(seconds, 60)
    hours, minute = divmod(minutes, 60)
    days, hour = divmod(hours, 24)
    return "2026/12/%02d,%02d:%02d:%02d.%03d" % (1 + days, hour, minute, second, millis)


def record(ms, job, number, command_line):
    if number < 1000:
        cls, category = "Information", number // 100
    elif number < 2000:
        cls, category = "Warning", (number - 1000) // 100
    elif number < 3000:
        cls, category = "Error", (number - 2000) // 100
    else:
        cls, category = "OtherError", (number - 2000) // 100
    return "%s,%s,%s:DV-00-%02d-%04d,,,,,,%s\r\n" % (timestamp(ms), job, cls, category, number, command_line)


def write_log_set(folder, total_mib, file_mib):
    """Writes the files, oldest first; returns their total size in bytes."""
    count = max(1, total_mib // file_mib)
    names = ["dovra_202612%02d.log" % (day + 1) for day in range(count - 1)] + ["dovra.log"]
    job = 0
    ms = 0
    total = 0
    for name in names:
        path = os.path.join(folder, name)
        target = file_mib * 1024 * 1024
        written = 0
        torn_done = False
        with open(path, "wb") as out:
            out.write(b"\xff\xfe")
            written += 2
            while written < target:
                lines = []
                for _ in range(2000):
                    job += 1
                    job_id = "J%07d" % job
                    command_line = "-Lid%s /form:invoice in%d.dat out%d.pdf" % (job_id, job % 97, job % 89)
                    lines.append(record(ms, job_id, 101, command_line))
                    if job % 1000 != 0:  # one job in 1000 never closes
                        closing = 2500 if job % 50 == 0 else 102
                        lines.append(record(ms + 37 + job % 500, job_id, closing, command_line))
                    ms += 7
                if not torn_done and written > target // 2:
                    lines.insert(0, record(ms, "TORN", 101, "cut short")[:40])  # no line end: a record follows
                    torn_done = True
                data = "".join(lines).encode("utf-16-le")
                out.write(data)
                written += len(data)
        total += written
    return total


def write_overlapping_set(folder, count, total_mib):
    """count files whose records interleave in time: file i holds every count-th record."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    per_file = max(1, total_mib * 1024 * 1024 // count)
    total = 0
    for i in range(count):
        path = os.path.join(folder, "LogWriteError_O%05d.log" % i)
        with open(path, "wb") as out:
            out.write(b"\xff\xfe")
            written, n = 2, 0
            while written < per_file:
                lines = []
                for _ in range(200):
                    job_id = "O%05dN%06d" % (i, n)
                    lines.append(record((n * count + i) * 3, job_id, 1284, "-Lid%s /form:invoice" % job_id))
                    n += 1
                data = "".join(lines).encode("utf-16-le")
                out.write(data)
                written += len(data)
        total += written
    return total


def layout(root, total_mib, file_mib):
    for folder in ("inst", "data/private", "data/system", "logs/log"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, "data/private/logsetup_w.properties"), "wb") as out:
        out.write(b"\xff\xfe" + SETUP.encode("utf-16-le"))
    logs = os.path.join(root, "logs/log")
    stamp = os.path.join(root, "logset-%d-%d" % (total_mib, file_mib))
    if os.path.exists(stamp):
        return sum(os.path.getsize(os.path.join(logs, n)) for n in os.listdir(logs))
    for name in os.listdir(logs):
        os.remove(os.path.join(logs, name))
    total = write_log_set(logs, total_mib, file_mib)
    open(stamp, "w").close()
    return total


def run(helper, tool, arguments, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run([helper, tool] + arguments, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--peak-helper", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--total-mib", type=int, default=1024)
    parser.add_argument("--file-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--overlap-files", type=int, default=0)
    parser.add_argument("--overlap-mib", type=int, default=256)
    args = parser.parse_args()

    root = os.path.abspath(args.dir)
    start = time.perf_counter()
    total = layout(root, args.total_mib, args.file_mib)
    print("log set: %d files, %d bytes (%.1f MiB) in %s, laid out in %.1f s" %
          (len(os.listdir(os.path.join(root, "logs/log"))), total, total / 2**20, root,
           time.perf_counter() - start))
    env = dict(os.environ)
    env["VELLODA_V12"] = ";".join(os.path.join(root, p) for p in ("inst", "data", "logs"))
    # The tool writes to /dev/null; peak_memory's own line comes back on a pipe.
    wrapper = ["/bin/sh", "-c", 'exec "$0" "$@" >/dev/null']
    logs = os.path.join(root, "logs/log")
    files = sorted(os.path.join(logs, n) for n in os.listdir(logs))
    rows = [("cat (the floor)", ["/bin/cat"] + files, total)]
    rows += [(label, [args.tool] + arguments, total) for label, arguments in COMMANDS]
    if args.overlap_files > 0:
        overlap = os.path.join(root, "logs/overlap")
        start = time.perf_counter()
        overlap_total = write_overlapping_set(overlap, args.overlap_files, args.overlap_mib)
        print("overlapping set: %d files, %d bytes in %s, laid out in %.1f s" %
              (args.overlap_files, overlap_total, overlap, time.perf_counter() - start))
        rows.append(("records --dir (%d overlapping files)" % args.overlap_files,
                     [args.tool, "records", "--dir", overlap], overlap_total))
        rows.append(("jobs --dir (%d overlapping files)" % args.overlap_files,
                     [args.tool, "jobs", "--dir", overlap], overlap_total))
    print(load_line())
    print("| command | exit | wall median | MB/s (wall) | user | system | MB/s (CPU) | peak RSS |")
    print("|---|---|---|---|---|---|---|---|")
    for label, command, size in rows:
        samples = []
        for attempt in range(args.runs + 1):
            wall, user, system, result = run(args.peak_helper, wrapper[0], wrapper[1:] + command, env)
            if attempt > 0:
                samples.append((wall, user, system, int(result.stdout.decode().strip() or 0), result.returncode))
        wall = statistics.median(s[0] for s in samples)
        user = statistics.median(s[1] for s in samples)
        system = statistics.median(s[2] for s in samples)
        peak = max(s[3] for s in samples)
        codes = sorted(set(s[4] for s in samples))
        print("| `%s` | %s | %.2f s | %.0f | %.2f s | %.2f s | %.0f | %d KiB |" %
              (label, ",".join(map(str, codes)), wall, size / wall / 1e6, user, system,
               size / max(user + system, 1e-9) / 1e6, peak))
        sys.stdout.flush()
    print(load_line())


if __name__ == "__main__":
    main()
