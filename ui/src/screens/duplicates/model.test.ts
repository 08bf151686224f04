import { describe, expect, it } from "vitest";
import type { DuplicatesReport } from "../../api/types";
import { companions, duplicateEntries, matchingEntries } from "./model";

const file = (id: string, relativePath?: string, role = "PRIMARY") => ({ id, relativePath, role });

// One set of three identical photos (one kept, two extra copies), one set
// whose copy is a clip with a sidecar listed first, and a partial match of
// two files.
const report: DuplicatesReport = {
  extraFiles: 3,
  sets: [
    {
      retained: { id: "a1", files: [file("f1", "2024/beach.jpg")] },
      copies: [
        { id: "a2", files: [file("f2", "copies/beach.jpg")] },
        { id: "a3", files: [file("f3", "old/beach copy.JPG")] },
      ],
    },
    {
      retained: { id: "v1", files: [file("f4", "clips/Run.MOV")] },
      copies: [{ id: "v2", files: [file("f6", "backup/Run.xmp", "SIDECAR"), file("f5", "backup/Run.MOV")] }],
    },
  ],
  partialMatches: [[file("f7", "x/IMG_1.jpg", "PRIMARY"), file("f8", "y/IMG_1.jpg", "PRIMARY")]],
};

describe("duplicate entries", () => {
  it("gives one entry per extra copy, with the set's retained copy, then one per partial-match file", () => {
    const entries = duplicateEntries(report);
    expect(entries.map((e) => [e.item.id, e.name, e.retained?.item.id ?? null])).toEqual([
      ["a2", "beach.jpg", "a1"],
      ["a3", "beach copy.JPG", "a1"],
      ["v2", "Run.MOV", "v1"],
      ["file:f7", "IMG_1.jpg", null],
      ["file:f8", "IMG_1.jpg", null],
    ]);
  });

  it("takes the PRIMARY file as the main one, lists the rest as companions, and tells videos by name", () => {
    const clip = duplicateEntries(report)[2];
    expect(clip.primary?.id).toBe("f5");
    expect(companions(clip).map((f) => f.id)).toEqual(["f6"]);
    expect(clip.item.kind).toBe("video");
    expect(clip.retained?.item.kind).toBe("video");
    expect(duplicateEntries(report)[1].item.kind).toBe("photo");
  });

  it("falls back to the first file, then to the unit id, when no file is marked or none is there", () => {
    const entries = duplicateEntries({
      sets: [
        {
          retained: { id: "r", files: [] },
          copies: [{ id: "c", files: [{ id: "g1", relativePath: "p/one.webm", role: "SIDECAR" }] }],
        },
      ],
    });
    expect(entries[0].primary?.id).toBe("g1");
    expect(entries[0].item.kind).toBe("video");
    expect(entries[0].retained?.name).toBe("r");
    expect(entries[0].retained?.primary).toBeNull();
  });

  it("gives no entries for a missing report", () => {
    expect(duplicateEntries(null)).toEqual([]);
    expect(duplicateEntries({ extraFiles: 0 })).toEqual([]);
  });
});

describe("searching duplicates", () => {
  const entries = duplicateEntries(report);
  it.each([
    ["", 5],
    ["  BEACH ", 2],
    // The retained copy's folder finds its extra copies.
    ["2024/", 2],
    ["backup", 1],
    ["y/img", 1],
    ["nothing", 0],
  ])("%j keeps %i entries", (query, count) => {
    expect(matchingEntries(entries, query)).toHaveLength(count);
  });
});
