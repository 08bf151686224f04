// @vitest-environment jsdom
// The controller's sequences, driven through a scripted program: which
// commands go out in which order, and which screen and state each answer
// leads to.
import { act } from "react";
import { describe, expect, it } from "vitest";
import type { Execution, GroupPlan, ScanRun } from "../../api/types";
import { controllerTests, opened, plan, session, settle, startController as start } from "../../testing/controller.harness";
import { held, type Answer } from "../../testing/scriptedProgram";

const combined: GroupPlan = { ...plan, groups: [{ id: "g1", itemIds: ["a", "b", "c"], photoCount: 3 }] };
const execution = (status: string, extra: Partial<Execution> = {}): Execution => ({
  id: "e1",
  status,
  planId: "s1",
  physicalFiles: 3,
  ...extra,
});
const run = (state: ScanRun["state"]): ScanRun => ({
  id: "r1",
  projectPath: "/ws/p1",
  state,
  stage: "group",
  filesFound: 3,
  filesTotal: 3,
  duplicateFilesChecked: 0,
  visualFilesChecked: 0,
  visualFilesTotal: 0,
  issues: [],
});

controllerTests();

describe("start-up", () => {
  it("restores the review: recovery check, recents, then the plan with the move history", async () => {
    const { program, state } = await start(opened);
    expect(state().screen).toBe("welcome");
    expect(state().plan).toEqual(plan);
    expect(state().recentSessions).toEqual([session]);
    const names = program.names();
    expect(names.indexOf("move_recover")).toBeLessThan(names.indexOf("sessions_recent"));
    expect(names.indexOf("sessions_recent")).toBeLessThan(names.indexOf("groups_get"));
    expect(names).toContain("last_move");
    expect(names).toContain("last_redo");
    expect(names[0]).toBe("quality_capabilities");
  });

  it("goes to recovery first when a move is unfinished, and asks nothing more", async () => {
    const interrupted = execution("INTERRUPTED");
    const { program, state } = await start({ ...opened, move_recover: [interrupted] });
    expect(state().screen).toBe("recovery");
    expect(state().recovery).toEqual(interrupted);
    expect(program.names()).not.toContain("sessions_recent");
    expect(program.names()).not.toContain("groups_get");
  });

  it("shows the welcome screen with the error when the move history fails", async () => {
    const { state } = await start({ ...opened, last_move: new Error("Workspace is unavailable") });
    expect(state().screen).toBe("welcome");
    expect(state().plan).toEqual(plan);
    expect(state().lastMove).toBeNull();
    expect(state().error?.message).toBe("Workspace is unavailable");
  });
});

describe("choosing a folder", () => {
  it("scans, then shows the review with the new plan and move history", async () => {
    const { program, c, state } = await start({
      ...opened,
      session_restore: null,
      restore_workspace: null,
      source_pick_folder: "/photos",
      session_choose_source: session,
      scan_status: run("completed"),
    });
    await act(() => c().chooseFolder());
    await settle();
    expect(state().screen).toBe("review");
    expect(state().plan).toEqual(plan);
    const chosen = program.calls.find(([name]) => name === "session_choose_source")![1];
    // The welcome screen's switches as stored (compare visually is on by
    // default where the capabilities allow it).
    expect(chosen).toMatchObject({ path: "/photos", checkDuplicates: true, visualComparison: true });
    const sequence = ["session_choose_source", "sessions_recent", "scan_status", "groups_get"];
    const after = program.names().slice(program.names().indexOf("session_choose_source"));
    expect(after.filter((name) => sequence.includes(name)).slice(0, 4)).toEqual(["session_choose_source", "sessions_recent", "scan_status", "groups_get"]);
  });

  it("a rescan sends no visual comparison and keeps the review's duplicate check", async () => {
    const { program, c } = await start({
      ...opened,
      session_choose_source: session,
      scan_status: run("completed"),
    });
    await act(() => c().continueSession());
    await act(async () => c().scanAgain());
    await settle();
    const chosen = program.calls.find(([name]) => name === "session_choose_source")![1];
    expect(chosen).toEqual({ path: "/photos", checkDuplicates: true });
  });

  it("a stopped scan returns to the welcome screen without an error", async () => {
    const { c, state } = await start({ ...opened, session_choose_source: session, scan_status: run("cancelled") });
    await act(() => c().chooseFolder("/photos"));
    await settle();
    expect(state().screen).toBe("welcome");
    expect(state().error).toBeNull();
  });

  it("a failed scan returns to the welcome screen with its error", async () => {
    const { c, state } = await start({ ...opened, session_choose_source: new Error("Norvale can't create folders here.") });
    await act(() => c().chooseFolder("/photos"));
    await settle();
    expect(state().screen).toBe("welcome");
    expect(state().error?.message).toBe("Norvale can't create folders here.");
  });

  it("a cancelled folder panel changes nothing", async () => {
    const { program, c, state } = await start({ ...opened, source_pick_folder: null });
    await act(() => c().chooseFolder());
    expect(state().screen).toBe("welcome");
    expect(program.names()).not.toContain("session_choose_source");
  });
});

