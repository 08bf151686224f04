#!/usr/bin/env python3
# A big library behind the real command handler (not part of the tests):
# the test host scans a generated folder of PHOTOS distinct JPEGs with photo
# checks on, one event of GROUP photos a minute apart among smaller events,
# then asks what the page asks when a user opens that event and the
# set-aside photos, as the page's thumbnail queue asks it (six requests at
# a time, the newest first, a pending thumbnail asked again 1.5 s later):
#  - the time from opening the group to its first screen of tiles (its first
#    item page and the thumbnails of the first SCREEN tiles), the same for
#    the set-aside view, and the longest wait for the next screen while
#    paging through the group (each page of tiles as it scrolls into view);
#  - the resident memory of the host and of the sidecar at rest after the
#    scan;
#  - the sidecar's CPU time in the 30 s after a Cancel of a rescan whose
#    thumbnails all have to be made again.
# Goals: first screens within about a second, the paging within a scroll's
# time (0.25 s), main under 200 MB and sidecar under 100 MB at rest, and
# the sidecar all but idle after a Cancel (under 1 s of CPU).
#   library.py HOST_PROGRAM WORK_FOLDER
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import proc  # noqa: E402

host_program, work = sys.argv[1], sys.argv[2]
photos = int(os.environ.get("PHOTOS", "20000"))
group = int(os.environ.get("GROUP", "800"))
screen = int(os.environ.get("SCREEN", "66"))  # 11 columns by 6 rows at 1280 x 800
edge = os.environ.get("EDGE", "2016x1512")
rest_seconds = float(os.environ.get("REST", "20"))


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def row(work, goal, figure):
    """One row of the table `make bench` prints at the end."""
    line = f"| {work} ({photos} photos) | - | {goal} | {figure} |"
    if os.environ.get("BENCH_ROWS"):
        with open(os.environ["BENCH_ROWS"], "a") as f:
            f.write(line + "\n")


