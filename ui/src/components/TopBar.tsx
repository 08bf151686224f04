// The bar across the top of the window: back, the step indicator, and the
// shortcuts and settings buttons; its empty areas drag the window.
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { startDragging, isNative, titleClick } from "../bridge";
import { messages, type Platform } from "../page/catalogue";
import { ariaKeys, ignoredForShortcuts, keyLabel, matches } from "../page/shortcuts";
import { Button } from "./controls";
import { Check, ChevronLeft, Gear, Keyboard, Redo, Undo } from "./icons";
import { useScreenLeaving } from "./ScreenStage";

export function StepIndicator({ current }: { current: number }) {
  return (
    <ol className="steps" aria-label={messages.stepsLabel}>
      {messages.steps.map((name, i) => {
        const state = i < current ? "done" : i === current ? "current" : "todo";
        const label = messages.stepLabel(name, state);
        return (
          <li
            key={name}
            className={`step step-${state}`}
            title={label}
            aria-label={label}
            aria-current={state === "current" ? "step" : undefined}
          >
            {i > 0 && <span className={`step-connector${i <= current ? " filled" : ""}`} aria-hidden="true" />}
            <span className="step-mark" aria-hidden="true">
              {state === "done" ? <Check size={12} /> : i + 1}
            </span>
            <span className="step-name" aria-hidden="true">
              {name}
            </span>
          </li>
        );
      })}
    </ol>
  );
}

// The bar's empty areas are the window's title bar: pressing and moving
// drags the window (only past a few pixels, so that a double click still
// arrives), and double, middle and right clicks go to the window, which
// does what the desktop's title bars do.
const kDragThreshold = 4;
let pressedAt: { x: number; y: number } | null = null;

function onEmptyArea(event: React.MouseEvent): boolean {
  return isNative() && !(event.target as Element).closest("button, a, input, [role=button]");
}

export const titleBarHandlers = {
  onMouseDown(event: React.MouseEvent) {
    if (!onEmptyArea(event)) return;
    if (event.button === 0) {
      pressedAt = { x: event.clientX, y: event.clientY };
    } else if (event.button === 1) {
      event.preventDefault();
      titleClick("middle").catch(() => undefined);
    }
  },
  onMouseMove(event: React.MouseEvent) {
    if (!pressedAt) return;
    if ((event.buttons & 1) === 0) {
      pressedAt = null;
      return;
    }
    if (Math.hypot(event.clientX - pressedAt.x, event.clientY - pressedAt.y) < kDragThreshold) return;
    pressedAt = null;
    startDragging().catch(() => undefined);
  },
  onMouseUp() {
    pressedAt = null;
  },
  onDoubleClick(event: React.MouseEvent) {
    if (onEmptyArea(event) && event.button === 0) titleClick("double").catch(() => undefined);
  },
  onContextMenu(event: React.MouseEvent) {
    if (!onEmptyArea(event)) return;
    event.preventDefault();
    titleClick("right").catch(() => undefined);
  },
};

export function TopBar({
  platform,
  back,
  step,
  pending,
  trailing,
  sheetOpen,
  settingsOpen,
  settingsButton,
  onShortcuts,
  onSettings,
  inert = false,
}: {
  platform: Platform;
  back?: { label: string; run: () => void; disabled?: boolean } | null;
  step?: number | null;
  pending: boolean;
  trailing?: ReactNode;
  sheetOpen: boolean;
  settingsOpen: boolean;
  settingsButton?: RefObject<HTMLButtonElement | null>;
  onShortcuts: () => void;
  onSettings: () => void;
  inert?: boolean;
}) {
  return (
    <header className="top-bar" {...titleBarHandlers} data-drag-region="true" inert={inert}>
      <div className="top-leading">
        {back && (
          <Button variant="plain" icon={<ChevronLeft />} onClick={back.run} disabled={back.disabled} className="back-button">
            <span className="back-label">{back.label}</span>
          </Button>
        )}
      </div>
      <div className="top-centre">{step !== null && step !== undefined && <StepIndicator current={step} />}</div>
      <div className="top-trailing">
        {trailing}
        {/* These open sheets, yet carry no aria-haspopup: WebKitGTK tells
            screen readers that such a button is a combo box. */}
        <button
          type="button"
          className="icon-button"
          aria-label={messages.topBar.shortcuts}
          title={`${messages.topBar.shortcuts} (${keyLabel("help", platform)})`}
          aria-expanded={sheetOpen}
          aria-keyshortcuts={ariaKeys("help", platform)}
          onClick={onShortcuts}
        >
          <Keyboard />
        </button>
        <button
          ref={settingsButton}
          type="button"
          className="icon-button"
          aria-label={messages.topBar.settings}
          title={`${messages.topBar.settings} (${keyLabel("settings", platform)})`}
          aria-expanded={settingsOpen}
          aria-keyshortcuts={ariaKeys("settings", platform)}
          onClick={onSettings}
        >
          <Gear />
        </button>
      </div>
      {pending && (
        <>
          <div className="pending-bar" aria-hidden="true">
            <span />
          </div>
          <span className="visually-hidden" role="status">
            {messages.pending.working}
          </span>
        </>
      )}
    </header>
  );
}

// The Undo/Redo pair for review edits or for moves.
export function HistoryActions({
  platform,
  undo,
  redo,
  disabled = false,
  review,
  hideUnavailable = false,
}: {
  platform: Platform;
  undo?: () => void;
  redo?: () => void;
  disabled?: boolean;
  review: boolean;
  hideUnavailable?: boolean;
}) {
  const t = messages.topBar;
  const undoName = review ? "undoEdit" : "undo";
  const redoName = review ? "redoEdit" : "redo";
  const actions = useRef({ undo, redo });
  actions.current = { undo, redo };
  // A screen sliding out no longer answers its keys.
  const leaving = useScreenLeaving();
  useEffect(() => {
    if (review || disabled || leaving) return;
    const onKey = (e: KeyboardEvent) => {
      if (ignoredForShortcuts(e)) return;
      if (actions.current.redo && matches("redo", e, platform)) {
        e.preventDefault();
        actions.current.redo();
      } else if (actions.current.undo && matches("undo", e, platform)) {
        e.preventDefault();
        actions.current.undo();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [review, disabled, leaving, platform]);
  const button = (label: string, name: "undo" | "redo" | "undoEdit" | "redoEdit", tip: string, icon: ReactNode, run?: () => void) =>
    hideUnavailable && !run ? null : (
      <button
        type="button"
        className="icon-button"
        aria-label={label}
        title={`${tip} (${keyLabel(name, platform)})`}
        aria-keyshortcuts={ariaKeys(name, platform)}
        disabled={disabled || !run}
        onClick={run}
      >
        {icon}
      </button>
    );
  return (
    <div className="history-actions" role="group" aria-label={review ? t.reviewHistory : t.moveHistory}>
      {button(review ? t.undo : t.undoMove, undoName, t.undo, <Undo />, undo)}
      {button(review ? t.redo : t.redoMove, redoName, t.redo, <Redo />, redo)}
    </div>
  );
}
