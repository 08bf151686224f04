import { describe, expect, it } from "vitest";
import type { Execution, GroupPlan, Session } from "../api/types";
import { initialState, type AppState } from "./appState";
import { appReducer, type Action } from "./state";

const session: Session = { id: "s1", projectPath: "/p", sourcePath: "/photos", createdAt: null };

const group = (id: string, itemIds: string[], extra: object = {}) => ({ id, itemIds, photoCount: itemIds.length, ...extra });
const plan = (groups: ReturnType<typeof group>[], special: ReturnType<typeof group>[] = [], extraFiles = 0): GroupPlan => ({
  groups,
  special,
  duplicates: { extraFiles, partialMatches: [] },
});
const setAsideQuality = { quality: { similarFolder: "Similar", badShotsFolder: null } };

const run = (actions: Action[], from: AppState = initialState) => actions.reduce(appReducer, from);

const afterScan = (p: GroupPlan) =>
  run([
    { type: "restored", session: null, plan: null, lastMove: null },
    { type: "scanStarted", path: "/photos" },
    { type: "scanFinished", session, plan: p, scan: null },
  ]);

describe("screen history", () => {
  const p = plan([group("g1", ["a", "b"]), group("g2", ["c"])]);

  it("after a scan holds welcome and review; back and forward move between them", () => {
    const reviewed = afterScan(p);
    expect(reviewed.screen).toBe("review");
    expect(reviewed.navigation).toEqual({ entries: [{ screen: "welcome" }, { screen: "review" }], index: 1 });
    const back = appReducer(reviewed, { type: "historyBack" });
    expect([back.screen, back.direction, back.navigation.index]).toEqual(["welcome", -1, 0]);
    const forward = appReducer(back, { type: "historyForward" });
    expect([forward.screen, forward.direction, forward.navigation.index]).toEqual(["review", 1, 1]);
    expect(appReducer(forward, { type: "historyForward" })).toBe(forward);
  });

  it("steps nothing while busy", () => {
    const busy = run([{ type: "busy", busy: true }], afterScan(p));
    expect(appReducer(busy, { type: "historyBack" })).toBe(busy);
  });

  it("going back from a group highlights it on the review; a new screen cuts the forward entries", () => {
    const detail = run([{ type: "openGroup", groupId: "g1" }], afterScan(p));
    const back = appReducer(detail, { type: "historyBack" });
    expect(back.highlight).toEqual(["g1"]);
    const other = appReducer(back, { type: "openGroup", groupId: "g2" });
    expect(other.navigation.entries).toEqual([
      { screen: "welcome" },
      { screen: "review" },
      { screen: "groupDetail", groupId: "g2" },
    ]);
  });

  it("drops a deleted group's entry and never steps onto it", () => {
    const s = run([{ type: "openGroup", groupId: "g1" }, { type: "back" }, { type: "openGroup", groupId: "g2" }], afterScan(p));
    expect(s.navigation.entries.map((e) => e.screen)).toEqual(["welcome", "review", "groupDetail", "review", "groupDetail"]);
    const deleted = appReducer(s, { type: "plan", plan: plan([group("g2", ["a", "b", "c"])]), deletedGroupId: "g1" });
    // g1's entry goes, and the two review entries it separated fold into one.
    expect(deleted.navigation.entries).toEqual([
      { screen: "welcome" },
      { screen: "review" },
      { screen: "groupDetail", groupId: "g2" },
    ]);
    expect(deleted.navigation.index).toBe(2);
  });

  it("is emptied by leaving the recorded screens and by a restore", () => {
    const moving = run([{ type: "toMove" }, { type: "moveStarted", total: 3 }], afterScan(p));
    expect(moving.navigation).toEqual({ entries: [], index: -1 });
    const done = appReducer(moving, { type: "moveFinished", execution: { id: "e", status: "APPLIED" } });
    expect(appReducer(done, { type: "historyBack" })).toBe(done);
    const restored = run([{ type: "restored", session, plan: p, lastMove: null }], afterScan(p));
    expect(restored.navigation).toEqual({ entries: [], index: -1 });
  });
});

