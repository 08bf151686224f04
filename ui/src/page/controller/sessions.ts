// Saved reviews and start-up: restoring the last review (or sending the user
// to recovery first), opening, removing and deleting saved reviews, and
// continuing the open one.
import { useCallback } from "react";
import type { Execution, Session } from "../../api/types";
import { messages } from "../catalogue";
import { isUnfinished } from "../plan";
import { forgetViewed } from "../prefs";
import { settle, type Core } from "./core";

export function useSessionFlow(core: Core) {
  const { api, latest, dispatch, fail, moves } = core;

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

  // After a failure that may have left a move unfinished: recovery when one
  // needs it. Answers whether it went there.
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
    [api, dispatch, latest],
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
    [api, dispatch, latest, restore],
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
    [api, dispatch, fail, latest, openReview, restore, showPendingRecovery],
  );

  const continueSession = useCallback(async () => {
    try {
      dispatch({ type: "showReview", plan: await api.groupsGet() });
    } catch (failure) {
      fail(failure);
    }
  }, [api, dispatch, fail]);

  // After an Undo: the review of the undone move, resumed when another one
  // is open.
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
  }, [api, dispatch, fail, latest, openReview]);

  return {
    restore,
    showPendingRecovery,
    recentSessions: () => latest.current.recentSessions,
    removeRecent,
    deleteHistory,
    resumeSession,
    continueSession,
    reviewAgain,
  };
}

export type SessionFlow = ReturnType<typeof useSessionFlow>;
