// The page's top component: picks the screen for the state from the screen
// table, wraps it in the top bar, and decides which overlays show. Keys,
// side mouse buttons, the Go menu's history event and dropped folders are
// caught for the whole page (appInput.ts).
import { useCallback, useEffect, useRef, useState } from "react";
import { dropModeOf, useFolderDrop, useHistoryButtons, usePageKeys, type InputState } from "./appInput";
import { isNative, requestUserAttention } from "./bridge";
import { ScreenStage } from "./components/ScreenStage";
import { useScreenDialogOpen } from "./components/overlays";
import { RawExportResults } from "./components/raw/RawExportResults";
import { ShortcutsSheet } from "./components/ShortcutsSheet";
import { TopBar } from "./components/TopBar";
import { UndoRedoConfirm } from "./components/UndoRedoConfirm";
import type { Screen } from "./page/appState";
import { attentionFor } from "./page/attention";
import { messages } from "./page/catalogue";
import { useAppContext } from "./page/context";
import { useAppController } from "./page/controller";
import { changeAppearance } from "./page/appearance";
import { useRawExportSettings } from "./page/rawExportSettings";
import { readAppearance, readSetup, type Appearance, type SetupDefaults } from "./page/prefs";
import { useUndoRedoConfirm } from "./page/undoRedoConfirm";
import { useUpdateOffer } from "./page/updateOffer";
import { useViewedGroups } from "./page/viewedGroups";
import { screenTable, type ScreenContext } from "./screens/table";
import { SettingsPanel } from "./settings/SettingsPanel";
import { FirstRunOverlay } from "./settings/SetupDialog";

const kBusyBarDelay = 300;
const kNoBusyBar: Screen[] = ["loading", "scanning", "moving", "undoing"];
const kReviewScreens: Screen[] = ["review", "groupDetail", "setAside"];

