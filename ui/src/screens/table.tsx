// The screen table: for each screen of the page, the step the top bar shows,
// the back button it offers, and how it is drawn from the state and the
// controller. `App` picks the row of the current screen; a new screen is one
// new row here.
import type { ReactNode } from "react";
import type { AppState, Screen } from "../page/appState";
import { mediaWording, messages, type Platform } from "../page/catalogue";
import { basename } from "../page/format";
import type { PreviewCache, ThumbnailQueue } from "../page/context";
import type { Controller } from "../page/controller";
import { findGroup } from "../page/plan";
import { GroupDetailScreen } from "./detail/GroupDetailScreen";
import { DuplicatesScreen } from "./duplicates/DuplicatesScreen";
import { SetAsideRows } from "./setAside/SetAsideRows";
import { SetAsideScreen } from "./setAside/SetAsideScreen";
import { kDuplicatesGroup } from "../page/moveFacts";
import { ownLooks, type RawExportSettings } from "../page/rawExportSettings";
import { RawExportStrip } from "../components/raw/RawExportStrip";
import { RawGroupToolbar } from "../components/raw/RawGroupToolbar";
import { RawLookChip } from "../components/raw/RawLookChip";
import { RawSelectionLook } from "../components/raw/RawSelectionLook";
import { LoadingScreen } from "./LoadingScreen";
import { moveRenders } from "./moveFlow";
import { PlanPending } from "./PlanPending";
import { ReviewScreen, type ScrollRecord } from "./review/ReviewScreen";
import { ScanningScreen } from "./ScanningScreen";
import { WelcomeScreen } from "./WelcomeScreen";

// What a screen is drawn from.
export type ScreenContext = {
  c: Controller;
  state: AppState;
  platform: Platform;
  thumbnails: ThumbnailQueue;
  previews: PreviewCache;
  // Opens the Undo or Redo confirmation of the last move.
  confirmMove: (kind: "undo" | "redo") => void;
  // The review's viewed groups (by anchor item) and its scroll position.
  viewed: Set<string>;
  unview: (anchorItemId: string) => void;
  reviewScroll: ScrollRecord;
  // The review's RAW export settings (on the review screens only), and the
  // RAW export results the done screen holds.
  raw: RawExportSettings | null;
  // The RAW controls stay usable while their own change runs (its queue
  // keeps the order, and a disabled control would drop the keyboard focus);
  // any other busy time holds them.
  rawBlocked: boolean;
  rawExportPanel?: ReactNode;
};

// The top bar's back button: "back" and "allGroups" are fixed labels;
// going back is refused while busy on the screens that say so.
export type BackButton = { label: string; disabledWhileBusy: boolean };

export type ScreenRow = {
  step: number | null;
  back: ((ctx: ScreenContext) => BackButton) | null;
  render: (ctx: ScreenContext) => ReactNode;
};

const back: ScreenRow["back"] = () => ({ label: messages.back, disabledWhileBusy: false });
// A review screen drawn without its plan, or without its group, loads it.
function pending({ c, state }: ScreenContext, screen: "review" | "groupDetail" | "setAside", loading: string) {
  return (
    <PlanPending
      screen={screen}
      title={messages.planPending[screen]}
      loading={loading}
      busy={state.busy}
      error={state.error}
      onLoad={() => void c.refreshPlan()}
      onDismissError={c.dismissError}
    />
  );
}

function welcome({ c, state, platform, thumbnails, previews, confirmMove }: ScreenContext) {
  // A removed review's cached images go: empty the large previews before,
  // and ask the thumbnails again after.
  const forgetting = (run: (id: string) => Promise<void>) => async (id: string) => {
    previews.clear();
    await run(id);
    thumbnails.reset();
  };
  return (
    <WelcomeScreen
      platform={platform}
      session={state.session}
      plan={state.plan}
      recentSessions={state.recentSessions}
      lastMove={state.lastMove}
      lastRedo={state.lastRedo}
      error={state.error}
      busy={state.busy}
      checkDuplicates={c.checkDuplicates}
      setCheckDuplicates={c.setCheckDuplicates}
      compareVisually={c.compareVisually}
      setCompareVisually={c.setCompareVisually}
      capabilities={c.qualityCapabilities}
      onChoose={() => void c.chooseFolder()}
      onContinue={() => void c.continueSession()}
      onResume={(id) => void c.resumeSession(id)}
      onReveal={(path) => void c.reveal(path)}
      onRemove={forgetting(c.removeRecent)}
      onDeleteHistory={forgetting(c.deleteHistory)}
      onUndoMove={() => confirmMove("undo")}
      onRedoMove={() => confirmMove("redo")}
      onDismissError={c.dismissError}
    />
  );
}

