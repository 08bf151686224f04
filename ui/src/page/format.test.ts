import { afterEach, describe, expect, it, vi } from "vitest";
import {
  basename,
  captureWallClock,
  countText,
  dateRange,
  formatBytes,
  gapText,
  joinPath,
  laterText,
  middleTruncate,
  minDelay,
  parentPath,
  parseWallClock,
  shortDateTime,
  timeLeft,
} from "./format";

describe("counts", () => {
  it.each([
    [1, true, "1 photo"],
    [0, true, "0 photos"],
    [2, true, "2 photos"],
    [12345, true, "12,345 photos"],
    [1, false, "photo"],
    [3, false, "photos"],
  ])("countText(%d, withNumber %s) is %s", (n, withNumber, text) => {
    expect(countText(n, "photo", "photos", withNumber)).toBe(text);
  });

  it.each([
    [0, "0 bytes"],
    [-5, "0 bytes"],
    [999, "999 bytes"],
    [1000, "1 KB"],
    [1500, "1.5 KB"],
    [9_949, "9.9 KB"],
    [12_345, "12 KB"],
    [999_949, "1,000 KB"],
    [999_950, "1 MB"],
    [2_500_000_000, "2.5 GB"],
    [7_000_000_000_000_000, "7,000 TB"],
  ])("formatBytes(%d) is %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    [0, "Less than a minute left"],
    [29_000, "Less than a minute left"],
    [30_000, "About 1 minute left"],
    [60_000 * 89, "About 89 minutes left"],
    [60_000 * 90, "About 2 hours left"],
    [60_000 * 200, "About 3 hours left"],
  ])("timeLeft(%d) is %s", (ms, text) => {
    expect(timeLeft(ms)).toBe(text);
  });
});

describe("wall-clock dates", () => {
  it.each([
    ["2024-07-14", "2024-07-14T00:00:00.000Z"],
    ["2024-07-14T09:05", "2024-07-14T09:05:00.000Z"],
    ["2024-07-14 09:05:33", "2024-07-14T09:05:33.000Z"],
    ["2024-02-30", null],
    ["2024-13-01", null],
    ["14.07.2024", null],
    ["2024-07-14T09", null],
    ["", null],
  ])("parseWallClock(%s) keeps the fields as written", (text, iso) => {
    const date = parseWallClock(text);
    expect(date ? date.toISOString() : null).toBe(iso);
  });

  it.each([
    ["2024-07-14T08:00", "2024-07-14T23:59", "14 July 2024"],
    ["2024-07-14", null, "14 July 2024"],
    ["2024-07-14", "2024-07-20", "14 July – 20 July 2024"],
    ["2023-12-30", "2024-01-02", "30 December 2023 – 2 January 2024"],
    [null, "2024-01-02", ""],
  ])("dateRange(%s, %s) is %s", (a, b, text) => {
    expect(dateRange(a, b)).toBe(text);
  });

  it.each([
    ["2024-07-14T10:00", "2024-07-14T10:00", "1 minute later"],
    ["2024-07-14T10:00", "2024-07-14T10:40", "40 minutes later"],
    ["2024-07-14T10:00", "2024-07-14T12:10", "2 hours later"],
    ["2024-07-14T10:00", "2024-07-18T10:00", "4 days later"],
    ["2024-01-01T10:00", "2024-07-01T10:00", "6 months later"],
    ["2024-07-14T10:00", "2024-07-14T09:00", "1 minute later"],
  ])("laterText(%s, %s) is %s", (a, b, text) => {
    expect(laterText(a, b)).toBe(text);
  });

  it.each([
    ["2024-07-14T10:00", "2024-07-14T10:00", null],
    ["2024-07-14T10:00", "2024-07-14T10:25", "+25 min"],
    ["2024-07-14T10:00", "2024-07-15T09:00", "+23 h"],
    ["2024-07-14T10:00", "2024-07-20T10:00", "+6 d"],
    ["nonsense", "2024-07-20T10:00", null],
  ])("gapText(%s, %s) is %s", (a, b, text) => {
    expect(gapText(a, b)).toBe(text);
  });

  // A UTC time is shown at the local time it was grouped at; a local time as
  // its camera wrote it, whatever offset it recorded.
  it.each<[Parameters<typeof captureWallClock>[0], string | null]>([
    [{ kind: "utc", time: "2024-03-09T23:30:00", offset_minutes: 540 }, "2024-03-10T08:30:00.000Z"],
    [{ kind: "utc", time: "2024-03-10T02:00:00.250", offset_minutes: -300 }, "2024-03-09T21:00:00.000Z"],
    [{ kind: "utc", time: "2024-03-09T23:30:00" }, "2024-03-09T23:30:00.000Z"],
    [{ kind: "local", time: "2024-03-09T23:30:00", offset_minutes: 540 }, "2024-03-09T23:30:00.000Z"],
    [{ kind: "local", time: "2024-03-09T23:30:00", offset_minutes: null }, "2024-03-09T23:30:00.000Z"],
    [{ kind: "utc", time: "nonsense", offset_minutes: 60 }, null],
    [null, null],
  ])("captureWallClock(%j) is %s", (time, shown) => {
    expect(captureWallClock(time)?.toISOString() ?? null).toBe(shown);
  });

  it("shortDateTime shows the year only outside the current year", () => {
    const now = new Date(2026, 5, 1);
    expect(shortDateTime("2026-03-04 10:11:12", now)).toBe("4 Mar");
    expect(shortDateTime("2025-03-04T10:11", now)).toBe("4 Mar 2025");
    expect(shortDateTime("2026-03-04", now)).toBeNull();
    expect(shortDateTime(null, now)).toBeNull();
  });
});

