import { describe, expect, it } from "vitest";
import type { GroupPlan, PlanGroup } from "../../api/types";
import { analysisNote, deviceKind, deviceMarks, groupHeadline, onlyDuplicates, reviewRows, sampleItems } from "./model";
import { stackPose, stackTransform } from "./GroupCard";

const group = (id: string, extra: Partial<PlanGroup> = {}): PlanGroup => ({
  id,
  itemIds: [`${id}-a`, `${id}-b`],
  photoCount: 2,
  videoCount: 0,
  kind: "event",
  title: id,
  folderName: id,
  ...extra,
});

describe("device kind", () => {
  it.each([
    ["WhatsApp", "whatsApp"],
    ["", "unknown"],
    ["Other device", "unknown"],
    ["Sony ILCE-7M4", "camera"],
    ["Sony Xperia 1 V", "phone"],
    ["Sonyx 3", "phone"],
    ["OM System OM-1", "camera"],
    ["  Canon EOS R6 ", "camera"],
    ["iPhone 13", "phone"],
  ])("%j is a %s", (label, kind) => expect(deviceKind(label)).toBe(kind));

  it("names only the labels that say more than the kind", () => {
    expect(deviceMarks([{ label: "Other device", count: 3 }])).toEqual([{ kind: "unknown", tooltip: "Unknown device" }]);
    expect(deviceMarks([{ label: "Nikon Z6", count: 1 }, { label: "iPhone 13", count: 2 }])).toEqual([
      { kind: "phone", tooltip: "Phone: iPhone 13" },
      { kind: "camera", tooltip: "Camera: Nikon Z6" },
    ]);
  });

  it.each([
    ["beside one phone, its videos without a device are the phone's", [["Xiaomi Mi A3", 9], ["Other device", 2]], ["phone"]],
    ["beside two devices they stay unknown", [["iPhone 13", 2], ["Canon EOS R6", 2], ["Other device", 1]], ["phone", "camera", "unknown"]],
    ["alone they are unknown", [["Other device", 3]], ["unknown"]],
    ["one named device alone", [["Canon EOS R6", 4]], ["camera"]],
  ] as const)("%s", (_, devices, kinds) => {
    const marks = deviceMarks(devices.map(([label, count]) => ({ label, count })));
    expect(marks.map((m) => m.kind)).toEqual(kinds);
  });
});

describe("headline", () => {
  it("a title of two bare dates shows the date range, and the folder only when it differs", () => {
    const g = group("g", { title: "2023-05-14 to 2023-05-16", start: "2023-05-14T10:00:00", end: "2023-05-16T12:00:00", folderName: "2023-05-14 to 2023-05-16", parentFolder: "2023" });
    const h = groupHeadline(g);
    expect(h.headline).toBe("14 May – 16 May 2023");
    expect(h.meta).toBe("2 photos");
    expect(h.folder).toBe("2023/2023-05-14 to 2023-05-16");
  });

  it("a named group keeps its title and shows the range in its meta", () => {
    const g = group("g", { title: "Lisbon", start: "2023-05-14T10:00:00", end: "2023-05-14T12:00:00", folderName: "Lisbon" });
    expect(groupHeadline(g)).toEqual({ headline: "Lisbon", meta: "14 May 2023 · 2 photos", folder: null });
  });
});

describe("photo stack", () => {
  it("samples first, thirds and last of a long group", () => {
    const ids = Array.from({ length: 10 }, (_, i) => `i${i}`);
    expect(sampleItems(ids)).toEqual(["i0", "i3", "i6", "i9"]);
    expect(sampleItems(["a", "b"])).toEqual(["a", "b"]);
  });

  it("fans four photos 58 px apart, tilted ±10°, the hovered one in front", () => {
    const poses = [0, 1, 2, 3].map((i) => stackPose(i, 4, true, 2));
    expect(poses.map((p) => p.x)).toEqual([8, 66, 124, 182]);
    expect(poses[0].r).toBe(-10);
    expect(poses[3].r).toBe(10);
    expect(poses.map((p) => p.order)).toEqual([5, 7, 8, 6]);
  });

  it("draws the resting depth as the perspective's scale, with no 3D transform", () => {
    const cases: [Parameters<typeof stackTransform>[0], string][] = [
      [{ x: 0, y: 0, z: 0, r: 0 }, "translate(0px, 0px) scale(1) rotate(0deg)"],
      [{ x: 66, y: 0, z: 0, r: -3 }, "translate(66px, 0px) scale(1) rotate(-3deg)"],
      // 600 / (600 + 42): smaller, and drawn towards the stack's centre.
      [{ x: 7, y: -14, z: -42, r: -5 }, "translate(7.196px, -13.215px) scale(0.935) rotate(-5deg)"],
    ];
    for (const [pose, transform] of cases) expect(stackTransform(pose)).toBe(transform);
  });
});

describe("rows", () => {
  const plan: GroupPlan = {
    groups: [
      group("a", { start: "2023-01-01T10:00:00", end: "2023-01-01T11:00:00" }),
      group("b", { start: "2024-01-01T10:00:00", end: "2024-01-01T11:00:00" }),
      group("c", { start: null }),
      group("d", { start: null }),
    ],
    special: [group("r", { kind: "random", title: "Random photos" }), group("x", { kind: "deleted", itemIds: [] })],
    duplicates: { extraFiles: 2, partialMatches: [] },
  };

  it("undated groups form a section without heading; gaps follow every card but the last", () => {
    const rows = reviewRows(plan, "");
    expect(rows.map((r) => (r.type === "card" ? `card ${r.group.id}` : r.type === "year" ? `year ${r.year}` : r.type))).toEqual([
      "year 2023", "card a", "gap", "year 2024", "card b", "gap", "card c", "gap", "card d",
      "heading", "folder", "heading", "duplicates",
    ]);
  });

  it("a query leaves out gaps and the other folders", () => {
    expect(reviewRows(plan, "  B ").map((r) => r.type)).toEqual(["year", "card"]);
  });

  it("a plan of only extra copies is told apart", () => {
    expect(onlyDuplicates({ groups: [], special: [group("r", { itemIds: [] })], duplicates: { extraFiles: 3 } })).toBe(true);
    expect(onlyDuplicates(plan)).toBe(false);
  });
});

describe("analysis note", () => {
  const base = (analyzed: number, setAside: number): GroupPlan => ({
    groups: [group("a", { photoCount: 4, itemIds: ["1", "2", "3", "4"] })],
    special: [],
    quality: { state: "ready", coverage: { analyzed, skipped: 0, failed: 0 }, similarSetAside: setAside, badShotsSetAside: 0 },
  });
  it.each([
    [4, 1, "All 4 photos analyzed for similar and bad shots."],
    [4, 0, "All 4 photos analyzed for similar and bad shots. None were suggested for set aside."],
    [3, 1, "3 of 4 photos analyzed for similar and bad shots. Screenshots, WhatsApp photos and photos in Random or No date are not analyzed."],
    [0, 0, null],
  ])("%i analyzed, %i set aside", (analyzed, setAside, note) => expect(analysisNote(base(analyzed, setAside))).toBe(note));
});