function review(ctx: ScreenContext) {
  const { c, state, platform, viewed, unview, reviewScroll, raw, rawBlocked } = ctx;
  if (!state.plan) return pending(ctx, "review", messages.planPending.loadingGroups);
  const source = state.session?.sourcePath ? basename(state.session.sourcePath) : null;
  return (
    <ReviewScreen
      platform={platform}
      plan={state.plan}
      scanIssues={state.scanIssues}
      error={state.error}
      busy={state.busy}
      highlight={state.highlight}
      source={source}
      viewed={viewed}
      scroll={reviewScroll}
      onUnview={unview}
      onOpenGroup={(id) => c.openGroup(id)}
      onCombine={(a, b, first) => void c.combine(a, b, first)}
      onPreset={c.setPreset}
      onUndo={c.undoEdit}
      onRedo={c.redoEdit}
      onReset={() => void c.resetAdjustments()}
      onRescan={c.scanAgain}
      onContinue={c.toMove}
      onChooseAnother={() => void c.chooseFolder()}
      onDismissError={c.dismissError}
      onClearHighlight={c.clearHighlight}
      rawStrip={raw && <RawExportStrip raw={raw} busy={rawBlocked} />}
      groupAccessory={raw ? (group, title) => <RawLookChip raw={raw} group={group} title={title} busy={rawBlocked} /> : undefined}
    />
  );
}

function groupDetail(ctx: ScreenContext) {
  const { c, state, platform, raw, rawBlocked } = ctx;
  if (state.groupId === kDuplicatesGroup && state.plan?.duplicates) {
    return (
      <DuplicatesScreen
        platform={platform}
        report={state.plan.duplicates}
        canUndo={!!state.plan.canUndoEdit}
        canRedo={!!state.plan.canRedoEdit}
        error={state.error}
        busy={state.busy}
        onKeep={(unitId) => void c.keepDuplicate(unitId)}
        onUndo={c.undoEdit}
        onRedo={c.redoEdit}
        onDismissError={c.dismissError}
      />
    );
  }
  const group = findGroup(state.plan, state.groupId);
  if (!state.plan || !group) return pending(ctx, "groupDetail", mediaWording("unknown").detail.loading);
  const groups = state.plan.groups;
  const at = groups.findIndex((g) => g.id === group.id);
  // The tiles name the photos' own export looks while the export is on.
  const summary = raw?.overview?.enabled ? raw.byGroup.get(group.id) : undefined;
  const own = summary && ownLooks(summary);
  return (
    <GroupDetailScreen
      platform={platform}
      group={group}
      previous={at > 0 ? groups[at - 1] : null}
      next={at >= 0 ? (groups[at + 1] ?? null) : null}
      destinations={groups.filter((g) => g.id !== group.id)}
      canUndo={!!state.plan.canUndoEdit}
      canRedo={!!state.plan.canRedoEdit}
      error={state.error}
      busy={state.busy}
      sourcePath={state.session?.sourcePath ?? null}
      loadItems={c.groupItems}
      edits={c}
      onOpenGroup={(id, direction) => c.openGroup(id, direction)}
      onReveal={(path) => void c.reveal(path)}
      onDismissError={c.dismissError}
      rawTools={
        raw && summary
          ? (selectedIds, itemOf) => <RawGroupToolbar raw={raw} group={group} selectedIds={selectedIds} itemOf={itemOf} busy={rawBlocked} />
          : undefined
      }
      rawSelection={raw ? (selectedIds) => <RawSelectionLook raw={raw} group={group} selectedIds={selectedIds} busy={rawBlocked} /> : undefined}
      rawLook={
        own
          ? (id) => {
              const look = own.get(id);
              return look ? messages.rawExport.lookName(look) : null;
            }
          : undefined
      }
      setAsideRows={
        <SetAsideRows
          group={group}
          onOpen={c.openSetAside}
          returning={state.highlight.includes("setAside")}
          segment={state.setAsideSegment}
          onReturned={c.clearHighlight}
        />
      }
    />
  );
}

function setAside(ctx: ScreenContext) {
  const { c, state, platform } = ctx;
  const group = findGroup(state.plan, state.groupId);
  if (!state.plan || !group) return pending(ctx, "setAside", messages.quality.loading);
  return (
    <SetAsideScreen
      platform={platform}
      group={group}
      segment={state.setAsideSegment}
      canUndo={!!state.plan.canUndoEdit}
      canRedo={!!state.plan.canRedoEdit}
      error={state.error}
      busy={state.busy}
      loadItems={c.groupItems}
      edits={c}
      onBack={c.back}
      onDismissError={c.dismissError}
    />
  );
}

export const screenTable: Record<Screen, ScreenRow> = {
  loading: { step: null, back: null, render: () => <LoadingScreen /> },
  welcome: { step: null, back: null, render: welcome },
  scanning: {
    step: 1,
    back,
    render: ({ c, state }) => (
      <ScanningScreen scan={state.scan} scanPath={state.scanPath} scanAt={state.scanAt} onCancel={() => void c.cancelScan()} />
    ),
  },
  review: { step: 2, back, render: review },
  groupDetail: {
    step: 2,
    back: () => ({ label: messages.allGroups, disabledWhileBusy: true }),
    render: groupDetail,
  },
  setAside: { step: 2, back: () => ({ label: messages.back, disabledWhileBusy: true }), render: setAside },
  move: { step: 3, back, render: moveRenders.move },
  moving: { step: 3, back: null, render: moveRenders.moving },
  undoing: { step: null, back: null, render: moveRenders.undoing },
  done: { step: 4, back: null, render: moveRenders.done },
  undone: { step: null, back: null, render: moveRenders.undone },
  recovery: { step: null, back: null, render: moveRenders.recovery },
};
