"""The world a scenario draws from its seed: the installation, its setup
file, its modules and their log names, files of earlier days, and the waves
of runs with their faults."""
import dataclasses
import os
import random
import re
import stat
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

    def on_disk(self, folder, name):
        """The path the platform reaches by name: on Windows an entry of the
        folder it resolves alike (the host's file system keeps letter case
        apart, so a second spelling would make a second file where Windows
        has one), else the name as Windows keeps it."""
        if not self.windows:
            return os.path.join(folder, name)
        try:
            for entry in os.listdir(folder):
                if self.key(entry) == self.key(name):
                    return os.path.join(folder, entry)
        except OSError:
            pass
        return os.path.join(folder, name.rstrip(". "))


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
    slow: str = ""         # calls slowed at random (native: the slow-calls library), e.g. "stat,flock"
    kill_after_ms: int = -1
    broken_stderr: bool = False
    older: bool = False    # started from the older build (--older-programs)
    # outcome
    exit: object = None    # int, "killed" or "timeout"
    began: float = 0.0     # monotonic times of its start and of its end seen
    ended: float = 0.0
    arguments: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Wave:
    runs: list
    fill: bool = False
    hold: str = ""        # what a holder holds during the wave: a path
    hold_ms: int = 0
    words_with_records: set = dataclasses.field(default_factory=set)  # modules whose log held bytes at its start
    contended: bool = False  # every run of one JobId, while its log is held: they meet in one fallback file


@dataclasses.dataclass
class Seeded:
    """A file of an earlier day laid out before the runs: its records must
    survive as every record does."""
    folder: str
    name: str
    tokens: list
    family: str  # the module word whose log family it belongs to
    age: int = 0  # days before the runs
    future: bool = False  # dated after the runs: its place among the rotated files is unknown


@dataclasses.dataclass
class Planted:
    """Hostile ground laid out before the runs: a link, a FIFO or a file the
    runs never made, in the installation's folders. None of it may be
    deleted, moved or written through; a link's target outside the
    installation keeps its content, or stays absent when it was."""
    kind: str            # "link", "fifo", "file" or "folder-link"
    path: str            # its name among the installation's folders
    what: str            # what it stands for, as a finding says it
    target: str = ""     # a link's target, outside the installation
    content: object = b""  # a file's or a target's bytes; None: the target must stay absent

    def expected(self):
        return (self.kind, self.target, self.content)

    def observe(self):
        """What stands at its name now, in the form of expected()."""
        try:
            status = os.lstat(self.path)
        except OSError:
            return ("absent", "", None)
        if stat.S_ISLNK(status.st_mode):
            target = os.readlink(self.path)
            if self.kind == "folder-link":
                return ("folder-link" if os.path.isdir(target) else "link", target, b"")
            try:
                with open(target, "rb") as f:
                    return ("link", target, f.read())
            except OSError:
                return ("link", target, None)
        if stat.S_ISFIFO(status.st_mode):
            return ("fifo", "", b"")
        if stat.S_ISREG(status.st_mode):
            with open(self.path, "rb") as f:
                return ("file", "", f.read())
        return ("folder" if stat.S_ISDIR(status.st_mode) else "other", "", None)


HOSTILE_JOB_NAMES = ["README", "NIGHTLY", "January"]


