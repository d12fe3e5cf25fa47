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
import ctypes
import dataclasses
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

WORDS = ["dovra", "gemlo", "nimbo", "kelvo", "tarsi", "ulmet"]
PROGRAMS = {"dovra": ("VDovra", "DV"), "nimbo": ("VNimbo", "NB"), "kelvo": ("VNimboKV", "KV"),
            "tarsi": ("VTarsi", "TR"), "ulmet": ("VUlmet", "UM"), "gemlo": (None, "GM")}
# Module results on both sides of success and of +-1000; none reads as a
# launcher code in its low 8 bits (252, 253, 47, 161).
RESULTS = [1, 2, 0, -1, 999, -999, 1000, -1000, -1001, 1001, 259, -1500, 3456, -2500]
NOT_ACCESSIBLE = -1283
NOT_WRITTEN = -1284
BOM = b"\xff\xfe"
RECORD = re.compile(r"^(\d{4}/\d\d/\d\d,\d\d:\d\d:\d\d\.\d{3}),([^,]*),(Information|Warning|Error|OtherError):"
                    r"([A-Z]{2})-(\d\d)-(\d\d)-(\d{4,}),,,,,,(.*)$")
TOKEN = re.compile(r"\bS(\d+)([RP])(\d+)\b")
GENERATED_JOB = re.compile(r"\d{5}")  # a JobId the launcher made: five digits

# ---------------------------------------------------------------- inotify
IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
IN_Q_OVERFLOW, IN_ISDIR = 0x4000, 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


class Watcher:
    """Every deletion and move in the watched folders, in order; folders
    created inside a watched folder are watched from then on."""

    def __init__(self):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        self.events = []  # (kind, folder, name, cookie)
        self.overflow = False
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def watch(self, folder):
        mask = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
        wd = _libc.inotify_add_watch(self.fd, os.fsencode(folder), mask)
        if wd >= 0:
            self.folders[wd] = folder

    def start(self):
        self.thread.start()

    def _drain(self):
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return
            offset = 0
            while offset < len(data):
                wd, mask, cookie, length = struct.unpack_from("iIII", data, offset)
                name = os.fsdecode(data[offset + 16:offset + 16 + length].rstrip(b"\0"))
                offset += 16 + length
                if mask & IN_Q_OVERFLOW:
                    self.overflow = True
                    continue
                folder = self.folders.get(wd)
                if folder is None:
                    continue
                if mask & IN_ISDIR:
                    if mask & IN_CREATE:
                        self.watch(os.path.join(folder, name))
                    continue
                kind = {IN_DELETE: "delete", IN_MOVED_FROM: "from", IN_MOVED_TO: "to"}.get(mask & 0x2C0)
                if kind:
                    self.events.append((kind, folder, name, cookie))

    def _loop(self):
        while not self.stop.is_set():
            select.select([self.fd], [], [], 0.05)
            self._drain()

    def finish(self):
        self.stop.set()
        self.thread.join()
        self._drain()
        os.close(self.fd)


# ---------------------------------------------------------------- names
def path_extension(name):
    final = name.rsplit("/", 1)[-1]
    dot = final.rfind(".")
    return final[dot:] if dot >= 0 else ""


def expand_description(description, year, month, day):
    y4 = "%04d" % year
    text = description.replace("YYYY", y4).replace("YY", y4[2:4])
    return text.replace("MM", "%02d" % month).replace("DD", "%02d" % day)


class Names:
    """How one platform resolves a final name: Windows folds letter case and
    drops trailing dots and blanks; Linux takes the name as it is."""

    def __init__(self, windows):
        self.windows = windows

    def key(self, name):
        if not self.windows:
            return name
        return name.rstrip(". ").lower()

    def path_key(self, folder, name):
        return (os.path.normpath(folder), self.key(name))


# The longest namesake number a rotation gives (up to 9998).
LONGEST_NAMESAKE_NUMBER = 4


class Family(set):
    """The plain rotated names of a log (the set) and its numbered namesakes:
    "<stem>_<n><extension>" for any decimal n."""

    def __init__(self):
        super().__init__()
        self.numbered = set()

    def __contains__(self, key):
        return self.owns(key)

    def owns(self, key, longest=None):
        """With longest, only namesake numbers of at most that many digits:
        those the launcher's rotation gives and prunes."""
        if set.__contains__(self, key):
            return True
        for stem, ext in self.numbered:
            if key.startswith(stem) and key.endswith(ext) and len(key) > len(stem) + len(ext):
                digits = key[len(stem):len(key) - len(ext)]
                if digits.isdigit() and (longest is None or len(digits) <= longest):
                    return True
        return False


# ---------------------------------------------------------------- the scenario
@dataclasses.dataclass
class Module:
    word: str
    outfile: str  # as the setup file names it
    active: bool
    named: bool   # an "outfile" key is written (else the default name)


@dataclasses.dataclass
class Run:
    index: int
    program: str
    word: str
    code: str
    job_id: str       # "" when generated
    log_override: str  # "-Lfn" value ("" for none)
    records_off: bool
    result: int
    sleep_ms: int
    fsize: int = 0         # file-size limit in bytes (0: none)
    slow: bool = False     # every ftruncate delayed (native: strace fault injection)
    kill_after_ms: int = -1
    broken_stderr: bool = False
    older: bool = False    # started from the older build (--older-programs)
    # outcome
    exit: object = None    # int, "killed" or "timeout"
    arguments: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Wave:
    runs: list
    fill: bool = False
    hold: str = ""        # what a holder holds during the wave: a path
    hold_ms: int = 0
    words_with_records: set = dataclasses.field(default_factory=set)  # modules whose log held bytes at its start


