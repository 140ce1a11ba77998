#!/usr/bin/env python3
"""Ends the processes that test programs of a build started and left running
when they died (a crash, ctest's time-out): a test process that ends
normally has ended them itself. Each such process carries its test
process's mark, KESTROVA_TEST_STARTED_BY="PID.STARTTIME PROGRAM", in its
environment; those whose PROGRAM lies below BUILD_DIR and whose test process
no longer runs are named and killed. Exits with 1 when there were any.
   scripts/end-left-test-processes.py BUILD_DIR"""
import os
import pathlib
import signal
import sys

MARK = b"KESTROVA_TEST_STARTED_BY="


def read(path):
    try:
        return pathlib.Path(path).read_bytes()
    except OSError:
        return b""


def start_time(pid):
    """The start time field of /proc/PID/stat; None when the process is gone."""
    stat = read(f"/proc/{pid}/stat")
    if not stat:
        return None
    return stat[stat.rfind(b")") + 2:].split()[19].decode()


def marked_by(pid):
    """The mark in the process's environment; None without one."""
    for entry in read(f"/proc/{pid}/environ").split(b"\0"):
        if entry.startswith(MARK):
            return entry[len(MARK):].decode(errors="replace")
    return None


def left_by_ended_tests(build):
    build = str(pathlib.Path(build).resolve()) + "/"
    left = []
    for name in os.listdir("/proc"):
        mark = marked_by(name) if name.isdigit() and int(name) != os.getpid() else None
        if not mark or " " not in mark:
            continue
        owner, program = mark.split(" ", 1)
        owner_pid, _, owner_start = owner.partition(".")
        if program.startswith(build) and start_time(owner_pid) != owner_start:
            left.append(int(name))
    return left


def main(build):
    left = left_by_ended_tests(build)
    for pid in left:
        command = read(f"/proc/{pid}/cmdline").replace(b"\0", b" ").decode(errors="replace")
        print(f"left running by a test process that died: {pid} {command}")
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return 1 if left else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
