// The start screen: choose a folder to sort, or continue, show or forget a
// saved review.
import { useCallback, useEffect, useRef, useState } from "react";
import { splitError, type SplitError } from "../api/errors";
import type { Execution, GroupPlan, QualityCapabilities, Session } from "../api/types";
import { Button, ProblemBanner, ToggleRow } from "../components/controls";
import { ConfirmDialog } from "../components/overlays";
import { focusFromCode, focusStays } from "../components/focus";
import { Check, Close, Folder, Logo } from "../components/icons";
import { HistoryActions } from "../components/TopBar";
import { fileManager, messages, visualUnavailableText, type Platform } from "../page/catalogue";
import { basename, joinPath, middleTruncate, parentPath, shortDateTime } from "../page/format";
import { moveFolder, planSummary } from "../page/plan";
import { ariaKeys, keyLabel } from "../page/shortcuts";

export type RowKind = "continue" | "sorted" | "other";

export type RecentRow = { session: Session; kind: RowKind; caption: string };

const kRows = 5;
const kNoticeMs = 5000;

// The Recent rows with their kind and caption.
export function recentRows(
  recent: Session[],
  session: Session | null,
  plan: GroupPlan | null,
  lastMove: Execution | null,
  now: Date = new Date(),
): RecentRow[] {
  const t = messages.welcome;
  const summary = planSummary(plan);
  const sortedFolder = moveFolder(lastMove);
  const canContinue =
    !!session && !!plan && summary.hasMoves && (!lastMove || (sortedFolder !== null && sortedFolder !== session.sourcePath));
  const lastMoveFolder = lastMove ? (sortedFolder ?? session?.sourcePath ?? null) : null;
  return recent.slice(0, kRows).map((row) => {
    const kind: RowKind =
      lastMove && row.sourcePath === lastMoveFolder
        ? "sorted"
        : canContinue && row.sourcePath === session!.sourcePath
          ? "continue"
          : "other";
    let caption =
      kind === "sorted" ? t.sorted(lastMove?.logicalItems ?? 0) : kind === "continue" ? t.readyToReview(summary.folders) : t.savedReview;
    const date = shortDateTime(row.createdAt, now);
    if (date) caption += t.scanned(date);
    return { session: row, kind, caption };
  });
}

type Notice = { row: Session; historyDeleted: boolean; expiresAt: number };

function Announcer({ text }: { text: string }) {
  return (
    <div className="visually-hidden" role="status" aria-live="polite">
      {text}
    </div>
  );
}

