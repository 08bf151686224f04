// The Undo/Redo confirmation's state: it first asks the program for the
// inverse preview of a move, then lets the user confirm. A request token
// makes an answer that arrives after the dialog was closed or opened again
// harmless.
import { useCallback, useRef, useState } from "react";
import { splitError, type SplitError } from "../api/errors";
import type { Execution } from "../api/types";
import { kCheckingDelay, minDelay } from "./format";

export type ConfirmView =
  | { status: "checking" }
  | { status: "ready"; preview: Execution }
  | { status: "blocked"; changed: number }
  | { status: "failed"; error: SplitError };

export type UndoRedoConfirmState = { subject: Execution; redo: boolean; view: ConfirmView };

export type ConfirmOperations = {
  // False while something runs: the dialog does not open then.
  canOpen: () => boolean;
  undoPreview: (executionId: string) => Promise<Execution>;
  redoPreview: (executionId: string) => Promise<Execution>;
  showPendingRecovery: (error: unknown) => Promise<boolean>;
  applyUndo: (preview: Execution) => unknown;
  applyRedo: (preview: Execution) => unknown;
};

export function useUndoRedoConfirm(operations: ConfirmOperations) {
  const [state, setState] = useState<UndoRedoConfirmState | null>(null);
  const token = useRef(0);
  const ops = useRef(operations);
  ops.current = operations;

  const open = useCallback(async (subject: Execution | null | undefined, redo: boolean) => {
    if (!subject || !ops.current.canOpen()) return;
    const mine = ++token.current;
    const show = (view: ConfirmView) => token.current === mine && setState({ subject, redo, view });
    show({ status: "checking" });
    try {
      const ask = redo ? ops.current.redoPreview : ops.current.undoPreview;
      const preview = await minDelay(kCheckingDelay, ask(subject.id));
      const conflicts = preview.conflicts ?? [];
      show(conflicts.length > 0 ? { status: "blocked", changed: conflicts.length } : { status: "ready", preview });
    } catch (failure) {
      if (token.current !== mine) return;
      if (await ops.current.showPendingRecovery(failure)) {
        if (token.current === mine) {
          token.current++;
          setState(null);
        }
        return;
      }
      show({ status: "failed", error: splitError(failure) });
    }
  }, []);

  const close = useCallback(() => {
    token.current++;
    setState(null);
  }, []);

  const confirm = useCallback(() => {
    if (state?.view.status !== "ready") return;
    const { preview } = state.view;
    const redo = state.redo;
    close();
    if (redo) ops.current.applyRedo(preview);
    else ops.current.applyUndo(preview);
  }, [state, close]);

  return { state, open, close, confirm };
}
