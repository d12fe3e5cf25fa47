"""The oracle: what the watcher saw and what the files hold, checked against
what the scenario's runs and rules allow."""
import dataclasses
import os
import re
import stat
import time

from world import (BOM, GENERATED_JOB, LONGEST_NAMESAKE_NUMBER, NOT_ACCESSIBLE, NOT_WRITTEN, RECORD, TOKEN,
                   Family, path_extension)

# A move across file systems copies to "<target>.moving-<process>" first.
MOVING = re.compile(r"(.+)\.moving-\d+")
# A record's token names its run: S<seed>R<run>.
RUN_TOKEN = re.compile(r"S\d+R(\d+)")
# The Windows build deletes a file under "<name>.deleting-<process>-<count>":
# the rename is the deletion of <name>.
DELETING = re.compile(r"(.+)\.deleting-\d+-\d+")

# ---------------------------------------------------------------- the oracle
@dataclasses.dataclass
class Found:
    path: str
    number: int
    job: str
    code: str
    line: int = 0  # position in its file


@dataclasses.dataclass
class Generation:
    """One life of a live log: from the move that began it (or the scenario's
    start) to the move that ended it; the file then lives on as a rotated file."""
    began: float                 # monotonic time read of the move that began it (-inf: there before the runs)
    ended: float = float("inf")
    due_by_date: object = False  # True, False, or None when the oracle cannot tell
    tokens: tuple = ()           # records of earlier days it held
    pruned: bool = False
    dated_ahead: bool = False    # last written "after" the runs (a clock ahead): its place among rotated files is unknown


@dataclasses.dataclass
class RotatedFile:
    order: object                # place among the log's rotations (higher is newer); None: unknown (dated ahead)
    generation: object = None    # the Generation it holds; None for a file of an earlier day
    tokens: tuple = ()


class LogHistory:
    """What one log's rotations and prunes did, in the order the watcher saw
    them, held to the rules as they stood at each step:
      - a move of the live log is due (by size, or by the date of the log's
        last write against the run's date, whole dates compared);
      - a deletion is of this log's own rotated file, beyond its keep count
        among the files present at that moment, in the order of their
        rotations, and never of the file its last rotation made;
      - a record lost is excused only when a file of this log's that held it
        (a life of the log that overlapped the run, or a file of an earlier
        day) was taken by this log's pruning."""

    def __init__(self, word, keep, size_due, date_rule, first):
        self.word = word
        self.keep = keep
        self.size_due = size_due
        self.date_rule = date_rule
        self.generations = [first]
        self.files = {}          # name key in the rotate folder -> RotatedFile
        self.last_made = None    # name key of the file its last rotation made
        self.rotations = 0
        self.excused_tokens = set()

    def live(self):
        return self.generations[-1]

    def move_live(self, name, stamp, sequence, fresh_due):
        """The live log moved to name; a text when the move was not due."""
        g = self.live()
        due = self.size_due or (self.date_rule and g.due_by_date is not False)
        g.ended = stamp
        self.files[name] = RotatedFile(None if g.dated_ahead else sequence, g)
        self.last_made = name
        self.rotations += 1
        self.generations.append(Generation(stamp, due_by_date=fresh_due))
        if due:
            return None
        return "by size %s, by date %s" % ("off or below its threshold" if not self.size_due else "due",
                                          "off" if not self.date_rule else "not due: its last write is of the run's date or later")

    def rename(self, source, target):
        if source in self.files:
            self.files[target] = self.files.pop(source)
        if self.last_made == source:
            self.last_made = target

    def delete(self, name):
        """A rotated file of this log deleted by pruning; a text when the rules did not allow it."""
        entry = self.files.pop(name, None)
        just_made = name == self.last_made
        if just_made:
            self.last_made = None
        if entry is not None:
            self.excused_tokens.update(entry.tokens)
            if entry.generation is not None:
                entry.generation.pruned = True
                self.excused_tokens.update(entry.generation.tokens)
        if self.keep == 0:
            return "pruning is off (keep count 0), yet it was deleted"
        if just_made:
            return "it is the file its last rotation made"
        if entry is None or entry.order is None:
            return None
        newer = sum(1 for f in self.files.values() if f.order is not None and f.order > entry.order)
        unknown = sum(1 for f in self.files.values() if f.order is None)
        if newer + unknown < self.keep:
            kept = sorted((f.order, n) for n, f in self.files.items() if f.order is not None and f.order < entry.order)
            return "only %d newer of its rotated files are left, keep count %d%s" % (
                newer + unknown, self.keep,
                "; older ones kept: " + ", ".join(n for _, n in kept) if kept else "")
        return None

    def pruned_during(self, began, ended):
        """Whether pruning took a life of the log that a run between began and ended may have written to."""
        slack = 0.5  # a move is read at most a few tens of milliseconds after it happened
        return any(g.pruned and g.began - slack <= ended and began <= g.ended for g in self.generations)