def make_library(folder):
    """Scenes in pairs (the same scene under different noise, a second
    apart, as a burst leaves them): GROUP photos on one day, the rest ten
    a day."""
    if os.path.isdir(folder) and len(os.listdir(folder)) >= photos:
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    log(f"making {photos} photos of {edge}")
    # Each scene twice; the noise, drawn anew for every frame, keeps the
    # files camera-sized and no two of them alike.
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={edge}:rate=5,fps=10,noise=alls=10:allf=t", "-frames:v", str(photos), "-q:v",
                    "4", os.path.join(folder, "frame-%06d.jpg")], check=True)
    for i in range(photos):
        if i < group:
            day, second = 0, 9 * 3600 + 60 * (i // 2) + i % 2
        else:
            k = i - group
            day, second = 1 + k // 10, 10 * 3600 + 420 * ((k % 10) // 2) + k % 2
        t = time.gmtime(time.mktime((2023, 3, 1 + day, 0, 0, second, 0, 0, 0)))
        name = time.strftime("IMG_%Y%m%d_%H%M%S.jpg", t)
        os.rename(os.path.join(folder, f"frame-{i + 1:06d}.jpg"), os.path.join(folder, name))


class Host:
    def __init__(self, data):
        env = dict(os.environ, XDG_DATA_HOME=data)
        self.process = subprocess.Popen([host_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        self.url = self.process.stdout.readline().decode().strip().rsplit("/", 1)[0]

    def ask(self, command, args=None):
        request = urllib.request.Request(f"{self.url}/ipc/{command}", data=json.dumps(args or {}).encode(),
                                         method="POST")
        with urllib.request.urlopen(request, timeout=3600) as r:
            return json.loads(r.read() or b"null")

    def sidecar(self):
        for pid in proc.children().get(self.process.pid, []):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip().startswith("norvale-sidecar"):
                        return pid
            except OSError:
                pass
        return None

    def stop(self):
        self.process.stdin.close()
        self.process.kill()
        self.process.wait()


def rss_mb(pid):
    if pid is None:
        return 0.0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def cpu_seconds(pid):
    if pid is None:
        return 0.0
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0.0
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thumbnails(host, ids):
    """The page's queue for these tiles: 6 at a time, pending asked again
    1.5 s later. Returns the seconds until every one of them is ready (or
    has failed)."""
    t0 = time.monotonic()
    lock = threading.Lock()
    waiting = list(reversed(ids))  # the last tile asked first is served first
    retry = []
    done = set()

    def worker():
        while True:
            with lock:
                now = time.monotonic()
                due = [r for r in retry if r[0] <= now]
                if due:
                    retry.remove(due[0])
                    asset = due[0][1]
                elif waiting:
                    asset = waiting.pop()
                elif len(done) == len(ids):
                    return
                else:
                    asset = None
            if asset is None:
                time.sleep(0.02)
                continue
            answer = host.ask("asset_thumbnail_result", {"projectPath": project, "assetId": asset, "retryErrors": True})
            with lock:
                if answer["status"] in ("ready", "unavailable", "error"):
                    done.add(asset)
                else:
                    retry.append((time.monotonic() + 1.5, asset))

    threads = [threading.Thread(target=worker) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - t0


def first_screen(host, group):
    """The first item page and, asked at the same time as the page asks
    them, the thumbnails of the first screen's tiles by the plan's ids."""
    t0 = time.monotonic()
    paged = {}

    def page():
        paged["reply"] = host.ask("group_items", {"projectPath": project, "groupId": group["id"], "offset": 0,
                                                  "limit": 500})
        paged["at"] = time.monotonic() - t0

    asking = threading.Thread(target=page)
    asking.start()
    thumbs = thumbnails(host, group["itemIds"][:screen])
    asking.join()
    return paged["at"], thumbs, paged["reply"]["total"]


def report(view, group):
    page_at, thumbs_at, total = first_screen(host, group)
    # The page before showed a tile's thumbnail only once its item had come;
    # now the plan's ids ask for them at once.
    waited = page_at + thumbs_at if os.environ.get("PAGE") == "items-first" else thumbs_at
    print(f"{view} ({total} photos): first screen with thumbnails {waited:.2f} s "
          f"(first item page {page_at:.2f} s, thumbnails {thumbs_at:.2f} s)")
    row(f"{view}: opening to the first screen with thumbnails", "about 1 s", f"{waited:.2f} s")
    return waited


library = os.path.join(work, f"library-{photos}")
make_library(library)
data = os.path.join(work, "data")
shutil.rmtree(data, ignore_errors=True)
host = Host(data)
try:
    t0 = time.monotonic()
    session = host.ask("session_choose_source", {"path": library, "checkDuplicates": True, "visualComparison": True})
    project = session["projectPath"]
    log(f"scan: {time.monotonic() - t0:.1f} s")
    plan = host.ask("groups_get", {"projectPath": project})
    big = max(plan["groups"], key=lambda g: len(g["itemIds"]))
    aside = [g for g in plan["special"] if len(g["itemIds"]) >= 50]
    log(f"groups: {len(plan['groups'])}, largest {len(big['itemIds'])}, special "
        f"{[(g.get('kind'), len(g['itemIds'])) for g in plan['special']]}")

    report("group", big)
    # Paging: the thumbnails of each next screen of tiles as it comes into view.
    ids = big["itemIds"]
    longest = max(thumbnails(host, ids[start:start + screen]) for start in range(screen, len(ids), screen))
    print(f"paging the group: longest wait for a screen's thumbnails {longest:.2f} s")
    row("paging the group: longest wait for a screen's thumbnails", "a scroll's time (0.25 s)", f"{longest:.2f} s")
    for g in aside:
        report(f"set aside {g.get('kind')}", g)

    time.sleep(rest_seconds)
    main_mb, sidecar_mb = rss_mb(host.process.pid), rss_mb(host.sidecar())
    print(f"at rest: host {main_mb:.0f} MB, sidecar {sidecar_mb:.0f} MB")
    row("resident memory at rest: main process", "< 200 MB", f"{main_mb:.0f} MB")
    row("resident memory at rest: sidecar", "< 100 MB", f"{sidecar_mb:.0f} MB")

    # A rescan that must make every thumbnail again, cancelled once its walk
    # has queued them.
    shutil.rmtree(os.path.join(project, "cache", "thumbnails"))
    os.makedirs(os.path.join(project, "cache", "thumbnails"))
    scan = threading.Thread(target=lambda: host.ask("scan_start", {"projectPath": project}))
    scan.start()
    while True:
        run = host.ask("scan_status", {"projectPath": project})
        if run and run.get("stage") not in (None, "scan") and run.get("state") == "running":
            break
        time.sleep(0.2)
    try:
        host.ask("scan_cancel", {"projectPath": project, "runId": run["id"]})
    except urllib.error.HTTPError as refused:
        log(f"the Cancel came too late: {refused.read().decode()}")
    scan.join()
    sidecar = host.sidecar()
    before = cpu_seconds(sidecar)
    time.sleep(30)
    after_cancel = cpu_seconds(sidecar) - before
    print(f"sidecar CPU in the 30 s after a Cancel: {after_cancel:.1f} s")
    row("sidecar CPU time in the 30 s after a Cancel", "< 1 s", f"{after_cancel:.1f} s")
finally:
    host.stop()
