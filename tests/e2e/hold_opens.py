#!/usr/bin/env python3
# hold_opens.py DIR PID SKIP NOTES: holds the openings of the directory DIR by the threads of
# the process PID other than its main thread (the installer's workers), all but the first
# SKIP of them, until this script ends: the kernel then lets them go on (a fanotify
# permission watch, which needs root). Openings by the main thread and by other processes go
# on at once. Writes "ready" to NOTES once the watch is set, then a line "held TID" each
# time it holds one.
import ctypes
import os
import signal
import struct
import sys

FAN_CLOEXEC, FAN_CLASS_CONTENT, FAN_REPORT_TID = 0x1, 0x4, 0x100
FAN_MARK_ADD, FAN_OPEN_PERM, FAN_ONDIR, FAN_ALLOW = 0x1, 0x10000, 0x40000000, 0x1
AT_FDCWD = -100

directory, pid, skip, notes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
libc = ctypes.CDLL(None, use_errno=True)
libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                               ctypes.c_char_p]
fan = libc.fanotify_init(FAN_CLOEXEC | FAN_CLASS_CONTENT | FAN_REPORT_TID, os.O_RDONLY)
if fan < 0 or libc.fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                                 directory.encode()) < 0:
    sys.exit("hold_opens.py: no fanotify watch on %s: %s" %
             (directory, os.strerror(ctypes.get_errno())))
# Ended by a signal, the script closes the watch, and the kernel lets every held opening go.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
with open(notes, "a") as f:
    f.write("ready\n")


def worker_of_pid(tid):
    return tid != pid and os.path.exists("/proc/%d/task/%d" % (pid, tid))


held = []  # kept open: answered only when the watch closes
while True:
    data = os.read(fan, 4096)
    at = 0
    while at < len(data):
        length, _, _, _, _, fd, tid = struct.unpack_from("IBBHQii", data, at)
        at += length
        if worker_of_pid(tid):
            if skip > 0:
                skip -= 1
            else:
                held.append(fd)
                with open(notes, "a") as f:
                    f.write("held %d\n" % tid)
                continue
        os.write(fan, struct.pack("iI", fd, FAN_ALLOW))
        os.close(fd)