@dataclasses.dataclass
class Seeded:
    """A file of an earlier day laid out before the runs: its records must
    survive as every record does."""
    folder: str
    name: str
    tokens: list
    family: str  # the module word whose log family it belongs to
    age: int = 0  # days before the runs


class Scenario:
    def __init__(self, seed, windows, root, dates, can_mount=True, plain=False, mixed=False, storm=""):
        self.seed = seed
        self.windows = windows
        # Plain: every module its own ordinary log name, JobIds that name no
        # log, the usual description; for mixing with an older build, whose
        # known faults at the seams are not what such a run looks for.
        self.plain = plain
        self.mixed = mixed  # half the runs from the older build
        self.names = Names(windows)
        self.root = root
        rng = random.Random(seed)
        self.rng = rng
        self.dates = dates  # (year, month, day) UTC dates a rotation may carry
        # A file system that fills up needs a tmpfs of its own (root): without
        # one the draw is kept, so that the rest of the scenario stays the same.
        self.tmpfs = rng.random() < 0.25 and can_mount
        self.retry_count = rng.choice([1, 3, 20, 200, 200])
        self.error_only = rng.random() < 0.3
        self.rotate = rng.random() < 0.85
        self.size_rule = rng.random() < 0.8
        self.size_mib = 0 if rng.random() < 0.85 else 99
        self.date_rule = rng.random() < 0.4
        self.date_type = rng.choice([0, 1, 2])
        self.keep = rng.choice([0, 1, 1, 2, 2, 3, 5])
        self.description = rng.choice(["YYYYMMDD", "YYYYMMDD", "YYYY.MM.DD", "YYMM", "", "YYYY-MM-DD",
                                       "DD_MM", "xYYYYMMDDx", "YY.MM"])
        if plain:
            self.description = "YYYYMMDD"
        self.position = rng.choice([0, 1, 1])
        self.boxes = not windows and rng.random() < 0.3
        # A storm ("due" or "idle"): rotation by size due on every run or on
        # none, keep count 2, waves of 32 launchers with no fault, half of
        # them from the older build when one is given.
        self.storm = storm
        if storm:
            self.tmpfs = False
            self.rotate, self.size_rule, self.date_rule, self.keep = True, True, False, 2
            self.size_mib = 0 if storm == "due" else 99
        self._layout_folders()
        self._choose_modules()
        self.seeded = []
        self.waves = []

    # ----------------------------------------------------------- layout
    def _layout_folders(self):
        rng = self.rng
        self.inst = os.path.join(self.root, "inst")
        self.data = os.path.join(self.root, "data")
        self.private = os.path.join(self.data, "private")
        self.system = os.path.join(self.data, "system")
        self.logbase = os.path.join(self.root, "fs" if self.tmpfs else "logs")
        self.alt = os.path.join(self.root, "alt")
        default_out = os.path.join(self.logbase, "log")
        choice = rng.choice(["default", "named", "long"])
        if choice == "long" and self.plain:
            # Older launchers park no start record beside a per-job path over
            # the limit and write the error record alone (a known fault).
            choice = "named"
        if choice == "default":
            self.output, self.output_key = default_out, None
        elif choice == "named":
            self.output = os.path.join(self.logbase, "out")
            self.output_key = self.output
        else:
            # A folder that puts the log paths near the 255-character limit.
            target = rng.choice([236, 242, 246, 250])
            base = os.path.join(self.logbase, "long")
            pad = max(1, target - len(self.program_path(base)) - 1)
            self.output = os.path.join(base, "p" * min(pad, 200))
            self.output_key = self.output
        rot = rng.choice(["absent", "same", "old", "separate"])
        if rot == "absent":
            self.rotate_dir, self.rotate_key = default_out, None
        elif rot == "same":
            self.rotate_dir, self.rotate_key = self.output, self.output
        elif rot == "old":
            self.rotate_dir = os.path.join(self.output, "old")
            self.rotate_key = self.rotate_dir
        else:
            self.rotate_dir = os.path.join(self.logbase, "rot")
            self.rotate_key = self.rotate_dir
        self.make_rotate_dir = rot != "old" or rng.random() < 0.5

    def program_path(self, path):
        return "Z:" + path.replace("/", "\\") if self.windows else path

    # ----------------------------------------------------------- modules and names
    def resolved(self, name):
        """A log's name as the platform resolves it: Windows drops trailing dots and blanks."""
        return name.rstrip(". ") if self.windows else name

    def _rotated_of(self, outfile, date):
        d = expand_description(self.description, *date)
        outfile = self.resolved(outfile)
        ext = path_extension(outfile)
        if self.position == 0:
            return d + "_" + outfile
        return outfile[:len(outfile) - len(ext)] + "_" + d + ext

    def _draw_outfile(self, word, earlier):
        rng = self.rng
        today = self.dates[0]
        plain = [word + ".log", "d.log", "d", word, "a.b.log", "x.log", "d.x.log", word.upper() + ".LOG"]
        if earlier and rng.random() < 0.7:
            other = rng.choice(earlier)
            ext = path_extension(other)
            stem = other[:len(other) - len(ext)]
            forms = [stem + "_x" + ext, stem + ext.upper() if ext else stem + ".log", stem,
                     self._rotated_of(other, today), other.upper(), stem + "_1" + ext, "x_" + other,
                     self._rotated_of(other, today)[:-len(ext)] + "_1" + ext if ext else other + "_1"]
            if self.windows:
                forms += [other + ".", other + " ", other.upper() + ".."]
            else:
                forms += [other + " "]
            name = rng.choice(forms)
        elif rng.random() < 0.08:
            name = rng.choice(["rotation.lock", "ROTATION.LOCK", "rotation.lock."] if self.windows
                              else ["rotation.lock", "rotation.lock."])
        else:
            name = rng.choice(plain)
            if rng.random() < 0.15:
                name += "." if self.windows and rng.random() < 0.5 else " "
        return name.strip(" ") + (" " if name.endswith(" ") else "") or word + ".log"

    def _choose_modules(self):
        rng = self.rng
        words = rng.sample(WORDS, rng.randint(1, 6))
        if not any(PROGRAMS[w][0] for w in words):
            words.append(rng.choice(["dovra", "tarsi"]))
        self.modules = []
        earlier = []
        for word in words:
            named = rng.random() < 0.85
            outfile = self._draw_outfile(word, earlier) if named else word + ".log"
            if self.plain:
                outfile = word + ".log"
            earlier.append(outfile)
            self.modules.append(Module(word, outfile, rng.random() < 0.9, named))

    def module(self, word):
        for m in self.modules:
            if m.word == word:
                return m
        return None

    def log_path(self, module):
        return os.path.join(self.output, module.outfile)

    def words_with_records(self):
        """The modules whose log holds bytes now."""
        try:
            names = os.listdir(self.output)
        except OSError:
            return set()
        full = {self.names.key(n) for n in names
                if os.path.isfile(os.path.join(self.output, n)) and os.path.getsize(os.path.join(self.output, n))}
        return {m.word for m in self.modules if self.names.key(m.outfile) in full}

    # ----------------------------------------------------------- earlier files
    def seed_files(self):
        """Logs and rotated files of an earlier day, with records of their own."""
        rng = self.rng
        now = time.time()
        count = 0
        for m in self.modules:
            # A file named as the lock is the lock, whatever the setup file says.
            if rng.random() < 0.5 or self.names.key(m.outfile) == "rotation.lock":
                continue
            age_days = rng.choice([0, 1, 3, 40])
            tokens = []
            for _ in range(rng.randint(1, 3)):
                count += 1
                tokens.append("S%dP%d" % (self.seed, count))
            self.seeded.append(Seeded(self.output, m.outfile, tokens, m.word))
            self._write_seeded(self.output, m.outfile, tokens, m, now - age_days * 86400 - 60)
            if self.rotate and rng.random() < 0.6:
                for k in range(rng.randint(1, 3)):
                    t = now - (age_days + 2 + k) * 86400
                    date = time.gmtime(t)[:3]
                    name = self._rotated_of(m.outfile, date)
                    count += 1
                    tokens = ["S%dP%d" % (self.seed, count)]
                    self.seeded.append(Seeded(self.rotate_dir, name, tokens, m.word, age_days + 2 + k))
                    self._write_seeded(self.rotate_dir, name, tokens, m, t)

    def _write_seeded(self, folder, name, tokens, module, mtime):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        if self.windows:
            path = os.path.join(folder, name.rstrip(". "))
        code = PROGRAMS[module.word][1]
        text = ""
        for i, token in enumerate(tokens):
            text += "2026/01/01,00:00:%02d.000,OLD%d,Information:%s-00-01-0101,,,,,,%s\r\n" % (i, i, code, token)
        exists = os.path.exists(path)
        with open(path, "ab") as f:
            f.write((b"" if exists and os.path.getsize(path) else BOM) + text.encode("utf-16-le"))
        os.utime(path, (mtime, mtime))

    # ----------------------------------------------------------- runs
    def draw_waves(self):
        rng = self.rng
        runnable = [m for m in self.modules if PROGRAMS[m.word][0]]
        index = 0
        colliding = ["C%d" % rng.randint(1, 3) for _ in range(2)]
        for _ in range(rng.randint(2, 5)):
            wave = Wave([])
            for _ in range(32 if self.storm else rng.randint(8, 32)):
                m = rng.choice(runnable)
                index += 1
                kind = rng.random()
                if kind < 0.45:
                    job = "J%dx%d" % (self.seed % 1000, index)
                elif kind < 0.65:
                    job = rng.choice(colliding)
                elif kind < 0.85 or self.plain:
                    job = ""
                else:
                    # A JobId that names a log of the installation.
                    names = [re.sub(r"[^A-Za-z0-9]", "", x.outfile) for x in self.modules]
                    names += [re.sub(r"[^A-Za-z0-9]", "", x.outfile.rsplit(".", 1)[0]) for x in self.modules]
                    names = [n for n in names if n]
                    job = rng.choice(names) if names else "J0"
                    if self.windows and rng.random() < 0.5:
                        job = job.upper()
                override = ""
                if rng.random() < 0.12 and not self.plain:
                    # A blank would split the option on the command line.
                    others = [x.outfile for x in self.modules if " " not in x.outfile]
                    override = rng.choice(others + ["run%d.log" % rng.randint(1, 2), "rotation.lock.",
                                                    "ROTATION.LOCK..", "alt"])
                    if override == "alt":
                        override = self.program_path(os.path.join(self.alt, "alt.log"))
                    if not self.windows and override.upper() == override and override.startswith("ROT"):
                        override = "rotation.lock."
                run = Run(index, PROGRAMS[m.word][0], m.word, PROGRAMS[m.word][1], job, override,
                          rng.random() < 0.05, rng.choice(RESULTS), rng.choice([0, 0, 5, 30, 120]))
                run.older = self.mixed and (index % 2 == 0 if self.storm else rng.random() < 0.5)
                wave.runs.append(run)
            if self.storm:
                self.waves.append(wave)
                continue
            faults = rng.random()
            if faults < 0.15:
                for run in rng.sample(wave.runs, rng.randint(1, 3)):
                    run.kill_after_ms = rng.randint(0, 400)
            elif faults < 0.3:
                for run in rng.sample(wave.runs, rng.randint(1, 4)):
                    run.fsize = rng.choice([0, 300, 1500, 6000])
                    # A writer slowed between its size check and its cut-back.
                    run.slow = not self.windows and rng.random() < 0.5
            elif faults < 0.5:
                wave.hold_ms = rng.choice([50, 300, 1500])
                targets = [self.log_path(m) for m in self.modules]
                targets += [os.path.join(self.output, "rotation.lock")]
                targets += [os.path.join(self.rotate_dir, self._rotated_of(m.outfile, self.dates[0]))
                            for m in self.modules]
                wave.hold = rng.choice(targets)
            if self.tmpfs and rng.random() < 0.7:
                wave.fill = True
            if self.boxes and rng.random() < 0.5:
                for run in wave.runs:
                    run.broken_stderr = True
            self.waves.append(wave)

    def setup_text(self):
        lines = []
        if self.output_key:
            lines.append("runtime.output.dir=" + self.program_path(self.output_key))
        lines.append("runtime.output.retrycount=%d" % self.retry_count)
        lines.append("runtime.output.errcodeonly=%d" % self.error_only)
        for m in self.modules:
            lines.append("runtime.%s.active=%d" % (m.word, m.active))
            if m.named:
                lines.append("runtime.%s.outfile=%s" % (m.word, m.outfile))
        lines.append("runtime.rotate.active=%d" % self.rotate)
        if self.rotate_key:
            lines.append("runtime.rotate.dir=" + self.program_path(self.rotate_key))
        lines.append("runtime.rotate.rule.sizeflg=%d" % self.size_rule)
        lines.append("runtime.rotate.rule.size=%d" % self.size_mib)
        lines.append("runtime.rotate.rule.dateflg=%d" % self.date_rule)
        lines.append("runtime.rotate.rule.datetype=%d" % self.date_type)
        lines.append("runtime.rotate.times=%d" % self.keep)
        lines.append("runtime.rotate.name.description=" + self.description)
        lines.append("runtime.rotate.name.position=%d" % self.position)
        return "".join(line + "\r\n" for line in lines)

    def describe(self):
        mods = ", ".join("%s=%r%s" % (m.word, m.outfile, "" if m.active else " (off)") for m in self.modules)
        return ("modules %s; output %s; rotate %s; rotation %s size %s/%d date %s/%d keep %d desc %r pos %d; "
                "error-only %d; retry %d; tmpfs %d; %d waves, %d runs" % (
                    mods, self.output[len(self.root):], self.rotate_dir[len(self.root):], int(self.rotate),
                    int(self.size_rule), self.size_mib, int(self.date_rule), self.date_type, self.keep,
                    self.description, self.position, self.error_only, self.retry_count, self.tmpfs,
                    len(self.waves), sum(len(w.runs) for w in self.waves)))


