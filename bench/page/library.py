#!/usr/bin/env python3
# A big library behind the real command handler (not part of the tests):
# the test host scans a generated folder of PHOTOS JPEGs from one camera
# with photo checks on: one event of GROUP photos in bursts of BURST frames
# (so it sets aside similar photos, as a camera's bursts make it do) among
# smaller events of pairs. Then it asks what the page asks when a user opens
# that event and its set-aside photos, as the page's thumbnail queue asks it
# (six requests at a time, the newest first, a pending thumbnail asked again
# 1.5 s later), and the group's items 500 at a time, one page after another:
#  - the time from opening the group to its first screen of tiles with
#    thumbnails (the first SCREEN tiles, asked by the plan's ids) and to
#    those tiles usable (opened, selected: once their item page has come);
#  - the same for the set-aside view, and when its first and second similar
#    sets are usable;
#  - the longest wait for the next screen's thumbnails while paging through
#    the group (each screen of tiles as it scrolls into view);
#  - the resident memory of the host and of the sidecar at rest after the
#    scan;
#  - the sidecar's CPU time in the 30 s after a Cancel of a rescan whose
#    thumbnails all have to be made again.
# Goals: first screens within about a second, the paging within a scroll's
# time (0.25 s), main under 200 MB and sidecar under 100 MB at rest, and
# the sidecar all but idle after a Cancel (under 1 s of CPU).
#
# A library and its scan can be made once and used again (20,000 photos
# take some 10 GB and 20 minutes of scanning):
#   LIBRARY=folder      the photos to use as they are (none are made)
#   SCAN_INTO=folder    scan into this data folder, wait for its thumbnails
#                       and stop there (no figures)
#   DATA=folder         a data folder scanned before: a copy of it is opened
#                       (the folder itself is never written to) instead of a
#                       scan; memory at rest then follows no scan
#   PAGE=items-first    model the page that asked a tile's thumbnail only
#                       once its item had come (for figures before that)
#   library.py HOST_PROGRAM WORK_FOLDER
import json
import os
import shutil
import sqlite3
import struct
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
burst = int(os.environ.get("BURST", "7"))
rest_seconds = float(os.environ.get("REST", "20"))
page_size = 500  # the page asks for a group's items 500 at a time


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def row(work, goal, figure):
    """One row of the table `make bench` prints at the end."""
    line = f"| {work} ({photos} photos) | - | {goal} | {figure} |"
    if os.environ.get("BENCH_ROWS"):
        with open(os.environ["BENCH_ROWS"], "a") as f:
            f.write(line + "\n")


def exif_segment(when):
    """An APP1 segment naming the camera and the capture time, as a camera
    writes it: without a camera no two photos can be similar frames."""
    make, model, stamp = b"Norvale\0", b"Norvale Burst Camera\0", when.encode() + b"\0"

    def ifd(entries, values_at):
        # (tag, type, count, bytes or offset); values over 4 bytes follow
        # the directory, at values_at from the TIFF header.
        head, tail = [struct.pack("<H", len(entries))], b""
        for tag, kind, count, value in entries:
            if isinstance(value, int):
                head.append(struct.pack("<HHII", tag, kind, count, value))
            else:
                head.append(struct.pack("<HHII", tag, kind, count, values_at + len(tail)))
                tail += value
        head.append(struct.pack("<I", 0))
        return b"".join(head) + tail

    directory = 2 + 3 * 12 + 4
    exif_at = 8 + directory + len(make) + len(model)
    ifd0 = ifd([(0x010F, 2, len(make), make), (0x0110, 2, len(model), model), (0x8769, 4, 1, exif_at)],
               8 + directory)
    exif = ifd([(0x9003, 2, len(stamp), stamp)], exif_at + 2 + 12 + 4)
    body = b"Exif\0\0" + b"II*\0" + struct.pack("<I", 8) + ifd0 + exif
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def make_frames(folder, count, burst, phase):
    """COUNT frames in bursts of BURST: each burst one scene (its own moment
    of the test pattern under its own hue), each frame of it a little moved
    and under fresh sensor noise, as a camera's burst leaves them. The
    noise also keeps the files camera-sized and no two of them alike."""
    big = "x".join(str(int(n) + 32) for n in edge.split("x"))
    w, h = edge.split("x")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={big}:rate=1,hue=h=t*137.5+{phase}:b=sin(t*0.7),fps={burst},"
                    f"crop={w}:{h}:x=4*mod(n\\,{burst}):y=3*mod(n\\,{burst}),noise=alls=10:allf=t",
                    "-frames:v", str(count), "-q:v", "4", os.path.join(folder, "frame-%06d.jpg")], check=True)


