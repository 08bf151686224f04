// @vitest-environment jsdom
// What the ready Undo and Redo confirmations say about RAW exports: Redo
// names them only when the move it repeats had some.
import { describe, expect, it } from "vitest";
import type { Execution } from "../api/types";
import { drawing } from "../testing/draw.harness";
import { UndoRedoConfirm } from "./UndoRedoConfirm";

const undone: Execution = { id: "u1", status: "APPLIED", undoOf: "m1", logicalItems: 3 };
const redoPreview = (extra: Partial<Execution>): Execution => ({ id: "r1", status: "PREVIEW", redoOf: "u1", conflicts: [], ...extra });
const kRawSafe = "Existing RAW exports stay. Redo does not start another RAW export.";

const draw = drawing();

function shown(redo: boolean, preview: Execution): string {
  draw(
    <UndoRedoConfirm
      platform="linux"
      state={{ subject: undone, redo, view: { status: "ready", preview } }}
      session={null}
      plan={null}
      rawExportMoveId={null}
      onConfirm={() => {}}
      onClose={() => {}}
    />,
  );
  return document.body.querySelector('[role="dialog"], [role="alertdialog"]')?.textContent ?? "";
}

describe("the ready Redo confirmation", () => {
  it.each<[string, Partial<Execution>, boolean]>([
    ["a move with RAW exports", { rawExportPlanned: true }, true],
    ["a move without RAW exports", { rawExportPlanned: false }, false],
    ["an answer that does not say", {}, false],
  ])("after %s", (_, extra, mentions) => {
    const text = shown(true, redoPreview(extra));
    expect(text).toContain("Norvale repeats the original move using the same folders and file names.");
    expect(text.includes(kRawSafe)).toBe(mentions);
    expect(/RAW/.test(text)).toBe(mentions);
  });

  it("leaves the Undo confirmation's own note as it is", () => {
    const text = shown(false, { id: "x1", status: "PREVIEW", undoOf: "m1", conflicts: [] });
    expect(text).toContain("Anything you added stays.");
    expect(text).not.toContain("RAW");
  });
});
