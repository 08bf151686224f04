# Shared by the Python helpers of the benchmarks: processes from /proc.
import os


def children():
    """Each running process's children, by parent id."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rfind(")") + 2 :].split()[1])
        found.setdefault(parent, []).append(int(entry))
    return found
