// The page controller: owns the state, follows the program's events, runs
// the start-up sequence and offers the screens one object of operations.
// Each operation sends its commands through the backend contract and turns
// the answers into named actions. All of it runs on the page's one thread;
// tokens make late answers harmless.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import type { HomeSyncedApi } from "../api/homeSync";
import { splitError } from "../api/errors";
import type { Execution, GroupPlan, QualityCapabilities, Session } from "../api/types";
import { messages } from "./catalogue";
import { kCheckingDelay, kWorkingDelay, minDelay } from "./format";
import { canStep } from "./history";
import { groupsHolding, isUnfinished, planSummary } from "./plan";
import { forgetViewed, keys, readSetup, readSwitch, storeLocalHome, writeSwitch, type Home } from "./prefs";
import { useRawExportJob, type RawExportFollower } from "./rawExportJob";
import { appReducer, initialState, type Action, type AppState, type PlanEdit, type Segment } from "./state";

export type Controller = ReturnType<typeof useAppController>;

type EditOptions = Omit<PlanEdit, "highlight"> & { highlightItems?: (string | null | undefined)[] };

async function settle<T>(promise: Promise<T>): Promise<{ ok: true; value: T } | { ok: false; error: unknown }> {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error };
  }
}

export function useAppController(api: HomeSyncedApi) {
  const [state, dispatchRaw] = useReducer(appReducer, initialState);
  const [checkDuplicates, setCheckDuplicatesState] = useState(() => readSwitch(keys.checkDuplicates));
  const [compareVisually, setCompareVisuallyState] = useState(() => readSwitch(keys.visualComparison));
  const [qualityCapabilities, setQualityCapabilities] = useState<QualityCapabilities | null>(null);
  const rawExport: RawExportFollower = useRawExportJob(api, state.session ? api.projectPath : null);

  const shown: AppState = useMemo(() => ({ ...state, busy: state.busy || rawExport.busy }), [state, rawExport.busy]);
  const latest = useRef(shown);
  latest.current = shown;
  const previewToken = useRef(0);
  // A stop pressed before the scan's first record: no run to name yet.
  const stopWanted = useRef(false);

  const dispatch = useCallback((action: Action) => {
    if (action.type === "busy") latest.current = { ...latest.current, busy: action.busy };
    dispatchRaw(action);
  }, []);
  const fail = useCallback(
    (error: unknown, screen?: AppState["screen"]) => dispatch({ type: "failed", error: splitError(error), screen }),
    [dispatch],
  );
  const moves = useCallback(async () => {
    const [lastMove, lastRedo] = await Promise.all([api.lastMove(), api.lastRedo()]);
    return { lastMove, lastRedo };
  }, [api]);

  // The preview token moves whenever the screen, plan or session changes off
  // the move screen, so an old preview never lands on a new plan.
  useEffect(() => {
    if (state.screen !== "move") previewToken.current++;
  }, [state.screen, state.plan, state.session]);

  const restore = useCallback(
    async (skipRecovery = false) => {
      try {
        const session = await api.sessionRestore();
        if (!skipRecovery) {
          const unfinished = (await api.moveRecover().catch(() => [] as Execution[])).find(isUnfinished);
          if (unfinished) {
            dispatch({ type: "recoveryNeeded", execution: unfinished });
            return;
          }
        }
        let recentsFailure: unknown = null;
        try {
          dispatch({ type: "recents", sessions: await api.sessionsRecent() });
        } catch (failure) {
          recentsFailure = failure;
        }
        const planPromise = session ? api.groupsGet().catch(() => null) : Promise.resolve(null);
        const [plan, history] = await Promise.all([planPromise, settle(moves())]);
        const { lastMove, lastRedo } = history.ok ? history.value : { lastMove: null, lastRedo: null };
        dispatch({ type: "restored", session, plan, lastMove, lastRedo });
        if (recentsFailure !== null) fail(recentsFailure);
        if (!history.ok) fail(history.error);
      } catch (failure) {
        dispatch({ type: "restored", session: null, plan: null, lastMove: null, lastRedo: null });
        fail(failure);
      }
    },
    [api, dispatch, fail, moves],
  );

  // Start-up: capabilities and the event subscriptions first, then restore.
  const started = useRef(false);
  useEffect(() => {
    const stops: (() => void)[] = [];
    let gone = false;
    const keep = (p: Promise<() => void>) =>
      p.then((stop) => (gone ? stop() : stops.push(stop))).catch(() => undefined);
    keep(
      api.onScanProgress((scan) => {
        dispatch({ type: "scanProgress", scan, at: performance.now() });
        if (stopWanted.current && scan.state === "running") {
          stopWanted.current = false;
          void api.scanCancel().catch(() => undefined);
        }
      }),
    );
    keep(
      api.onMoveProgress((p) =>
        dispatch({ type: "progress", done: p.completedFiles, total: p.totalFiles, at: performance.now() }),
      ),
    );
    if (!started.current) {
      started.current = true;
      api
        .qualityCapabilities()
        .then(setQualityCapabilities)
        .catch(() => undefined);
      void restore();
    }
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [api, dispatch, restore]);

  const showPendingRecovery = useCallback(
    async (error: unknown): Promise<boolean> => {
      const unfinished = (await api.moveRecover().catch(() => [] as Execution[])).find(isUnfinished);
      if (!unfinished) return false;
      dispatch({ type: "recoveryNeeded", execution: unfinished });
      fail(error, "recovery");
      return true;
    },
    [api, dispatch, fail],
  );

  const chooseFolder = useCallback(
    async (path?: string | null, checkDuplicatesOverride?: boolean, rescan = false) => {
      if (latest.current.busy) return;
      let folder = path ?? null;
      try {
        if (folder === null) folder = await api.pickFolder();
      } catch (failure) {
        fail(failure);
        return;
      }
      if (folder === null) return;
      stopWanted.current = false;
      dispatch({ type: "scanStarted", path: folder });
      try {
        const visual = rescan || qualityCapabilities?.visualComparison === false ? undefined : compareVisually;
        const setup = readSetup();
        const defaults = !rescan && setup.completed ? setup.defaults : undefined;
        const session = await api.sessionChooseSource(
          folder,
          checkDuplicatesOverride ?? checkDuplicates,
          visual,
          defaults,
        );
        dispatch({ type: "recents", sessions: await api.sessionsRecent() });
        const run = await api.scanStatus().catch(() => null);
        if (run?.state === "cancelled") {
          dispatch({ type: "scanCancelled" });
          return;
        }
        const plan = await api.groupsGet();
        dispatch({ type: "scanFinished", session, plan, scan: run });
        const history = await moves();
        dispatch({ type: "moveHistory", ...history });
      } catch (failure) {
        fail(failure, "welcome");
      }
    },
    [api, checkDuplicates, compareVisually, dispatch, fail, moves, qualityCapabilities],
  );

  // Until the run's first record arrives there is no run to stop, and an
  // earlier run's record must not be taken for it: the stop waits for the
  // record instead of being lost while the scan runs to its end.
  const cancelScan = useCallback(() => {
    if (latest.current.screen === "scanning" && latest.current.scan === null) {
      stopWanted.current = true;
      return Promise.resolve();
    }
    return api.scanCancel().catch(() => undefined);
  }, [api]);

  const removeRecent = useCallback(
    async (sessionId: string) => {
      if (latest.current.busy) throw new Error(messages.errors.waitForNorvale);
      dispatch({ type: "busy", busy: true });
      try {
        await api.sessionForget(sessionId);
        dispatch({ type: "recents", sessions: await api.sessionsRecent() });
      } finally {
        dispatch({ type: "busy", busy: false });
      }
    },
    [api, dispatch],
  );

  const deleteHistory = useCallback(
    async (sessionId: string) => {
      if (latest.current.busy) throw new Error(messages.errors.waitForNorvale);
      dispatch({ type: "busy", busy: true });
      try {
        const { deletedSessionIds } = await api.sessionDeleteHistory(sessionId);
        for (const id of deletedSessionIds) forgetViewed(id);
        await restore();
      } finally {
        dispatch({ type: "busy", busy: false });
      }
    },
    [api, dispatch, restore],
  );

  const openReview = useCallback(
    async (session: Session) => {
      const [plan, history, recents] = await Promise.all([api.groupsGet(), moves(), api.sessionsRecent()]);
      dispatch({ type: "recents", sessions: recents });
      dispatch({ type: "restored", session, plan, ...history });
      return { plan, history };
    },
    [api, dispatch, moves],
  );

  const resumeSession = useCallback(
    async (sessionId: string) => {
      if (latest.current.busy) return;
      dispatch({ type: "busy", busy: true });
      try {
        const session = await api.sessionResume(sessionId);
        const { plan, history } = await openReview(session);
        if (history.lastMove && history.lastMove.planId === session.id) {
          dispatch({ type: "moveFinished", execution: history.lastMove });
          dispatch({ type: "moveHistory", ...history });
        } else {
          dispatch({ type: "showReview", plan });
        }
      } catch (failure) {
        if (!(await showPendingRecovery(failure))) {
          await restore();
          fail(failure, "welcome");
        }
      }
    },
    [api, dispatch, fail, openReview, restore, showPendingRecovery],
  );

  const runPlanEdit = useCallback(
    async (call: () => Promise<GroupPlan>, options: EditOptions = {}) => {
      if (latest.current.busy) return;
      dispatch({ type: "busy", busy: true });
      try {
        const plan = await call();
        const { highlightItems, ...edit } = options;
        const highlight = highlightItems ? groupsHolding(plan, highlightItems) : undefined;
        dispatch({ type: "plan", plan, ...edit, highlight });
      } catch (failure) {
        fail(failure);
      }
    },
    [dispatch, fail],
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
  }, [api, dispatch]);

  const checkApplied = (execution: Execution): Execution => {
    if (isUnfinished(execution)) throw { recovery: execution };
    if (execution.status !== "APPLIED") throw new Error(execution.error || messages.errors.moveDidNotFinish);
    return execution;
  };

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
  }, [api, dispatch, fail, handleRecoveryAnswer, moves, openMoveScreen, rawExport, showPendingRecovery]);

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
    [api, dispatch, fail, handleRecoveryAnswer, moves, showPendingRecovery],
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
    [api, dispatch, fail, handleRecoveryAnswer, moves, restore, showPendingRecovery],
  );

  const reviewAgain = useCallback(async () => {
    const { busy, execution, session } = latest.current;
    if (busy) return;
    dispatch({ type: "busy", busy: true });
    try {
      if (execution?.planId && session && execution.planId !== session.id) {
        const resumed = await api.sessionResume(execution.planId);
        const { plan } = await openReview(resumed);
        dispatch({ type: "showReview", plan });
      } else {
        dispatch({ type: "showReview", plan: await api.groupsGet() });
      }
    } catch (failure) {
      fail(failure);
    }
  }, [api, dispatch, fail, openReview]);

  const navigateHistory = useCallback(
    (step: -1 | 1) => {
      const current = latest.current;
      if (current.busy || !canStep(current, step)) return;
      previewToken.current++;
      const target = current.navigation.entries[current.navigation.index + step];
      dispatch({ type: step === -1 ? "historyBack" : "historyForward" });
      if (target.screen === "move") void openMoveScreen();
    },
    [dispatch, openMoveScreen],
  );

  const plan = state.plan;
  return {
    state: shown,
    dispatch,
    rawExport,
    checkDuplicates,
    setCheckDuplicates: (on: boolean) => {
      writeSwitch(keys.checkDuplicates, on);
      setCheckDuplicatesState(on);
    },
    compareVisually,
    setCompareVisually: (on: boolean) => {
      writeSwitch(keys.visualComparison, on);
      setCompareVisuallyState(on);
    },
    qualityCapabilities,
    restore,
    showPendingRecovery,
    recentSessions: () => state.recentSessions,
    removeRecent,
    deleteHistory,
    resumeSession,
    chooseFolder,
    cancelScan,
    dismissError: () => dispatch({ type: "dismissError" }),
    back: () => dispatch({ type: "back" }),
    home: () => dispatch({ type: "home" }),
    clearHighlight: () => dispatch({ type: "clearHighlight" }),
    openGroup: (groupId: string, direction: 1 | -1 = 1) => dispatch({ type: "openGroup", groupId, direction }),
    openSetAside: (segment: Segment) => dispatch({ type: "openSetAside", segment }),
    navigateHistory,
    continueSession: async () => {
      try {
        dispatch({ type: "showReview", plan: await api.groupsGet() });
      } catch (failure) {
        fail(failure);
      }
    },
    refreshPlan: () => runPlanEdit(() => api.groupsGet()),
    setPreset: (preset: string) => runPlanEdit(() => api.groupsSetPreset(preset)),
    split: (groupId: string, beforeItemId: string, previousItemId?: string) =>
      runPlanEdit(() => api.groupsSplit(groupId, beforeItemId), {
        highlightItems: [beforeItemId, previousItemId],
        toReview: true,
      }),
    combine: (groupA: string, groupB: string, firstItemId: string, toReview = false) =>
      runPlanEdit(() => api.groupsCombine(groupA, groupB), { highlightItems: [firstItemId], toReview }),
    rename: (groupId: string, name: string | null) =>
      runPlanEdit(() => api.groupsRename(groupId, name), { namesOnly: true }),
    sendToRandom: (itemIds: string[]) => runPlanEdit(() => api.groupsSendToRandom(itemIds)),
    sendToDeleted: (itemIds: string[]) => runPlanEdit(() => api.groupsSendToDeleted(itemIds)),
    deleteGroup: (groupId: string) => runPlanEdit(() => api.groupsDelete(groupId), { deletedGroupId: groupId }),
    moveToGroup: (itemIds: string[], groupId: string) =>
      runPlanEdit(() => api.groupsMoveToGroup(itemIds, groupId), { highlightItems: itemIds, toReview: true }),
    resetAdjustments: () => runPlanEdit(() => api.groupsResetAdjustments()),
    undoEdit: () => {
      if (!latest.current.busy && plan?.canUndoEdit) void runPlanEdit(() => api.groupsUndoEdit());
    },
    redoEdit: () => {
      if (!latest.current.busy && plan?.canRedoEdit) void runPlanEdit(() => api.groupsRedoEdit());
    },
    restoreItems: (itemIds: string[]) =>
      runPlanEdit(() => api.groupsRestoreItems(itemIds), { highlightItems: itemIds }),
    newGroup: (itemIds: string[], name: string | null) =>
      runPlanEdit(() => api.groupsNewGroup(itemIds, name), { highlightItems: itemIds, toReview: true }),
    keepDuplicate: (unitId: string) => runPlanEdit(() => api.duplicatesKeep(unitId)),
    keepPhoto: (itemIds: string[]) => runPlanEdit(() => api.keepPhoto(itemIds)),
    setAsidePhoto: (itemIds: string[]) => runPlanEdit(() => api.setAsidePhoto(itemIds)),
    keepInstead: (itemId: string) => runPlanEdit(() => api.keepInstead(itemId)),
    setHome: (home: Home) =>
      runPlanEdit(async () => {
        await api.settingsSet({ home });
        storeLocalHome(home);
        return api.groupsGet();
      }),
    toMove: () => {
      dispatch({ type: "toMove" });
      void openMoveScreen();
    },
    scanAgain: () => {
      const session = latest.current.session;
      if (session) void chooseFolder(session.sourcePath, session.checkDuplicates ?? true, true);
    },
    applyMove,
    reveal: (path: string) => api.revealInFileManager(path).catch((failure) => fail(failure)),
    undoPreview: (executionId: string) => api.undoPreview(executionId),
    redoPreview: (executionId: string) => api.redoPreview(executionId),
    applyUndo: (preview: Execution) => applyInverse(preview, false),
    applyRedo: (preview: Execution) => applyInverse(preview, true),
    reviewAgain,
    finishRecovery,
    deferRecovery: () => {
      if (!latest.current.busy) void restore(true);
    },
    checkRecoveryAgain: async () => {
      dispatch({ type: "busy", busy: true });
      try {
        const unfinished = (await api.moveRecover()).find(isUnfinished);
        if (unfinished) dispatch({ type: "recoveryNeeded", execution: unfinished });
        else await restore();
      } catch (failure) {
        fail(failure);
      }
    },
    planHasMoves: planSummary(plan).hasMoves,
  };
}