// True once `on` has held for `ms`; false again as soon as it ends.
function useDelayedFlag(on: boolean, ms: number): boolean {
  const [flag, setFlag] = useState(false);
  useEffect(() => {
    if (!on) {
      setFlag(false);
      return;
    }
    const timer = setTimeout(() => setFlag(true), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return on && flag;
}

export function App() {
  const { api, platform, thumbnails, previews, setShowRawThumbnails } = useAppContext();
  const controller = useAppController(api);
  const { state: controllerState, rawExport } = controller;
  // The review's RAW export settings live while a review screen shows; a
  // change to them holds the review screens like any other edit.
  const raw = useRawExportSettings(
    api,
    kReviewScreens.includes(controllerState.screen) ? (controllerState.session?.id ?? null) : null,
    controllerState.plan,
  );
  const state = raw?.updating && !controllerState.busy ? { ...controllerState, busy: true } : controllerState;
  const [sheetOpen, setSheetOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const confirm = useUndoRedoConfirm({
    canOpen: () => !input.current.state.busy,
    undoPreview: controller.undoPreview,
    redoPreview: controller.redoPreview,
    showPendingRecovery: controller.showPendingRecovery,
    applyUndo: controller.applyUndo,
    applyRedo: controller.applyRedo,
  });
  const confirmation = confirm.state;
  const [appearance, setAppearance] = useState<Appearance>(readAppearance);
  const [setupCompleted, setSetupCompleted] = useState(() => readSetup().completed);
  const [setupReopened, setSetupReopened] = useState(false);
  const settingsButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    document.documentElement.dataset.platform = platform;
    document.documentElement.dataset.native = String(isNative());
  }, [platform]);

  // Once the review is known, its project takes the page's theme and text
  // size: the page's own choice counts.
  const sessionId = state.session?.id ?? null;
  useEffect(() => {
    if (sessionId === null) return;
    let current = true;
    api
      .settingsGet()
      .then((settings) => {
        if (!current) return;
        setShowRawThumbnails(settings.showRawThumbnails === true);
        const mine = readAppearance();
        if (settings.theme !== mine.theme || settings.textSize !== mine.textSize)
          return api.settingsSet({ theme: mine.theme, textSize: mine.textSize });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [api, sessionId, setShowRawThumbnails]);

  // Attention when long work ends while the window is in the background.
  const previousScreen = useRef(state.screen);
  useEffect(() => {
    const from = previousScreen.current;
    previousScreen.current = state.screen;
    const words = attentionFor(from, state.screen, state.session?.sourcePath ?? state.scanPath);
    if (words && !document.hasFocus()) requestUserAttention(words).catch(() => undefined);
  }, [state.screen, state.session, state.scanPath]);

  // Until the setup is done once, the welcome screen opens with it; later
  // only "Show Setup Again" brings it back.
  const setupShown =
    setupReopened ||
    (!setupCompleted &&
      state.screen === "welcome" &&
      !state.busy &&
      !settingsOpen &&
      !sheetOpen &&
      confirmation === null);
  const offer = useUpdateOffer(api);
  const overlayOpen = sheetOpen || settingsOpen || confirmation !== null || setupShown || offer.open;
  const overlayBlocks = overlayOpen;
  const screenDialog = useScreenDialogOpen();
  const busy = state.busy;

  const backAction = useCallback(() => {
    const { state: s, controller: c } = input.current;
    if (s.screen === "scanning") void c.cancelScan();
    else if (!s.busy) c.back();
  }, []);
  const input = useRef<InputState>({ state, controller, triggersOn: false, overlayOpen, back: backAction });
  input.current = { state, controller, triggersOn: !busy && !overlayBlocks, overlayOpen, back: backAction };
  usePageKeys(
    input,
    platform,
    useCallback(() => setSheetOpen(true), []),
    useCallback(() => setSettingsOpen(true), []),
  );
  useHistoryButtons(input);
  const dropMode = dropModeOf(state.screen, busy, setupShown, kNoBusyBar);
  const drag = useFolderDrop(input, dropMode);

  const busyTime = busy && !kNoBusyBar.includes(state.screen);
  const busyBar = useDelayedFlag(busyTime, kBusyBarDelay);

  const { viewed, unview } = useViewedGroups(state);
  // The review list's scroll position, one record per open review.
  const reviewScroll = useRef({ sessionId, position: 0 });
  if (reviewScroll.current.sessionId !== sessionId) reviewScroll.current = { sessionId, position: 0 };

  const confirmMove = (kind: "undo" | "redo") =>
    void confirm.open(kind === "undo" ? state.lastMove : state.lastRedo, kind === "redo");
  const row = screenTable[state.screen];
  const context: ScreenContext = {
    c: controller,
    state,
    platform,
    thumbnails,
    previews,
    confirmMove,
    viewed,
    unview,
    reviewScroll: reviewScroll.current,
    raw,
    rawBlocked: controllerState.busy,
  };
  const backButton = row.back?.(context) ?? null;
  const back = backButton && {
    label: backButton.label,
    run: backAction,
    disabled: backButton.disabledWhileBusy && busy,
  };

  // While the RAW export runs, its progress is the whole stage; after it,
  // the done screen holds its results, and any other screen a banner.
  const exporting = rawExport.busy;
  const rawResults = (banner: boolean) => (
    <RawExportResults
      job={rawExport.job}
      error={rawExport.error}
      platform={platform}
      banner={banner}
      onCancel={() => void rawExport.cancel()}
      onResume={() => void rawExport.resume()}
      onDismiss={banner ? rawExport.dismiss : undefined}
      onReveal={(path) => void controller.reveal(path)}
    />
  );
  const rawShown = rawExport.job !== null || rawExport.error !== null;
  context.rawExportPanel = !exporting && state.screen === "done" && rawShown ? rawResults(false) : undefined;
  const rawBanner = !exporting && state.screen !== "done" && rawShown ? rawResults(true) : null;
  const stageKey = exporting
    ? "rawExport"
    : state.screen === "groupDetail" || state.screen === "setAside"
      ? `${state.screen}:${state.visit}`
      : state.screen;
  return (
    <>
      <div className="chrome" inert={overlayBlocks}>
        <TopBar
          platform={platform}
          back={back}
          step={row.step}
          pending={busyBar}
          sheetOpen={sheetOpen}
          settingsOpen={settingsOpen}
          settingsButton={settingsButton}
          onShortcuts={() => setSheetOpen(true)}
          onSettings={() => setSettingsOpen(true)}
          trailing={offer.pill}
          inert={screenDialog}
        />
        {rawBanner && (
          <div className="raw-banner" inert={screenDialog}>
            {rawBanner}
          </div>
        )}
        <ScreenStage screenKey={stageKey} name={exporting ? "rawExport" : state.screen} direction={state.direction} busy={busyTime}>
          {exporting ? <div className="screen raw-export-screen">{rawResults(false)}</div> : row.render(context)}
        </ScreenStage>
      </div>
      {drag && (
        <div className={`drop-target drop-${dropMode}`} aria-hidden="true">
          <p>{messages.drop[dropMode]}</p>
        </div>
      )}
      {setupShown && (
        <FirstRunOverlay
          reopened={setupReopened}
          capabilities={controller.qualityCapabilities}
          initialDefaults={state.session?.settings as Partial<SetupDefaults> | undefined}
          onSave={async ({ home }) => {
            if (!state.session) return;
            await api.settingsSet({ home });
            void controller.refreshPlan();
          }}
          onDone={() => {
            setSetupCompleted(true);
            setSetupReopened(false);
          }}
        />
      )}
      <ShortcutsSheet open={sheetOpen} platform={platform} onClose={() => setSheetOpen(false)} />
      <SettingsPanel
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        returnFocus={settingsButton}
        sessionKey={state.session?.id ?? null}
        appearance={appearance}
        onAppearance={(change) => setAppearance(changeAppearance(change, isNative()))}
        onGroupingChanged={() => {
          if (["review", "groupDetail", "setAside"].includes(input.current.state.screen)) void controller.refreshPlan();
        }}
        onRevealAppData={state.session ? () => void controller.reveal(state.session!.projectPath) : undefined}
        capabilities={controller.qualityCapabilities}
        onVisualComparison={controller.setCompareVisually}
        onSetup={() => {
          setSettingsOpen(false);
          setSetupReopened(true);
        }}
      />
      <UndoRedoConfirm
        platform={platform}
        state={confirmation}
        session={state.session}
        plan={state.plan}
        rawExportMoveId={controller.rawExport.job?.moveExecutionId ?? null}
        onConfirm={confirm.confirm}
        onClose={confirm.close}
      />
      {offer.dialog}
    </>
  );
}
