import { describe, expect, it } from "vitest";
import type { Execution, GroupPlan, ScanRun, Session } from "../api/types";
import { visualUnavailableText } from "../page/catalogue";
import { litTiles, scanView } from "./ScanningScreen";
import { estimate } from "./timeLeft";
import { recentRows } from "./WelcomeScreen";

const scan = (fields: Partial<ScanRun>): ScanRun => ({
  id: "r",
  projectPath: "/p",
  state: "running",
  stage: "scan",
  filesFound: 0,
  filesTotal: 0,
  duplicateFilesChecked: 0,
  visualFilesChecked: 0,
  visualFilesTotal: 0,
  issues: [],
  ...fields,
});

describe("scanning screen", () => {
  it.each([
    [null, "Looking at your files…", "Finding photos and videos", 0],
    [scan({}), "Looking at your files…", "Finding photos and videos", 0],
    [scan({ filesFound: 1 }), "Looking at your files…", "1 file found", 0],
    [scan({ filesFound: 1500 }), "Looking at your files…", "1,500 files found", 0],
    [scan({ filesFound: 12, filesTotal: 10 }), "Looking at your files…", "10 of 10 files", 10],
    [scan({ stage: "duplicates", filesFound: 9, filesTotal: 9, duplicateFilesChecked: 1 }), "Checking for duplicates…", "1 potential copy checked", 0],
    [scan({ stage: "visual", visualFilesChecked: 3, visualFilesTotal: 1 }), "Comparing photos…", "1 of 1 photo", 1],
    [scan({ stage: "group", filesFound: 40, filesTotal: 40 }), "Putting your files into groups…", "40 files found", 0],
  ])("%j shows %s and %s", (record, heading, status, total) => {
    const view = scanView(record, null);
    expect([view.heading, view.status, view.total]).toEqual([heading, status, total]);
  });

  it("the visual stage adds the time left to its status", () => {
    expect(scanView(scan({ stage: "visual", visualFilesChecked: 2, visualFilesTotal: 9 }), "About 2 minutes left").status).toBe(
      "2 of 9 photos · About 2 minutes left",
    );
  });

  it.each([
    [0, false, 0],
    [1, false, 2],
    [9, false, 5],
    [99, false, 10],
    [1_000_000_000, false, 24],
    [0, true, 24],
  ])("%d found lights %i tiles (grouping %s)", (found, grouping, lit) => {
    expect(litTiles(found, grouping)).toBe(lit);
  });

  it("the estimate waits 5 s after its baseline and starts again when the total changes", () => {
    let b = estimate(null, 10, 100, 1000);
    expect(b.text).toBeNull();
    b = estimate(b.baseline, 20, 100, 5999);
    expect(b.text).toBeNull();
    b = estimate(b.baseline, 50, 100, 6000);
    // 5 s for 40 items, 50 left: about 6 s.
    expect(b.text).toBe("Less than a minute left");
    expect(estimate(b.baseline, 50, 1000, 700_000)).toEqual({ baseline: { at: 700_000, done: 50, total: 1000 }, text: null });
    expect(estimate(b.baseline, 0, 100, 7000)).toEqual({ baseline: null, text: null });
    expect(estimate({ at: 0, done: 10, total: 100 }, 40, 100, 600_000).text).toBe("About 20 minutes left");
  });
});

describe("welcome screen", () => {
  const row = (id: string, sourcePath: string, createdAt: string | null = null): Session => ({
    id,
    projectPath: "/p",
    sourcePath,
    createdAt,
  });
  const withMoves: GroupPlan = { groups: [{ id: "g", itemIds: ["a"] }, { id: "h", itemIds: ["b"] }], special: [] };
  const empty: GroupPlan = { groups: [], special: [{ id: "random", itemIds: [] }], duplicates: { extraFiles: 0 } };
  const moved = (folder: string | null, items = 7): Execution => ({
    id: "m",
    status: "APPLIED",
    logicalItems: items,
    operations: folder === null ? [] : [{ sourceRoot: folder }],
  });
  const now = new Date(2026, 11, 13);

  it("six saved reviews give five rows in the order received", () => {
    const rows = recentRows([1, 2, 3, 4, 5, 6].map((i) => row(`s${i}`, `/f${i}`)), null, null, null, now);
    expect(rows.map((r) => r.session.id)).toEqual(["s1", "s2", "s3", "s4", "s5"]);
    expect(rows.every((r) => r.kind === "other" && r.caption === "Saved review and edits")).toBe(true);
  });

  it.each([
    ["the active review with moves", withMoves, null, ["continue", "2 groups ready to review · Scanned 2 Dec"]],
    ["a review with nothing to move", empty, null, ["other", "Saved review and edits · Scanned 2 Dec"]],
    ["the folder of the last move", withMoves, moved("/photos"), ["sorted", "Sorted 7 items · Scanned 2 Dec"]],
    ["a last move without operations falls back to the review's folder", withMoves, moved(null, 1), ["sorted", "Sorted 1 item · Scanned 2 Dec"]],
    ["the active review after a move elsewhere", withMoves, moved("/elsewhere"), ["continue", "2 groups ready to review · Scanned 2 Dec"]],
  ])("%s", (_, p, lastMove, [kind, caption]) => {
    const active = row("s1", "/photos", "2026-12-02 10:00:00");
    const [first] = recentRows([active], active, p, lastMove, now);
    expect([first.kind, first.caption]).toEqual([kind, caption]);
  });

  it.each([
    [{ visualComparison: false, reason: "analysis sidecar timed out" }, "Photo checks did not respond. Try again."],
    [{ visualComparison: false, reason: "Analysis Sidecar exited with status 3" }, "Photo checks could not start. Try again after restarting Norvale."],
    [{ visualComparison: false, reason: "invalid sidecar response: x" }, "Photo checks could not start. Try again after restarting Norvale."],
    [{ visualComparison: false, reason: "Photo quality checks need macOS 14 or later." }, "Photo checks need macOS 14 or later."],
    [{ visualComparison: false, reason: "analysis sidecar timed out later" }, "Not available on this computer."],
    [{ visualComparison: true, reason: "analysis sidecar timed out" }, "Not available on this computer."],
  ])("capabilities %j explain themselves as %s", (capabilities, text) => {
    expect(visualUnavailableText(capabilities)).toBe(text);
  });
});
