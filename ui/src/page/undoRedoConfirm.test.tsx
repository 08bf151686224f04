// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Execution } from "../api/types";
import { useUndoRedoConfirm, type ConfirmOperations } from "./undoRedoConfirm";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const move: Execution = { id: "m1", status: "APPLIED", logicalItems: 2 };
const inverse = (id: string, conflicts: string[] = []): Execution => ({ id, status: "PREVIEW", undoOf: "m1", conflicts });

// A promise the test settles.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

let host: HTMLDivElement | null = null;
afterEach(() => {
  host?.remove();
  vi.useRealTimers();
});

function mount(operations: Partial<ConfirmOperations>) {
  let confirm: ReturnType<typeof useUndoRedoConfirm> | null = null;
  const ops: ConfirmOperations = {
    canOpen: () => true,
    undoPreview: () => Promise.reject(new Error("unexpected")),
    redoPreview: () => Promise.reject(new Error("unexpected")),
    showPendingRecovery: async () => false,
    applyUndo: () => undefined,
    applyRedo: () => undefined,
    ...operations,
  };
  function Probe() {
    confirm = useUndoRedoConfirm(ops);
    return null;
  }
  host = document.createElement("div");
  document.body.append(host);
  act(() => createRoot(host!).render(<Probe />));
  return () => confirm!;
}

async function flush(ms = 400) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("the Undo/Redo confirmation", () => {
  it("drops the answer of a check closed before it came, and shows the new one", async () => {
    vi.useFakeTimers();
    const answers = [deferred<Execution>(), deferred<Execution>()];
    let asked = 0;
    const confirm = mount({ undoPreview: () => answers[asked++].promise });
    act(() => void confirm().open(move, false));
    expect(confirm().state?.view).toEqual({ status: "checking" });
    act(() => confirm().close());
    act(() => void confirm().open(move, false));
    answers[0].resolve(inverse("first"));
    await flush();
    expect(confirm().state?.view).toEqual({ status: "checking" });
    answers[1].resolve(inverse("second"));
    await flush();
    expect(confirm().state?.view).toEqual({ status: "ready", preview: inverse("second") });
  });

  it("holds a quick answer for the checking time", async () => {
    vi.useFakeTimers();
    const confirm = mount({ redoPreview: async () => inverse("r1") });
    act(() => void confirm().open(move, true));
    await flush(300);
    expect(confirm().state?.view.status).toBe("checking");
    await flush(60);
    expect(confirm().state?.view.status).toBe("ready");
  });

  it("is blocked by conflicts with their count, and confirms only when ready", async () => {
    vi.useFakeTimers();
    const applyUndo = vi.fn();
    const confirm = mount({ undoPreview: async () => inverse("u1", ["a", "b", "c"]), applyUndo });
    act(() => void confirm().open(move, false));
    await flush();
    expect(confirm().state?.view).toEqual({ status: "blocked", changed: 3 });
    act(() => confirm().confirm());
    expect(applyUndo).not.toHaveBeenCalled();
  });

  it("closes when the failure left a move to recover, else shows the failure", async () => {
    vi.useFakeTimers();
    let pending = true;
    const confirm = mount({
      undoPreview: () => Promise.reject("Undo is unavailable.\n\nDetails: journal locked"),
      showPendingRecovery: async () => pending,
    });
    act(() => void confirm().open(move, false));
    await flush();
    expect(confirm().state).toBeNull();
    pending = false;
    act(() => void confirm().open(move, false));
    await flush();
    expect(confirm().state?.view).toEqual({
      status: "failed",
      error: { message: "Undo is unavailable.", details: "journal locked" },
    });
  });

  it("does not open while something runs", () => {
    const confirm = mount({ canOpen: () => false });
    act(() => void confirm().open(move, false));
    expect(confirm().state).toBeNull();
  });
});
