import { describe, expect, it } from "vitest";
import type { PlanGroup, SimilarSet } from "../../api/types";
import {
  badShotsDetail,
  compareMembers,
  firstCandidate,
  groupSegments,
  keepBothIds,
  keeperText,
  keepInGroupIds,
  reasonsText,
  setAsideActions,
  setAsideEntries,
  setAsideRows,
  similarSetAsideCount,
} from "./model";

const set = (itemIds: string[], keptItemIds: string[], reasons: Record<string, string[]> = {}, adjusted = false): SimilarSet => ({
  id: [...itemIds].sort()[0],
  itemIds,
  keptItemIds,
  reasons,
  adjusted,
});

const group = (similarSets: SimilarSet[], badShots: { itemId: string; reasons: string[] }[] = [], setAsideBytes = 0): PlanGroup => ({
  id: "g",
  itemIds: [],
  quality: {
    similarSets,
    badShots,
    similarFolder: similarSets.length ? "Similar" : null,
    badShotsFolder: badShots.length ? "Bad shots" : null,
    setAsideBytes,
  },
});

// A burst of three (b kept), a set the user kept whole, and a set of two.
const burst = set(["b", "a", "c"], ["b"], { a: ["lessSharp"], b: ["best"], c: ["tooDark", "similarFrame"] });
const whole = set(["d", "e"], ["d", "e"]);
const pair = set(["f", "g"], ["g"], { f: ["manual"], g: ["best"] }, true);
const shots = [
  { itemId: "x1", reasons: ["blurry"] },
  { itemId: "x2", reasons: ["blurry"] },
  { itemId: "x3", reasons: ["tooDark"] },
  { itemId: "x4", reasons: ["manual"] },
];

describe("set-aside segments and rows", () => {
  it("counts only the sets that set a member aside", () => {
    const g = group([burst, whole, pair], shots);
    expect(similarSetAsideCount(g)).toBe(3);
    expect(groupSegments(g)).toEqual(["similar", "badShots"]);
    expect(groupSegments(group([whole]))).toEqual([]);
    expect(groupSegments(group([], shots))).toEqual(["badShots"]);
  });

  it("counts the bad shots' reasons, most frequent first, the rest in the order met", () => {
    expect(badShotsDetail(group([], shots))).toBe("2 blurry · 1 too dark · 1 set aside by you");
    expect(badShotsDetail(group([], [shots[2], shots[3], shots[0]]))).toBe("1 too dark · 1 set aside by you · 1 blurry");
  });

  it("gives the size only when there are no bad shots", () => {
    expect(setAsideRows(group([burst], [], 2_500_000))).toEqual([{ segment: "similar", title: "Similar photos", detail: "2 photos · 2.5 MB" }]);
    expect(setAsideRows(group([burst, pair], shots, 2_500_000)).map((r) => r.detail)).toEqual([
      "3 photos",
      "2 blurry · 1 too dark · 1 set aside by you",
    ]);
    expect(setAsideRows(group([whole]))).toEqual([]);
  });
});

describe("reason and keeper texts", () => {
  it.each([
    [["lessSharp"], "Less sharp"],
    [["tooDark", "similarFrame"], "Too dark, Similar frame"],
    [["manual"], "Your choice"],
    // Faces and eyes are never spoken of.
    [["faceBlurred", "lessSharp"], "Less sharp"],
    [["eyesClosed"], "Similar frame"],
  ])("%j reads %j", (codes, text) => {
    expect(reasonsText(codes)).toBe(text);
  });

  it.each<[string, SimilarSet, string]>([
    ["the user's choice", set(["a", "b"], ["b"], { a: ["lessSharp"] }, true), "Your choice"],
    ["too dark and too bright count as one", set(["k", "a", "b", "c"], ["k"], { a: ["tooDark"], b: ["tooBright"], c: ["lessSharp"] }), "Best exposure"],
    ["the first met wins a tie", set(["k", "a", "b"], ["k"], { a: ["tilted"], b: ["lessSharp"] }), "Straightest"],
    ["no reason with a keeper label", set(["k", "a"], ["k"], { a: ["similarFrame"] }), "Best"],
    ["a face reason is left out", set(["k", "a", "b"], ["k"], { a: ["faceCutOff"], b: ["smallerCopy"] }), "Original"],
  ])("%s", (_, s, text) => {
    expect(keeperText(s)).toBe(text);
  });
});

describe("set-aside entries", () => {
  it("lists each open set kept first, with captions and labels", () => {
    const entries = setAsideEntries(group([burst, whole, pair], shots), "similar");
    expect(entries.map((e) => [e.id, e.index, e.kept, e.position, e.of])).toEqual([
      ["b", 0, true, 1, 3],
      ["a", 1, false, 2, 3],
      ["c", 2, false, 3, 3],
      ["g", 3, true, 1, 2],
      ["f", 4, false, 2, 2],
    ]);
    expect(entries[0].caption).toBe("Kept · Sharpest");
    expect(entries[2].caption).toBe("Too dark, Similar frame");
    expect(entries[0].label).toBe("Photo 1 of 3, Kept, Sharpest");
    expect(entries[4].label).toBe("Photo 2 of 2, Set aside, Your choice");
    expect(entries[3].caption).toBe("Kept · Your choice");
  });

  it("lists the bad shots in order, never kept", () => {
    const entries = setAsideEntries(group([burst], shots), "badShots");
    expect(entries.map((e) => [e.id, e.index, e.kept, e.set, e.label])).toEqual([
      ["x1", 0, false, null, "Photo 1 of 4, Set aside, Blurry"],
      ["x2", 1, false, null, "Photo 2 of 4, Set aside, Blurry"],
      ["x3", 2, false, null, "Photo 3 of 4, Set aside, Too dark"],
      ["x4", 3, false, null, "Photo 4 of 4, Set aside, Your choice"],
    ]);
  });
});

describe("set-aside actions", () => {
  const similar = setAsideEntries(group([burst, pair], shots), "similar");
  const bad = setAsideEntries(group([burst, pair], shots), "badShots");
  it.each<[string, number[], "similar" | "bad", string[]]>([
    ["one kept entry", [0], "similar", ["setAside"]],
    ["one set-aside member of a set", [1], "similar", ["keepInstead", "keepBoth"]],
    ["two bad shots", [0, 1], "bad", ["keepInGroup"]],
    ["a kept and a set-aside entry", [0, 2], "similar", ["keepInGroup"]],
    ["nothing", [], "similar", []],
  ])("%s", (_, indices, list, actions) => {
    const from = list === "similar" ? similar : bad;
    expect(setAsideActions(indices.map((i) => from[i]))).toEqual(actions);
  });

  it("sends each id once", () => {
    expect(keepBothIds(similar[2])).toEqual(["b", "c"]);
    // Two members of one set and one of another: the kept ids of both sets.
    expect(keepInGroupIds([similar[1], similar[2], similar[0], similar[4]])).toEqual(["a", "c", "f", "b", "g"]);
    expect(keepInGroupIds([bad[0], bad[3]])).toEqual(["x1", "x4"]);
  });
});

describe("compare members", () => {
  it("compares the first kept photo with the others, kept first", () => {
    const s = set(["a", "b", "c", "d"], ["c", "a"]);
    expect(compareMembers(s)).toEqual({ keeper: "c", candidates: ["a", "b", "d"] });
    expect(firstCandidate(s, "c")).toBe("a");
    expect(firstCandidate(s, "d")).toBe("d");
    expect(firstCandidate(s, "zz")).toBeNull();
  });
});
