import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  isValidHome,
  kInvalidHome,
  keys,
  readAppearance,
  readSettings,
  readSetup,
  readSwitch,
  readViewed,
  storeLocalHome,
  writeAppearance,
  writeSetup,
  writeViewed,
} from "./prefs";

const goodSetup = {
  completed: true,
  defaults: { home: { mode: "automatic" }, folderLanguage: "de", folderNames: "nameFirst", yearFolders: true },
};

beforeEach(() => localStorage.clear());

describe("stored settings", () => {
  it.each([
    ["minGroupSize", 2.5, 3],
    ["minGroupSize", 11, 3],
    ["minGroupSize", 2, 2],
    ["minGroupSize", "5", 3],
    ["awayDistanceKm", 2.5, 2.5],
    ["awayDistanceKm", 0.5, 50],
    ["awayDistanceKm", 1000, 1000],
    ["eventGapHours", [1, 2], [4, 8, 30]],
    ["eventGapHours", [0, 8, 30], [4, 8, 30]],
    ["eventGapHours", [4, 169, 30], [4, 8, 30]],
    ["eventGapHours", [1, 2.5, 3], [4, 8, 30]],
    ["eventGapHours", [1, 168, 3], [1, 168, 3]],
    ["deviceFolders", "sometimes", "whenMixed"],
    ["deviceFolders", "never", "never"],
    ["screenshotsFolder", "false", true],
    ["screenshotsFolder", false, false],
    ["theme", "sepia", "system"],
    ["textSize", "large", "large"],
  ])("%s stored as %j reads as %j", (key, stored, read) => {
    localStorage.setItem(keys.settings, JSON.stringify({ [key]: stored }));
    expect(readSettings()[key as keyof ReturnType<typeof readSettings>]).toEqual(read);
  });

  it("takes the Home and folder naming from the setup and the offset from the clock", () => {
    localStorage.setItem(
      keys.settings,
      JSON.stringify({ home: { mode: "place", latitude: 1, longitude: 2 }, folderLanguage: "fr", fallbackUtcOffsetMinutes: 600 }),
    );
    localStorage.setItem(keys.setup, JSON.stringify(goodSetup));
    // A computer two hours east of UTC.
    vi.spyOn(Date.prototype, "getTimezoneOffset").mockReturnValue(-120);
    const s = readSettings(new Date());
    vi.restoreAllMocks();
    expect(s.home).toEqual({ mode: "automatic" });
    expect(s.folderLanguage).toBe("de");
    expect(s.folderNames).toBe("nameFirst");
    expect(s.yearFolders).toBe(true);
    expect(s.fallbackUtcOffsetMinutes).toBe(120);
  });

  it.each([
    [null, false, false],
    [null, true, true],
    ["false", true, false],
    ["true", false, true],
    ["garbage", false, true],
  ])("visual comparison key %j over stored %s gives %s", (key, stored, on) => {
    localStorage.setItem(keys.settings, JSON.stringify({ visualComparison: stored }));
    if (key !== null) localStorage.setItem(keys.visualComparison, key);
    expect(readSettings().visualComparison).toBe(on);
  });

  it("switches are on unless stored as exactly false", () => {
    expect(readSwitch(keys.checkDuplicates)).toBe(true);
    localStorage.setItem(keys.checkDuplicates, "FALSE");
    expect(readSwitch(keys.checkDuplicates)).toBe(true);
    localStorage.setItem(keys.checkDuplicates, "false");
    expect(readSwitch(keys.checkDuplicates)).toBe(false);
  });
});

