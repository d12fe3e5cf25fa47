#!/usr/bin/env python3
"""Scenario tester of the runtime log: random installations, concurrent runs
and faults from one seed, and one oracle that accounts for every record.

A scenario is drawn from its seed alone: a setup file naming one to six
modules with log names aimed at the places where files meet (namesakes,
one log named like another's rotated file, names without extension, dots,
trailing dots and blanks, letter case, "rotation.lock"-like names, paths
near the length limit), rotation by size and date, keep counts 0 to 5,
error-only mode, shared or separate folders, older files of an earlier day;
then waves of 8 to 32 launchers started at once with explicit, colliding,
generated and log-naming JobIds, "-Lfn" overrides and module results on both
sides of success and of +-1000; faults at random (a file system that fills
and frees, a file-size limit, a log, lock or rotated file held by another
process, SIGKILL at a random moment, a broken standard-error pipe).

The oracle watches every folder with inotify while the runs go on and reads
every file afterwards. It checks that
  - every record of every run is found whole exactly once, in a file where
    that run may write it (its log, that log's rotated files, its LogNameError
    or LogWriteError file), unless pruning of that log's rotated files may
    have removed it or the run's exit code says it was not written;
  - no file was deleted or moved but a per-job file, an idle "rotation.lock",
    a log moved to its own rotated name, a rotated file moved to its
    namesake, or a rotated file of some log deleted by pruning; never a live
    log;
  - each log's rotate folder holds at most the keep count of its rotated
    files, and they are the newest ones;
  - a log due on every run (size threshold 0) rotates in a wave without
    faults that starts with records in it;
  - no per-job file is left by a run that was not killed; every line is a
    whole record; each file has one byte-order mark, at its start;
  - exit codes agree with the records.

Usage: scenario.py (--programs DIR | --windows-programs DIR) [--seed S ...]
                   [--minutes M] [--repeat R] [--keep] [--work DIR]
Exit status 0 when the oracle found nothing, 1 when it found a fault (the
failing seeds are named, with the command that replays each), 2 on misuse.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from oracle import Oracle
from runner import Backend, run_scenario
from world import Scenario

# ---------------------------------------------------------------- driver
def utc_dates(start, end):
    dates = []
    t = start - 60
    while t <= end + 60:
        d = time.gmtime(t)[:3]
        if d not in dates:
            dates.append(d)
        t += 3600
    return dates


def one_scenario(seed, backend, work, keep, plain=False, storm="", calm=False):
    root = tempfile.mkdtemp(prefix="scn-%d-" % seed, dir=work)
    began = time.time()
    scenario = Scenario(seed, backend.windows, root, utc_dates(began, began + 900), os.geteuid() == 0,
                        plain, bool(backend.older), storm, calm)
    scenario.draw_waves()
    scenario.draw_hostile()
    try:
        watcher = run_scenario(scenario, backend)
        oracle = Oracle(scenario, watcher, backend)
        faults = oracle.check()
        scenario.notes = oracle.notes
    finally:
        if scenario.cross_fs:
            if os.path.ismount(scenario.rotate_dir):
                shutil.copytree(scenario.rotate_dir, os.path.join(root, "rotate-content"), symlinks=True)
            subprocess.run(["umount", "-l", scenario.rotate_dir], check=False)
    runs = sum(len(w.runs) for w in scenario.waves)
    if not faults and not keep:
        shutil.rmtree(root, ignore_errors=True)
    return scenario, faults, runs, root


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--programs", help="folder of the native programs (with modules/)")
    parser.add_argument("--windows-programs", help="folder of the .exe files (with modules/) to run under wine")
    parser.add_argument("--helpers", default="", help="folder of hold_file (default: the programs' folder)")
    parser.add_argument("--seed", type=int, action="append", default=[], help="replay this seed (repeatable)")
    parser.add_argument("--fixed", default="", help="also the seeds of this file's lines for this build "
                        "(\"<seed> native|windows <what it found>\")")
    parser.add_argument("--minutes", type=float, default=0, help="then run new random seeds for this long")
    parser.add_argument("--repeat", type=int, default=3, help="reruns of a failing seed")
    parser.add_argument("--keep", action="store_true", help="keep every scenario's folder")
    parser.add_argument("--work", default=os.environ.get("TMPDIR", "/tmp"), help="where scenario folders go")
    parser.add_argument("--quiet", action="store_true", help="one line per scenario")
    parser.add_argument("--older-programs", default="",
                        help="an older build's programs (same kind), started for half the runs of every wave")
    parser.add_argument("--plain", action="store_true",
                        help="ordinary log names and JobIds only (implied by --older-programs)")
    parser.add_argument("--storm", choices=["due", "idle"], default="",
                        help="waves of 32 without faults, rotation due on every run (due) or never (idle), "
                        "keep count 2; with --older-programs half of each wave from the older build")
    parser.add_argument("--calm", action="store_true", help="no hostile ground (links, FIFOs, foreign files, "
                        "clocks ahead, a rotate folder elsewhere): only what launchers do to each other")
    parser.add_argument("--stop-on", action="append", default=[],
                        help="stop at the first failing scenario whose findings hold this category (repeatable)")
    args = parser.parse_args()
    if bool(args.programs) == bool(args.windows_programs):
        parser.error("give exactly one of --programs and --windows-programs")
    windows = bool(args.windows_programs)
    programs = os.path.abspath(args.windows_programs or args.programs)
    here = os.path.dirname(os.path.abspath(__file__))
    wrapper = os.path.join(here, "..", "wine", "run-under-wine.sh")
    older = os.path.abspath(args.older_programs) if args.older_programs else ""
    backend = Backend(programs, windows, os.path.abspath(args.helpers or programs), wrapper, older)
    plain = args.plain or bool(older)
    for program in ("VDovra", "VTarsi"):
        path = os.path.join(programs, program + (".exe" if windows else ""))
        if not os.path.exists(path) or not os.path.exists(backend.module_file(program)):
            parser.error("%s or its module is missing in %s" % (os.path.basename(path), programs))
    if os.geteuid() != 0:
        print("scenario: not root: no scenario fills a file system (that needs a tmpfs mount)")
    os.makedirs(args.work, exist_ok=True)
    backend.prepare(args.work)
    seeds = list(args.seed)
    if args.fixed:
        kind = "windows" if windows else "native"
        with open(args.fixed) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 2 and fields[0].isdigit() and fields[1] == kind:
                    seeds.append(int(fields[0]))
    started = time.monotonic()
    deadline = started + args.minutes * 60
    rng = random.Random()
    failing = {}
    first_found = {}  # category -> (seconds into the session, seed)
    ran = 0
    total_runs = 0
    unchecked = 0  # scenarios whose oracle could not check everything (their notes say what)
    build = "--windows-programs" if windows else "--programs"
    while seeds or time.monotonic() < deadline:
        seed = seeds.pop(0) if seeds else rng.randrange(1, 10**9)
        began = time.monotonic()
        scenario, faults, runs, root = one_scenario(seed, backend, args.work, args.keep, plain, args.storm, args.calm)
        ran += 1
        total_runs += runs
        status = "FAIL" if faults else "ok"
        print("scenario %d: %s in %.1f s, %d runs" % (seed, status, time.monotonic() - began, runs), flush=True)
        if not args.quiet or faults:
            print("  " + scenario.describe(), flush=True)
        unchecked += bool(scenario.notes)
        for note in scenario.notes:
            print("  note: " + note, flush=True)
        if not faults:
            continue
        for category, _ in faults:
            first_found.setdefault(category, (time.monotonic() - started, seed, ran))
        stop = any(category in args.stop_on for category, _ in faults)
        for category, text in faults[:12]:
            print("  - [%s] %s" % (category, text), flush=True)
        if len(faults) > 12:
            print("  - ... and %d more" % (len(faults) - 12), flush=True)
        print("  folder kept: %s" % root, flush=True)
        again = sum(1 for _ in range(args.repeat) if one_scenario(seed, backend, args.work, False, plain, args.storm, args.calm)[1])
        failing[seed] = (again, args.repeat, sorted({c for c, _ in faults}))
        print("  replayed %d times: failed %d of them" % (args.repeat, again), flush=True)
        if stop:
            break
    print("scenario: %d scenarios, %d runs in %.0f s, %d failing, %d with a note of what went unchecked" % (
        ran, total_runs, time.monotonic() - started, len(failing), unchecked))
    for category, (seconds, seed, number) in sorted(first_found.items(), key=lambda x: x[1][0]):
        print("  first [%s] after %.0f s, in scenario %d (seed %d)" % (category, seconds, number, seed))
    extra = ("--older-programs %s " % older if older else "") + ("--storm %s " % args.storm if args.storm else "")
    extra += "--plain " if args.plain and not older else ""
    for seed, (again, of, categories) in failing.items():
        print("  seed %d [%s] failed again in %d of %d replays: %s %s %s %s--seed %d" % (
            seed, ", ".join(categories), again, of, sys.argv[0], build, programs, extra, seed))
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
