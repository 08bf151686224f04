import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendApi, kNoProject, kScanNotRunning } from "./backend";
import { splitError } from "./errors";
import { kWorkspaceBusy, withHomeSync } from "./homeSync";
import { keys } from "../page/prefs";
import type { ScanRun, Session } from "./types";
import { scriptedProgram as program } from "../testing/scriptedProgram";

const session = (id: string, projectPath = "/data/ws/p1"): Session => ({
  id,
  projectPath,
  sourcePath: "/photos",
  createdAt: "2026-01-02 03:04:05",
  settings: { home: { mode: "off" } },
});

const run = (state: ScanRun["state"], projectPath = "/data/ws/p1"): ScanRun => ({
  id: "run-1",
  projectPath,
  state,
  stage: "scan",
  filesFound: 3,
  filesTotal: 10,
  duplicateFilesChecked: 0,
  visualFilesChecked: 0,
  visualFilesTotal: 0,
  issues: [],
});

describe("splitError", () => {
  it.each([
    // The program puts a blank line before the details; one line feed or two
    // both end the message, and only that one line feed goes.
    ["Couldn't move.\n\nDetails: EACCES on /x", "Couldn't move.", "EACCES on /x"],
    ["Couldn't move.\nDetails: EACCES on /x", "Couldn't move.", "EACCES on /x"],
    ["Two lines\nof problem\n\n\nDetails: x", "Two lines\nof problem\n", "x"],
    ["First\nDetails: a\nDetails: b", "First", "a\nDetails: b"],
    ["\n\nDetails: only details", "Something went wrong.", "only details"],
    ["Plain problem", "Plain problem", null],
    ["Details: at the start", "Details: at the start", null],
    ["", "Something went wrong.", null],
    [null, "Something went wrong.", null],
    [new Error("Thrown\n\nDetails: stack"), "Thrown", "stack"],
    [42, "42", null],
  ])("%j gives message %j and details %j", (failure, message, details) => {
    expect(splitError(failure)).toEqual({ message, details });
  });
});

describe("project commands", () => {
  it("fail without a round trip before a folder is chosen; recovery and history answer empty", async () => {
    const { transport, calls } = program({});
    const api = new BackendApi(transport);
    for (const call of [api.groupsGet(), api.scanStatus(), api.settingsGet(), api.assetPreview("a"), api.movePreview()])
      await expect(call).rejects.toThrow(kNoProject);
    await expect(api.moveRecover()).resolves.toEqual([]);
    await expect(api.lastMove()).resolves.toBeNull();
    await expect(api.lastRedo()).resolves.toBeNull();
    expect(calls).toEqual([]);
  });

  it("without an active review the remembered workspace still becomes the project", async () => {
    const { transport, calls } = program({
      session_restore: null,
      restore_workspace: { path: "/data/ws/old", schemaVersion: 9 },
      last_move: null,
    });
    const api = new BackendApi(transport);
    expect(await api.sessionRestore()).toBeNull();
    expect(api.projectPath).toBe("/data/ws/old");
    await api.lastMove();
    expect(calls.at(-1)).toEqual(["last_move", { projectPath: "/data/ws/old" }]);
  });

  it("put the project first, send edge only when given, and convert granted paths", async () => {
    const { transport, calls } = program({
      session_resume: session("s1"),
      asset_preview: "/cache/p.jpg",
      asset_original: null,
    });
    const api = new BackendApi(transport);
    await api.sessionResume("s1");
    expect(await api.assetPreview("a1", 0)).toBe("file-url:/cache/p.jpg");
    await api.assetPreview("a1", 1600);
    expect(await api.assetOriginal("a1")).toBeNull();
    expect(calls.slice(1)).toEqual([
      ["asset_preview", { projectPath: "/data/ws/p1", assetId: "a1" }],
      ["asset_preview", { projectPath: "/data/ws/p1", assetId: "a1", edge: 1600 }],
      ["asset_original", { projectPath: "/data/ws/p1", assetId: "a1" }],
    ]);
  });

  it("gives videos the transport's video URL where it has one, else the file URL", async () => {
    const answers = { session_resume: session("s1"), asset_video_url: "/photos/clip one.mov" };
    const plain = program(answers);
    const api = new BackendApi(plain.transport);
    await api.sessionResume("s1");
    expect(await api.assetVideoUrl("v1")).toBe("file-url:/photos/clip one.mov");

    const served = program(answers);
    const videoUrl = async (path: string) => `http://127.0.0.1:1/token/file/${encodeURIComponent(path)}`;
    const window = new BackendApi({ ...served.transport, videoUrl });
    await window.sessionResume("s1");
    expect(await window.assetVideoUrl("v1")).toBe("http://127.0.0.1:1/token/file/%2Fphotos%2Fclip%20one.mov");
    expect(served.calls.at(-1)).toEqual(["asset_video_url", { projectPath: "/data/ws/p1", assetId: "v1" }]);
  });

  it("a scan-progress payload from another project switches the project", async () => {
    const { transport, emit } = program({ session_resume: session("s1") });
    const api = new BackendApi(transport);
    await api.sessionResume("s1");
    const seen: string[] = [];
    await api.onScanProgress((r) => seen.push(r.projectPath));
    emit("scan-progress", run("running", "/data/ws/p2"));
    expect(api.projectPath).toBe("/data/ws/p2");
    expect(seen).toEqual(["/data/ws/p2"]);
  });

  it.each([
    ["the remembered payload while running", run("running"), undefined, { projectPath: "/data/ws/p2", runId: "run-1" }],
    ["the asked status while stopping", undefined, run("stopping"), { projectPath: "/data/ws/p1", runId: "run-1" }],
    ["a finished run", undefined, run("completed"), null],
    ["no run at all", undefined, null, null],
  ])("stopping a scan with %s", async (_, payload, status, sent) => {
    const { transport, calls, emit } = program({ session_resume: session("s1"), scan_status: status, scan_cancel: null });
    const api = new BackendApi(transport);
    await api.sessionResume("s1");
    await api.onScanProgress(() => undefined);
    if (payload) emit("scan-progress", { ...payload, projectPath: "/data/ws/p2" });
    if (sent) {
      await api.scanCancel();
      expect(calls.at(-1)).toEqual(["scan_cancel", sent]);
    } else {
      await expect(api.scanCancel()).rejects.toThrow(kScanNotRunning);
      expect(calls.some(([c]) => c === "scan_cancel")).toBe(false);
    }
  });
});

