// The move preview sheet: what the move will do, in plain words, and the
// only button that moves files. It reads the program's move preview and
// never moves anything by itself.
import { useId, type ReactNode } from "react";
import type { SplitError } from "../api/errors";
import type { GroupPlan, MovePreview, Session } from "../api/types";
import { BottomBar, Button, Disclosure, ProblemBanner } from "../components/controls";
import { Aperture, ArrowRight, Cloud, Copies, FileStays, Folder, FolderMinus, Rename } from "../components/icons";
import { CheckingLines, CheckScene, FooterCovers, MomentHeader, NoteList, type Note } from "../components/movePieces";
import { mediaWording, messages } from "../page/catalogue";
import { basename, formatNumber, middleTruncate } from "../page/format";
import {
  asksForScan,
  checkItems,
  coverItems,
  createdFolders,
  isAlreadyApplied,
  mentionsScan,
  movedMedia,
  previewCounts,
  rawExportByGroup,
} from "../page/moveFacts";
import { planSummary } from "../page/plan";
import { planMix } from "./review/model";

export type MoveView = "checking" | "failed" | "alreadySorted" | "ready";

export type MoveScreenProps = {
  session: Session | null;
  plan: GroupPlan | null;
  preview: MovePreview | null;
  previewError: SplitError | null;
  error: SplitError | null;
  busy: boolean;
  planUndone: boolean;
  onMove: () => void;
  onScanAgain: () => void;
  onViewResults: () => void;
  onRetry: () => void;
  onDismissError: () => void;
  // Without a way back, the checking state shows a disabled "Checking…".
  onCancel?: () => void;
  // Shown after the notes, before the folder lists (the RAW export strip).
  extra?: ReactNode;
};

// Everything the screen decides from its inputs, apart from drawing.
export function moveView(props: Pick<MoveScreenProps, "plan" | "preview" | "previewError" | "busy">) {
  const { plan, preview, previewError, busy } = props;
  const execution = preview?.execution ?? null;
  const counts = previewCounts(execution);
  const summary = planSummary(plan);
  const moved = movedMedia(execution);
  const problems = preview?.problems ?? [];
  const conflicts = execution?.conflicts ?? [];
  const alreadyApplied = !!previewError && isAlreadyApplied(previewError.message);
  const view: MoveView = preview ? "ready" : previewError ? (alreadyApplied ? "alreadySorted" : "failed") : "checking";
  const blocked = view === "ready" && (problems.length > 0 || conflicts.length > 0);
  const blockedReason =
    view === "alreadySorted" || view === "checking"
      ? null
      : view === "failed" || problems.length > 0
        ? messages.move.fixProblem
        : conflicts.length > 0
          ? messages.move.overwrite
          : null;
  const t = messages.move;
  let moveName: string;
  if (preview?.rawExportPlan) moveName = t.moveAndExport(messages.media(moved.photos, moved.videos));
  else if (counts.duplicateFiles > 0) moveName = t.moveFiles(execution?.physicalFiles ?? 0);
  else if (moved.videos > 0 && moved.photos === 0) moveName = t.moveVideos(moved.videos);
  else if (moved.videos > 0) moveName = t.moveMixed(moved.photos + moved.videos);
  else moveName = t.movePhotos(moved.photos);
  return {
    view,
    execution,
    counts,
    summary,
    moved,
    problems,
    conflicts,
    blocked,
    blockedReason,
    moveDisabled: !preview || problems.length > 0 || conflicts.length > 0 || busy,
    scanAgainError: !!previewError && asksForScan(previewError.message),
    problemNeedsScan: mentionsScan(problems),
    shownFiles: execution?.physicalFiles ?? counts.normalItems,
    folders: execution?.previewGroups?.length ?? 0,
    moveName,
  };
}