# ---------------------------------------------------------------- running
class Backend:
    def __init__(self, programs, windows, helpers, wrapper, older=""):
        self.programs = programs
        self.older = older  # folder of an older build's programs, mixed into the waves
        self.windows = windows
        self.helpers = helpers
        self.wrapper = wrapper

    def build_dir(self):
        return os.path.dirname(os.path.abspath(self.programs))

    def prepare(self):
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
        if s.tmpfs:
            # Copy what the tmpfs holds before it goes.
            keep = os.path.join(s.root, "fs-content")
            shutil.copytree(s.logbase, keep, symlinks=True,
                            ignore=lambda d, names: [n for n in names if n == "filler"])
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
        if run.slow and shutil.which("strace"):
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=ftruncate",
                       "-e", "inject=ftruncate:delay_enter=150000"] + command
        if run.fsize:
            command = ["prlimit", "--fsize=%d" % run.fsize, "--"] + command
        env = dict(os.environ)
        env.update(VELLODA_V12=variable, SAMPLE_MODULE_RESULT=str(run.result),
                   SAMPLE_MODULE_SLEEP_MS=str(run.sleep_ms))
        env.pop("SAMPLE_MODULE_REPORT", None)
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
        started.append((run, process, code_file, time.monotonic()))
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
            continue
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