describe("Home", () => {
  const place = (extra: object) => ({ mode: "place", latitude: 59.9, longitude: 10.7, ...extra });
  it.each([
    [{ mode: "automatic" }, true],
    [{ mode: "off" }, true],
    [{ mode: "elsewhere" }, false],
    [null, false],
    [place({}), true],
    [place({ label: "Oslo" }), true],
    [place({ label: "   " }), false],
    [place({ label: "x".repeat(240) }), true],
    [place({ label: "x".repeat(241) }), false],
    [place({ label: "Oslo\nNorway" }), false],
    [place({ label: 7 }), false],
    [place({ latitude: 90.5 }), false],
    [place({ longitude: -180 }), true],
    [place({ longitude: Number.NaN }), false],
    [{ mode: "place", latitude: 1 }, false],
  ])("%j is valid: %s", (home, valid) => {
    expect(isValidHome(home)).toBe(valid);
  });

  it("storing refuses an invalid Home and keeps the rest of the setup", () => {
    localStorage.setItem(keys.setup, JSON.stringify(goodSetup));
    expect(() => storeLocalHome({ mode: "place", latitude: 100, longitude: 0 })).toThrow(kInvalidHome);
    storeLocalHome({ mode: "place", latitude: 1, longitude: 2, label: "Home" });
    expect(readSetup()).toEqual({ ...goodSetup, defaults: { ...goodSetup.defaults, home: { mode: "place", latitude: 1, longitude: 2, label: "Home" } } });
  });
});

describe("setup and appearance", () => {
  it.each([
    [goodSetup, true],
    [{ ...goodSetup, defaults: { ...goodSetup.defaults, folderLanguage: "nl" } }, false],
    [{ ...goodSetup, completed: "yes" }, false],
    [{ ...goodSetup, defaults: { ...goodSetup.defaults, home: { mode: "place" } } }, false],
    ["not json", false],
  ])("a setup record %j is accepted as a whole: %s", (record, accepted) => {
    localStorage.setItem(keys.setup, typeof record === "string" ? record : JSON.stringify(record));
    const setup = readSetup();
    expect(setup.completed).toBe(accepted);
    expect(setup.defaults.folderLanguage).toBe(accepted ? "de" : "en");
  });

  it("a partial change is merged and written with exactly the four defaults", () => {
    localStorage.setItem(keys.setup, JSON.stringify({ ...goodSetup, extra: 1 }));
    writeSetup({ defaults: { yearFolders: false } });
    expect(JSON.parse(localStorage.getItem(keys.setup)!)).toEqual({
      completed: true,
      defaults: { home: { mode: "automatic" }, folderLanguage: "de", folderNames: "nameFirst", yearFolders: false },
    });
  });

  it.each([
    [{ theme: "dark", textSize: "large" }, { theme: "dark", textSize: "large" }],
    [{ theme: "blue", textSize: "large" }, { theme: "system", textSize: "standard" }],
    [{ theme: "light", textSize: "huge" }, { theme: "system", textSize: "standard" }],
  ])("appearance %j reads as %j", (stored, read) => {
    localStorage.setItem(keys.appearance, JSON.stringify(stored));
    expect(readAppearance()).toEqual(read);
  });

  it("an appearance change keeps the other field", () => {
    writeAppearance({ theme: "dark" });
    writeAppearance({ textSize: "extraLarge" });
    expect(readAppearance()).toEqual({ theme: "dark", textSize: "extraLarge" });
  });

  it("viewed groups: a list of texts, removed when empty", () => {
    writeViewed("s1", new Set(["a", "b"]));
    expect([...readViewed("s1")]).toEqual(["a", "b"]);
    writeViewed("s1", new Set());
    expect(localStorage.getItem(`${keys.viewedPrefix}s1`)).toBeNull();
    localStorage.setItem(`${keys.viewedPrefix}s2`, '{"a":1}');
    expect(readViewed("s2").size).toBe(0);
  });
});

describe("storage that throws on every access", () => {
  it("reads the defaults and ignores writes", () => {
    const failing = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const failingSet = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    try {
      expect(readSettings().minGroupSize).toBe(3);
      expect(readSetup().completed).toBe(false);
      expect(readAppearance()).toEqual({ theme: "system", textSize: "standard" });
      expect(() => writeAppearance({ theme: "dark" })).not.toThrow();
      // Storing the Home passes the failure to its caller.
      expect(() => storeLocalHome({ mode: "off" })).toThrow("denied");
    } finally {
      failing.mockRestore();
      failingSet.mockRestore();
    }
  });
});