export function WelcomeScreen({
  platform,
  session,
  plan,
  recentSessions,
  lastMove,
  lastRedo,
  error,
  busy,
  checkDuplicates,
  setCheckDuplicates,
  compareVisually,
  setCompareVisually,
  capabilities,
  onChoose,
  onContinue,
  onResume,
  onReveal,
  onRemove,
  onDeleteHistory,
  onUndoMove,
  onRedoMove,
  onDismissError,
}: {
  platform: Platform;
  session: Session | null;
  plan: GroupPlan | null;
  recentSessions: Session[];
  lastMove: Execution | null;
  lastRedo: Execution | null;
  error: SplitError | null;
  busy: boolean;
  checkDuplicates: boolean;
  setCheckDuplicates: (on: boolean) => void;
  compareVisually: boolean;
  setCompareVisually: (on: boolean) => void;
  capabilities: QualityCapabilities | null;
  onChoose: () => void;
  onContinue: () => void;
  onResume: (sessionId: string) => void;
  onReveal: (path: string) => void;
  onRemove: (sessionId: string) => Promise<void>;
  onDeleteHistory: (sessionId: string) => Promise<void>;
  onUndoMove: () => void;
  onRedoMove: () => void;
  onDismissError: () => void;
}) {
  const t = messages.welcome;
  const heading = useRef<HTMLHeadingElement>(null);
  // The focus goes to the heading unless the user has already put it on a
  // control of the page while the screen loaded (the update offer in the top
  // bar shows as soon as its check answers): taking it away would send their
  // next key elsewhere. Focus left on a screen or dialog going away is not
  // theirs to keep.
  useEffect(() => {
    if (!focusStays() || document.activeElement?.closest('[aria-modal="true"]')) focusFromCode(heading.current);
  }, []);

  const [pending, setPending] = useState(false);
  const pendingRef = useRef(false);
  const [cleanupFailure, setCleanupFailure] = useState<{ row: Session; error: SplitError } | null>(null);
  const [notices, setNotices] = useState<Notice[]>([]);
  const [announcement, setAnnouncement] = useState("");
  const [confirming, setConfirming] = useState<Session | null>(null);
  const [deleteError, setDeleteError] = useState<SplitError | null>(null);

  const addNotice = useCallback((row: Session, historyDeleted: boolean) => {
    setNotices((all) => [
      ...all.filter((n) => n.row.id !== row.id),
      { row, historyDeleted, expiresAt: performance.now() + kNoticeMs },
    ]);
  }, []);

  const remove = async (row: Session) => {
    if (busy || pendingRef.current) return;
    pendingRef.current = true;
    setPending(true);
    setCleanupFailure(null);
    const name = basename(row.sourcePath);
    try {
      await onRemove(row.id);
      setAnnouncement(t.removedAnnouncement(name));
      addNotice(row, false);
    } catch (failure) {
      setCleanupFailure({ row, error: splitError(failure) });
    } finally {
      pendingRef.current = false;
      setPending(false);
    }
  };

  const confirmDelete = async () => {
    const row = confirming;
    if (!row || pendingRef.current) return;
    pendingRef.current = true;
    setPending(true);
    setDeleteError(null);
    try {
      await onDeleteHistory(row.id);
      setAnnouncement(t.deletedAnnouncement(basename(row.sourcePath)));
      setConfirming(null);
      addNotice(row, true);
    } catch (failure) {
      setDeleteError(splitError(failure));
    } finally {
      pendingRef.current = false;
      setPending(false);
    }
  };

  const visualOff = capabilities?.visualComparison === false;
  const visualHint = visualOff ? visualUnavailableText(capabilities) : t.compareVisuallyHint(platform);
  const rows = recentRows(recentSessions, session, plan, lastMove);
  const hasHistory = !!lastMove || !!lastRedo;
  const historyActions = (
    <HistoryActions
      platform={platform}
      review={false}
      undo={lastMove ? onUndoMove : undefined}
      redo={lastRedo ? onRedoMove : undefined}
      disabled={busy}
    />
  );
  const rowDisabled = busy || pending;
  const manager = fileManager(platform);

  return (
    <div className="screen welcome-screen">
      <div className="welcome-content">
        <div className="hero">
          <div className="hero-mark">
            <Logo size={64} />
            <span className="wordmark">{messages.appName}</span>
          </div>
          <h1 ref={heading} tabIndex={-1}>
            {t.heading}
          </h1>
          <p className="secondary">{t.intro}</p>
        </div>

        {cleanupFailure && (
          <ProblemBanner
            message={t.removeFailed(basename(cleanupFailure.row.sourcePath))}
            details={[cleanupFailure.error.message, cleanupFailure.error.details].filter(Boolean).join("\n")}
            action={{ label: messages.tryAgain, run: () => void remove(cleanupFailure.row), disabled: rowDisabled }}
            onDismiss={() => setCleanupFailure(null)}
          />
        )}
        {error && <ProblemBanner message={error.message} details={error.details} onDismiss={onDismissError} />}

        <div className="choose">
          <Button
            variant="primary"
            size="regular"
            className="choose-button"
            onClick={onChoose}
            disabled={busy}
            title={`${t.choose} (${keyLabel("choose", platform)})`}
            aria-keyshortcuts={ariaKeys("choose", platform)}
          >
            {t.choose}
          </Button>
          <p className="caption">{t.dragHint}</p>
        </div>

        <div className="scan-options">
          <ToggleRow
            compact
            label={t.findDuplicates}
            hint={t.findDuplicatesHint}
            checked={checkDuplicates}
            onChange={setCheckDuplicates}
            disabled={busy || pending}
          />
          <ToggleRow
            compact
            label={t.compareVisually}
            hint={visualHint}
            checked={visualOff ? false : compareVisually}
            onChange={setCompareVisually}
            disabled={busy || pending || visualOff}
          />
        </div>

        {rows.length > 0 ? (
          <section className="recent" aria-labelledby="recent-heading">
            <div className="recent-header">
              <h2 id="recent-heading">{t.recent}</h2>
              {hasHistory && historyActions}
            </div>
            <ul className="recent-list">
              {rows.map(({ session: row, kind, caption }) => {
                const name = basename(row.sourcePath);
                return (
                  <li key={row.id} className={`recent-row recent-${kind}`} data-session-id={row.id}>
                    <span className="recent-icon">{kind === "sorted" ? <Check /> : <Folder />}</span>
                    <span className="recent-text">
                      <span className="recent-title" title={parentPath(row.sourcePath) ? row.sourcePath : undefined}>
                        {middleTruncate(name, 40)}
                      </span>
                      <span className="recent-caption">{caption}</span>
                    </span>
                    {kind === "sorted" ? (
                      <Button variant="plain" size="small" disabled={rowDisabled} onClick={() => onReveal(joinPath(row.sourcePath, "NORVALE"))}>
                        {t.showIn(manager)}
                      </Button>
                    ) : (
                      <Button
                        size="small"
                        disabled={rowDisabled}
                        onClick={() => (kind === "continue" ? onContinue() : onResume(row.id))}
                      >
                        {t.continue}
                      </Button>
                    )}
                    <button
                      type="button"
                      className="icon-button quiet remove-recent"
                      aria-label={t.remove(name)}
                      title={t.remove(name)}
                      disabled={rowDisabled}
                      onClick={() => void remove(row)}
                    >
                      <Close size={14} />
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        ) : (
          hasHistory && <div className="history-alone">{historyActions}</div>
        )}
      </div>

      <div className="notices">
        {notices.map((notice) => (
          <CleanupNotice
            key={`${notice.row.id}-${notice.expiresAt}`}
            notice={notice}
            pending={pending}
            busy={busy}
            onExpire={() => setNotices((all) => all.filter((n) => n !== notice))}
            onDelete={() => {
              setDeleteError(null);
              setConfirming(notice.row);
            }}
          />
        ))}
      </div>
      <Announcer text={announcement} />

      <ConfirmDialog
        open={confirming !== null}
        title={t.deleteTitle}
        tone="danger"
        subject={
          confirming
            ? {
                name: basename(confirming.sourcePath),
                detail: middleTruncate(parentPath(confirming.sourcePath), 48),
                title: confirming.sourcePath,
              }
            : undefined
        }
        body={t.deleteBody}
        warning={t.deleteWarning}
        safe={messages.photosSafe}
        confirmLabel={t.deleteConfirm}
        pendingLabel={t.deleting}
        pending={pending}
        onConfirm={() => void confirmDelete()}
        onClose={() => !pendingRef.current && setConfirming(null)}
        error={deleteError && <ProblemBanner inline message={t.deleteFailed} details={[deleteError.message, deleteError.details].filter(Boolean).join("\n")} />}
      />
    </div>
  );
}

function CleanupNotice({
  notice,
  pending,
  busy,
  onExpire,
  onDelete,
}: {
  notice: Notice;
  pending: boolean;
  busy: boolean;
  onExpire: () => void;
  onDelete: () => void;
}) {
  const t = messages.welcome;
  const name = basename(notice.row.sourcePath);
  useEffect(() => {
    const timer = setTimeout(onExpire, Math.max(0, notice.expiresAt - performance.now()));
    return () => clearTimeout(timer);
  }, [notice, onExpire]);
  return (
    <div className="cleanup-notice" role="status">
      <span className="notice-badge">
        <Check size={14} />
      </span>
      <div className="notice-content">
        <p className="notice-title">{notice.historyDeleted ? t.historyDeletedTitle : t.removedTitle}</p>
        <p className="notice-folder" title={notice.row.sourcePath}>
          <Folder size={14} /> {name}
        </p>
        <p className="caption">{notice.historyDeleted ? messages.photosSafe : t.removedDetail}</p>
        {!notice.historyDeleted && (
          <Button variant="danger" size="small" disabled={busy || pending} onClick={onDelete}>
            {t.alsoDeleteHistory}
          </Button>
        )}
      </div>
      <button type="button" className="icon-button" aria-label={t.dismissNotice(name)} title={t.dismissNotice(name)} disabled={pending} onClick={onExpire}>
        <Close size={14} />
      </button>
      <span className="notice-timer" style={{ animationDuration: `${kNoticeMs}ms` }} aria-hidden="true" />
    </div>
  );
}
