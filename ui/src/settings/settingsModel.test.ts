// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, keys, readSettings, readSetup, type PageSettings } from "../page/prefs";
import { SettingsModel, type Patch, type SettingsHooks } from "./settingsModel";

type Call = { patch: Patch; resolve: (answer: PageSettings) => void; reject: (e: unknown) => void };

// A program whose answers the test releases one by one; each answer is the
// stored record with the patch applied, as settings_set answers.
function fakeProgram(stored: PageSettings = defaultSettings()) {
  const calls: Call[] = [];
  const events: string[] = [];
  let record = { ...stored };
  const hooks: SettingsHooks = {
    settingsGet: async () => ({ ...record }),
    settingsSet: (patch) =>
      new Promise<Record<string, unknown>>((resolve, reject) =>
        calls.push({
          patch,
          resolve: (answer) => resolve(answer),
          reject,
        }),
      ),
    onShowRawThumbnails: (on, fromSave) => events.push(`raw ${on} ${fromSave}`),
    onVisualComparison: (on) => events.push(`visual ${on}`),
    onGroupingChanged: () => events.push("grouping"),
  };
  const answer = async (at: number) => {
    record = { ...record, ...calls[at].patch };
    calls[at].resolve({ ...record });
    await vi.advanceTimersByTimeAsync(0);
  };
  const fail = async (at: number, text: string) => {
    calls[at].reject(new Error(text));
    await vi.advanceTimersByTimeAsync(0);
  };
  return { calls, events, hooks, answer, fail, record: () => record };
}