describe("plan edits follow the open group", () => {
  const p = plan([group("g1", ["a"]), group("g2", ["b", "c"], setAsideQuality), group("g3", ["d"])], [group("random", ["r"])]);
  const open = (id: string) => run([{ type: "openGroup", groupId: id }], afterScan(p));

  it.each([
    ["the next group after the deleted one", "g2", plan([group("g1", ["a"]), group("g3", ["d", "b", "c"])]), "g3", 1],
    ["else the nearest before it", "g3", plan([group("g1", ["a"]), group("g2", ["b", "c"])]), "g2", -1],
  ])("deleting the open group opens %s", (_, deleted, next, opened, direction) => {
    const s = appReducer(open(deleted), { type: "plan", plan: next, deletedGroupId: deleted });
    expect([s.screen, s.groupId, s.direction]).toEqual(["groupDetail", opened, direction]);
  });

  it("deleting the only group returns to the review", () => {
    const single = run([{ type: "openGroup", groupId: "g1" }], afterScan(plan([group("g1", ["a"])])));
    const s = appReducer(single, { type: "plan", plan: plan([], [group("random", ["a"])]), deletedGroupId: "g1" });
    expect([s.screen, s.groupId, s.direction]).toEqual(["review", null, -1]);
  });

  it("a renamed-away group is followed to the group sharing most of its items, skipping Random", () => {
    const next = plan([group("g1", ["a", "b"]), group("g9", ["c"]), group("g3", ["d"])], [group("random", ["b", "c"])]);
    const s = appReducer(open("g2"), { type: "plan", plan: next });
    expect(s.groupId).toBe("g1");
  });

  it("removing the last set-aside photo returns from set-aside to the group and marks its card", () => {
    const setAside = run([{ type: "openSetAside", segment: "badShots" }], open("g2"));
    expect(setAside.screen).toBe("setAside");
    const s = appReducer(setAside, { type: "plan", plan: plan([group("g1", ["a"]), group("g2", ["b", "c"]), group("g3", ["d"])]) });
    expect([s.screen, s.groupId, s.highlight, s.direction]).toEqual(["groupDetail", "g2", ["setAside"], -1]);
  });

  it("a names-only edit keeps the old item lists", () => {
    const before = open("g1");
    const renamed = plan([group("g1", ["a"], { name: "Beach" }), group("g2", ["b", "c"], setAsideQuality), group("g3", ["d"])], [group("random", ["r"])]);
    const s = appReducer(before, { type: "plan", plan: renamed, namesOnly: true });
    expect(s.plan!.groups[0].name).toBe("Beach");
    expect(s.plan!.groups[0].itemIds).toBe(before.plan!.groups[0].itemIds);
  });
});

describe("transitions", () => {
  it("a stopped scan returns to welcome with no error; payloads off the scanning screen change nothing", () => {
    const scanning = run([{ type: "restored", session: null, plan: null, lastMove: null }, { type: "scanStarted", path: "/x" }]);
    const cancelled = appReducer(scanning, { type: "scanCancelled" });
    expect([cancelled.screen, cancelled.error, cancelled.direction]).toEqual(["welcome", null, -1]);
    const payload = { type: "scanProgress", at: 1, scan: { stage: "scan" } } as unknown as Action;
    expect(appReducer(cancelled, payload)).toBe(cancelled);
  });

  it("a failure with a screen goes there, sliding back when it differs", () => {
    const scanning = run([{ type: "scanStarted", path: "/x" }, { type: "busy", busy: true }]);
    const failed = appReducer(scanning, { type: "failed", error: { message: "No", details: null }, screen: "welcome" });
    expect([failed.screen, failed.direction, failed.busy, failed.error?.message]).toEqual(["welcome", -1, false, "No"]);
  });

  it("undo finished shows the given execution, else the current one, else the last move", () => {
    const lastMove: Execution = { id: "m", status: "APPLIED" };
    const base = run([{ type: "moveHistory", lastMove, lastRedo: null }]);
    expect(appReducer(base, { type: "undoFinished" }).execution).toBe(lastMove);
    const given: Execution = { id: "u", status: "APPLIED" };
    const s = appReducer(base, { type: "undoFinished", execution: given });
    expect([s.execution, s.lastMove, s.screen]).toEqual([given, null, "undone"]);
  });
});
