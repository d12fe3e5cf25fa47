"""Every deletion and move in a scenario's folders, seen with inotify while
the runs go on."""
import ctypes
import os
import select
import struct
import threading
import time

IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
IN_Q_OVERFLOW, IN_ISDIR = 0x4000, 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


class Watcher:
    """Every deletion and move in the watched folders, in order; folders
    created inside a watched folder are watched from then on. A file that
    reached such a folder before its watch did (a rotation's first move
    into the rotate folder it has just made) is found by listing the folder
    once watched: the move whose arrival was missed is paired with it, or,
    where that cannot be told, the events are marked incomplete."""

    def __init__(self):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        self.events = []  # (kind, folder, name, cookie, monotonic time read: at or after the event)
        self.overflow = False
        self.incomplete = ""  # why moves and deletions cannot all be told apart, if so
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
            stamp = time.monotonic()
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
                        path = os.path.join(folder, name)
                        self.watch(path)
                        try:
                            present = sorted(os.listdir(path))
                        except OSError:
                            present = []
                        for entry in present:
                            self.events.append(("found", path, entry, 0, stamp))
                    continue
                kind = {IN_DELETE: "delete", IN_MOVED_FROM: "from", IN_MOVED_TO: "to", IN_CREATE: "create"}.get(mask & 0x3C0)
                if kind:
                    self.events.append((kind, folder, name, cookie, stamp))

    def _loop(self):
        while not self.stop.is_set():
            select.select([self.fd], [], [], 0.05)
            self._drain()

    def finish(self):
        self.stop.set()
        self.thread.join()
        self._drain()
        os.close(self.fd)
        self.events = self._paired(self.events)

    def _paired(self, events):
        """The events with each file found in a new folder told as what it
        was: the arrival of the one move whose arrival went unseen, or else
        a file made there. Several of either (moves inside the folder before
        it was watched) cannot be paired: incomplete."""
        arrived = {cookie for kind, _, _, cookie, _ in events if kind == "to"}
        out = []
        i = 0
        while i < len(events):
            kind, folder, name, cookie, stamp = events[i]
            if kind != "found":
                out.append(events[i])
                i += 1
                continue
            found = []
            while i < len(events) and events[i][0] == "found" and events[i][1] == folder:
                found.append(events[i])
                i += 1
            # A found name whose next event makes it (rather than moves or
            # deletes it) arrived after the watch, which saw it.
            first = {}
            for e in events[i:]:
                first.setdefault((e[1], e[2]), e[0])
            found = [f for f in found if first.get((f[1], f[2])) not in ("to", "create")]
            # The moves whose arrival was missed come after the folder's
            # creation and before the first event the watch itself reports.
            unmatched = []
            for j in range(i, len(events)):
                if events[j][1] == folder and events[j][0] != "found":
                    break
                if events[j][0] == "from" and events[j][3] not in arrived:
                    unmatched.append(j)
            if len(found) == 1 and len(unmatched) == 1:
                j = unmatched[0]
                source = events[j]
                rest = events[i:j + 1] + [("to", folder, found[0][2], source[3], source[4])] + events[j + 1:]
                return out + self._paired(rest)
            if unmatched:
                self.incomplete = "%d moves into %s before it was watched, %d files found there" % (
                    len(unmatched), folder, len(found))
            out.extend(("create", f[1], f[2], 0, f[4]) for f in found)
        return out
