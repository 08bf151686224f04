// The page's top component: picks the screen for the state, wraps it in the
// top bar, and decides which overlays show. Keys, side mouse buttons and the
// Go menu's history event are caught here for the whole page.
import { useCallback, useEffect, useRef, useState } from "react";
import { isNative, onDragDrop, requestUserAttention } from "./bridge";
import { Dialog } from "./components/overlays";
import { Button } from "./components/controls";
import { ScreenStage } from "./components/ScreenStage";
import { ShortcutsSheet } from "./components/ShortcutsSheet";
import { TopBar } from "./components/TopBar";
import { isTextField, ignoredForShortcuts, matches } from "./page/shortcuts";
import { messages } from "./page/catalogue";
import { useAppContext } from "./page/context";
import { useAppController } from "./page/controller";
import { readAppearance } from "./page/prefs";
import { parentScreen, type Screen } from "./page/state";
import { LoadingScreen } from "./screens/LoadingScreen";
import { PlaceholderScreen } from "./screens/PlaceholderScreen";
import { ScanningScreen } from "./screens/ScanningScreen";
import { WelcomeScreen } from "./screens/WelcomeScreen";

const kBusyBarDelay = 300;
const kNoBusyBar: Screen[] = ["loading", "scanning", "moving", "undoing"];
const kChooseScreens: Screen[] = ["welcome", "review", "groupDetail", "setAside", "move", "done", "undone"];

type DropMode = "accept" | "busy" | "recovery" | "elsewhere";

