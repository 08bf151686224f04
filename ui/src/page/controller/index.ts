// The page controller: owns the state, follows the program's events, runs
// the start-up sequence and offers the screens one object of operations.
// Each flow (scan, saved reviews, plan edits, move and Undo, RAW export)
// keeps its operations in a file of its own; this file joins them. All of it
// runs on the page's one thread; tokens make late answers harmless.
import { useCallback, useEffect, useRef } from "react";
import type { HomeSyncedApi } from "../../api/homeSync";
import type { Segment } from "../appState";
import { planSummary } from "../plan";
import { useCore } from "./core";
import { useMoveFlow } from "./moves";
import { usePlanEditFlow } from "./planEdits";
import { useScanFlow } from "./scan";
import { useSessionFlow } from "./sessions";

export type Controller = ReturnType<typeof useAppController>;

export function useAppController(api: HomeSyncedApi) {
  const core = useCore(api);
  const { state, dispatch, fail } = core;
  const sessions = useSessionFlow(core);
  const scan = useScanFlow(core);
  const edits = usePlanEditFlow(core);
  const moves = useMoveFlow(core, sessions);

  // Start-up: the event subscriptions first, then restore, once.
  const started = useRef(false);
  const { subscribe: followScan } = scan;
  const { subscribe: followMoves } = moves;
  const { restore } = sessions;
  useEffect(() => {
    const stops: (() => void)[] = [];
    let gone = false;
    const keep = (p: Promise<() => void>) =>
      p.then((stop) => (gone ? stop() : stops.push(stop))).catch(() => undefined);
    keep(followScan());
    keep(followMoves());
    if (!started.current) {
      started.current = true;
      void restore();
    }
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [followScan, followMoves, restore]);

  // One function for the life of the page: the item paging restarts when
  // it changes.
  const groupItems = useCallback(
    (groupId: string, offset: number, limit: number) => api.groupItems(groupId, offset, limit),
    [api],
  );

  const { subscribe: _scanEvents, ...scanOperations } = scan;
  const { subscribe: _moveEvents, ...moveOperations } = moves;
  return {
    state,
    dispatch,
    rawExport: core.rawExport,
    ...sessions,
    ...scanOperations,
    ...edits,
    ...moveOperations,
    dismissError: () => dispatch({ type: "dismissError" }),
    back: () => dispatch({ type: "back" }),
    home: () => dispatch({ type: "home" }),
    clearHighlight: () => dispatch({ type: "clearHighlight" }),
    openGroup: (groupId: string, direction: 1 | -1 = 1) => dispatch({ type: "openGroup", groupId, direction }),
    openSetAside: (segment: Segment) => dispatch({ type: "openSetAside", segment }),
    reveal: (path: string) => api.revealInFileManager(path).catch((failure) => fail(failure)),
    groupItems,
    planHasMoves: planSummary(state.plan).hasMoves,
  };
}
