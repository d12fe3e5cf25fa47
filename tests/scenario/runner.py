"""Lays out a scenario's installation and runs its waves of launchers, with
the faults each wave draws."""
import os
import random
import re
import shutil
import signal
import subprocess
import threading
import time

from watch import Watcher
from world import BOM, PROGRAMS

# ---------------------------------------------------------------- running
class Backend:
    def __init__(self, programs, windows, helpers, wrapper, older=""):
        self.programs = programs
        self.older = older  # folder of an older build's programs, mixed into the waves
        self.windows = windows
        self.helpers = helpers
        self.wrapper = wrapper
        self.slow_library = ""

    def build_dir(self):
        return os.path.dirname(os.path.abspath(self.programs))

    def prepare(self, work):
        """Builds the slow-calls library (native) into work; starts wine's server."""
        self.slow_library = ""
        if not self.windows and shutil.which("cc"):
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_calls.c")
            library = os.path.join(work, "slow_calls.so")
            built = subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", library, source, "-ldl"],
                                   stdin=subprocess.DEVNULL, capture_output=True)
            if built.returncode == 0:
                self.slow_library = library
        if self.windows:
            subprocess.run([self.wrapper, "--build-dir", self.build_dir(), "--prepare"], check=False,
                           stdin=subprocess.DEVNULL)

    def module_file(self, program):
        return os.path.join(self.programs, "modules", program + ".dll")

    def command(self, program, arguments, code_file, older=False):
        folder = self.older if older else self.programs
        if not self.windows:
            return [os.path.join(folder, program)] + arguments
        return [self.wrapper, "--build-dir", self.build_dir(), "--timeout", "110", "--code-file", code_file, "--",
                os.path.join(folder, program + ".exe")] + arguments

    def holder(self, path, scenario):
        if self.windows:
            exe = os.path.join(self.programs, "hold_file.exe")
            if not os.path.exists(exe):
                return None
            return [self.wrapper, "--build-dir", self.build_dir(), "--timeout", "60", "--", exe,
                    scenario.program_path(path)]
        program = os.path.join(self.helpers, "hold_file")
        return [program, path] if os.path.exists(program) else None


