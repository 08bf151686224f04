// Input that the whole page takes, whatever screen shows: the page's keys,
// the side mouse buttons and the Go menu's history event, and folders
// dropped on the window.
import { useEffect, useRef, useState } from "react";
import { onDragDrop } from "./bridge";
import type { AppState } from "./page/appState";
import type { Platform } from "./page/catalogue";
import type { Controller } from "./page/controller";
import { ignoredForShortcuts, isTextField, matches, overlayShown } from "./page/shortcuts";
import { parentScreen } from "./page/state";
import type { Screen } from "./page/appState";

export const kChooseScreens: Screen[] = ["welcome", "review", "groupDetail", "setAside", "move", "done", "undone"];

// What the key, mouse and drop handlers read when an event comes: always
// the latest values, without subscribing again on every render.
export type InputState = {
  state: AppState;
  controller: Controller;
  // True while nothing is busy and no overlay holds the page.
  triggersOn: boolean;
  // An overlay of its own (sheet, settings, confirmation) takes the keys.
  overlayOpen: boolean;
  back: () => void;
};

export function usePageKeys(latest: React.RefObject<InputState>, platform: Platform, openHelp: () => void, openSettings: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { state: s, triggersOn: on, controller: c, overlayOpen } = latest.current;
      const primary = platform === "mac" ? e.metaKey : e.ctrlKey;
      // The web view's own reload would throw the page's state away.
      if (primary && !e.altKey && e.key.toLowerCase() === "r") e.preventDefault();
      if (ignoredForShortcuts(e) || overlayOpen) return;
      const historyStep = matches("historyBack", e, platform) ? -1 : matches("historyForward", e, platform) ? 1 : 0;
      if (historyStep !== 0) {
        // Decided before preventDefault: a prevented event matches nothing.
        e.preventDefault();
        if (on) c.navigateHistory(historyStep);
        return;
      }
      if (matches("help", e, platform)) {
        e.preventDefault();
        openHelp();
        return;
      }
      if (matches("settings", e, platform)) {
        e.preventDefault();
        openSettings();
        return;
      }
      if (matches("choose", e, platform)) {
        e.preventDefault();
        if (kChooseScreens.includes(s.screen) && !s.busy) void c.chooseFolder();
        return;
      }
      if (matches("back", e, platform) && (parentScreen(s.screen) || s.screen === "scanning")) {
        e.preventDefault();
        latest.current.back();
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
  }, [latest, platform, openHelp, openSettings]);
}

// Side mouse buttons (3 back, 4 forward) and the Go menu's page event. The
// browser's own back and forward never see the buttons.
export function useHistoryButtons(latest: React.RefObject<InputState>) {
  useEffect(() => {
    const held = new Set<number>();
    const blocked = (e: Event) => {
      const target = e.target instanceof Element ? e.target : null;
      return (
        isTextField(target) ||
        !!target?.closest('[aria-modal="true"], [role="menu"]') ||
        overlayShown()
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
  }, [latest]);
}

export type DropMode = "accept" | "busy" | "recovery" | "elsewhere";

export function dropModeOf(screen: Screen, busy: boolean, setupShown: boolean, noBusyBar: Screen[]): DropMode {
  if (screen === "welcome") return busy || setupShown ? "busy" : "accept";
  if (screen === "recovery") return "recovery";
  return busy || noBusyBar.includes(screen) ? "busy" : "elsewhere";
}

// The shell's drag-and-drop of folders: whether something is dragged over
// the window; a drop in mode "accept" chooses the first folder.
export function useFolderDrop(latest: React.RefObject<InputState>, dropMode: DropMode): boolean {
  const [drag, setDrag] = useState(false);
  const mode = useRef(dropMode);
  mode.current = dropMode;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onDragDrop((event) => {
      if (event.type === "enter" || event.type === "over") setDrag(true);
      else setDrag(false);
      if (event.type === "drop" && mode.current === "accept" && event.paths.length > 0)
        void latest.current.controller.chooseFolder(event.paths[0]);
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [latest]);
  useEffect(() => {
    document.documentElement.toggleAttribute("data-dropping", drag && dropMode === "accept");
  }, [drag, dropMode]);
  return drag;
}
