// @vitest-environment jsdom
// The move screens drawn for chosen records: their titles, buttons and the
// cases the browser tests cannot reach with real files.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { SplitError } from "../api/errors";
import type { Execution, GroupPlan, MovePreview, Session } from "../api/types";
import { DoneScreen } from "./DoneScreen";
import { MoveScreen, type MoveScreenProps } from "./MoveScreen";
import { RecoveryScreen } from "./RecoveryScreen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement | null = null;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  host = null;
});

function render(node: React.ReactNode): HTMLDivElement {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

const text = (el: Element | null) => el?.textContent ?? null;
const buttons = (el: Element) => [...el.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent);

const session: Session = { id: "s1", projectPath: "/p", sourcePath: "/home/ana/Pictures/Summer", createdAt: null };
const plan: GroupPlan = { groups: [{ id: "g1", itemIds: ["a", "b", "c"], photoCount: 3 }], special: [] };
const noop = () => undefined;

function preview(extra: Partial<Execution> = {}, rest: Partial<MovePreview> = {}): MovePreview {
  return {
    execution: {
      id: "e1",
      status: "PREVIEW",
      planId: "s1",
      logicalItems: 3,
      physicalFiles: 3,
      operations: ["a", "b", "c"].map((id, ordinal) => ({ ordinal, itemId: id, source: `/x/${id}.jpg` })),
      previewGroups: [{ groupId: "g1", name: "May", destinationPath: "/x/NORVALE/May", logicalItems: 3, physicalFiles: 3 }],
      conflicts: [],
      ...extra,
    },
    problems: [],
    renamedFiles: 0,
    ...rest,
  };
}

function moveScreen(props: Partial<MoveScreenProps>) {
  return render(
    <MoveScreen
      session={session}
      plan={plan}
      preview={null}
      previewError={null}
      error={null}
      busy={false}
      planUndone={false}
      onMove={noop}
      onScanAgain={noop}
      onViewResults={noop}
      onRetry={noop}
      onDismissError={noop}
      onCancel={noop}
      {...props}
    />,
  );
}

describe("the move screen", () => {
  it("names the Move button by what moves", () => {
    const el = moveScreen({ preview: preview() });
    expect(el.querySelector(".move-button")!.getAttribute("aria-label")).toBe("Move 3 Photos");
    expect(text(el.querySelector(".move-summary"))).toBeNull();
    expect([...el.querySelectorAll(".moment-line")].map(text)).toEqual(["3 photos into NORVALE", "inside “Summer”"]);
  });

  it("of duplicate copies only counts extra files, and its button names files", () => {
    const el = moveScreen({
      preview: preview({
        logicalItems: 2,
        physicalFiles: 3,
        operations: [
          { ordinal: 0, itemId: "x", source: "/x/x.jpg" },
          { ordinal: 1, itemId: "y", source: "/x/y.jpg" },
          { ordinal: 2, itemId: "y", source: "/x/y.mov" },
        ],
        previewGroups: [
          { groupId: "duplicates", name: "DUPLICATES", destinationPath: "/x/NORVALE/DUPLICATES", logicalItems: 2, physicalFiles: 3, operationOrdinals: [0, 1, 2] },
        ],
      }),
    });
    expect(el.querySelector(".move-button")!.getAttribute("aria-label")).toBe("Move 3 Files");
    expect(text(el.querySelector(".moment-line"))).toBe("3 extra files into NORVALE");
    expect(text(el.querySelector(".note-duplicates .note-text"))).toBe(
      "3 extra files will go into DUPLICATES, keeping their original folder paths.",
    );
  });

  it.each([
    ["conflicts alone", [], "Some files would overwrite each other. Scan again."],
    ["problems and conflicts", ["Some photos changed since scanning. Scan the folder again."], "Fix the problem above to continue."],
  ])("with %s keeps Move disabled and says why", (_name, problems, footer) => {
    const el = moveScreen({ preview: preview({ conflicts: ["/x/a.jpg → /x/NORVALE/a.jpg: taken"] }, { problems }) });
    expect((el.querySelector(".move-button") as HTMLButtonElement).disabled).toBe(true);
    expect(text(el.querySelector(".move-summary.blocked"))).toBe(footer);
    expect(el.querySelector(".move-button")!.getAttribute("title")).toBeNull();
    expect(el.querySelectorAll('[role="alert"]').length).toBe(problems.length);
  });

  it("shortens a long folder name in the middle", () => {
    const name = "A".repeat(22) + "B".repeat(16) + "C".repeat(22);
    const el = moveScreen({ session: { ...session, sourcePath: `/photos/${name}` }, preview: preview() });
    expect(text(el.querySelectorAll(".moment-line")[1])).toBe(`inside “${"A".repeat(22)}…${"C".repeat(21)}”`);
  });

  const applied: SplitError = { message: "This plan has already been applied; scan again before making another plan", details: null };
  it.each([
    [false, "This folder has already been sorted", ["View Results", "Scan Again"]],
    [true, "Scan again to make a new plan", ["Scan Again"]],
  ])("already applied (undone since: %s)", (planUndone, title, actions) => {
    const el = moveScreen({ previewError: applied, planUndone });
    expect(text(el.querySelector("h1"))).toBe(title);
    expect(buttons(el.querySelector(".bottom-bar-actions")!)).toEqual(actions);
  });

  it("offers Try Again for a failure that asks for no scan", () => {
    const el = moveScreen({ previewError: { message: "Disk unavailable.", details: "EIO" } });
    expect(text(el.querySelector("h1"))).toBe("Norvale couldn't check the folders.");
    expect(buttons(el.querySelector(".bottom-bar-actions")!)).toEqual(["Try Again"]);
    expect(text(el.querySelector(".move-summary.blocked"))).toBe("Fix the problem above to continue.");
  });
});

describe("the done screen", () => {
  const done = (execution: Execution | null, lastMove: Execution | null = execution) =>
    render(
      <DoneScreen
        platform="linux"
        session={session}
        plan={plan}
        execution={execution}
        lastMove={lastMove}
        error={null}
        busy={false}
        onUndo={noop}
        onHome={noop}
        onReveal={noop}
        onDismissError={noop}
      />,
    );

  it("of duplicate copies only says they were set aside", () => {
    const e = preview({
      status: "APPLIED",
      logicalItems: 2,
      previewGroups: [{ groupId: "duplicates", name: "DUPLICATES", destinationPath: "/x/NORVALE/DUPLICATES", logicalItems: 2, physicalFiles: 2 }],
    }).execution;
    const el = done(e);
    expect(text(el.querySelector("h1"))).toBe("2 extra files set aside");
    expect([...el.querySelectorAll(".note-card")].map((n) => n.className)).toEqual(["note-card note-duplicates"]);
    expect(buttons(el)).toContain("Show in Files");
  });

  it.each([
    ["a move", {}, true],
    ["an Undo", { undoOf: "m0" }, false],
    ["a move already undone", { undoStatus: "UNDONE" as const }, false],
  ])("of %s offers Undo: %s", (_name, extra, undo) => {
    const el = done({ ...preview().execution, status: "APPLIED", ...extra });
    expect(buttons(el).includes("Undo Move")).toBe(undo);
  });
});

describe("the recovery screen", () => {
  const stopped = (extra: Partial<Execution>): Execution => ({
    id: "m1",
    status: "INTERRUPTED",
    physicalFiles: 3,
    operations: [
      { state: "COMMITTED", sourceRoot: "/photos/Summer", destinationRoot: "/photos/Summer" },
      { state: "NOT_COMMITTED", sourceRoot: "/photos/Summer", destinationRoot: "/photos/Summer" },
      { state: "NOT_COMMITTED", sourceRoot: "/photos/Summer", destinationRoot: "/photos/Summer" },
    ],
    conflicts: [],
    error: null,
    ...extra,
  });
  const recovery = (execution: Execution, error: SplitError | null = null) =>
    render(
      <RecoveryScreen
        platform="linux"
        session={session}
        execution={execution}
        error={error}
        busy={false}
        onFinish={noop}
        onDefer={noop}
        onCheckAgain={noop}
        onReveal={noop}
        onDismissError={noop}
      />,
    );

  it.each(["INTERRUPTED", "APPLYING"])("shows a %s move as one that didn't finish", (status) => {
    const el = recovery(stopped({ status }));
    expect(text(el.querySelector("h1"))).toBe("The last move didn't finish");
    expect([...el.querySelectorAll(".moment-line")].map(text)).toEqual([
      "1 of 3 files were moved.",
      "Put Them Back finishes the move first, then returns every file.",
    ]);
    expect(buttons(el)).toEqual(["Not Now", "Put Them Back", "Finish Moving"]);
  });

  it("offers an unfinished Undo only to finish putting back", () => {
    const el = recovery(stopped({ undoOf: "m0" }));
    expect(text(el.querySelector("h1"))).toBe("The last Undo didn't finish");
    expect([...el.querySelectorAll(".moment-line")].map(text)).toEqual(["1 of 3 files were put back."]);
    expect(buttons(el)).toEqual(["Not Now", "Finish Putting Back"]);
  });

  it("lists what needs attention once, and shows an error that repeats it no second time", () => {
    const e = stopped({ status: "RECOVERY_REQUIRED", error: "Destination changed: /photos/Summer/NORVALE/a.jpg" });
    const el = recovery(e, { message: e.error!, details: null });
    expect(text(el.querySelector("h1"))).toBe("Some files need your attention");
    expect([...el.querySelectorAll(".moment-line")].map(text)).toEqual(["In “Summer”", "Nothing was guessed or deleted."]);
    expect(el.querySelectorAll('[role="alert"]').length).toBe(0);
    const toggle = el.querySelector(".recovery-files .disclosure-toggle") as HTMLButtonElement;
    expect(text(toggle)).toBe("Details");
    act(() => toggle.click());
    expect(text(toggle)).toBe("Hide Details");
    expect([...el.querySelectorAll(".recovery-file")].map(text)).toEqual([e.error]);
    expect(buttons(el)).toEqual(["Hide Details", "Not Now", "Show in Files", "Check Again"]);
  });

  it("counts the files to check", () => {
    const el = recovery(stopped({ status: "RECOVERY_REQUIRED", conflicts: ["a", "", "b"] }), { message: "Other.", details: null });
    expect(text(el.querySelector(".recovery-files .disclosure-toggle"))).toBe("Show 2 Files to Check");
    expect(el.querySelectorAll('[role="alert"]').length).toBe(1);
  });
});