async function openWithProject(program: ReturnType<typeof fakeProgram>) {
  const model = new SettingsModel(program.hooks);
  model.setProject("review-1");
  model.opened();
  await vi.advanceTimersByTimeAsync(0);
  return model;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("the save queue with a project", () => {
  it("makes one save of quick steps, 400 ms after the last", async () => {
    const program = fakeProgram();
    const model = await openWithProject(program);
    for (const km of [51, 52, 53]) {
      model.save({ awayDistanceKm: km }, 400, "home");
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(model.getSnapshot().record!.awayDistanceKm).toBe(53);
    expect(program.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(249);
    expect(program.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(program.calls.map((c) => c.patch)).toEqual([{ awayDistanceKm: 53 }]);
    await program.answer(0);
    expect(model.getSnapshot().saved).toBe("home");
    await vi.advanceTimersByTimeAsync(1500);
    expect(model.getSnapshot().saved).toBeNull();
  });

  it("keeps a newer change shown when the first save fails, then saves it", async () => {
    const program = fakeProgram();
    const model = await openWithProject(program);
    model.save({ minGroupSize: 5 }, 0, "grouping");
    model.save({ includeSubfolders: false }, 0, "sources");
    // Saves run one after another: the second waits for the first.
    await vi.advanceTimersByTimeAsync(0);
    expect(program.calls).toHaveLength(1);
    await program.fail(0, "A scan is already running");
    const failed = model.getSnapshot();
    expect(failed.error).toEqual({ message: "This setting couldn't be saved.", details: "A scan is already running" });
    expect(failed.record!.includeSubfolders).toBe(false);
    expect(program.calls).toHaveLength(2);
    await program.answer(1);
    const after = model.getSnapshot();
    expect(after.record!.includeSubfolders).toBe(false);
    expect(after.record!.minGroupSize).toBe(3);
    expect(after.saved).toBe("sources");
  });

  it("shows the last confirmed record plus what is pending when the newest save fails", async () => {
    const program = fakeProgram();
    const model = await openWithProject(program);
    model.save({ minGroupSize: 1 }, 0, "grouping");
    model.save({ awayDistanceKm: 60 }, 400, "home");
    await vi.advanceTimersByTimeAsync(0);
    await program.fail(0, "Choose 2–10 photos per group, a home distance of 1–1,000 km and a valid UTC offset.");
    const shown = model.getSnapshot().record!;
    expect([shown.minGroupSize, shown.awayDistanceKm]).toEqual([3, 60]);
  });

  it("reads the plan once after every save of a grouping key has landed, and not for other keys", async () => {
    const program = fakeProgram();
    const model = await openWithProject(program);
    model.save({ screenshotsFolder: false }, 0, "grouping");
    model.save({ minGroupSize: 4 }, 0, "grouping");
    await vi.advanceTimersByTimeAsync(0);
    await program.answer(0);
    expect(program.events).not.toContain("grouping");
    await program.answer(1);
    expect(program.events.filter((e) => e === "grouping")).toHaveLength(1);

    model.save({ includeSubfolders: false }, 0, "sources");
    await vi.advanceTimersByTimeAsync(0);
    await program.answer(2);
    expect(program.events.filter((e) => e === "grouping")).toHaveLength(1);
  });

  it("passes the answered RAW thumbnail and visual comparison choices to the page", async () => {
    const program = fakeProgram();
    const model = await openWithProject(program);
    program.events.length = 0;
    model.save({ showRawThumbnails: true }, 0, "appearance");
    model.save({ visualComparison: false }, 0, "analysis");
    await vi.advanceTimersByTimeAsync(0);
    await program.answer(0);
    await program.answer(1);
    expect(program.events).toEqual(["raw true true", "visual false", "grouping"]);
  });

  it("ignores the answers of a project that went away, and skips its queued saves", async () => {
    const program = fakeProgram();
    const model = await openWithProject(program);
    model.save({ minGroupSize: 6 }, 0, "grouping");
    model.save({ minGroupSize: 7 }, 0, "grouping");
    model.save({ awayDistanceKm: 70 }, 400, "home");
    await vi.advanceTimersByTimeAsync(0);
    model.setProject(null);
    await program.answer(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(program.calls).toHaveLength(1);
    expect(program.events).not.toContain("grouping");
    expect(model.getSnapshot().record).toEqual(readSettings());
  });

  it("stores the answered Home and naming choices in the setup record", async () => {
    const program = fakeProgram();
    const model = await openWithProject(program);
    const home = { mode: "place" as const, latitude: 50.08, longitude: 14.43, label: "Prague, Czechia" };
    model.save({ home, folderNames: "nameFirst" }, 0, "home");
    await vi.advanceTimersByTimeAsync(0);
    await program.answer(0);
    expect(readSetup().defaults).toMatchObject({ home, folderNames: "nameFirst", folderLanguage: "en" });
    expect(model.getSnapshot().home).toEqual(home);
  });

  it("drops a late load when the user changed something meanwhile", async () => {
    const program = fakeProgram({ ...defaultSettings(), minGroupSize: 4 });
    const model = await openWithProject(program);
    let release!: (v: Record<string, unknown>) => void;
    program.hooks.settingsGet = () => new Promise((resolve) => (release = resolve));
    model.closed();
    model.opened();
    model.save({ minGroupSize: 8 }, 0, "grouping");
    release({ ...defaultSettings(), minGroupSize: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getSnapshot().record!.minGroupSize).toBe(8);
  });

  it("offers Try Again when the first load fails", async () => {
    const program = fakeProgram();
    program.hooks.settingsGet = () => Promise.reject(new Error("no such project"));
    const model = await openWithProject(program);
    expect(model.getSnapshot().error).toEqual({ message: "Settings couldn't be loaded.", details: "no such project", retry: true });
    expect(model.getSnapshot().record).toBeNull();
    program.hooks.settingsGet = async () => ({ ...defaultSettings() });
    await model.load();
    expect(model.getSnapshot().error).toBeNull();
    expect(model.getSnapshot().record).not.toBeNull();
  });
});

describe("without a project", () => {
  it("keeps choices in local storage and in the setup defaults at once", () => {
    const program = fakeProgram();
    const model = new SettingsModel(program.hooks);
    model.opened();
    model.save({ folderNames: "nameFirst", minGroupSize: 5 }, 0, "folders");
    expect(program.calls).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem(keys.settings)!)).toMatchObject({ folderNames: "nameFirst", minGroupSize: 5 });
    expect(readSetup().defaults.folderNames).toBe("nameFirst");
    expect(readSettings().minGroupSize).toBe(5);
    expect(model.getSnapshot().saved).toBe("folders");
  });

  it("says so when local storage refuses the change", () => {
    const model = new SettingsModel(fakeProgram().hooks);
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    try {
      model.save({ minGroupSize: 5 }, 0, "grouping");
    } finally {
      setItem.mockRestore();
    }
    expect(model.getSnapshot().error).toEqual({ message: "This setting couldn't be saved.", details: "QuotaExceededError" });
    expect(readSettings().minGroupSize).toBe(3);
  });

  it("refuses an invalid Home from the Home dialog", () => {
    const model = new SettingsModel(fakeProgram().hooks);
    model.chooseHome({ mode: "place", latitude: 91, longitude: 0 });
    expect(model.getSnapshot().error).toEqual({ message: "This setting couldn't be saved.", details: "Choose a valid Home." });
    expect(readSetup().defaults.home).toEqual({ mode: "off" });
  });
});