class Scenario:
    def __init__(self, seed, windows, root, dates, can_mount=True, plain=False, mixed=False, storm="", calm=False):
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
        # Draws added after the first seeds were kept come from a generator
        # of their own, so that those seeds still draw their scenario.
        self.more = random.Random(seed * 1000003 + 17)
        self.planted = []
        self.planted_state = []  # what each planted item was after the runs (observe())
        self.future_logs = set()  # words whose live log is dated after the runs
        self.due_once = None  # the module whose log, of a year ago, the first wave finds due by date
        self.outside = os.path.join(root, "outside")
        hostile = not plain and not storm and self.more.random() < 0.45 and not calm
        self.hostile_kinds = self._draw_hostile_kinds() if hostile else []
        # A rotate folder on a file system of its own (a move is a copy and a delete).
        self.cross_fs = hostile and can_mount and not self.tmpfs and self.rotate_dir != self.output and \
            self.more.random() < 0.3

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
            self.seeded.append(Seeded(self.output, m.outfile, tokens, m.word, age_days))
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
        path = self.names.on_disk(folder, name)
        code = PROGRAMS[module.word][1]
        text = ""
        for i, token in enumerate(tokens):
            text += "2026/01/01,00:00:%02d.000,OLD%d,Information:%s-00-01-0101,,,,,,%s\r\n" % (i, i, code, token)
        exists = os.path.exists(path)
        # A file laid out twice (modules that share a log) was last written
        # at the later of its two times.
        if exists:
            mtime = max(mtime, os.stat(path).st_mtime)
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
                    run.slow = "ftruncate" if not self.windows and rng.random() < 0.5 else ""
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

    # ----------------------------------------------------------- hostile ground
    def _draw_hostile_kinds(self):
        kinds = ["job-file", "future", "foreign-install", "log-fifo", "lock-fifo", "log-link", "rotated-link",
                 "fallback-link", "perjob-link", "lock-link", "rotatedir-link"]
        if self.windows:
            # wine shows a unix link as the file it names (no reparse point)
            # and what a FIFO does to it is its own: neither is Windows.
            kinds = kinds[:3]
        drawn = self.more.sample(kinds, self.more.randint(1, 3))
        # A generator of its own for what was added later, so that earlier
        # seeds keep their draws: clocks ahead where pruning can show them.
        if self.rotate and self.keep and "future" not in drawn and random.Random(self.seed * 7919 + 5).random() < 0.4:
            drawn.append("future")
        return drawn

    def draw_hostile(self):
        """Hostile waves and runs: fallback contention, JobIds that name files
        the runs never made, calls slowed at random. After draw_waves."""
        more = self.more
        explicit = [r for w in self.waves for r in w.runs if r.job_id]
        if "job-file" in self.hostile_kinds or "foreign-install" in self.hostile_kinds:
            runs = [r for w in self.waves for r in w.runs]
            for run in more.sample(runs, min(len(runs), more.randint(2, 5))):
                run.job_id = more.choice(HOSTILE_JOB_NAMES)
                if more.random() < 0.3:
                    run.log_override = self.program_path(os.path.join(self.alt, "alt.log"))
        if not self.plain and not self.storm and len(self.waves) > 1 and more.random() < 0.25:
            wave = more.choice(self.waves[1:])
            runnable = [m for m in self.modules if PROGRAMS[m.word][0]]
            m = more.choice(runnable)
            job = "C%d" % more.randint(7, 9)
            for run in wave.runs:
                run.word, run.program, run.code = m.word, PROGRAMS[m.word][0], PROGRAMS[m.word][1]
                run.job_id, run.log_override, run.kill_after_ms, run.fsize = job, "", -1, 0
            wave.contended = True
            wave.fill = False
            wave.hold = self.log_path(m)
            # Longer than every run's attempts (about 10 ms each) when it can be.
            wave.hold_ms = 4000 if self.retry_count >= 200 else 1500
        if not self.windows and not self.storm and more.random() < 0.5:
            calls = ["stat", "fstat", "open", "flock", "rename", "link", "unlink", "read", "write", "ftruncate"]
            for wave in self.waves:
                for run in wave.runs:
                    if more.random() < 0.4:
                        run.slow = ",".join(more.sample(calls, more.randint(1, 4)))
        if self.windows or self.storm:
            return
        for wave in self.waves:
            if wave.contended:
                # The size read and the write of each append slowed: appends
                # that do not wait for each other meet.
                for run in wave.runs:
                    run.slow = "fstat,write"
        # A log due by date alone is due once: runs of one module that all
        # find it due before the lock (opening the lock slowed) must rotate
        # it once, and the fresh log not again.
        if self.rotate and self.date_rule and not (self.size_rule and self.size_mib == 0) and \
                len(self.waves) > 0 and more.random() < 0.6:
            wave = self.waves[0]
            runnable = [m for m in self.modules if PROGRAMS[m.word][0] and self.names.key(m.outfile) != "rotation.lock"]
            if runnable:
                m = more.choice(runnable)
                self.due_once = m
                for run in wave.runs:
                    run.word, run.program, run.code = m.word, PROGRAMS[m.word][0], PROGRAMS[m.word][1]
                    run.slow = "open,flock"
                    run.kill_after_ms, run.fsize = -1, 0
                wave.hold, wave.fill, wave.contended = "", False, False
        del explicit

    def plant_hostile(self):
        """Lays out the hostile ground: after the earlier days' files, before
        the watcher starts. A name already taken is left as it is."""
        more = self.more
        m = self.due_once
        if m and not os.path.lexists(self.names.on_disk(self.output, m.outfile)):
            token = "S%dP%d" % (self.seed, 800)
            self.seeded.append(Seeded(self.output, m.outfile, [token], m.word, 400))
            self._write_seeded(self.output, m.outfile, [token], m, time.time() - 400 * 86400 - 60)
        os.makedirs(self.outside, exist_ok=True)
        number = [0]

        def target(absent):
            number[0] += 1
            path = os.path.join(self.outside, "target%d" % number[0])
            if absent:
                return path, None
            content = b"outside the installation %d\n" % number[0]
            with open(path, "wb") as f:
                f.write(content)
            return path, content

        def free(path):
            folder = os.path.dirname(path)
            return not os.path.lexists(self.names.on_disk(folder, os.path.basename(path))) and os.path.isdir(folder)

        def link(path, what, absent=None):
            if not free(path):
                return
            where, content = target(more.random() < 0.5 if absent is None else absent)
            os.symlink(where, path)
            self.planted.append(Planted("link", path, what, where, content))

        def fifo(path, what):
            if free(path):
                os.mkfifo(path)
                self.planted.append(Planted("fifo", path, what))

        def file(path, what, content):
            if free(path):
                with open(path, "wb") as f:
                    f.write(content)
                self.planted.append(Planted("file", path, what, content=content))

        rotating = [m for m in self.modules if self.names.key(m.outfile) != "rotation.lock"]
        jobs = sorted({r.job_id for w in self.waves for r in w.runs if r.job_id})
        today = self.dates[0]
        for kind in self.hostile_kinds:
            m = more.choice(rotating) if rotating else None
            if kind == "job-file":
                for job in {j for j in jobs if j in HOSTILE_JOB_NAMES}:
                    folder = more.choice([self.output, self.alt])
                    # (An empty file of that name holds nothing: the run may take it for its own.)
                    text = more.choice([b"not a log: a file the runs never made\n", b"x"])
                    file(os.path.join(folder, job), "a file named like the JobId %s" % job, text)
            elif kind == "foreign-install":
                # Another installation's logs in this one's folders.
                record = "2026/01/01,00:00:00.000,NIGHTLY,Information:DV-00-01-0101,,,,,,another installation\r\n" \
                         "2026/01/01,00:00:01.000,NIGHTLY,Information:DV-00-01-0102,,,,,,another installation\r\n"
                content = BOM + record.encode("utf-16-le")
                for job in {j for j in jobs if j in HOSTILE_JOB_NAMES}:
                    file(os.path.join(self.output, job), "another installation's log %s" % job, content)
                file(os.path.join(self.rotate_dir, "other.log"), "another installation's log", content)
                file(os.path.join(self.rotate_dir, "other_%04d%02d%02d.log" % today),
                     "another installation's rotated file", content)
            elif kind == "future" and m:
                # Files dated after the run: a clock that was wrong once. As
                # many as the keep count, so that a pruning that trusts the
                # clock would take the file its rotation has just made.
                ahead = more.choice([5, 40 * 86400, 366 * 86400])
                more.randint(1, 2)  # (the count drawn before, kept so that the draws after stay)
                for k in range(max(1, min(self.keep, 5))):
                    t = time.time() + ahead - k
                    name = self._rotated_of(m.outfile, time.gmtime(time.time() - (k + 1) * 86400)[:3])
                    if free(os.path.join(self.rotate_dir, name)) and self.rotate:
                        token = "S%dP%d" % (self.seed, 900 + len(self.seeded))
                        self.seeded.append(Seeded(self.rotate_dir, name, [token], m.word, -1, future=True))
                        self._write_seeded(self.rotate_dir, name, [token], m, t)
                live = self.names.on_disk(self.output, m.outfile)
                if os.path.isfile(live) and more.random() < 0.5 or self.date_rule and not os.path.lexists(live):
                    if not os.path.lexists(live):
                        token = "S%dP%d" % (self.seed, 850)
                        self.seeded.append(Seeded(self.output, m.outfile, [token], m.word, 0))
                        self._write_seeded(self.output, m.outfile, [token], m, time.time())
                    t = time.time() + ahead
                    os.utime(live, (t, t))
                    self.future_logs.add(m.word)
            elif kind == "log-fifo" and m:
                fifo(self.log_path(m), "the log of %s" % m.word)
            elif kind == "lock-fifo":
                fifo(os.path.join(self.output, "rotation.lock"), "rotation.lock")
            elif kind == "log-link" and m:
                link(self.log_path(m), "the log of %s" % m.word)
            elif kind == "rotated-link" and m and self.rotate:
                link(os.path.join(self.rotate_dir, self._rotated_of(m.outfile, today)),
                     "a rotated name of %s" % m.word)
            elif kind == "fallback-link" and jobs:
                job = more.choice(jobs)
                link(os.path.join(self.output, "LogWriteError_%s.log" % job), "the fallback file of %s" % job)
            elif kind == "perjob-link" and jobs:
                job = more.choice(jobs)
                link(os.path.join(self.output, job), "the per-job name %s" % job)
            elif kind == "lock-link":
                link(os.path.join(self.output, "rotation.lock"), "rotation.lock", absent=True)
            elif kind == "rotatedir-link" and any(p.kind == "folder-link" for p in self.planted):
                file(os.path.join(self.rotate_dir, "README"), "a foreign folder's file", b"foreign\n")

    def plant_rotate_link(self):
        """The rotate folder as a link to a foreign folder, as an
        administrator may make one: what was there already stays."""
        where = os.path.join(self.outside, "folder")
        os.makedirs(where, exist_ok=True)
        os.makedirs(os.path.dirname(self.rotate_dir), exist_ok=True)
        os.symlink(where, self.rotate_dir)
        self.planted.append(Planted("folder-link", self.rotate_dir, "the rotate folder", where))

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
                "error-only %d; retry %d; tmpfs %d; hostile %s%s; %d waves, %d runs" % (
                    mods, self.output[len(self.root):], self.rotate_dir[len(self.root):], int(self.rotate),
                    int(self.size_rule), self.size_mib, int(self.date_rule), self.date_type, self.keep,
                    self.description, self.position, self.error_only, self.retry_count, self.tmpfs,
                    ",".join(self.hostile_kinds) or "none", " (rotate folder on its own file system)" if self.cross_fs else "",
                    len(self.waves), sum(len(w.runs) for w in self.waves)))
