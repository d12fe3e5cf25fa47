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
    created inside a watched folder are watched from then on."""

    def __init__(self):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        self.events = []  # (kind, folder, name, cookie, monotonic time read: at or after the event)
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
                        self.watch(os.path.join(folder, name))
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