def make_library(folder):
    """One event of GROUP photos in bursts of BURST (a minute apart, each
    burst within three seconds), the rest in pairs a second apart, ten a day,
    all before today."""
    if os.path.isdir(folder) and len(os.listdir(folder)) >= photos:
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    log(f"making {photos} photos of {edge}")
    group_folder, rest_folder = os.path.join(folder, ".group"), os.path.join(folder, ".rest")
    os.makedirs(group_folder)
    os.makedirs(rest_folder)
    rest = photos - group
    # Two encoders at once: one for the group, one for the rest.
    makers = [threading.Thread(target=make_frames, args=(group_folder, group, burst, 0)),
              threading.Thread(target=make_frames, args=(rest_folder, rest, 2, 60))]
    for t in makers:
        t.start()
    for t in makers:
        t.join()
    days = 1 + (rest + 9) // 10
    first = time.time() - (days + 30) * 86400
    first -= first % 86400
    for i in range(photos):
        if i < group:
            day, second = 0, 9 * 3600 + 60 * (i // burst) + (i % burst) // 2
            source = os.path.join(group_folder, f"frame-{i + 1:06d}.jpg")
        else:
            k = i - group
            day, second = 1 + k // 10, 10 * 3600 + 420 * ((k % 10) // 2) + k % 2
            source = os.path.join(rest_folder, f"frame-{k + 1:06d}.jpg")
        when = time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(first + day * 86400 + second))
        with open(source, "rb") as f:
            jpeg = f.read()
        with open(os.path.join(folder, f"DSC{i + 1:06d}.JPG"), "wb") as f:
            f.write(jpeg[:2] + exif_segment(when) + jpeg[2:])
        os.remove(source)
    os.rmdir(group_folder)
    os.rmdir(rest_folder)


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


def item_pages(group, t0, arrived):
    """The item pages of a group one after the other, as the page loads
    them (500 at a time); each page's arrival after t0 goes to ARRIVED."""
    total = len(group["itemIds"])
    for offset in range(0, max(total, 1), page_size):
        host.ask("group_items", {"projectPath": project, "groupId": group["id"], "offset": offset, "limit": page_size})
        arrived.append(time.monotonic() - t0)


def open_view(ids, group):
    """Opening a view of GROUP whose first tiles are IDS: its item pages
    asked in turn and, at the same time, the first screen's thumbnails by
    the plan's ids. Returns the seconds to the thumbnails and each page's
    arrival."""
    t0 = time.monotonic()
    arrived = []
    pages = threading.Thread(target=item_pages, args=(group, t0, arrived))
    pages.start()
    if os.environ.get("PAGE") == "items-first":
        pages.join()
        thumbs = usable(ids[:screen], group, arrived) + thumbnails(host, ids[:screen])
    else:
        thumbs = thumbnails(host, ids[:screen])
    pages.join()
    return thumbs, arrived