def kill_group(process, spare_leader):
    try:
        group = os.getpgid(process.pid)
    except ProcessLookupError:
        return
    if not spare_leader:
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != group:
            try:
                if os.getpgid(int(entry)) == group:
                    os.kill(int(entry), signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


class Filler(threading.Thread):
    """Takes every free block of the tmpfs, holds it a few milliseconds,
    frees it, and again."""

    def __init__(self, folder, rng):
        super().__init__(daemon=True)
        self.path = os.path.join(folder, "filler")
        self.rng = random.Random(rng.random())
        self.stop = threading.Event()
        self.fills = 0

    def run(self):
        block = b"\0" * 65536
        while not self.stop.is_set():
            try:
                with open(self.path, "wb") as f:
                    try:
                        while True:
                            f.write(block)
                            f.flush()
                    except OSError:
                        pass
                    # the last bytes that fit
                    try:
                        while True:
                            f.write(b"\0" * 512)
                            f.flush()
                    except OSError:
                        pass
            except OSError:
                pass
            self.fills += 1
            time.sleep(self.rng.uniform(0.001, 0.03))
            try:
                os.unlink(self.path)
            except OSError:
                pass
            time.sleep(self.rng.uniform(0.001, 0.03))


def run_scenario(scenario, backend):
    """Lays out the installation, runs every wave and returns the watcher."""
    s = scenario
    for folder in (s.inst, s.private, s.system, s.alt):
        os.makedirs(folder, exist_ok=True)
    os.makedirs(s.logbase, exist_ok=True)
    if s.tmpfs:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", s.logbase], check=True)
    os.makedirs(os.path.join(s.logbase, "log"), exist_ok=True)
    os.makedirs(s.output, exist_ok=True)
    if s.cross_fs:
        # The rotate folder on a file system of its own: unmounted after the oracle's check.
        os.makedirs(s.rotate_dir, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", s.rotate_dir], check=True)
    elif "rotatedir-link" in s.hostile_kinds and s.rotate_dir != s.output and not os.path.lexists(s.rotate_dir):
        s.plant_rotate_link()
    if s.make_rotate_dir:
        os.makedirs(s.rotate_dir, exist_ok=True)
    for m in s.modules:
        program = PROGRAMS[m.word][0]
        if program:
            shutil.copy(backend.module_file(program), os.path.join(s.inst, program + ".dll"))
    with open(os.path.join(s.private, "logsetup_w.properties"), "wb") as f:
        f.write(BOM + s.setup_text().encode("utf-16-le"))
    if s.boxes:
        with open(os.path.join(s.system, "VellodaV12.ini"), "w") as f:
            f.write("[Common]\nFromExec=1\n")
    s.seed_files()
    s.plant_hostile()
    watcher = Watcher()
    for folder in {s.output, s.rotate_dir, s.private, s.alt, os.path.join(s.logbase, "log"),
                   os.path.dirname(s.rotate_dir), s.logbase}:
        if os.path.isdir(folder):
            watcher.watch(folder)
    watcher.start()
    variable = ";".join(s.program_path(p) for p in (s.inst, s.data, s.logbase))
    try:
        for number, wave in enumerate(s.waves):
            wave.words_with_records = s.words_with_records()
            run_wave(s, backend, wave, number, variable)
    finally:
        watcher.finish()
        s.planted_state = [p.observe() for p in s.planted]
        if s.tmpfs:
            # Copy what the tmpfs holds before it goes.
            keep = os.path.join(s.root, "fs-content")
            shutil.copytree(s.logbase, keep, symlinks=True,
                            ignore=lambda d, names: [n for n in names if n == "filler" or os.path.exists(
                                os.path.join(d, n)) and not os.path.isfile(os.path.join(d, n))
                                and not os.path.isdir(os.path.join(d, n))])
            subprocess.run(["umount", "-l", s.logbase], check=False)
    return watcher


def run_wave(s, backend, wave, number, variable):
    filler = None
    if wave.fill:
        filler = Filler(s.logbase, s.rng)
        filler.start()
    holder = None
    if wave.hold:
        command = backend.holder(wave.hold, s)
        if command:
            holder = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
            holder.stdout.readline()
    started = []
    for run in wave.runs:
        arguments = []
        if run.job_id:
            arguments.append("-Lid" + run.job_id)
        if run.log_override:
            arguments.append("-Lfn" + run.log_override)
        if run.records_off:
            arguments.append("-Lrf")
        arguments.append("S%dR%d" % (s.seed, run.index))
        run.arguments = arguments
        code_file = os.path.join(s.root, "codes", "%d" % run.index)
        os.makedirs(os.path.dirname(code_file), exist_ok=True)
        command = backend.command(run.program, arguments, code_file, run.older)
        if run.fsize:
            command = ["prlimit", "--fsize=%d" % run.fsize, "--"] + command
        env = dict(os.environ)
        env.update(VELLODA_V12=variable, SAMPLE_MODULE_RESULT=str(run.result),
                   SAMPLE_MODULE_SLEEP_MS=str(run.sleep_ms))
        env.pop("SAMPLE_MODULE_REPORT", None)
        if run.slow and backend.slow_library:
            env.update(LD_PRELOAD=backend.slow_library, SLOW_CALLS=run.slow, SLOW_SEED=str(s.seed * 1000 + run.index),
                       SLOW_PERCENT="100" if run.slow == "ftruncate" else "30",
                       SLOW_MAX_US="150000" if run.slow == "ftruncate" else "20000")
        # A broken pipe for the runs that test one; under wine what the
        # runner says about a run is kept beside its code.
        if run.broken_stderr:
            read_end, stderr = os.pipe()
            os.close(read_end)
        elif backend.windows:
            stderr = os.open(code_file + ".err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        else:
            stderr = subprocess.DEVNULL
        # Windows has no file-size limit; under wine the limit stands for a
        # quota: the write fails, as it does on Windows, instead of SIGXFSZ
        # ending the wine process (the native programs ignore it themselves).
        ignore_fsize_signal = (lambda: signal.signal(signal.SIGXFSZ, signal.SIG_IGN)) \
            if backend.windows and run.fsize else None
        process = subprocess.Popen(command, env=env, cwd=s.root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True,
                                   preexec_fn=ignore_fsize_signal)
        if stderr != subprocess.DEVNULL:
            os.close(stderr)
        run.began = time.monotonic()
        started.append((run, process, code_file, run.began))
    timers = []
    for run, process, _, _ in started:
        if run.kill_after_ms >= 0:
            t = threading.Timer(run.kill_after_ms / 1000.0, kill_group, (process, backend.windows))
            t.start()
            timers.append(t)
    if holder:
        release = threading.Timer(wave.hold_ms / 1000.0, lambda: holder.stdin.close())
        release.start()
        timers.append(release)
    limit = 150 if backend.windows else 60
    for run, process, code_file, began in started:
        try:
            status = process.wait(timeout=max(1, limit - (time.monotonic() - began)))
        except subprocess.TimeoutExpired:
            kill_group(process, False)
            process.wait()
            run.exit = "timeout"
            run.ended = time.monotonic()
            continue
        run.ended = time.monotonic()
        if backend.windows:
            try:
                with open(code_file) as f:
                    text = f.read().strip()
            except OSError:
                text = "none"
            run.exit = int(text) if re.fullmatch(r"-?\d+", text) else ("killed" if run.kill_after_ms >= 0 else
                                                                        "none:" + text)
        else:
            run.exit = "killed" if status == -signal.SIGKILL and run.kill_after_ms >= 0 else (
                "signal%d" % -status if status < 0 else status)
    for t in timers:
        t.join()
    if holder:
        try:
            holder.wait(timeout=30)
        except subprocess.TimeoutExpired:
            kill_group(holder, False)
    if filler:
        filler.stop.set()
        filler.join()
        try:
            os.unlink(filler.path)
        except OSError:
            pass
