import { describe, expect, it } from "vitest";
import type { Execution, GroupPlan, Operation, PlanGroup, PreviewGroup, Session } from "../api/types";
import {
  currentFolderAt,
  doneNotes,
  executionKind,
  movedMedia,
  previewCounts,
  setAsideFolders,
  sourceSubfolderNames,
} from "./moveFacts";

const session: Session = { id: "s1", projectPath: "/p", sourcePath: "/photos", createdAt: null };
const group = (groupId: string, extra: Partial<PreviewGroup> = {}): PreviewGroup => ({
  groupId,
  name: groupId,
  destinationPath: `/photos/NORVALE/${groupId}`,
  logicalItems: 1,
  physicalFiles: 1,
  ...extra,
});
const op = (ordinal: number, itemId: string, source: string, destination = "", sizeBytes = 10): Operation => ({
  ordinal,
  itemId,
  source,
  destination,
  sizeBytes,
});
const execution = (extra: Partial<Execution>): Execution => ({ id: "e1", status: "PREVIEW", planId: "s1", ...extra });

describe("what a move moves", () => {
  it("counts duplicate copies apart from the items", () => {
    const e = execution({
      logicalItems: 5,
      previewGroups: [group("g1", { logicalItems: 3 }), group("duplicates", { logicalItems: 2, physicalFiles: 3 })],
    });
    const counts = previewCounts(e);
    expect([counts.normalItems, counts.duplicateFiles, counts.duplicateGroups.length]).toEqual([3, 3, 1]);
    expect(previewCounts(null)).toEqual({ duplicateGroups: [], normalItems: 0, duplicateFiles: 0 });
  });

  it("tells photos from videos by the moved files, never claiming what does not move", () => {
    const e = execution({
      previewGroups: [group("g1", { operationOrdinals: [0, 1, 2, 3] }), group("duplicates", { operationOrdinals: [4] })],
      operations: [
        op(0, "live", "/photos/IMG_1.HEIC"),
        op(1, "live", "/photos/IMG_1.MOV"),
        op(2, "clip", "/photos/clip.mp4"),
        op(3, "odd", "/photos/odd\\name.mov"),
        op(4, "copy", "/photos/copy.mp4"),
      ],
    });
    expect(movedMedia(e)).toEqual({ photos: 1, videos: 2 });
  });
});

describe("folders of a move", () => {
  const destination = "/photos/NORVALE/2024-05-01 Oslo";

  it("names the source subfolders kept under a group folder, first use first", () => {
    const g = group("g1", {
      destinationPath: `${destination}/`,
      sourceSubfolders: [
        `${destination}/Day 1/`,
        `${destination}/Similar photos/x`,
        "Day 2/deeper",
        `${destination}/Day 1/again`,
        "",
        // A backslash is part of a name on Linux.
        "Trip\\Day 3",
      ],
    });
    expect(sourceSubfolderNames(g, ["Similar photos"])).toEqual(["Day 1", "Day 2", "Trip\\Day 3"]);
  });

  it("fills a set-aside folder with its photos and their RAW files, counting items once", () => {
    const g = group("g1", { destinationPath: destination });
    const quality = { similarFolder: "Similar photos", badShotsFolder: "Bad shots" } as unknown as PlanGroup["quality"];
    const planGroup: PlanGroup = { id: "g1", itemIds: [], quality };
    const operations = [
      op(0, "a", "/p/a.jpg", `${destination}/Similar photos/a.jpg`, 100),
      op(1, "a", "/p/a.nef", `${destination}/Similar photos/RAW/a.nef`, 900),
      op(2, "b", "/p/b.jpg", `${destination}/b.jpg`, 50),
      op(3, "c", "/p/c.jpg", `${destination}/Bad shots/c.jpg`, 70),
      op(4, "d", "/p/d.jpg", `${destination}/RAW/d.nef`, 70),
    ];
    expect(setAsideFolders(g, planGroup, operations)).toEqual([
      { kind: "similar", name: "Similar photos", path: `${destination}/Similar photos`, items: 1, bytes: 1000 },
      { kind: "badShots", name: "Bad shots", path: `${destination}/Bad shots`, items: 1, bytes: 70 },
    ]);
    expect(setAsideFolders(g, { id: "g1", itemIds: [] }, operations)).toEqual([]);
  });
});

describe("the folder being filled", () => {
  const groups = [10, 5, 5].map((files, i) => ({ name: `F${i}`, files, itemIds: [] }));

  it.each([
    [0, false, 0],
    [9, false, 0],
    [10, false, 1],
    [19, false, 2],
    [25, false, 2],
    // An Undo empties the folders last to first.
    [0, true, 2],
    [5, true, 1],
    [10, true, 0],
  ])("after %i of 20 files (reversed: %s) it is folder %i", (done, reverse, index) => {
    expect(currentFolderAt(groups, done, 20, reverse)).toBe(index);
  });

  it("is none without folders or files", () => {
    expect(currentFolderAt([], 1, 20, false)).toBeNull();
    expect(currentFolderAt(groups, 0, 0, false)).toBeNull();
  });
});

describe("the kind of media a move moved", () => {
  const plan: GroupPlan = {
    groups: [{ id: "g1", itemIds: ["a", "b"], photoCount: 1, videoCount: 1 }],
    special: [{ id: "random", itemIds: ["c"], photoCount: 1, videoCount: 0 }],
  };
  const moved = execution({
    previewGroups: [group("g1", { logicalItems: 2 }), group("random"), group("duplicates")],
    operations: [op(0, "a", "a"), op(1, "b", "b"), op(2, "c", "c"), op(3, "x", "x")],
  });

  it("comes from the plan when each folder holds exactly its plan group", () => {
    expect(executionKind(moved, session, plan)).toBe("mixed");
  });

  it.each([
    ["another review's move", { ...moved, planId: "s2" }, plan],
    ["a folder the plan no longer has", moved, { groups: [], special: plan.special }],
    ["a group with items that did not move", { ...moved, operations: moved.operations!.slice(1) }, plan],
    ["a move of duplicate copies only", { ...moved, previewGroups: [group("duplicates")] }, plan],
  ])("is unknown for %s", (_name, e, p) => {
    expect(executionKind(e as Execution, session, p as GroupPlan)).toBe("unknown");
  });
});

describe("the done screen's notes", () => {
  it("says where everything went, in order, each only when it applies", () => {
    const e = execution({
      untouchedFiles: 2,
      removedSourceFolders: 1,
      previewGroups: [
        group("g1", { logicalItems: 4 }),
        group("g2", { logicalItems: 2 }),
        group("random", { logicalItems: 1 }),
        group("w", { name: "WhatsApp, May 2024", logicalItems: 3 }),
        group("deleted", { logicalItems: 2 }),
        group("duplicates", { logicalItems: 1, physicalFiles: 2 }),
      ],
    });
    expect(doneNotes(e, null, "/photos/NORVALE")).toEqual([
      { key: "events", items: 6, folders: 2 },
      { key: "other", items: 4, folders: 2 },
      { key: "deleted", items: 2, path: "/photos/NORVALE/deleted" },
      { key: "duplicates", files: 2, path: "/photos/NORVALE/duplicates" },
      { key: "untouched", files: 2 },
      { key: "removed", folders: 1 },
    ]);
  });

  it("of a move of duplicate copies only has the DUPLICATES note and no events note", () => {
    const e = execution({ previewGroups: [group("duplicates", { physicalFiles: 3 })] });
    expect(doneNotes(e, null, null).map((n) => n.key)).toEqual(["duplicates"]);
  });
});