# ---------------------------------------------------------------- the oracle
@dataclasses.dataclass
class Found:
    path: str
    number: int
    job: str
    code: str
    line: int = 0  # position in its file


class Oracle:
    def __init__(self, scenario, watcher, backend):
        self.s = scenario
        self.watcher = watcher
        self.names = scenario.names
        self.windows = backend.windows
        self.faults = []
        self.notes = []
        self.older_tokens = {"S%dR%d" % (scenario.seed, r.index) for w in scenario.waves for r in w.runs if r.older}

    def fault(self, category, text):
        self.faults.append((category, text))

    def rel(self, path):
        return os.path.relpath(path, self.s.root)

    # ------------------------------------------------------- what names mean
    def live_logs(self):
        """Key -> module words of every log the setup file and the runs name."""
        logs = {}
        for m in self.s.modules:
            logs.setdefault(self.names.path_key(self.s.output, m.outfile), set()).add(m.word)
        return logs

    def override_logs(self):
        keys = set()
        for wave in self.s.waves:
            for run in wave.runs:
                path = self.run_log(run)
                if path:
                    keys.add(self.names.path_key(*os.path.split(path)))
        return keys

    def run_log(self, run):
        """The file the run's records go to (before any fallback)."""
        if run.log_override:
            value = run.log_override
            if "\\" in value:
                return value[2:].replace("\\", "/") if self.windows else value.replace("\\", "/")
            path = os.path.join(self.s.output, value)
        else:
            path = self.s.log_path(self.s.module(run.word))
        return path

    def family_names(self, module):
        """Every name a rotation of the module's log can give, for the dates of the scenario."""
        family = Family()
        for date in self.s.dates + [time.gmtime(time.time() - d * 86400)[:3] for d in range(0, 50)]:
            plain = self.s._rotated_of(module.outfile, date)
            family.add(self.names.key(plain))
            # An older namesake's number goes before the log's own extension
            # (not before the last dot of a dotted description).
            ext = path_extension(self.s.resolved(module.outfile))
            stem = plain[:len(plain) - len(ext)]
            family.numbered.add((self.names.key(stem + "_"), self.names.key(ext) if ext else ""))
        return family

    # ------------------------------------------------------- files
    def read_files(self):
        """Every record file under the installation: path -> list of Found."""
        s = self.s
        skip_dirs = {os.path.normpath(p) for p in (s.inst, s.system, os.path.join(s.root, "codes"))}
        if s.tmpfs:
            skip_dirs.add(os.path.normpath(s.logbase))
        job_ids = {self.names.key(r.job_id) for w in s.waves for r in w.runs if r.job_id}
        lives = self.live_logs()
        lives.update({k: set() for k in self.override_logs()})
        self.per_job_left = []
        files = {}
        for folder, dirs, names in os.walk(s.root):
            if os.path.normpath(folder) in skip_dirs:
                dirs[:] = []
                continue
            for name in names:
                path = os.path.join(folder, name)
                shown = path
                if s.tmpfs and path.startswith(os.path.join(s.root, "fs-content") + "/"):
                    shown = os.path.join(s.logbase, os.path.relpath(path, os.path.join(s.root, "fs-content")))
                if name == "logsetup_w.properties" and folder == s.private:
                    continue
                key = self.names.path_key(os.path.dirname(shown), name)
                if (self.names.key(name) in job_ids or GENERATED_JOB.fullmatch(name)) and key not in lives:
                    self.per_job_left.append(shown)
                    continue
                files[shown] = self.read_records(path, shown)
        return files

    def read_records(self, path, shown):
        with open(path, "rb") as f:
            data = f.read()
        found = []
        if not data:
            return found
        if not data.startswith(BOM):
            self.fault("bom", "%s does not start with a byte-order mark" % self.rel(shown))
            return found
        if len(data) % 2:
            self.fault("torn", "%s has an odd number of bytes (a torn character)" % self.rel(shown))
        text = data[2:len(data) - len(data) % 2].decode("utf-16-le", errors="replace")
        second_bom = "\ufeff" in text
        text = text.replace("\ufeff", "")
        if not text.endswith("\r\n"):
            self.fault("torn", "%s ends in a torn line: %r" % (self.rel(shown), text[-80:]))
        lines = text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")
        for position, line in enumerate(lines):
            match = RECORD.match(line)
            token = TOKEN.search(line)
            if not match or not token:
                self.fault("torn", "%s holds a torn or foreign line: %r" % (self.rel(shown), line[:160]))
                continue
            found.append((token.group(0), Found(shown, int(match.group(7)), match.group(2), match.group(4), position)))
        # Older launchers read a LogWriteError file's size without the append
        # lock: one of them and another run of the JobId that both find the
        # file empty both write a byte-order mark. A known fault of theirs.
        if second_bom and not any(token in self.older_tokens for token, _ in found):
            self.fault("bom", "%s holds a second byte-order mark" % self.rel(shown))
        return found

    # ------------------------------------------------------- moves and deletions
    def check_events(self):
        s = self.s
        lives = self.live_logs()
        override_keys = self.override_logs()
        families = {m.word: self.family_names(m) for m in s.modules}
        rotate_key = os.path.normpath(s.rotate_dir)
        job_ids = {self.names.key(r.job_id) for w in s.waves for r in w.runs if r.job_id}
        self.pruned = set()        # words whose rotated files pruning deleted
        self.rotations = {}        # word -> rotation count
        self.order = {}            # (word, name key) -> sequence (higher is newer)
        sequence = 0
        # Rotated files of earlier days are older than any rotation of the runs.
        for x in s.seeded:
            if os.path.normpath(x.folder) == rotate_key and self.names.key(x.name) in families[x.family]:
                self.order[(x.family, self.names.key(x.name))] = -1000000 - x.age
        if self.watcher.overflow:
            self.notes.append("inotify lost events: moves and deletions not checked")
            return
        pending = {}
        for kind, folder, name, cookie in self.watcher.events:
            if kind == "from":
                pending[cookie] = (folder, name)
                continue
            if kind == "to":
                source = pending.pop(cookie, None)
                if source is None:
                    continue
                sequence += 1
                self.check_move(source, (folder, name), lives, families, sequence)
                continue
            # a deletion
            key = self.names.path_key(folder, name)
            if self.names.key(name) == "rotation.lock" or name == "filler" and folder == s.logbase:
                # The idle lock: a log of that name must never hold records,
                # which the record accounting sees.
                continue
            if key in lives or key in override_keys:
                owners = "/".join(sorted(lives.get(key, []))) or "a -Lfn"
                self.fault("live log deleted", "the live log %s (of %s) was deleted" % (self.rel(os.path.join(folder, name)), owners))
                continue
            if self.names.key(name) in job_ids or GENERATED_JOB.fullmatch(name):
                continue
            owners = [w for w, names in families.items()
                      if os.path.normpath(folder) == rotate_key and self.names.key(name) in names]
            if owners:
                for w in owners:
                    self.pruned.add(w)
                    self.order.pop((w, self.names.key(name)), None)
                continue
            self.fault("other file deleted", "%s was deleted, though it is no per-job file, idle lock or rotated file"
                       % self.rel(os.path.join(folder, name)))

    def check_move(self, source, target, lives, families, sequence):
        s = self.s
        rotate_key = os.path.normpath(s.rotate_dir)
        src_key = self.names.path_key(*source)
        dst_in_rotate = os.path.normpath(target[0]) == rotate_key
        dst_name = self.names.key(target[1])
        shown = "%s to %s" % (self.rel(os.path.join(*source)), self.rel(os.path.join(*target)))
        if src_key in lives:
            words = lives[src_key]
            ok = [w for w in words if dst_in_rotate and dst_name in families[w]]
            if not ok:
                self.fault("live log moved", "the live log of %s was moved: %s" % ("/".join(sorted(words)), shown))
                return
            for w in ok:
                self.rotations[w] = self.rotations.get(w, 0) + 1
                self.order[(w, dst_name)] = sequence
            return
        src_name = self.names.key(source[1])
        owners = [w for w, names in families.items()
                  if os.path.normpath(source[0]) == rotate_key and src_name in names and dst_name in names]
        if not owners:
            self.fault("other file moved", "a file that is no rotated file was moved: %s" % shown)
            return
        for w in owners:
            if (w, src_name) in self.order:
                self.order[(w, dst_name)] = self.order.pop((w, src_name))

    # ------------------------------------------------------- folders
    def check_folders(self, files):
        s = self.s
        if not s.rotate or s.keep == 0 or not os.path.isdir(s.rotate_dir):
            return
        lives = self.live_logs()
        listing = os.listdir(os.path.join(s.root, "fs-content", os.path.relpath(s.rotate_dir, s.logbase))) \
            if s.tmpfs and os.path.isdir(os.path.join(s.root, "fs-content")) and \
            s.rotate_dir.startswith(s.logbase + "/") else os.listdir(s.rotate_dir)
        held = 1 if any(w.hold and os.path.dirname(w.hold) == s.rotate_dir for w in s.waves) else 0
        families = {m.word: self.family_names(m) for m in s.modules}

        def counted(word, name):
            # A name of this log's rotation (namesake numbers of up to four
            # digits, as the rotation gives them) that no other log's
            # rotation gives too: a name two logs' rotations give is left
            # alone by both (the rotation never makes one; an older day's
            # file may have one).
            key = self.names.key(name)
            return families[word].owns(key, LONGEST_NAMESAKE_NUMBER) and not any(
                families[x.word].owns(key, LONGEST_NAMESAKE_NUMBER) for x in s.modules if x.word != word)

        for m in s.modules:
            family = families[m.word]
            present = [n for n in listing
                       if counted(m.word, n) and self.names.path_key(s.rotate_dir, n) not in lives]
            # Pruning follows a rotation: only a log that rotated is held to its keep count.
            if self.rotations.get(m.word, 0) and len(present) > s.keep + held:
                self.fault("folder unbounded", "the rotate folder holds %d rotated files of %s's log %r, keep count %d: %s" % (
                    len(present), m.word, m.outfile, s.keep, ", ".join(sorted(present))))
            if self.watcher.overflow:
                continue
            # The newest rotated files are the ones kept.
            ever = sorted(((seq, name) for (w, name), seq in self.order.items() if w == m.word), reverse=True)
            keys = {self.names.key(n) for n in listing if self.names.key(n) in family}
            newest = [name for seq, name in ever[:s.keep]]
            lost = [n for n in newest if n not in keys]
            # Where another log's names meet this family, the moves that fed it
            # belong to either; those seams are judged by the other checks.
            others = [x for x in s.modules if x.word != m.word]
            shared = any(self.names.key(x.outfile) in family or family & families[x.word] for x in others)
            if lost and not s.mixed and not shared:  # older builds keep the older of one second's files
                self.fault("older kept", "pruning of %s's log removed newer rotated files %s and kept %s" % (
                    m.word, ", ".join(lost), ", ".join(sorted(keys - set(newest))) or "none"))

    def check_rotated(self):
        """A log due on every run rotates: runs of its module in waves without
        faults that start with records in the log move it at least once (a
        log that never rotates grows without bound). A run that finds the
        lock held by another module's rotation skips its own, so four such
        runs are asked for before the log is held to it."""
        s = self.s
        if not (s.rotate and s.size_rule and s.size_mib == 0) or self.watcher.overflow:
            return
        for m in s.modules:
            if not m.active or self.rotations.get(m.word, 0) or self.names.key(m.outfile) == "rotation.lock" or \
                    len(s.program_path(s.log_path(m))) > 255:
                continue
            runs = sum(1 for wave in s.waves
                       if not wave.fill and not wave.hold and m.word in wave.words_with_records
                       and not any(r.kill_after_ms >= 0 or r.fsize for r in wave.runs)
                       for r in wave.runs if r.word == m.word)
            if runs >= 4:
                self.fault("never rotated", "%s's log %r held records when %d of its runs started in waves without "
                           "faults, rotation due on every run, and it never rotated" % (m.word, m.outfile, runs))

    # ------------------------------------------------------- records
    def acceptable(self, run_log, job, path):
        """Whether a record of a run writing to run_log with this JobId may be in path."""
        s = self.s
        folder, name = os.path.split(path)
        key = self.names.path_key(folder, name)
        out = os.path.dirname(run_log)
        if key == self.names.path_key(*os.path.split(run_log)):
            return True
        for fallback in ("LogWriteError_%s.log" % job, "LogNameError_%s.log" % job):
            if key in (self.names.path_key(out, fallback), self.names.path_key(s.output, fallback)):
                return True
        if key == self.names.path_key(s.private, "LogWriteError_%s.log" % job):
            return True
        run_key = self.names.path_key(*os.path.split(run_log))
        for m in s.modules:
            if self.names.path_key(s.output, m.outfile) == run_key and \
                    os.path.normpath(folder) == os.path.normpath(s.rotate_dir) and \
                    self.names.key(name) in self.family_names(m):
                return True
        return False

    def families_of(self, run_log):
        run_key = self.names.path_key(*os.path.split(run_log))
        return {m.word for m in self.s.modules if self.names.path_key(self.s.output, m.outfile) == run_key}

    def check_records(self, files):
        s = self.s
        by_token = {}
        for path, records in files.items():
            for token, found in records:
                by_token.setdefault(token, []).append(found)
        # Records of earlier days.
        for x in s.seeded:
            for token in x.tokens:
                got = by_token.pop(token, [])
                if len(got) > 1:
                    self.fault("record doubled", "the earlier record %s is found %d times: %s" % (
                        token, len(got), ", ".join(self.rel(f.path) for f in got)))
                owners = {x.family} | self.families_of(os.path.join(x.folder, x.name))
                if not got and not owners & self.pruned:
                    self.fault("earlier record lost", "the earlier record %s (of %s, in %s) is lost" % (
                        token, x.family, self.rel(os.path.join(x.folder, x.name))))
        fill_waves = {i for i, w in enumerate(s.waves) if w.fill or any(r.fsize for r in w.runs)}
        for number, wave in enumerate(s.waves):
            for run in wave.runs:
                token = "S%dR%d" % (s.seed, run.index)
                self.check_run(run, by_token.pop(token, []), number in fill_waves)
        for token, got in by_token.items():
            self.fault("foreign record", "records of an unknown run %s: %s" % (token, ", ".join(self.rel(f.path) for f in got)))

    def expected_exit(self, value):
        return value if self.windows else value & 0xFF

    def check_run(self, run, got, fill_wave):
        s = self.s
        m = s.module(run.word)
        name = "run %d (%s%s %s, result %d, exit %s)" % (run.index, run.program, " (older)" if run.older else "",
                                                         " ".join(run.arguments),
                                                       run.result, run.exit)
        try:
            with open(os.path.join(s.root, "codes", "%d.err" % run.index), "rb") as f:
                said = f.read().decode("utf-8", "replace").strip()
        except OSError:
            said = ""
        if said:
            name += " [the runner said: %s]" % said.replace("\n", " | ")[:300]
        if run.exit == "timeout":
            self.fault("hang", "%s did not end within its time" % name)
            return
        if isinstance(run.exit, str) and run.exit != "killed":
            self.fault("crash", "%s ended abnormally: %s" % (name, run.exit))
            return
        killed = run.exit == "killed"
        records_on = m.active and not run.records_off
        run_log = self.run_log(run)
        for f in got:
            if not self.acceptable(run_log, f.job, f.path):
                self.fault("record misplaced", "%s: a record %04d is in %s, where this run may not write" % (
                    name, f.number, self.rel(f.path)))
        if not records_on:
            if got:
                self.fault("record misplaced", "%s has records off, yet %d records were found" % (name, len(got)))
            if not killed and run.exit not in (self.expected_exit(run.result),):
                self.fault("exit code", "%s: exit code is not the module's result" % name)
            return
        failed = run.result < 1
        if s.error_only:
            expected = [101, abs(run.result)] if failed and abs(run.result) >= 1000 else []
        else:
            expected = [101, 102 if not failed else abs(run.result)]
        substitutes = {101: {1284, 1283}, 102: {1283, 1284}}
        remaining = list(got)
        missing = []
        substituted = []
        for number in expected:
            exact = [f for f in remaining if f.number == number]
            if exact:
                remaining.remove(exact[0])
                continue
            sub = [f for f in remaining if f.number in substitutes.get(number, {1283}) and "LogWriteError" in f.path]
            if sub:
                remaining.remove(sub[0])
                substituted.append(number)
                continue
            missing.append(number)
        # Error-only: a start record that could not be parked goes to the fallback as 1284.
        if s.error_only:
            extra_start = [f for f in remaining if f.number in (1284, 1283) and "LogWriteError" in f.path]
            for f in extra_start:
                remaining.remove(f)
                substituted.append(101)
        # Older launchers whose start record could not be parked (a per-job
        # file another run of the JobId holds) write the error record alone.
        if s.error_only and not killed and len(expected) == 2 and run.exit == self.expected_exit(run.result) \
                and not run.older:
            # The run's start record travels with its error record: the line just ahead of it.
            for error in [f for f in got if f.number == expected[1]]:
                if not any(f.number == 101 and f.path == error.path and f.line + 1 == error.line for f in got):
                    self.fault("start apart", "%s: the error record in %s has not its start record just ahead" % (
                        name, self.rel(error.path)))
        if remaining:
            self.fault("record doubled", "%s: records found more often than written: %s" % (
                name, ", ".join("%04d in %s" % (f.number, self.rel(f.path)) for f in remaining)))
        said_not_written = run.exit in (self.expected_exit(NOT_WRITTEN), self.expected_exit(NOT_ACCESSIBLE))
        if killed:
            return
        if run.exit != self.expected_exit(run.result) and not said_not_written:
            self.fault("exit code", "%s: exit code %s is neither the module's result nor a writer's code" % (name, run.exit))
        if not missing:
            if substituted and not failed and not said_not_written:
                self.fault("exit code", "%s: a record went to a fallback file as %s, yet the exit code says written" % (
                    name, substituted))
            return
        pruned = self.families_of(run_log) & self.pruned
        if pruned:
            return
        if said_not_written:
            return
        if not s.error_only and failed and missing == [101] and fill_wave:
            return  # a start record that reached no file, while the module failed: its code stands
        self.fault("record lost", "%s: records %s are lost, though the exit code says written" % (
            name, ", ".join("%04d" % n for n in missing)))

    def check_per_job(self):
        killed = {self.names.key(r.job_id) for w in self.s.waves for r in w.runs
                  if r.exit == "killed" and r.job_id}
        generated_killed = any(r.exit == "killed" and not r.job_id for w in self.s.waves for r in w.runs)
        for path in self.per_job_left:
            name = os.path.basename(path)
            if self.names.key(name) not in killed and not (generated_killed and GENERATED_JOB.fullmatch(name)):
                self.fault("per-job file left", "the per-job file %s was left by runs that were not killed" % self.rel(path))

    def check(self):
        self.check_events()
        files = self.read_files()
        self.check_per_job()
        self.check_records(files)
        self.check_folders(files)
        self.check_rotated()
        return self.faults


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