describe("paths", () => {
  it.each([
    ["x".repeat(48), 48, "x".repeat(48)],
    ["a".repeat(24) + "b".repeat(26), 48, "a".repeat(24) + "…" + "b".repeat(23)],
    ["01234567890123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 40, "01234567890123456789…HIJKLMNOPQRSTUVWXYZ"],
    // Characters, not code units: each emoji counts once.
    ["📷".repeat(50), 48, "📷".repeat(24) + "…" + "📷".repeat(23)],
  ])("middleTruncate(%s, %d)", (text, max, shown) => {
    expect(middleTruncate(text, max)).toBe(shown);
  });

  it.each([
    ["/home/ana/Pictures/", "Pictures", "/home/ana"],
    ["/home/ana/Pictures", "Pictures", "/home/ana"],
    ["/Pictures", "Pictures", ""],
    ["Pictures", "Pictures", ""],
    ["/", "/", ""],
    // A backslash is part of a name, never a separator.
    ["/home/ana/Trip\\2024", "Trip\\2024", "/home/ana"],
    ["/home/ana\\/Trip\\", "Trip\\", "/home/ana\\"],
    ["\\\\?\\C:\\Photos", "\\\\?\\C:\\Photos", ""],
  ])("basename and parentPath of %s", (path, name, parent) => {
    expect(basename(path)).toBe(name);
    expect(parentPath(path)).toBe(parent);
  });

  it.each([
    ["/home/ana/Pictures/", "NORVALE", "/home/ana/Pictures/NORVALE"],
    ["/home/ana/Pictures", "NORVALE", "/home/ana/Pictures/NORVALE"],
    ["/mnt/odd\\", "NORVALE", "/mnt/odd\\/NORVALE"],
  ])("joinPath(%s, %s)", (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });
});

describe("minDelay", () => {
  afterEach(() => vi.useRealTimers());

  it("holds a quick answer until the floor, and lets a rejection through at once", async () => {
    vi.useFakeTimers();
    const settled: string[] = [];
    minDelay(350, new Promise((r) => setTimeout(() => r("answer"), 20))).then((v) => settled.push(`${v}`));
    minDelay(350, new Promise((_, reject) => setTimeout(() => reject(new Error("no")), 20))).catch((e: Error) =>
      settled.push(`rejected ${e.message}`),
    );
    await vi.advanceTimersByTimeAsync(21);
    expect(settled).toEqual(["rejected no"]);
    await vi.advanceTimersByTimeAsync(328);
    expect(settled).toEqual(["rejected no"]);
    await vi.advanceTimersByTimeAsync(2);
    expect(settled).toEqual(["rejected no", "answer"]);
  });

  it("does not wait for a floor of 0", async () => {
    await expect(minDelay(0, Promise.resolve(7))).resolves.toBe(7);
  });
});