function subtitle(normalItems: number, videosMoved: number, duplicateFiles: number): string {
  const t = messages.move;
  if (normalItems <= 0) return t.extraIntoNorvale(duplicateFiles);
  const noun =
    normalItems === 1
      ? videosMoved > 0
        ? "video"
        : "photo"
      : videosMoved >= normalItems
        ? "videos"
        : videosMoved > 0
          ? "photos and videos"
          : "photos";
  return t.intoNorvale(formatNumber(normalItems), noun);
}

export function MoveScreen(props: MoveScreenProps) {
  const { session, plan, preview, previewError, error, busy, planUndone } = props;
  const t = messages.move;
  const wording = mediaWording(planMix(plan));
  const v = moveView(props);
  const undoHint = useId();

  const title =
    v.view === "ready"
      ? t.titleFolders(v.folders)
      : v.view === "alreadySorted"
        ? planUndone
          ? t.titleScanAgain
          : t.titleAlreadySorted
        : v.view === "failed"
          ? t.titleFailed
          : t.titleChecking;
  const lines =
    v.view === "ready" && session
      ? [
          subtitle(v.counts.normalItems, v.moved.videos, v.counts.duplicateFiles),
          t.inside(middleTruncate(basename(session.sourcePath), 44)),
        ]
      : [];

  const rawPlan = preview?.rawExportPlan ?? null;
  const execution = v.execution;
  const notes: Note[] = [];
  if (execution) {
    if (v.counts.duplicateGroups.length > 0)
      notes.push({ key: "duplicates", icon: <Copies />, text: t.notes.duplicates(v.counts.duplicateFiles) });
    if ((execution.sourceDirectories?.length ?? 0) > 0) notes.push({ key: "cleanup", icon: <FolderMinus />, text: t.notes.cleanup });
    if ((execution.untouchedFiles ?? 0) > 0)
      notes.push({ key: "untouched", icon: <FileStays />, text: t.notes.untouched(execution.untouchedFiles!) });
    if (rawPlan)
      notes.push({ key: "raw", icon: <Aperture />, text: t.notes.raw(rawPlan.files.length, rawPlan.format, rawPlan.quality) });
    if ((preview?.renamedFiles ?? 0) > 0) notes.push({ key: "renamed", icon: <Rename />, text: t.notes.renamed(preview!.renamedFiles) });
  }
  const created = createdFolders(execution, plan);
  const scanAgainAction = { label: t.scanAgain, run: props.onScanAgain, disabled: busy };

  let summaryLine: ReactNode = null;
  if (v.view === "checking") summaryLine = <p className="move-summary">{t.nothingMoved}</p>;
  else if (v.view === "alreadySorted") summaryLine = <p className="move-summary">{t.scanAgainPlan}</p>;
  else if (v.blockedReason) summaryLine = <p className="move-summary blocked">{v.blockedReason}</p>;
  else if (v.view === "ready")
    summaryLine = (
      <div className="move-totals">
        <FooterCovers itemIds={coverItems(plan)} />
        <span className="visually-hidden">{t.totals(v.shownFiles, v.folders)}</span>
        <span className="move-totals-shown" aria-hidden="true">
          <strong>{formatNumber(v.shownFiles)}</strong> {t.fileWord(v.shownFiles)}
          <ArrowRight size={16} />
          <strong>{formatNumber(v.folders)}</strong> {t.folderWord(v.folders)}
        </span>
      </div>
    );

  let primary: ReactNode;
  if (v.view === "checking")
    primary = props.onCancel ? (
      <Button onClick={props.onCancel}>{messages.cancel}</Button>
    ) : (
      <Button variant="primary" disabled>
        {t.titleChecking}
      </Button>
    );
  else if (v.view === "ready")
    primary = (
      <Button
        variant="primary"
        className="move-button"
        onClick={props.onMove}
        disabled={v.moveDisabled}
        aria-label={v.moveName}
        aria-describedby={v.blocked ? undefined : undoHint}
        title={v.blocked ? undefined : t.canUndo}
      >
        {t.move}
      </Button>
    );
  else
    primary = (
      <Button variant="primary" onClick={v.scanAgainError ? props.onScanAgain : props.onRetry} disabled={busy}>
        {v.scanAgainError ? t.scanAgain : messages.tryAgain}
      </Button>
    );

  return (
    <div className="screen move-screen" data-view={v.view}>
      <div className="move-content">
        {v.view === "checking" && <CheckScene itemIds={checkItems(plan)} />}
        <MomentHeader title={title} lines={lines} />
        {session?.cloudProvider && (
          <p className="note-card cloud-note" role="note">
            <span className="note-icon" aria-hidden="true">
              <Cloud />
            </span>
            <span className="note-text">{t.cloudNote(session.cloudProvider)}</span>
          </p>
        )}
        {error && <ProblemBanner message={error.message} details={error.details} onDismiss={props.onDismissError} />}
        {v.view === "checking" && (
          <CheckingLines
            lines={[wording.move.checkStep(v.summary.items), t.planningStep(v.summary.folders), t.sameNameStep]}
          />
        )}
        {v.view === "alreadySorted" && (
          <p className="move-status" role="status">
            {planUndone ? wording.move.planUndoneBody : wording.move.alreadySortedBody}
          </p>
        )}
        {v.view === "failed" && previewError && (
          <ProblemBanner
            message={previewError.message || t.titleFailed}
            details={previewError.details}
            action={v.scanAgainError ? scanAgainAction : { label: messages.tryAgain, run: props.onRetry, disabled: busy }}
          />
        )}
        {v.view === "ready" && (
          <div className="move-ready">
            {v.problems.map((problem, i) => (
              <ProblemBanner
                key={i}
                message={problem}
                details={v.conflicts.length ? v.conflicts.join("\n") : null}
                action={v.problemNeedsScan ? scanAgainAction : undefined}
              />
            ))}
            <NoteList heading={t.notesHeading} notes={notes} />
            {props.extra}
            {rawPlan && (
              <div className="move-tree">
                <Disclosure label={t.rawByGroup}>
                  <ul className="tree-list">
                    {rawExportByGroup(rawPlan, plan, messages.rawExport.lookName).map((row) => (
                      <li key={row.groupId} className="tree-row">
                        <Aperture size={16} />
                        <span>
                          {[row.folderName, formatNumber(row.count), row.looks.join(", ")].join(messages.separator)}
                        </span>
                      </li>
                    ))}
                  </ul>
                </Disclosure>
              </div>
            )}
            {created.length > 0 && (
              <div className="move-tree">
                <Disclosure label={t.created}>
                  <ul className="tree-list">
                    {created.map(({ group, subfolders, setAside }) => (
                      <li key={group.groupId} className="tree-row">
                        <Folder size={16} />
                        <span className="tree-name">
                          {group.name}
                          {subfolders.length > 0 && (
                            <span className="tree-detail">
                              {messages.separator}
                              {subfolders.join(", ")}
                            </span>
                          )}
                        </span>
                        {setAside.length > 0 && (
                          <ul className="tree-list nested">
                            {setAside.map((folder) => (
                              <li key={folder.kind} className="tree-row">
                                <Folder size={14} />
                                <span>{t.setAsideLine(folder.name, folder.items)}</span>
                              </li>
                            ))}
                          </ul>
                        )}
                      </li>
                    ))}
                  </ul>
                </Disclosure>
              </div>
            )}
          </div>
        )}
      </div>
      <BottomBar>
        <div className="bottom-bar-content" role="group" aria-label={t.barLabel}>
          <div className="bottom-bar-summary">{summaryLine}</div>
          <div className="bottom-bar-actions">
            {v.view === "ready" && !v.blocked && (
              <span id={undoHint} className="visually-hidden">
                {t.canUndo}
              </span>
            )}
            {v.view === "alreadySorted" && !planUndone && <Button onClick={props.onViewResults}>{t.viewResults}</Button>}
            {primary}
          </div>
        </div>
      </BottomBar>
    </div>
  );
}
