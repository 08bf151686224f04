#!/usr/bin/env python3
# CPU and wake-ups of a process and every process it started (WebKit's web
# and network processes), over a quiet interval:
#   idle.py PID SECONDS
# Prints the share of one core and the context switches a second of all
# their threads together, then the threads that woke most.
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import proc  # noqa: E402

root, seconds = int(sys.argv[1]), float(sys.argv[2])


def family():
    by_parent = proc.children()
    found = [root]
    for p in found:
        found.extend(by_parent.get(p, []))
    return found


def sample(processes):
    threads = {}
    for p in processes:
        try:
            with open(f"/proc/{p}/comm") as f:
                program = f.read().strip()
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/stat") as f:
                    stat = f.read()
                with open(f"/proc/{p}/task/{t}/status") as f:
                    status = f.read()
            except OSError:
                continue  # a thread that ended meanwhile
            fields = stat[stat.rfind(")") + 2 :].split()
            switches = sum(int(line.split()[1]) for line in status.splitlines() if "ctxt_switches" in line)
            name = program + "/" + stat[stat.find("(") + 1 : stat.rfind(")")]
            threads[(p, int(t))] = (name, int(fields[11]) + int(fields[12]), switches)
    return threads


processes = family()
before = sample(processes)
time.sleep(seconds)
after = sample(processes)
ticks = os.sysconf("SC_CLK_TCK")
cpu = wakes = 0
rows = []
for key, (name, used, switches) in after.items():
    used0, switches0 = before.get(key, (name, 0, 0))[1:]
    cpu += used - used0
    wakes += switches - switches0
    rows.append((switches - switches0, used - used0, name))
print(f"  {100 * cpu / ticks / seconds:.2f} % of one core, {wakes / seconds:.1f} wake-ups a second "
      f"({len(processes)} processes)")
for switches, used, name in sorted(rows, reverse=True)[:6]:
    if switches:
        print(f"    {switches / seconds:6.1f}/s {100 * used / ticks / seconds:5.2f} %  {name}")