def describe_state(state):
    kind, target, content = state
    text = {"link": "a link", "folder-link": "a link to a folder", "fifo": "a FIFO", "file": "a file"}.get(kind, kind)
    if target:
        text += " to %s" % os.path.basename(target)
    if kind in ("link", "file"):
        text += " holding %d bytes" % len(content) if content is not None else " whose target is absent"
    return text


class Oracle:
    def __init__(self, scenario, watcher, backend):
        self.s = scenario
        self.watcher = watcher
        self.names = scenario.names
        self.windows = backend.windows
        self.faults = []
        self.notes = []
        # (live log key, time read) of each log deleted once its copy on
        # another file system was in place.
        self.copied_away = []
        # How far a launcher's work around a move (its hold of the lock, its
        # pruning) reaches on either side of the move as the watcher reads
        # it: under wine a listing alone may take hundreds of milliseconds.
        self.reach = 1.0 if backend.windows else 0.25
        self.older_tokens = {"S%dR%d" % (scenario.seed, r.index) for w in scenario.waves for r in w.runs if r.older}
        self.families = {m.word: self.family_names(m) for m in scenario.modules}
        # Modules whose logs are one file (names the platform resolves alike) share its rotated files.
        self.live_key = {m.word: self.names.path_key(scenario.output, m.outfile) for m in scenario.modules}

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
        skip_dirs = {os.path.normpath(p) for p in (s.inst, s.system, os.path.join(s.root, "codes"), s.outside)}
        if s.tmpfs:
            skip_dirs.add(os.path.normpath(s.logbase))
        job_ids = {self.names.key(r.job_id) for w in s.waves for r in w.runs if r.job_id}
        lives = self.live_logs()
        lives.update({k: set() for k in self.override_logs()})
        self.per_job_left = []
        self.deleting_left = []
        files = {}
        # A rotate folder may be a link (planted), whose files count as its own.
        for folder, dirs, names in os.walk(s.root, followlinks=True):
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
                # Links, FIFOs and files the runs never made are judged by check_planted.
                if self.planted_at(os.path.dirname(shown), name) or not stat.S_ISREG(os.lstat(path).st_mode):
                    continue
                if DELETING.fullmatch(name):
                    # A file deleted under its own name, still there because a
                    # reader holds it or the deleter was killed between the
                    # rename and the deletion: deleted, whatever it holds.
                    self.deleting_left.append(shown)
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
    def date_due(self, mtime):
        """Whether a log last written at mtime is due by the date rule on the
        run's date (UTC, whole dates of the rule's unit); None when the runs
        span more than one date."""
        s = self.s
        if len(s.dates) > 1:
            return None
        unit = {0: 1, 1: 2, 2: 3}.get(s.date_type)
        if unit is None:
            return False
        return tuple(time.gmtime(mtime)[:unit]) < tuple(s.dates[0][:unit])

    def histories(self):
        """A LogHistory for every module, with the files of earlier days."""
        s = self.s
        size_due = s.rotate and s.size_rule and s.size_mib == 0
        date_rule = s.rotate and s.date_rule
        rotate_key = os.path.normpath(s.rotate_dir)
        fresh_due = self.date_due(time.time())  # a log a run made: False, unless the runs span two dates
        histories = {}
        for m in s.modules:
            live_key = self.names.path_key(s.output, m.outfile)
            tokens = ()
            due = fresh_due
            ages = []
            for x in s.seeded:
                if self.names.path_key(x.folder, x.name) == live_key:
                    tokens += tuple(x.tokens)
                    ages.append(x.age)
            if ages:
                # Laid out by each module that shares it: last written at the youngest age.
                due = self.date_due(time.time() - min(ages) * 86400 - 60)
            # (Modules whose logs are one file share its date.)
            # (A file dated ahead laid out at another log's rotated name may be this live log.)
            ahead = any(self.live_key[w] == live_key for w in s.future_logs) or any(
                x.future and self.names.path_key(x.folder, x.name) == live_key for x in s.seeded)
            if ahead:
                due = False
            history = LogHistory(m.word, s.keep, size_due, date_rule, Generation(
                float("-inf"), due_by_date=due, tokens=tokens, dated_ahead=ahead))
            for x in s.seeded:
                if os.path.normpath(x.folder) == rotate_key and self.counted(m.word, x.name):
                    # Several earlier days may have given one name (a description
                    # without the day): one file holds all their records.
                    key = self.names.key(x.name)
                    earlier = history.files.get(key)
                    order = None if x.future else -1000000 - x.age
                    if earlier:
                        order = None if earlier.order is None or order is None else max(earlier.order, order)
                    history.files[key] = RotatedFile(order, None, (earlier.tokens if earlier else ()) + tuple(x.tokens))
            histories[m.word] = history
            if os.environ.get("SCENARIO_TRACE"):
                print("    %s's rotated files before the runs: %s" % (m.word, ", ".join(
                    "%s (%s)" % (n, "dated ahead" if f.order is None else f.order) for n, f in history.files.items())))
        return histories

    def counted(self, word, name):
        """A name of this log's rotation (namesake numbers of up to four
        digits, as the rotation gives them) that no other log's rotation
        gives too: a name two logs' rotations give is left alone by both
        (the rotation never makes one; an older day's file may have one)."""
        key = self.names.key(name)
        live = self.live_key[word]
        return self.families[word].owns(key, LONGEST_NAMESAKE_NUMBER) and not any(
            self.families[x.word].owns(key, LONGEST_NAMESAKE_NUMBER) for x in self.s.modules
            if self.live_key[x.word] != live)

    def planted_at(self, folder, name):
        key = self.names.path_key(folder, name)
        for p in self.s.planted:
            if self.names.path_key(*os.path.split(p.path)) == key:
                return p
        return None

    def check_events(self):
        s = self.s
        lives = self.live_logs()
        override_keys = self.override_logs()
        rotate_key = os.path.normpath(s.rotate_dir)
        job_ids = {self.names.key(r.job_id) for w in s.waves for r in w.runs if r.job_id}
        self.history = self.histories()
        self.watched = not self.watcher.overflow and not self.watcher.incomplete
        sequence = 0
        if self.watcher.overflow:
            self.notes.append("inotify lost events: moves and deletions not checked")
            return
        if self.watcher.incomplete:
            self.notes.append("moves and deletions not checked: %s" % self.watcher.incomplete)
            return
        pending = {}
        crossing = {}  # rotated name key -> (time, sequence) of a copy renamed into place
        trace = os.environ.get("SCENARIO_TRACE")
        for kind, folder, name, cookie, stamp in self.watcher.events:
            if trace:
                print("    event %.3f %s %s" % (stamp, kind, self.rel(os.path.join(folder, name))))
            planted = self.planted_at(folder, name)
            if planted and kind in ("from", "delete"):
                self.fault("hostile ground", "%s (%s) was %s" % (
                    self.rel(planted.path), planted.what, "deleted" if kind == "delete" else "moved"))
            if kind == "from":
                pending[cookie] = (folder, name)
                continue
            if kind == "create":
                # A rotated name made by no rotation (a holder's open, a
                # -Lfn): the launcher may rank it anywhere among its files,
                # also above the file its last rotation made (only a
                # rotation's own file is sure to outrank every other).
                if os.path.normpath(folder) == rotate_key:
                    for w in self.families:
                        if self.counted(w, name):
                            self.history[w].files.setdefault(self.names.key(name), RotatedFile(None))
                            self.history[w].last_made = None
                continue
            if kind == "to":
                source = pending.pop(cookie, None)
                if source is None:
                    continue
                sequence += 1
                deleting = DELETING.fullmatch(name)
                if deleting and self.names.key(deleting.group(1)) == self.names.key(source[1]) and \
                        os.path.normpath(source[0]) == os.path.normpath(folder):
                    self.check_deletion(source[0], source[1], lives, override_keys, job_ids, crossing,
                                        self.planted_at(*source), stamp)
                    continue
                moving = MOVING.fullmatch(source[1])
                if moving and os.path.normpath(source[0]) == rotate_key and moving.group(1) == name:
                    # A move across file systems: its copy renamed into place;
                    # the log's own name goes next.
                    crossing[self.names.key(name)] = (stamp, sequence)
                    continue
                self.check_move(source, (folder, name), lives, stamp, sequence)
                continue
            # a deletion
            if DELETING.fullmatch(name):
                continue  # deleted under its own name once renamed (checked at the rename)
            self.check_deletion(folder, name, lives, override_keys, job_ids, crossing, planted, stamp)
        # A move whose arrival no watched folder saw left them all.
        for folder, name in pending.values():
            key = self.names.path_key(folder, name)
            if key in lives:
                self.fault("live log moved", "the live log %s (of %s) was moved out of every watched folder" % (
                    self.rel(os.path.join(folder, name)), "/".join(sorted(lives[key]))))

    def check_deletion(self, folder, name, lives, override_keys, job_ids, crossing, planted, stamp):
        s = self.s
        rotate_key = os.path.normpath(s.rotate_dir)
        if planted:
            return
        key = self.names.path_key(folder, name)
        if self.names.key(name) == "rotation.lock" or name == "filler" and folder == s.logbase:
            # The idle lock: a log of that name must never hold records,
            # which the record accounting sees.
            return
        if key in lives and crossing:
            # The source of a move across file systems, deleted once its copy is in place.
            words = lives[key]
            done = [(target, at) for target, at in crossing.items()
                    if any(target in self.families[w] for w in words)]
            if done:
                target, (at, number) = done[0]
                del crossing[target]
                self.copied_away.append((key, stamp))
                self.check_move((folder, name), (s.rotate_dir, target), lives, at, number)
                return
        moving = MOVING.fullmatch(name)
        if moving and os.path.normpath(folder) == rotate_key and any(
                self.names.key(moving.group(1)) in f for f in self.families.values()):
            return  # a killed copy's temporary file, removed once nobody holds it
        if key in lives or key in override_keys:
            owners = "/".join(sorted(lives.get(key, []))) or "a -Lfn"
            self.fault("live log deleted", "the live log %s (of %s) was deleted" % (self.rel(os.path.join(folder, name)), owners))
            return
        if self.names.key(name) in job_ids or GENERATED_JOB.fullmatch(name):
            return
        in_rotate = os.path.normpath(folder) == rotate_key
        owners = [w for w in self.families if in_rotate and self.names.key(name) in self.families[w]]
        if not owners:
            self.fault("other file deleted", "%s was deleted, though it is no per-job file, idle lock or rotated file"
                       % self.rel(os.path.join(folder, name)))
            return
        mine = [w for w in owners if self.counted(w, name)]
        if not mine:
            if not s.mixed:
                self.fault("another log's file deleted", "%s was deleted: a name the rotations of %s all give, "
                           "which each leaves alone" % (self.rel(os.path.join(folder, name)), "/".join(owners)))
            return
        for w in mine:
            why = self.history[w].delete(self.names.key(name))
            # Older launchers order the files of one second by name (a known fault).
            if why and not s.mixed:
                self.fault("pruned within keep count", "pruning of %s's log deleted %s: %s" % (
                    w, self.rel(os.path.join(folder, name)), why))

    def check_move(self, source, target, lives, stamp, sequence):
        s = self.s
        rotate_key = os.path.normpath(s.rotate_dir)
        src_key = self.names.path_key(*source)
        dst_in_rotate = os.path.normpath(target[0]) == rotate_key
        dst_name = self.names.key(target[1])
        shown = "%s to %s" % (self.rel(os.path.join(*source)), self.rel(os.path.join(*target)))
        if src_key in lives:
            words = lives[src_key]
            ok = [w for w in words if dst_in_rotate and dst_name in self.families[w]]
            if not ok:
                self.fault("live log moved", "the live log of %s was moved: %s" % ("/".join(sorted(words)), shown))
                return
            for w in ok:
                why = self.history[w].move_live(dst_name, stamp, sequence, self.date_due(time.time()))
                if why and not s.rotate:
                    why = "rotation is off"
                if why:
                    self.fault("rotation not due", "the live log of %s was rotated though not due (%s): %s" % (
                        w, why, shown))
            return
        src_name = self.names.key(source[1])
        owners = [w for w, names in self.families.items()
                  if os.path.normpath(source[0]) == rotate_key and src_name in names and dst_name in names]
        if not owners:
            self.fault("other file moved", "a file that is no rotated file was moved: %s" % shown)
            return
        for w in owners:
            self.history[w].rename(src_name, dst_name)

    # ------------------------------------------------------- folders
    def check_folders(self, files):
        """Each log's rotate folder holds at most its keep count of its own
        rotated files (with one more while a holder kept one open), unless
        the run that made its last rotation may have been killed before its
        pruning was done."""
        s = self.s
        if not s.rotate or s.keep == 0 or not os.path.isdir(s.rotate_dir):
            return
        lives = self.live_logs()
        listing = os.listdir(self.kept_folder(s.rotate_dir))
        held = 1 if any(w.hold and os.path.dirname(w.hold) == s.rotate_dir for w in s.waves) else 0
        for m in s.modules:
            present = [n for n in listing if self.counted(m.word, n) and not self.planted_at(s.rotate_dir, n)
                       and self.names.path_key(s.rotate_dir, n) not in lives]
            # Pruning follows a rotation: only a log that rotated is held to its keep count.
            history = self.history[m.word]
            last = history.live().began
            killed = [r for w in s.waves for r in w.runs if r.exit == "killed" and self.live_key[r.word] ==
                      self.live_key[m.word] and r.began - self.reach <= last <= r.ended + self.reach]
            if history.rotations and len(present) > s.keep + held and killed:
                self.notes.append("%s's log: %d rotated files, keep count %d; run %d, killed, may have made its last "
                                  "rotation and not pruned" % (m.word, len(present), s.keep, killed[0].index))
            elif history.rotations and len(present) > s.keep + held:
                self.fault("folder unbounded", "the rotate folder holds %d rotated files of %s's log %r, keep count %d: %s" % (
                    len(present), m.word, m.outfile, s.keep, ", ".join(sorted(present))))

    def check_rotated(self):
        """A log due on every run rotates: runs of its module in waves without
        faults that start with records in the log move it at least once (a
        log that never rotates grows without bound). A run that finds the
        lock held by another log's rotation skips its own, so only runs that
        no other log's rotation overlapped count, and four such runs are
        asked for before the log is held to it."""
        s = self.s
        if not (s.rotate and s.size_rule and s.size_mib == 0) or not self.watched:
            return
        # A link or FIFO where the lock should be: no launcher takes the lock, none rotates.
        if self.planted_at(s.output, "rotation.lock"):
            return
        reach = self.reach
        moves = {m.word: [g.began for g in self.history[m.word].generations[1:]] for m in s.modules}
        for m in s.modules:
            others = [t for x in s.modules if self.live_key[x.word] != self.live_key[m.word] for t in moves[x.word]]
            if not m.active or self.history[m.word].rotations or self.names.key(m.outfile) == "rotation.lock" or \
                    self.planted_at(s.output, m.outfile) or \
                    len(s.program_path(s.log_path(m))) > 255:
                continue
            runs = sum(1 for wave in s.waves
                       if not wave.fill and not wave.hold and m.word in wave.words_with_records
                       and not any(r.kill_after_ms >= 0 or r.fsize for r in wave.runs)
                       for r in wave.runs if r.word == m.word
                       and not any(r.began - reach <= t <= r.ended + reach for t in others))
            if runs >= 4:
                self.fault("never rotated", "%s's log %r held records when %d of its runs started in waves without "
                           "faults and no other log's rotation beside them, rotation due on every run, and it never rotated"
                           % (m.word, m.outfile, runs))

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
                if len(got) > 1 and self.windows and self.copied_away and self.all_rotated(got):
                    self.notes.append("the earlier record %s copied twice to another file system, from a log deleted "
                                      "under a reader and opened again (wine)" % token)
                elif len(got) > 1:
                    self.fault("record doubled", "the earlier record %s is found %d times: %s" % (
                        token, len(got), ", ".join(self.rel(f.path) for f in got)))
                excused = not self.watched or any(token in h.excused_tokens for h in self.history.values())
                if not got and not excused:
                    self.fault("earlier record lost", "the earlier record %s (of %s, in %s) is lost" % (
                        token, x.family, self.rel(os.path.join(x.folder, x.name))))
        # Waves where a record may reach no file: a full disk, or one fallback
        # file that every run of a JobId waits for.
        fill_waves = {i for i, w in enumerate(s.waves) if w.fill or w.contended or any(r.fsize for r in w.runs)}
        # The JobIds each run's records carry (a generated one too): runs of
        # one wave whose JobIds are alike share its fallback files.
        runs_of_job = {}
        for token, founds in by_token.items():
            index = RUN_TOKEN.fullmatch(token)
            for f in founds if index else ():
                runs_of_job.setdefault(self.names.key(f.job), set()).add(int(index.group(1)))
        for number, wave in enumerate(s.waves):
            for run in wave.runs:
                token = "S%dR%d" % (s.seed, run.index)
                got = by_token.pop(token, [])
                self.check_run(run, got, number in fill_waves, self.shares_job(run, wave, got, runs_of_job))
        for token, got in by_token.items():
            self.fault("foreign record", "records of an unknown run %s: %s" % (token, ", ".join(self.rel(f.path) for f in got)))

    def expected_exit(self, value):
        return value if self.windows else value & 0xFF

    def kept_folder(self, folder):
        """Where a folder's files are after the runs: a tmpfs's were copied out before it went."""
        s = self.s
        kept = os.path.join(s.root, "fs-content")
        if s.tmpfs and os.path.isdir(kept) and (folder + "/").startswith(s.logbase + "/"):
            return os.path.join(kept, os.path.relpath(folder, s.logbase))
        return folder

    def all_rotated(self, founds):
        """Whether every one of these records lies in the rotate folder."""
        rotate = {os.path.normpath(self.s.rotate_dir), os.path.normpath(self.kept_folder(self.s.rotate_dir))}
        return all(os.path.normpath(os.path.dirname(f.path)) in rotate for f in founds)

    def shares_job(self, run, wave, got, runs_of_job):
        """The run's JobId (as given, or as generated: read from its records)
        when another run of the wave has it too: their records meet in one
        fallback file; else None."""
        job = run.job_id or (got[0].job if got else "")
        if not job:
            return None
        key = self.names.key(job)
        wave_runs = {r.index for r in wave.runs if r is not run}
        alike = any(r.index in wave_runs and r.job_id and self.names.key(r.job_id) == key for r in wave.runs)
        return job if alike or runs_of_job.get(key, set()) & wave_runs else None

    def check_run(self, run, got, fill_wave, shared_job=None):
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
        # Wine also lets a later rotation open that doomed log and copy it
        # again: its records are then in two rotated files. (Windows refuses
        # the open; with its POSIX deletion the name is gone at once.)
        run_key = self.names.path_key(*os.path.split(run_log))
        copied_twice = self.windows and remaining and self.all_rotated(remaining) and any(
            key == run_key and at >= run.began - self.reach for key, at in self.copied_away)
        if copied_twice:
            self.notes.append("%s: records %s copied twice to another file system, from a log deleted under a "
                              "reader and opened again (wine)" % (name, ", ".join("%04d" % f.number for f in remaining)))
        elif remaining:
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
        # Only a life of the run's own log that its pruning took may have held them.
        if not self.watched or any(self.history[w].pruned_during(run.began, run.ended)
                                   for w in self.families_of(run_log)):
            return
        if said_not_written:
            return
        # Wine lets a file whose deletion waits for a reader be opened and
        # written again, and the write is lost with the file; Windows refuses
        # that open (ERROR_ACCESS_DENIED) until the file is gone, and the
        # writer tries again. A log deleted after its copy to another file
        # system during the run may so have taken its records under wine.
        if self.windows and any(key == run_key and run.began - self.reach <= at <= run.ended + self.reach
                                for key, at in self.copied_away):
            self.notes.append("%s: records %s lost with its log, deleted under a reader after its copy to another "
                              "file system (wine)" % (name, ", ".join("%04d" % n for n in missing)))
            return
        # Runs of one JobId whose records went the fallback way met in one
        # fallback file: a start record may have found it, and the private
        # folder's, taken by another run for every one of its attempts.
        fallback = "LogWriteError_%s.log" % shared_job
        contended = bool(shared_job) and any(
            os.path.isfile(self.names.on_disk(self.kept_folder(folder), fallback))
            for folder in (s.output, os.path.dirname(run_log), s.private))
        if not s.error_only and failed and missing == [101] and (fill_wave or contended):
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
        # Only a kill between the rename and the deletion leaves one.
        if self.deleting_left and not any(r.exit == "killed" for w in self.s.waves for r in w.runs):
            self.fault("deleted file left", "%s stayed, though no run was killed" % ", ".join(
                self.rel(p) for p in self.deleting_left))

    def check_planted(self):
        """The hostile ground as it was laid out: nothing deleted, moved,
        replaced or written through."""
        for p, seen in zip(self.s.planted, self.s.planted_state):
            expected = p.expected()
            if seen != expected:
                self.fault("hostile ground", "%s (%s) is %s afterwards, was %s" % (
                    self.rel(p.path), p.what, describe_state(seen), describe_state(expected)))

    def check(self):
        self.check_events()
        self.check_planted()
        files = self.read_files()
        self.check_per_job()
        self.check_records(files)
        self.check_folders(files)
        self.check_rotated()
        return self.faults
