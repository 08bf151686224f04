// Moving the files and putting them back: the move preview, the move, Undo
// and Redo, and finishing an interrupted move. The screen history lives here
// too, because stepping back onto the move screen loads a fresh preview.
import { useCallback, useEffect, useRef } from "react";
import { splitError } from "../../api/errors";
import type { Execution } from "../../api/types";
import { messages } from "../catalogue";
import { kCheckingDelay, kWorkingDelay, minDelay } from "../format";
import { canStep } from "../history";
import { isUnfinished } from "../plan";
import type { Core } from "./core";
import type { SessionFlow } from "./sessions";

// An answered execution that is not a finished move: the recovery it needs,
// or the failure it carries.
function checkApplied(execution: Execution): Execution {
  if (isUnfinished(execution)) throw { recovery: execution };
  if (execution.status !== "APPLIED") throw new Error(execution.error || messages.errors.moveDidNotFinish);
  return execution;
}

export function useMoveFlow(core: Core, sessions: SessionFlow) {
  const { api, state, latest, dispatch, fail, moves, rawExport } = core;
  const { restore, showPendingRecovery } = sessions;
  const previewToken = useRef(0);

  // The preview token moves whenever the screen, plan or session changes off
  // the move screen, so an old preview never lands on a new plan.
  useEffect(() => {
    if (state.screen !== "move") previewToken.current++;
  }, [state.screen, state.plan, state.session]);

  const subscribe = useCallback(
    () =>
      api.onMoveProgress((p) =>
        dispatch({ type: "progress", done: p.completedFiles, total: p.totalFiles, at: performance.now() }),
      ),
    [api, dispatch],
  );

  const openMoveScreen = useCallback(async () => {
    const token = ++previewToken.current;
    const { plan, session, lastMove, lastRedo } = latest.current;
    if (lastMove && session && lastMove.planId === session.id) {
      dispatch({ type: "moveFinished", execution: lastMove });
      dispatch({ type: "moveHistory", lastMove, lastRedo });
      return;
    }
    const fresh = () =>
      previewToken.current === token && latest.current.plan === plan && latest.current.session === session;
    try {
      const preview = await minDelay(kCheckingDelay, api.movePreview());
      if (fresh()) dispatch({ type: "movePreview", preview });
    } catch (failure) {
      if (fresh()) dispatch({ type: "movePreviewFailed", error: splitError(failure) });
    }
  }, [api, dispatch, latest]);

  // A move answer that needs recovery leads there with its error shown.
  const handleRecoveryAnswer = useCallback(
    (failure: unknown): boolean => {
      const recovery = (failure as { recovery?: Execution } | null)?.recovery;
      if (!recovery) return false;
      dispatch({ type: "recoveryNeeded", execution: recovery });
      if (recovery.error) fail(recovery.error, "recovery");
      return true;
    },
    [dispatch, fail],
  );

  const applyMove = useCallback(async () => {
    const preview = latest.current.preview;
    if (!preview || latest.current.busy) return;
    dispatch({ type: "busy", busy: true });
    dispatch({ type: "moveStarted", total: preview.execution.physicalFiles ?? 0 });
    try {
      const execution = checkApplied(await minDelay(kWorkingDelay, api.moveApply(preview.execution.id)));
      dispatch({ type: "moveFinished", execution });
      dispatch({ type: "moveHistory", ...(await moves()) });
      if (preview.rawExportPlan?.files.length) void rawExport.start(execution.id);
    } catch (failure) {
      if (handleRecoveryAnswer(failure)) return;
      if (await showPendingRecovery(failure)) return;
      fail(failure, "move");
      void openMoveScreen();
    }
  }, [api, dispatch, fail, handleRecoveryAnswer, latest, moves, openMoveScreen, rawExport, showPendingRecovery]);

  const applyInverse = useCallback(
    async (preview: Execution, redo: boolean) => {
      if (latest.current.busy) return;
      const screen = latest.current.screen;
      dispatch({ type: "busy", busy: true });
      const total = preview.physicalFiles ?? 0;
      dispatch(redo ? { type: "moveStarted", total, preview } : { type: "undoStarted", total, preview });
      try {
        const execution = checkApplied(await minDelay(kWorkingDelay, api.undoApply(preview.id)));
        dispatch(redo ? { type: "moveFinished", execution } : { type: "undoFinished", execution });
        dispatch({ type: "moveHistory", ...(await moves()) });
      } catch (failure) {
        if (handleRecoveryAnswer(failure)) return;
        if (await showPendingRecovery(failure)) return;
        fail(failure, screen);
      }
    },
    [api, dispatch, fail, handleRecoveryAnswer, latest, moves, showPendingRecovery],
  );

  const finishRecovery = useCallback(
    async (putBack: boolean) => {
      const interrupted = latest.current.recovery;
      if (!interrupted || latest.current.busy) return;
      const wasUndo = !!interrupted.undoOf;
      dispatch({ type: "busy", busy: true });
      dispatch({ type: "moveStarted", total: interrupted.physicalFiles ?? 0 });
      try {
        let result = checkApplied(await minDelay(kWorkingDelay, api.moveResume(interrupted.id)));
        if (putBack && !wasUndo) {
          const inverse = await api.undoPreview(result.id);
          if (inverse.conflicts?.length) throw inverse.conflicts[0];
          dispatch({ type: "undoStarted", total: inverse.physicalFiles ?? 0, preview: inverse });
          result = checkApplied(await minDelay(kWorkingDelay, api.undoApply(inverse.id)));
        }
        const session = await api.sessionRestore().catch(() => null);
        if (session) {
          const plan = await api.groupsGet().catch(() => null);
          const history = await moves().catch(() => ({ lastMove: null, lastRedo: null }));
          dispatch({ type: "restored", session, plan, ...history });
        }
        dispatch({ type: "recoveryFinished", execution: result, undone: putBack || wasUndo });
        dispatch({ type: "moveHistory", ...(await moves()) });
      } catch (failure) {
        if (handleRecoveryAnswer(failure)) return;
        if (await showPendingRecovery(failure)) return;
        await restore();
        fail(failure);
      }
    },
    [api, dispatch, fail, handleRecoveryAnswer, latest, moves, restore, showPendingRecovery],
  );

  const checkRecoveryAgain = useCallback(async () => {
    dispatch({ type: "busy", busy: true });
    try {
      const unfinished = (await api.moveRecover()).find(isUnfinished);
      if (unfinished) dispatch({ type: "recoveryNeeded", execution: unfinished });
      else await restore();
    } catch (failure) {
      fail(failure);
    }
  }, [api, dispatch, fail, restore]);

  const navigateHistory = useCallback(
    (step: -1 | 1) => {
      const current = latest.current;
      if (current.busy || !canStep(current, step)) return;
      previewToken.current++;
      const target = current.navigation.entries[current.navigation.index + step];
      dispatch({ type: step === -1 ? "historyBack" : "historyForward" });
      if (target.screen === "move") void openMoveScreen();
    },
    [dispatch, latest, openMoveScreen],
  );

  return {
    subscribe,
    toMove: () => {
      dispatch({ type: "toMove" });
      void openMoveScreen();
    },
    applyMove,
    undoPreview: (executionId: string) => api.undoPreview(executionId),
    redoPreview: (executionId: string) => api.redoPreview(executionId),
    applyUndo: (preview: Execution) => applyInverse(preview, false),
    applyRedo: (preview: Execution) => applyInverse(preview, true),
    finishRecovery,
    deferRecovery: () => {
      if (!latest.current.busy) void restore(true);
    },
    checkRecoveryAgain,
    navigateHistory,
  };
}
