import { describe, expect, it } from "vitest";
import type { Item, PlanGroup } from "../../api/types";
import { daySections, folderNameProblem, isSplittable, itemGap, keptBest, renameOutcome, setAsideIds } from "./model";

const characters = `Leave out / \\ : * ? " < > | and don't end the name with a dot or space.`;
const reserved = "DELETED and DUPLICATES are reserved folder names.";

describe("folderNameProblem", () => {
  it.each<[string, string | null]>([
    ["Summer in Lisbon", null],
    ["", null],
    ["   ", null],
    ["  Trimmed  ", null],
    ["a/b", characters],
    ["a\\b", characters],
    ["12:30", characters],
    ["what?", characters],
    ['say "hi"', characters],
    ["<tag>", characters],
    ["a|b", characters],
    ["star*", characters],
    ["tab\there", characters],
    ["bell\u0085", characters],
    ["ends with a dot.", characters],
    ["nul", characters],
    ["NUL", characters],
    ["com1.txt", characters],
    ["Com9", characters],
    ["lpt¹", characters],
    ["LPT³.jpg", characters],
    ["CONIN$", characters],
    ["aux .tar", characters],
    ["com10", null],
    ["console", null],
    ["a".repeat(255), null],
    ["a".repeat(256), characters],
    ["é".repeat(128), characters],
    ["Deleted", reserved],
    ["duplicates", reserved],
    ["DUPLICATES", reserved],
    [" deleted ", reserved],
    ["Deleted photos", null],
  ])("%j → %s", (name, problem) => {
    expect(folderNameProblem(name)).toBe(problem);
  });

  it.each<[string, string, ReturnType<typeof renameOutcome>]>([
    ["Beach", "Beach", { kind: "close" }],
    [" Beach ", "Beach", { kind: "close" }],
    ["", "Beach", { kind: "close" }],
    ["Sea", "Beach", { kind: "rename", name: "Sea" }],
    ["  Sea ", "Beach", { kind: "rename", name: "Sea" }],
    ["duplicates", "Beach", { kind: "problem", problem: reserved }],
    ["nul", "Beach", { kind: "problem", problem: characters }],
  ])("Save with %j while %j shows", (typed, shown, outcome) => {
    expect(renameOutcome(typed, shown)).toEqual(outcome);
  });
});

const item = (id: string, time: string | null, extra: Partial<Item> = {}): Item => ({
  id,
  kind: "photo",
  time: time ? { kind: "local", time, offset_minutes: 60 } : null,
  ...extra,
});
const group = (extra: Partial<PlanGroup> = {}): PlanGroup => ({ id: "g-1", kind: "event", itemIds: [], anchorItemId: "a", ...extra });

describe("day sections", () => {
  it("cut the items into runs of one day, undated ones under their own heading", () => {
    const items = [
      item("a", "2024-06-01T23:59:00"),
      item("b", "2024-06-02T00:01:00"),
      item("c", "2024-06-02T10:00:00"),
      item("d", null),
      item("e", "2024-06-02T11:00:00"),
    ];
    expect(daySections(group({ start: "2024-06-01T23:59:00", end: "2024-06-02T11:00:00" }), items)).toEqual([
      { key: "2024-06-01", heading: "Saturday 1 June", start: 0, count: 1 },
      { key: "2024-06-02", heading: "Sunday 2 June", start: 1, count: 2 },
      { key: "none", heading: "No capture date", start: 3, count: 1 },
      { key: "2024-06-02", heading: "Sunday 2 June", start: 4, count: 1 },
    ]);
  });

  it("write the year when the group spans two years", () => {
    const items = [item("a", "2023-12-31T22:00:00"), item("b", "2024-01-01T01:00:00")];
    expect(daySections(group({ start: "2023-12-31T22:00:00", end: "2024-01-01T01:00:00" }), items).map((s) => s.heading)).toEqual([
      "Sunday, 31 December 2023",
      "Monday, 1 January 2024",
    ]);
  });
});

describe("a video stamped in UTC", () => {
  // Shot at 08:30 on Sunday in Tokyo between two photos of that morning; its
  // file says 23:30 on Saturday, UTC, and its page the offset it was grouped at.
  const video = item("v", null, { kind: "video", time: { kind: "utc", time: "2024-03-09T23:30:00", offset_minutes: 540 } });
  const items = [item("a", "2024-03-10T08:00:00"), video, item("b", "2024-03-10T09:00:00")];
  const g = group({ start: "2024-03-10T08:00:00", end: "2024-03-10T09:00:00" });

  it("sits in the day section of its local date", () => {
    expect(daySections(g, items)).toEqual([{ key: "2024-03-10", heading: "Sunday 10 March", start: 0, count: 3 }]);
  });

  it("is as far from its neighbours as its local time says", () => {
    expect(itemGap(items[0], video)).toBe("+30 min");
    expect(itemGap(video, items[2])).toBe("+30 min");
    expect(itemGap(undefined, video)).toBeNull();
  });

  it("without an offset keeps its UTC date, as before", () => {
    const bare = item("w", null, { time: { kind: "utc", time: "2024-03-09T23:30:00" } });
    expect(daySections(g, [bare]).map((s) => s.key)).toEqual(["2024-03-09"]);
  });
});

describe("splittable items", () => {
  const items = [item("a", null), item("b", null), item("c", null, { assigned: true }), item("anchor", null)];
  it.each<[string, PlanGroup, number, boolean]>([
    ["the first item never", group(), 0, false],
    ["a later item of an event", group(), 1, true],
    ["an item the user placed there", group(), 2, false],
    ["the anchor item", group({ anchorItemId: "anchor" }), 3, false],
    ["any item of a special folder", group({ kind: "random", id: "random" }), 1, false],
  ])("%s", (_, g, index, splittable) => {
    expect(isSplittable(g, items[index], index)).toBe(splittable);
  });
});

describe("set-aside items and kept bests", () => {
  const g = group({
    quality: {
      similarSets: [
        { itemIds: ["a", "b", "c"], keptItemIds: ["b"] },
        { itemIds: ["d", "e"], keptItemIds: ["d", "e"] },
      ],
      badShots: [{ itemId: "f" }],
      similarFolder: "Similar",
      badShotsFolder: "Bad shots",
    },
  });
  it("are the similar members not kept and the bad shots; a set with nothing set aside marks no best", () => {
    expect([...setAsideIds(g)]).toEqual(["a", "c", "f"]);
    expect([...keptBest(g)]).toEqual([["b", 3]]);
  });
});