def one_scenario(seed, backend, work, keep, plain=False, storm=""):
    root = tempfile.mkdtemp(prefix="scn-%d-" % seed, dir=work)
    began = time.time()
    scenario = Scenario(seed, backend.windows, root, utc_dates(began, began + 900), os.geteuid() == 0,
                        plain, bool(backend.older), storm)
    scenario.draw_waves()
    watcher = run_scenario(scenario, backend)
    faults = Oracle(scenario, watcher, backend).check()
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
    backend.prepare()
    os.makedirs(args.work, exist_ok=True)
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
    build = "--windows-programs" if windows else "--programs"
    while seeds or time.monotonic() < deadline:
        seed = seeds.pop(0) if seeds else rng.randrange(1, 10**9)
        began = time.monotonic()
        scenario, faults, runs, root = one_scenario(seed, backend, args.work, args.keep, plain, args.storm)
        ran += 1
        total_runs += runs
        status = "FAIL" if faults else "ok"
        print("scenario %d: %s in %.1f s, %d runs" % (seed, status, time.monotonic() - began, runs), flush=True)
        if not args.quiet or faults:
            print("  " + scenario.describe(), flush=True)
        if not faults:
            continue
        for category, _ in faults:
            first_found.setdefault(category, (time.monotonic() - started, seed, ran))
        for category, text in faults[:12]:
            print("  - [%s] %s" % (category, text), flush=True)
        if len(faults) > 12:
            print("  - ... and %d more" % (len(faults) - 12), flush=True)
        print("  folder kept: %s" % root, flush=True)
        again = sum(1 for _ in range(args.repeat) if one_scenario(seed, backend, args.work, False, plain, args.storm)[1])
        failing[seed] = (again, args.repeat, sorted({c for c, _ in faults}))
        print("  replayed %d times: failed %d of them" % (args.repeat, again), flush=True)
    print("scenario: %d scenarios, %d runs in %.0f s, %d failing" % (
        ran, total_runs, time.monotonic() - started, len(failing)))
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
