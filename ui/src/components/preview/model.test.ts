import { describe, expect, it } from "vitest";
import { betterAspect, caption, clockText, flightFrom, frameSize, neighbours } from "./model";

describe("the preview's neighbours", () => {
  it.each([
    ["forward from 10", 30, 10, 1, [11, 9, 12, 13]],
    ["back from 10", 30, 10, -1, [9, 11, 8, 7]],
    ["forward at the end", 12, 11, 1, [10]],
    ["back near the start", 12, 1, -1, [0, 2]],
    ["a single item", 1, 0, 1, []],
  ] as const)("%s", (_name, count, index, direction, expected) => {
    expect(neighbours(count, index, direction)).toEqual(expected);
  });
});

describe("the frame", () => {
  it.each([
    ["a tall photo", 1000, 800, 0.5, 316, 632],
    ["a wide photo, bounded by the width", 1000, 800, 3, 856, 856 / 3],
    ["a landscape photo, bounded by the height", 1280, 860, 1.5, 1038, 692],
    ["never under 120 px wide", 200, 200, 1, 120, 120],
    ["no aspect: 3:2", 1000, 800, 0, 856, 856 / 1.5],
  ])("%s", (_name, width, height, aspect, w, h) => {
    const size = frameSize(width, height, aspect);
    expect(size.width).toBeCloseTo(w, 6);
    expect(size.height).toBeCloseTo(h, 6);
  });

  it("takes a measured aspect only when it differs by 1 % or more", () => {
    expect(betterAspect(null, 0.75)).toBe(0.75);
    expect(betterAspect(1.5, 1.505)).toBe(1.5);
    expect(betterAspect(1.5, 1.52)).toBe(1.52);
    expect(betterAspect(1.5, null)).toBe(1.5);
  });

  it("flies from its tile: centred on it, covering it, clipped to its square", () => {
    // A 3:2 frame of 600 × 400 at (100, 100); a 100 px square tile at (0, 0).
    const from = flightFrom({ left: 0, top: 0, width: 100, height: 100 }, { left: 100, top: 100, width: 600, height: 400 }, 8);
    const scale = 0.25; // max(100 / 600, 100 / 400)
    expect(from.transform).toBe(`translate(-350px, -250px) scale(${scale})`);
    // Seen at a quarter size, the tile's 100 px are 400 px of the frame.
    expect(from.clipPath).toBe("inset(0px 100px round 32px)");
  });
});

describe("the preview's texts", () => {
  it.each([
    [null, "—"],
    [Number.NaN, "—"],
    [0, "0:00"],
    [9.7, "0:09"],
    [75, "1:15"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
  ])("clock %s → %s", (seconds, text) => {
    expect(clockText(seconds)).toBe(text);
  });

  it("captions an item with its place, time, device and file", () => {
    const full = caption(
      { id: "a", kind: "photo", time: { kind: "local", time: "2024-07-02T07:15:00" }, device: "Canon EOS R6", path: "2024/Hike/hike-1.jpg" },
      3,
      1200,
    );
    expect(full).toEqual({
      title: "Photo 3 of 1,200",
      facts: "Tuesday, 2 July 2024 · 07:15 · Canon EOS R6",
      file: "hike-1.jpg in Hike",
    });
    expect(caption({ id: "b", kind: "video", path: "clip.mov" }, 1, 1)).toEqual({ title: "Video 1 of 1", facts: "", file: "clip.mov" });
  });

  it("captions a video stamped in UTC at the local time it was grouped at", () => {
    const video = { id: "v", kind: "video" as const, time: { kind: "utc" as const, time: "2024-03-09T23:30:00", offset_minutes: 540 } };
    expect(caption(video, 2, 3).facts).toBe("Sunday, 10 March 2024 · 08:30");
  });
});
