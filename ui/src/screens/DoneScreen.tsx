// After a move (or Redo): what moved, where, and the way back.
import type { ReactNode } from "react";
import type { SplitError } from "../api/errors";
import type { Execution, GroupPlan, Session } from "../api/types";
import { BottomBar, Button, Disclosure, ProblemBanner } from "../components/controls";
import { Blur, Copies, FileStays, Folder, FolderMinus, Stack, Trash } from "../components/icons";
import { MomentHeader, NoteList, type Note } from "../components/movePieces";
import { HistoryActions } from "../components/TopBar";
import { fileManager, mediaWording, messages, type Platform } from "../page/catalogue";
import { basename, formatBytes, joinPath, middleTruncate } from "../page/format";
import { doneNotes, executionKind, photoFolderOf, previewCounts, undoAllowed, type DoneNote } from "../page/moveFacts";

export type DoneScreenProps = {
  platform: Platform;
  session: Session | null;
  plan: GroupPlan | null;
  execution: Execution | null;
  lastMove: Execution | null;
  error: SplitError | null;
  busy: boolean;
  onUndo: () => void;
  onHome: () => void;
  onReveal: (path: string) => void;
  onDismissError: () => void;
  // The RAW export results of this move, under the notes.
  rawExportPanel?: ReactNode;
};

// A large check drawn in, under the title.
export function DoneMark() {
  return (
    <svg className="done-mark" width="64" height="64" viewBox="0 0 64 64" aria-hidden="true" focusable="false">
      <circle className="done-mark-ring" cx="32" cy="32" r="28" />
      <path className="done-mark-check" d="M19 33.5l9 9 17-19" />
    </svg>
  );
}

function noteOf(note: DoneNote, show: (path: string) => Note["action"]): Note {
  const t = messages.done.notes;
  switch (note.key) {
    case "events":
      return { key: note.key, icon: <Folder />, text: t.events(note.items, note.folders) };
    case "other":
      return { key: note.key, icon: <Folder />, text: t.other(note.items, note.folders) };
    case "deleted":
      return { key: note.key, icon: <Trash />, text: t.deleted(note.items), action: show(note.path) };
    case "duplicates":
      return { key: note.key, icon: <Copies />, text: t.duplicates(note.files), action: show(note.path) };
    case "similar":
      return { key: note.key, icon: <Stack />, text: t.similar(note.items, formatBytes(note.bytes)), action: show(note.path) };
    case "badShots":
      return { key: note.key, icon: <Blur />, text: t.badShots(note.items, formatBytes(note.bytes)), action: show(note.path) };
    case "untouched":
      return { key: note.key, icon: <FileStays />, text: t.untouched(note.files) };
    case "removed":
      return { key: note.key, icon: <FolderMinus />, text: t.removed(note.folders) };
  }
}

export function DoneScreen(props: DoneScreenProps) {
  const { platform, session, plan, execution, error, busy } = props;
  const t = messages.done;
  const wording = mediaWording(executionKind(execution, session, plan));
  const counts = previewCounts(execution);
  const root = photoFolderOf(execution, session);
  const folder = root ? middleTruncate(basename(root), 40) : "";
  const sorted = root ? joinPath(root, "NORVALE") : null;
  const title = !execution
    ? t.allDone
    : counts.normalItems > 0
      ? wording.done.titleSorted(counts.normalItems)
      : t.extraSetAside(counts.duplicateFiles);
  const line = execution ? t.line(execution.previewGroups?.length ?? 0, session ? joinPath(folder, "NORVALE") : folder) : null;
  const show = (path: string) => ({ label: t.show, run: () => props.onReveal(path), disabled: busy });
  const notes = doneNotes(execution, plan, sorted).map((note) => noteOf(note, show));
  const warnings = execution?.cleanupWarnings ?? [];
  const canUndo = undoAllowed(execution) && !!props.lastMove;
  return (
    <div className="screen done-screen">
      <div className="move-content">
        <MomentHeader title={title} lines={[line]} art={<DoneMark />} />
        {error && <ProblemBanner message={error.message} details={error.details} onDismiss={props.onDismissError} />}
        <NoteList notes={notes} />
        {warnings.length > 0 && (
          <div className="move-tree">
            <Disclosure label={t.keptFolders}>
              <ul className="tree-list">
                {warnings.map((warning, i) => (
                  <li key={i} className="tree-row">
                    <FolderMinus size={16} />
                    <span>{warning}</span>
                  </li>
                ))}
              </ul>
            </Disclosure>
          </div>
        )}
        {props.rawExportPanel}
      </div>
      <BottomBar>
        <div className="bottom-bar-content" role="group" aria-label={t.barLabel}>
          <div className="bottom-bar-summary">
            {canUndo && <HistoryActions platform={platform} review={false} undo={props.onUndo} disabled={busy} hideUnavailable />}
          </div>
          <div className="bottom-bar-actions">
            <Button variant="quiet" onClick={props.onHome} disabled={busy}>
              {t.sortAnother}
            </Button>
            <Button variant="primary" onClick={() => sorted && props.onReveal(sorted)} disabled={!session || !sorted}>
              {messages.welcome.showIn(fileManager(platform))}
            </Button>
          </div>
        </div>
      </BottomBar>
    </div>
  );
}
