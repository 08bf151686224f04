// The screens of the move and its Undo, Redo and recovery: the rows of the
// screen table, with the inputs each one reads from the page state.
import type { AppState } from "../page/appState";
import { mediaWording } from "../page/catalogue";
import { joinPath } from "../page/format";
import { animationGroups, executionKind } from "../page/moveFacts";
import { DoneScreen } from "./DoneScreen";
import { MoveScreen } from "./MoveScreen";
import { MovingScreen } from "./MovingScreen";
import { RecoveryScreen } from "./RecoveryScreen";
import type { ScreenContext, ScreenRow } from "./table";
import { UndoneScreen } from "./UndoneScreen";
import "./move.css";

// The Execution the moving screen animates: the move being applied, the
// Undo being applied, or the unfinished one being finished.
function drivingExecution(state: AppState) {
  const { screen, recovery, preview, execution, lastMove } = state;
  if (screen === "moving") return recovery?.undoOf ? null : (recovery ?? preview?.execution ?? null);
  return preview?.execution ?? (recovery && !recovery.undoOf ? recovery : null) ?? execution ?? lastMove;
}

type Row = ScreenRow["render"];

const move: Row = ({ c, state }) => (
  <MoveScreen
    session={state.session}
    plan={state.plan}
    preview={state.preview}
    previewError={state.previewError}
    error={state.error}
    busy={state.busy}
    planUndone={!!state.session && state.lastRedo?.planId === state.session.id}
    onMove={() => void c.applyMove()}
    onScanAgain={c.scanAgain}
    onViewResults={() => state.session && void c.reveal(joinPath(state.session.sourcePath, "NORVALE"))}
    onRetry={c.toMove}
    onDismissError={c.dismissError}
    onCancel={c.back}
  />
);

const moving: Row = ({ state }) => {
  const reverse = state.screen === "undoing" || !!state.recovery?.undoOf;
  const driving = drivingExecution(state);
  const wording = mediaWording(executionKind(state.recovery ?? driving, state.session, state.plan));
  return (
    <MovingScreen
      title={reverse ? wording.undo.progressTitle : wording.moving.title}
      reverse={reverse}
      groups={animationGroups(driving, state.plan)}
      done={state.progress?.done ?? 0}
      total={state.progress?.total ?? 0}
      at={state.progress?.at ?? null}
      returning={wording.moving.returning}
    />
  );
};

const done: Row = ({ c, state, platform, confirmMove, rawExportPanel }: ScreenContext) => (
  <DoneScreen
    platform={platform}
    session={state.session}
    plan={state.plan}
    execution={state.execution}
    lastMove={state.lastMove}
    error={state.error}
    busy={state.busy}
    onUndo={() => confirmMove("undo")}
    onHome={c.home}
    onReveal={(path) => void c.reveal(path)}
    onDismissError={c.dismissError}
    rawExportPanel={rawExportPanel}
  />
);

const undone: Row = ({ c, state, platform, confirmMove }) => (
  <UndoneScreen
    platform={platform}
    session={state.session}
    execution={state.execution}
    lastRedo={state.lastRedo}
    error={state.error}
    busy={state.busy}
    onRedo={() => confirmMove("redo")}
    onHome={c.home}
    onReviewAgain={() => void c.reviewAgain()}
    onReveal={(path) => void c.reveal(path)}
    onDismissError={c.dismissError}
  />
);

const recovery: Row = ({ c, state, platform }) =>
  state.recovery ? (
    <RecoveryScreen
      platform={platform}
      session={state.session}
      execution={state.recovery}
      error={state.error}
      busy={state.busy}
      onFinish={(putBack) => void c.finishRecovery(putBack)}
      onDefer={c.deferRecovery}
      onCheckAgain={() => void c.checkRecoveryAgain()}
      onReveal={(path) => void c.reveal(path)}
      onDismissError={c.dismissError}
    />
  ) : null;

export const moveRenders = { move, moving, undoing: moving, done, undone, recovery };
