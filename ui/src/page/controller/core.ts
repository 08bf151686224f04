// What every flow of the controller shares: the state with its reducer, a
// reference to the latest state (so operations read current values and
// refuse to start while busy), failure reporting, the move history and the
// follower of the project's RAW export job, whose busy time is the page's.
import { useCallback, useMemo, useReducer, useRef } from "react";
import type { HomeSyncedApi } from "../../api/homeSync";
import { splitError } from "../../api/errors";
import type { Execution } from "../../api/types";
import { initialState, type AppState, type Screen } from "../appState";
import { appReducer, type Action } from "../state";
import { useRawExportJob, type RawExportFollower } from "./rawExport";

export type MoveHistory = { lastMove: Execution | null; lastRedo: Execution | null };

export type Core = {
  api: HomeSyncedApi;
  state: AppState;
  // The latest state as the screens see it (busy includes the RAW export).
  latest: React.RefObject<AppState>;
  dispatch: (action: Action) => void;
  fail: (error: unknown, screen?: Screen) => void;
  moves: () => Promise<MoveHistory>;
  rawExport: RawExportFollower;
};

export async function settle<T>(promise: Promise<T>): Promise<{ ok: true; value: T } | { ok: false; error: unknown }> {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error };
  }
}

export function useCore(api: HomeSyncedApi): Core {
  const [raw, dispatchRaw] = useReducer(appReducer, initialState);
  const rawExport = useRawExportJob(api, raw.session ? api.projectPath : null);
  const state: AppState = useMemo(() => ({ ...raw, busy: raw.busy || rawExport.busy }), [raw, rawExport.busy]);
  const latest = useRef(state);
  latest.current = state;

  const dispatch = useCallback((action: Action) => {
    // Set at once, before the state catches up, so a second operation
    // started in the same turn already sees the page busy.
    if (action.type === "busy") latest.current = { ...latest.current, busy: action.busy };
    dispatchRaw(action);
  }, []);
  const fail = useCallback(
    (error: unknown, screen?: Screen) => dispatch({ type: "failed", error: splitError(error), screen }),
    [dispatch],
  );
  const moves = useCallback(async () => {
    const [lastMove, lastRedo] = await Promise.all([api.lastMove(), api.lastRedo()]);
    return { lastMove, lastRedo };
  }, [api]);
  return { api, state, latest, dispatch, fail, moves, rawExport };
}