describe("plan edits", () => {
  it("Combine highlights the group holding the first item; a second edit in the same turn is refused", async () => {
    const answer = held<GroupPlan>();
    const { program, c, state } = await start({ ...opened, groups_combine: answer.answer, groups_set_preset: plan });
    await act(() => c().continueSession());
    let first!: Promise<void>;
    await act(async () => {
      first = c().combine("g1", "g2", "a");
      void c().setPreset("fewerLarger");
    });
    expect(state().busy).toBe(true);
    answer.give(combined);
    await act(() => first);
    expect(program.names()).not.toContain("groups_set_preset");
    expect(program.calls.find(([name]) => name === "groups_combine")![1]).toMatchObject({ groupA: "g1", groupB: "g2" });
    expect(state().plan).toEqual(combined);
    expect(state().highlight).toEqual(["g1"]);
    expect(state().busy).toBe(false);
  });

  it("a refused edit shows its text and leaves the plan", async () => {
    const { c, state } = await start({ ...opened, groups_combine: new Error("Only neighbouring groups can be combined.") });
    await act(() => c().continueSession());
    await act(() => c().combine("g1", "g2", "a"));
    expect(state().plan).toEqual(plan);
    expect(state().error?.message).toBe("Only neighbouring groups can be combined.");
    expect(state().screen).toBe("review");
  });

  it("Undo of an edit is sent only when the plan allows it", async () => {
    const { program, c } = await start({ ...opened, groups_undo_edit: plan, groups_redo_edit: plan });
    await act(() => c().continueSession());
    await act(async () => {
      c().undoEdit();
      c().redoEdit();
    });
    expect(program.names().filter((n) => n.startsWith("groups_") && n.endsWith("_edit"))).toEqual(["groups_undo_edit"]);
  });
});

describe("moving", () => {
  const preview = { execution: execution("PREVIEW", { id: "p1" }), problems: [], renamedFiles: 0 };

  async function onMoveScreen(answers: Record<string, Answer>) {
    const started = await start({ ...opened, move_preview: preview, ...answers });
    await act(() => started.c().continueSession());
    await act(async () => started.c().toMove());
    await settle();
    return started;
  }

  it("shows the preview, moves, and ends on the done screen with the new history", async () => {
    const moved = execution("APPLIED", { id: "m1" });
    let history = 0;
    const { program, c, state } = await onMoveScreen({
      move_apply: moved,
      last_move: () => (history++ > 0 ? moved : null),
    });
    expect(state().preview).toEqual(preview);
    await act(async () => void c().applyMove());
    await settle();
    expect(program.calls.find(([name]) => name === "move_apply")![1]).toMatchObject({ previewId: "p1" });
    expect(state().screen).toBe("done");
    expect(state().execution).toEqual(moved);
    expect(state().lastMove).toEqual(moved);
  });

  it("a move answered as interrupted leads to recovery with its error, not to done", async () => {
    const interrupted = execution("RECOVERY_REQUIRED", { error: "Disk full" });
    const { c, state } = await onMoveScreen({ move_apply: interrupted });
    await act(async () => void c().applyMove());
    await settle();
    expect(state().screen).toBe("recovery");
    expect(state().recovery).toEqual(interrupted);
    expect(state().error?.message).toBe("Disk full");
  });

  it("a failed move with nothing to recover stays on the move screen and loads a fresh preview", async () => {
    const { program, c, state } = await onMoveScreen({ move_apply: new Error("The folder changed.") });
    const previews = () => program.names().filter((n) => n === "move_preview").length;
    expect(previews()).toBe(1);
    await act(async () => void c().applyMove());
    await settle();
    expect(state().screen).toBe("move");
    expect(state().error?.message).toBe("The folder changed.");
    expect(previews()).toBe(2);
  });

  it("the move screen of a review whose last move is applied shows that move's done screen", async () => {
    const moved = execution("APPLIED", { id: "m1" });
    const { program, state } = await onMoveScreen({ last_move: moved });
    expect(state().screen).toBe("done");
    expect(program.names()).not.toContain("move_preview");
  });

  it("putting back after an interruption finishes the move, then undoes it", async () => {
    const interrupted = execution("INTERRUPTED");
    const inverse = execution("PREVIEW", { id: "u1", undoOf: "e1" });
    // Asked by the Home sync and by the start-up: unfinished both times.
    let recovered = 0;
    const { program, c, state } = await start({
      ...opened,
      move_recover: () => (recovered++ < 2 ? [interrupted] : []),
      move_resume: execution("APPLIED"),
      undo_preview: inverse,
      undo_apply: execution("APPLIED", { id: "u1", undoOf: "e1" }),
    });
    expect(state().screen).toBe("recovery");
    await act(async () => void c().finishRecovery(true));
    await settle();
    const sent = program.names();
    const at = sent.indexOf("move_resume");
    expect(sent.slice(at, at + 3)).toEqual(["move_resume", "undo_preview", "undo_apply"]);
    expect(state().screen).toBe("undone");
  });
});

describe("saved reviews", () => {
  it("a resume that fails returns to the welcome screen with the error", async () => {
    const { c, state } = await start({ ...opened, session_resume: new Error("This saved review is unavailable.") });
    await act(async () => void c().resumeSession("s2"));
    await settle();
    expect(state().screen).toBe("welcome");
    expect(state().error?.message).toBe("This saved review is unavailable.");
  });

  it("removing a review while busy is refused with its text", async () => {
    const answer = held<GroupPlan>();
    const { c } = await start({ ...opened, groups_set_preset: answer.answer, session_forget: null });
    await act(() => c().continueSession());
    await act(async () => void c().setPreset("balanced"));
    await expect(c().removeRecent("s1")).rejects.toThrow("Wait until Norvale finishes.");
    answer.give(plan);
  });
});
