import { describe, expect, it } from "vitest";
import { emptySelection, gridTarget, keepPresent, menuPlace, toggle, uniqueIds, type Selection } from "./selection";

const list = Array.from({ length: 14 }, (_, i) => `i${i + 1}`);
const ids = (s: Selection) => [...s.ids].sort((a, b) => Number(a.slice(1)) - Number(b.slice(1)));
// Clicks in order: [index (from 1), shift held].
const clicks = (steps: [number, boolean][]) => steps.reduce((s, [i, range]) => toggle(s, list, i - 1, range), emptySelection);

describe("the selection rule", () => {
  it.each<[string, [number, boolean][], string[], number | null]>([
    ["a click selects and sets the anchor", [[3, false]], ["i3"], 2],
    ["a second click deselects", [[3, false], [3, false]], [], 2],
    ["Shift without an anchor toggles only that item", [[5, true]], ["i5"], 4],
    ["Shift from 3 to 10 selects the run", [[3, false], [10, true]], ["i3", "i4", "i5", "i6", "i7", "i8", "i9", "i10"], 9],
    [
      "Shift to 1 next adds 1 to 10: the anchor moved to 10",
      [[3, false], [10, true], [1, true]],
      ["i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9", "i10"],
      0,
    ],
    ["a range never removes", [[4, false], [6, false], [5, false], [4, true]], ["i4", "i5", "i6"], 3],
    ["a range backwards", [[9, false], [7, true]], ["i7", "i8", "i9"], 6],
  ])("%s", (_, steps, selected, anchor) => {
    const s = clicks(steps);
    expect(ids(s)).toEqual(selected);
    expect(s.anchor).toBe(anchor);
    expect(s.selectMode).toBe(true);
  });

  it("a range from an anchor past a shortened list stops at its end", () => {
    const s = toggle({ ids: new Set(), selectMode: true, anchor: 40 }, list, 12, true);
    expect(ids(s)).toEqual(["i13", "i14"]);
  });

  it("a changed list keeps only the ids still there, and the same record when all are", () => {
    const s = clicks([[1, false], [3, true]]);
    expect(keepPresent(s, list)).toBe(s);
    expect(ids(keepPresent(s, ["i2", "i9"]))).toEqual(["i2"]);
  });
});

describe("arrow keys in the grid", () => {
  it.each<[string, number, number, number, number | null]>([
    ["ArrowDown", 12, 14, 5, 13],
    ["ArrowDown", 2, 14, 5, 7],
    ["ArrowUp", 2, 14, 5, 0],
    ["ArrowRight", 13, 14, 5, 13],
    ["ArrowLeft", 0, 14, 5, 0],
    ["Home", 9, 14, 5, 0],
    ["End", 0, 14, 5, 13],
    ["PageDown", 0, 14, 5, null],
    ["ArrowDown", 0, 0, 5, null],
  ])("%s from %i of %i in %i columns goes to %s", (key, index, count, columns, target) => {
    expect(gridTarget(key, index, count, columns)).toBe(target);
  });
});

describe("the item menu's place", () => {
  it.each<[number, number, { left: number; top: number }]>([
    [100, 100, { left: 100, top: 100 }],
    [1250, 100, { left: 1280 - 200 - 8, top: 100 }],
    [100, 790, { left: 100, top: 800 - 300 - 8 }],
    [2, 3, { left: 8, top: 8 }],
  ])("a 200×300 menu at %i, %i in a 1280×800 window", (x, y, place) => {
    expect(menuPlace(x, y, 200, 300, 1280, 800)).toEqual(place);
  });
});

it("a selection goes out with every id once, in its first order", () => {
  expect(uniqueIds(["b", "a", "b", "c", "a"])).toEqual(["b", "a", "c"]);
});