describe("Home sync", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.useRealTimers());

  const localHome = { mode: "place", latitude: 59.91, longitude: 10.75, label: "Oslo" };
  const withLocalHome = () =>
    localStorage.setItem(
      keys.setup,
      JSON.stringify({ completed: true, defaults: { home: localHome, folderLanguage: "en", folderNames: "dateFirst", yearFolders: false } }),
    );

  it("at restore, retries only the workspace-busy text, 100 ms apart", async () => {
    withLocalHome();
    vi.useFakeTimers();
    let busyLeft = 3;
    const { transport, calls } = program({
      session_restore: session("s1"),
      move_recover: [],
      settings_get: { home: { mode: "automatic" } },
      settings_set: (args: Record<string, unknown>) => (busyLeft-- > 0 ? new Error(kWorkspaceBusy) : args.patch),
    });
    const api = withHomeSync(transport);
    const restored = api.sessionRestore();
    await vi.advanceTimersByTimeAsync(1000);
    const synced = await restored;
    expect(synced?.settings?.home).toEqual(localHome);
    expect(calls.filter(([c]) => c === "settings_set")).toHaveLength(4);
    expect(calls.at(-1)).toEqual(["settings_set", { projectPath: "/data/ws/p1", patch: { home: localHome } }]);
  });

  it("gives up after 50 attempts, and never retries another failure", async () => {
    withLocalHome();
    vi.useFakeTimers();
    const busy = program({
      session_restore: session("s1"),
      move_recover: [],
      settings_get: { home: { mode: "off" } },
      settings_set: new Error(kWorkspaceBusy),
    });
    const restored = withHomeSync(busy.transport).sessionRestore();
    const outcome = restored.catch((e) => `rejected: ${e}`);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await outcome).toBe(`rejected: ${kWorkspaceBusy}`);
    expect(busy.calls.filter(([c]) => c === "settings_set")).toHaveLength(50);

    const broken = program({
      session_resume: session("s1"),
      settings_get: { home: { mode: "off" } },
      settings_set: new Error(kWorkspaceBusy),
    });
    await expect(withHomeSync(broken.transport).sessionResume("s1")).rejects.toBe(kWorkspaceBusy);
    expect(broken.calls.filter(([c]) => c === "settings_set")).toHaveLength(1);
  });

  it("leaves a project with an unfinished move alone", async () => {
    withLocalHome();
    const { transport, calls } = program({
      session_restore: session("s1"),
      move_recover: [{ id: "e1", status: "INTERRUPTED" }],
    });
    const restored = await withHomeSync(transport).sessionRestore();
    expect(restored?.settings?.home).toEqual({ mode: "off" });
    expect(calls.map(([c]) => c)).toEqual(["session_restore", "move_recover"]);
  });

  it("sends the setup defaults with the local Home and stored preferences on a first choice only", async () => {
    withLocalHome();
    localStorage.setItem(keys.settings, JSON.stringify({ minGroupSize: 4 }));
    const { transport, calls } = program({
      session_choose_source: (args: Record<string, unknown>) => session("s2", `/data/ws/${String(args.path).length}`),
      settings_get: { home: localHome },
    });
    const api = withHomeSync(transport);
    await api.sessionChooseSource("/photos/a", true, false);
    const first = calls.find(([c]) => c === "session_choose_source")![1];
    expect(first).toMatchObject({ path: "/photos/a", checkDuplicates: true, visualComparison: false });
    expect(first.defaults).toMatchObject({ home: localHome, folderLanguage: "en" });
    expect((first.defaults as { preferences: { minGroupSize: number } }).preferences.minGroupSize).toBe(4);

    await api.sessionChooseSource("/photos/b");
    const second = calls.filter(([c]) => c === "session_choose_source")[1][1];
    expect(second).toEqual({ path: "/photos/b", checkDuplicates: true });
  });

  it("a Home patch stores the answer's Home locally, refusing an invalid one", async () => {
    const { transport } = program({
      session_resume: session("s1"),
      settings_get: { home: { mode: "off" } },
      settings_set: (args: Record<string, unknown>) => args.patch,
    });
    const api = withHomeSync(transport);
    await api.sessionResume("s1");
    await api.settingsSet({ home: localHome });
    expect(JSON.parse(localStorage.getItem(keys.setup)!).defaults.home).toEqual(localHome);
    expect(api.remembered?.settings?.home).toEqual(localHome);
    await expect(api.settingsSet({ home: { mode: "place", latitude: 91, longitude: 0 } })).rejects.toThrow(
      "Choose a valid Home.",
    );
  });
});