def usable(ids, group, arrived):
    """When the tiles of IDS can all be opened: once every item page that
    holds one of them has come."""
    at = {item: n // page_size for n, item in enumerate(group["itemIds"])}
    return arrived[max(at[i] for i in ids)]


def setaside_entries(group):
    """The set-aside view's similar photos in its order: each open set, its
    kept photos first."""
    sets = [s for s in (group.get("quality") or {}).get("similarSets", [])
            if len(s["itemIds"]) > len(s["keptItemIds"])]
    return sets, [[*s["keptItemIds"], *(i for i in s["itemIds"] if i not in s["keptItemIds"])] for s in sets]


def run_bench():
    plan = host.ask("groups_get", {"projectPath": project})
    big = max(plan["groups"], key=lambda g: len(g["itemIds"]))
    sets, members = setaside_entries(big)
    aside = sum(len(s["itemIds"]) - len(s["keptItemIds"]) for s in sets)
    log(f"groups: {len(plan['groups'])}, largest {len(big['itemIds'])} with {len(sets)} similar sets "
        f"({aside} set aside), special {[(g.get('kind'), len(g['itemIds'])) for g in plan['special']]}")

    thumbs, arrived = open_view(big["itemIds"], big)
    print(f"group ({len(big['itemIds'])} photos): first screen with thumbnails {thumbs:.2f} s, "
          f"its tiles usable {arrived[0]:.2f} s (item pages at {', '.join(f'{a:.2f}' for a in arrived)} s)")
    row("group: opening to the first screen with thumbnails", "about 1 s", f"{thumbs:.2f} s")
    row("group: opening to the first screen's tiles usable (first item page)", "about 1 s", f"{arrived[0]:.2f} s")

    # Paging: the thumbnails of each next screen of tiles as it comes into view.
    ids = big["itemIds"]
    longest = max((thumbnails(host, ids[start:start + screen]) for start in range(screen, len(ids), screen)),
                  default=0.0)
    print(f"paging the group: longest wait for a screen's thumbnails {longest:.2f} s")
    row("paging the group: longest wait for a screen's thumbnails", "a scroll's time (0.25 s)", f"{longest:.2f} s")

    if not sets:
        log("the largest group has no similar sets: no set-aside view to open")
        return
    entries = [i for m in members for i in m]
    thumbs, arrived = open_view(entries, big)
    view = f"set-aside view ({aside} similar photos set aside)"
    screen_at = usable(entries[:screen], big, arrived)
    first_at = usable(members[0], big, arrived)
    second_at = usable(members[1], big, arrived) if len(members) > 1 else first_at
    print(f"{view}: first screen with thumbnails {thumbs:.2f} s, its tiles usable {screen_at:.2f} s; "
          f"first set usable {first_at:.2f} s, second set {second_at:.2f} s")
    row(f"{view}: opening to the first screen with thumbnails", "about 1 s", f"{thumbs:.2f} s")
    row(f"{view}: opening to the first screen's tiles usable", "about 1 s", f"{screen_at:.2f} s")
    row(f"{view}: first set usable", "about 1 s", f"{first_at:.2f} s")
    row(f"{view}: second set usable", "a scroll's time (0.25 s) after the first",
        f"{second_at:.2f} s ({second_at - first_at:.2f} s after the first)")


def rest_and_cancel():
    time.sleep(rest_seconds)
    sidecar = host.sidecar()
    main_mb = f"{rss_mb(host.process.pid):.0f} MB"
    sidecar_mb = f"{rss_mb(sidecar):.0f} MB" if sidecar else "not running"
    after = "reopened, no scan" if os.environ.get("DATA") else "after the scan"
    print(f"at rest ({after}): host {main_mb}, sidecar {sidecar_mb}")
    row(f"resident memory at rest ({after}): main process", "< 200 MB", main_mb)
    row(f"resident memory at rest ({after}): sidecar", "< 100 MB", sidecar_mb)

    # A rescan that must make every thumbnail again, cancelled once its walk
    # has queued them.
    shutil.rmtree(os.path.join(project, "cache", "thumbnails"))
    os.makedirs(os.path.join(project, "cache", "thumbnails"))
    failed = []

    def rescan():
        try:
            host.ask("scan_start", {"projectPath": project})
        except urllib.error.HTTPError as refused:
            failed.append(refused.read().decode())

    scan = threading.Thread(target=rescan)
    scan.start()
    while True:
        run = host.ask("scan_status", {"projectPath": project})
        if run and run.get("stage") not in (None, "scan") and run.get("state") == "running":
            break
        if not scan.is_alive():
            log(f"the rescan ended before it could be cancelled: {failed or run}")
            return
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


def thumbnails_pending(project):
    with sqlite3.connect(f"file:{os.path.join(project, 'project.sqlite')}?mode=ro", uri=True) as db:
        return db.execute("SELECT count(*) FROM media_files WHERE thumbnail_status='PENDING' AND missing=0").fetchone()[0]


def scan(library, data):
    """Scans LIBRARY into the data folder DATA and waits until its
    thumbnails are made, as they are when a user opens the review."""
    global host, project
    host = Host(data)
    t0 = time.monotonic()
    session = host.ask("session_choose_source", {"path": library, "checkDuplicates": True, "visualComparison": True})
    project = session["projectPath"]
    log(f"scan: {time.monotonic() - t0:.1f} s")
    while (pending := thumbnails_pending(project)) > 0:
        log(f"{pending} thumbnails still to make")
        time.sleep(5)
    log(f"scan and thumbnails: {time.monotonic() - t0:.1f} s")


def reuse(scanned, data):
    """A copy of a data folder scanned before (never written to, others
    copy it too), its remembered review pointed at the copy."""
    global host, project
    t0 = time.monotonic()
    shutil.copytree(scanned, data, symlinks=True)
    for folder, _, files in os.walk(data):
        if "recent-workspace.json" in files:
            recent = os.path.join(folder, "recent-workspace.json")
            with open(recent) as f:
                remembered = json.load(f)
            remembered["path"] = remembered["path"].replace(os.path.realpath(scanned), data, 1)
            with open(recent, "w") as f:
                json.dump(remembered, f)
    log(f"copied the scanned data folder in {time.monotonic() - t0:.1f} s")
    host = Host(data)
    session = host.ask("session_restore")
    project = session["projectPath"]
    if not project.startswith(data):
        sys.exit(f"the copied review still points at {project}")


library = os.environ.get("LIBRARY") or os.path.join(work, f"library-{photos}")
if not os.environ.get("LIBRARY"):
    make_library(library)
data = os.path.realpath(os.environ.get("SCAN_INTO") or os.path.join(work, "data"))
if not os.environ.get("SCAN_INTO"):
    shutil.rmtree(data, ignore_errors=True)
host = project = None
try:
    if os.environ.get("DATA"):
        reuse(os.environ["DATA"], data)
    else:
        scan(library, data)
    if not os.environ.get("SCAN_INTO"):
        run_bench()
        rest_and_cancel()
finally:
    if host:
        host.stop()
if os.environ.get("SCAN_INTO"):
    # Others copy the folder: its databases whole, without their logs.
    for folder, _, files in os.walk(data):
        for name in files:
            if name.endswith(".sqlite"):
                with sqlite3.connect(os.path.join(folder, name)) as db:
                    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
