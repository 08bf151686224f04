// The dialog that puts a move back (Undo) or moves it again (Redo), after
// the program has checked that every file can go.
import { useRef } from "react";
import type { Execution, GroupPlan, Session } from "../api/types";
import { mediaWording, messages, type Platform } from "../page/catalogue";
import { basename } from "../page/format";
import { animationGroups, executionKind } from "../page/moveFacts";
import { keyLabel, matches } from "../page/shortcuts";
import type { UndoRedoConfirmState } from "../page/undoRedoConfirm";
import { ProblemBanner } from "./controls";
import { Redo, Undo } from "./icons";
import { CheckingLines, CheckScene } from "./movePieces";
import { ConfirmDialog } from "./overlays";

// The folder the chip names: where the files are put back (Undo) or where
// they were sorted from (Redo).
function subjectFolder(subject: Execution, redo: boolean, session: Session | null): string | null {
  const op = subject.operations?.[0];
  if (op) return (redo ? op.destinationRoot : op.sourceRoot) || null;
  return session && subject.planId === session.id ? session.sourcePath : null;
}

// The reassurance under a ready confirmation. Redo exports nothing, and
// says that the RAW exports already made stay only when the move it repeats
// had RAW exports planned.
function safeNote(redo: boolean, preview: Execution): string | undefined {
  if (!redo) return messages.undo.safe;
  return preview.rawExportPlanned === true ? messages.redo.safe : undefined;
}

export function UndoRedoConfirm({
  platform,
  state,
  session,
  plan,
  rawExportMoveId,
  onConfirm,
  onClose,
}: {
  platform: Platform;
  state: UndoRedoConfirmState | null;
  session: Session | null;
  plan: GroupPlan | null;
  // The move whose RAW export the page follows, if any.
  rawExportMoveId: string | null;
  onConfirm: () => void;
  onClose: () => void;
}) {
  // A closing dialog keeps drawing what it last showed while it leaves.
  const last = useRef(state);
  if (state) last.current = state;
  const shown = last.current;
  if (!shown) return null;
  const { subject, redo, view } = shown;
  const wording = mediaWording(executionKind(subject, session, plan));
  const n = subject.logicalItems ?? 0;
  const folder = subjectFolder(subject, redo, session);
  const asking = view.status === "checking" || view.status === "ready";
  let title: string;
  if (asking) title = redo ? wording.redo.confirmTitle(n) : wording.undo.confirmTitle(n);
  else if (view.status === "blocked") title = redo ? messages.redo.changed(view.changed) : wording.undo.changed(view.changed);
  else title = redo ? messages.redo.failedTitle : messages.undo.failedTitle;

  let body: string | undefined;
  let extra: React.ReactNode = null;
  if (view.status === "checking") {
    const ids = animationGroups(subject, plan)
      .flatMap((g) => g.itemIds)
      .slice(0, 24);
    extra = (
      <div className="confirm-checking">
        <CheckScene itemIds={ids} compact />
        <CheckingLines
          lines={
            redo
              ? [wording.redo.checkStep(n), messages.redo.destinationsStep]
              : [wording.undo.checkStep(n), messages.undo.spotsStep]
          }
        />
      </div>
    );
  } else if (view.status === "ready") {
    body = redo ? messages.redo.body : wording.undo.confirmBody;
    if (!redo && rawExportMoveId === subject.id) extra = <p className="dialog-text">{messages.undo.rawNote}</p>;
  } else if (view.status === "blocked") {
    body = redo ? messages.redo.changedHint : wording.undo.changedHint;
  } else {
    extra = <ProblemBanner inline message={view.error.message} details={view.error.details} />;
  }

  return (
    <ConfirmDialog
      open={state !== null}
      title={title}
      contentKey={view.status}
      subject={folder ? { name: basename(folder), detail: folder, title: folder } : undefined}
      body={body}
      extra={extra}
      safe={view.status === "ready" ? safeNote(redo, view.preview) : undefined}
      cancelLabel={asking ? messages.cancel : messages.close}
      confirmLabel={view.status === "ready" ? (redo ? messages.redo.confirm : messages.undo.confirm) : undefined}
      confirmIcon={redo ? <Redo size={16} /> : <Undo size={16} />}
      onConfirm={view.status === "ready" ? onConfirm : undefined}
      onClose={onClose}
      confirmShortcut={{ matches: (e) => matches("continue", e, platform), label: keyLabel("continue", platform) }}
    />
  );
}
