// Choosing a folder and its scan: the folder panel, the scan with its
// progress events, stopping it, and the scan again of the open review. The
// two switches of the welcome screen and the quality capabilities live here
// because they decide what the scan is asked to do.
import { useCallback, useEffect, useRef, useState } from "react";
import type { QualityCapabilities } from "../../api/types";
import { keys, readSetup, readSwitch, writeSwitch } from "../prefs";
import type { Core } from "./core";

export function useScanFlow(core: Core) {
  const { api, latest, dispatch, fail, moves } = core;
  const [checkDuplicates, setCheckDuplicatesState] = useState(() => readSwitch(keys.checkDuplicates));
  const [compareVisually, setCompareVisuallyState] = useState(() => readSwitch(keys.visualComparison));
  const [qualityCapabilities, setQualityCapabilities] = useState<QualityCapabilities | null>(null);
  // A stop pressed before the scan's first record: no run to name yet.
  const stopWanted = useRef(false);

  // Asked once, when the page starts; until answered the switch stays as
  // stored.
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    api
      .qualityCapabilities()
      .then(setQualityCapabilities)
      .catch(() => undefined);
  }, [api]);

  // Subscribed by the controller before the start-up sequence runs.
  const subscribe = useCallback(
    () =>
      api.onScanProgress((scan) => {
        dispatch({ type: "scanProgress", scan, at: performance.now() });
        if (stopWanted.current && scan.state === "running") {
          stopWanted.current = false;
          void api.scanCancel().catch(() => undefined);
        }
      }),
    [api, dispatch],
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
        dispatch({ type: "moveHistory", ...(await moves()) });
      } catch (failure) {
        fail(failure, "welcome");
      }
    },
    [api, checkDuplicates, compareVisually, dispatch, fail, latest, moves, qualityCapabilities],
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
  }, [api, latest]);

  const scanAgain = useCallback(() => {
    const session = latest.current.session;
    if (session) void chooseFolder(session.sourcePath, session.checkDuplicates ?? true, true);
  }, [chooseFolder, latest]);

  return {
    subscribe,
    chooseFolder,
    cancelScan,
    scanAgain,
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
  };
}