function stepOf(screen: Screen): number | null {
  if (screen === "scanning") return 1;
  if (screen === "review" || screen === "groupDetail" || screen === "setAside") return 2;
  if (screen === "move" || screen === "moving") return 3;
  if (screen === "done") return 4;
  return null;
}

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
  const { state } = controller;
  const [sheetOpen, setSheetOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [confirmation, setConfirmation] = useState<"undo" | "redo" | null>(null);
  const [drag, setDrag] = useState(false);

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
    const ended =
      (from === "scanning" && state.screen === "review") ||
      (from === "moving" && (state.screen === "done" || state.screen === "recovery")) ||
      (from === "undoing" && state.screen === "undone");
    if (ended && !document.hasFocus()) requestUserAttention().catch(() => undefined);
  }, [state.screen]);

  const setupShown = false; // the first-run overlay arrives with its own screen
  const overlayBlocks = sheetOpen || settingsOpen || setupShown || confirmation !== null;
  const busy = state.busy;
  const triggersOn = !busy && !overlayBlocks;
  const latest = useRef({ state, triggersOn, controller });
  latest.current = { state, triggersOn, controller };

  const backAction = useCallback(() => {
    const { state: s, controller: c } = latest.current;
    if (s.screen === "scanning") void c.cancelScan();
    else if (!s.busy) c.back();
  }, []);

  // The page-wide key handler.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { state: s, triggersOn: on, controller: c } = latest.current;
      const primary = platform === "mac" ? e.metaKey : e.ctrlKey;
      if (primary && !e.altKey && e.key.toLowerCase() === "r") e.preventDefault();
      if (ignoredForShortcuts(e)) return;
      if (sheetOpenRef.current || settingsOpenRef.current || confirmationRef.current) return;
      if (matches("historyBack", e, platform) || matches("historyForward", e, platform)) {
        e.preventDefault();
        if (on) c.navigateHistory(matches("historyBack", e, platform) ? -1 : 1);
        return;
      }
      if (matches("help", e, platform)) {
        e.preventDefault();
        setSheetOpen(true);
        return;
      }
      if (matches("settings", e, platform)) {
        e.preventDefault();
        setSettingsOpen(true);
        return;
      }
      if (matches("choose", e, platform)) {
        e.preventDefault();
        if (kChooseScreens.includes(s.screen) && !s.busy) void c.chooseFolder();
        return;
      }
      if (matches("back", e, platform) && (parentScreen(s.screen) || s.screen === "scanning")) {
        e.preventDefault();
        backAction();
        return;
      }
      if (s.busy) return;
      if (s.screen === "groupDetail" && s.plan && (matches("previous", e, platform) || matches("next", e, platform))) {
        const step = matches("previous", e, platform) ? -1 : 1;
        const at = s.plan.groups.findIndex((g) => g.id === s.groupId);
        const target = at >= 0 ? s.plan.groups[at + step] : undefined;
        if (target) {
          e.preventDefault();
          c.openGroup(target.id, step);
        }
        return;
      }
      if (s.screen === "review" && matches("continue", e, platform) && c.planHasMoves) {
        e.preventDefault();
        c.toMove();
        return;
      }
      if (["review", "groupDetail", "setAside"].includes(s.screen)) {
        if (matches("redoEdit", e, platform)) {
          e.preventDefault();
          c.redoEdit();
        } else if (matches("undoEdit", e, platform)) {
          e.preventDefault();
          c.undoEdit();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [platform, backAction]);
  const sheetOpenRef = useRef(sheetOpen);
  sheetOpenRef.current = sheetOpen;
  const settingsOpenRef = useRef(settingsOpen);
  settingsOpenRef.current = settingsOpen;
  const confirmationRef = useRef(confirmation);
  confirmationRef.current = confirmation;

  // Side mouse buttons (3 back, 4 forward) and the Go menu's page event.
  useEffect(() => {
    const held = new Set<number>();
    const blocked = (e: Event) => {
      const target = e.target instanceof Element ? e.target : null;
      return (
        isTextField(target) ||
        !!target?.closest('[aria-modal="true"], [role="menu"]') ||
        document.querySelector('[aria-modal="true"], [role="menu"]') !== null
      );
    };
    const onDown = (e: MouseEvent) => {
      if (e.button !== 3 && e.button !== 4) return;
      const handled = e.defaultPrevented;
      e.preventDefault();
      e.stopPropagation();
      if (held.has(e.button)) return;
      held.add(e.button);
      if (handled || !latest.current.triggersOn || blocked(e)) return;
      latest.current.controller.navigateHistory(e.button === 3 ? -1 : 1);
    };
    const onUp = (e: MouseEvent) => {
      if (e.button !== 3 && e.button !== 4) return;
      e.preventDefault();
      e.stopPropagation();
      held.delete(e.button);
    };
    const onAux = (e: MouseEvent) => {
      if (e.button !== 3 && e.button !== 4) return;
      e.preventDefault();
      e.stopPropagation();
    };
    const onLeave = () => held.clear();
    const onNavigate = (e: Event) => {
      if (!(e instanceof CustomEvent) || (e.detail !== -1 && e.detail !== 1)) return;
      e.preventDefault();
      if (!latest.current.triggersOn || blocked(e)) return;
      latest.current.controller.navigateHistory(e.detail);
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("mouseup", onUp, true);
    window.addEventListener("auxclick", onAux, true);
    document.documentElement.addEventListener("mouseleave", onLeave);
    window.addEventListener("norvale:navigate-history", onNavigate);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("mouseup", onUp, true);
      window.removeEventListener("auxclick", onAux, true);
      document.documentElement.removeEventListener("mouseleave", onLeave);
      window.removeEventListener("norvale:navigate-history", onNavigate);
    };
  }, []);

  // Folders dropped on the window.
  const dropMode: DropMode =
    state.screen === "welcome"
      ? busy || setupShown
        ? "busy"
        : "accept"
      : state.screen === "recovery"
        ? "recovery"
        : busy || kNoBusyBar.includes(state.screen)
          ? "busy"
          : "elsewhere";
  const dropModeRef = useRef(dropMode);
  dropModeRef.current = dropMode;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onDragDrop((event) => {
      if (event.type === "enter" || event.type === "over") setDrag(true);
      else setDrag(false);
      if (event.type === "drop" && dropModeRef.current === "accept" && event.paths.length > 0)
        void latest.current.controller.chooseFolder(event.paths[0]);
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  useEffect(() => {
    document.documentElement.toggleAttribute("data-dropping", drag && dropMode === "accept");
  }, [drag, dropMode]);

  const busyTime = busy && !kNoBusyBar.includes(state.screen);
  const busyBar = useDelayedFlag(busyTime, kBusyBarDelay);

  const back =
    state.screen === "scanning" || state.screen === "review" || state.screen === "move"
      ? { label: messages.back, run: backAction }
      : state.screen === "groupDetail"
        ? { label: messages.allGroups, run: backAction, disabled: busy }
        : state.screen === "setAside"
          ? { label: messages.back, run: backAction, disabled: busy }
          : null;

  const c = controller;
  const reveal = (path: string) => void c.reveal(path);
  let screen: React.ReactNode;
  switch (state.screen) {
    case "loading":
      screen = <LoadingScreen />;
      break;
    case "welcome":
      screen = (
        <WelcomeScreen
          platform={platform}
          session={state.session}
          plan={state.plan}
          recentSessions={state.recentSessions}
          lastMove={state.lastMove}
          lastRedo={state.lastRedo}
          error={state.error}
          busy={busy}
          checkDuplicates={c.checkDuplicates}
          setCheckDuplicates={c.setCheckDuplicates}
          compareVisually={c.compareVisually}
          setCompareVisually={c.setCompareVisually}
          capabilities={c.qualityCapabilities}
          onChoose={() => void c.chooseFolder()}
          onContinue={() => void c.continueSession()}
          onResume={(id) => void c.resumeSession(id)}
          onReveal={reveal}
          onRemove={async (id) => {
            previews.clear();
            await c.removeRecent(id);
            thumbnails.reset();
          }}
          onDeleteHistory={async (id) => {
            previews.clear();
            await c.deleteHistory(id);
            thumbnails.reset();
          }}
          onUndoMove={() => setConfirmation("undo")}
          onRedoMove={() => setConfirmation("redo")}
          onDismissError={c.dismissError}
        />
      );
      break;
    case "scanning":
      screen = <ScanningScreen scan={state.scan} scanPath={state.scanPath} scanAt={state.scanAt} onCancel={() => void c.cancelScan()} />;
      break;
    default:
      screen = <PlaceholderScreen screen={state.screen} onHome={c.home} />;
  }

  const chromeInert = overlayBlocks;
  const stageKey = state.screen === "groupDetail" || state.screen === "setAside" ? `${state.screen}:${state.groupId}` : state.screen;
  return (
    <>
      <div className="chrome" inert={chromeInert}>
        <TopBar
          platform={platform}
          back={back}
          step={stepOf(state.screen)}
          pending={busyBar}
          sheetOpen={sheetOpen}
          settingsOpen={settingsOpen}
          onShortcuts={() => setSheetOpen(true)}
          onSettings={() => setSettingsOpen(true)}
        />
        <ScreenStage screenKey={stageKey} name={state.screen} direction={state.direction} busy={busyTime}>
          {screen}
        </ScreenStage>
      </div>
      {drag && (
        <div className={`drop-target drop-${dropMode}`} aria-hidden="true">
          <p>{messages.drop[dropMode]}</p>
        </div>
      )}
      <ShortcutsSheet open={sheetOpen} platform={platform} onClose={() => setSheetOpen(false)} />
      <Dialog
        open={settingsOpen}
        title={messages.settingsButton}
        onClose={() => setSettingsOpen(false)}
        actions={<Button onClick={() => setSettingsOpen(false)}>{messages.close}</Button>}
      >
        <p className="dialog-text">{messages.placeholder.body}</p>
      </Dialog>
      <Dialog
        open={confirmation !== null}
        title={confirmation === "redo" ? messages.topBar.redoMove : messages.topBar.undoMove}
        onClose={() => setConfirmation(null)}
        actions={<Button onClick={() => setConfirmation(null)}>{messages.close}</Button>}
      >
        <p className="dialog-text">{messages.placeholder.body}</p>
      </Dialog>
    </>
  );
}


