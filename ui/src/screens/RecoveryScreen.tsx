// A move or Undo that did not finish (a crash, a quit, a failed step): the
// ways out, and what the journal says so far.
import type { SplitError } from "../api/errors";
import type { Execution, Session } from "../api/types";
import { BottomBar, Button, Disclosure, ProblemBanner } from "../components/controls";
import { Help } from "../components/icons";
import { MomentHeader, NoteList } from "../components/movePieces";
import { fileManager, messages, type Platform } from "../page/catalogue";
import { basename } from "../page/format";
import { photoFolderOf, recoveryCounts } from "../page/moveFacts";

export function RecoveryScreen({
  platform,
  session,
  execution,
  error,
  busy,
  onFinish,
  onDefer,
  onCheckAgain,
  onReveal,
  onDismissError,
}: {
  platform: Platform;
  session: Session | null;
  execution: Execution;
  error: SplitError | null;
  busy: boolean;
  onFinish: (putBack: boolean) => void;
  onDefer: () => void;
  onCheckAgain: () => void;
  onReveal: (path: string) => void;
  onDismissError: () => void;
}) {
  const t = messages.recovery;
  const isUndo = !!execution.undoOf;
  const needsAttention = execution.status === "RECOVERY_REQUIRED";
  const folder = photoFolderOf(execution, session, isUndo);
  const { moved, total } = recoveryCounts(execution);
  const conflicts = (execution.conflicts ?? []).filter((c) => c !== "");
  const notNow = (
    <Button variant="quiet" onClick={onDefer} disabled={busy} title={t.notNowTip}>
      {t.notNow}
    </Button>
  );

  if (needsAttention) {
    // The journal's own texts are listed below; an error that repeats one
    // of them is not shown twice.
    const repeated = !!error && (error.message === execution.error || conflicts.includes(error.message));
    const listed = [execution.error ?? "", ...conflicts].filter((text) => text !== "");
    return (
      <div className="screen recovery-screen" data-needs-attention="true">
        <div className="move-content">
          <MomentHeader
            title={t.attentionTitle}
            lines={[folder ? t.inFolder(basename(folder)) : null, t.nothingGuessed]}
          />
          {error && !repeated && <ProblemBanner message={error.message} details={error.details} onDismiss={onDismissError} />}
          <NoteList notes={[{ key: "help", icon: <Help />, text: t.help }]} />
          {listed.length > 0 && (
            <div className="recovery-files">
              <Disclosure
                label={conflicts.length > 0 ? t.filesToCheck(conflicts.length) : messages.details}
                openLabel={conflicts.length > 0 ? t.hideFiles : messages.hideDetails}
              >
                <ul className="tree-list">
                  {listed.map((text, i) => (
                    <li key={i} className="tree-row recovery-file">
                      {text}
                    </li>
                  ))}
                </ul>
              </Disclosure>
            </div>
          )}
        </div>
        <BottomBar>
          <div className="bottom-bar-content" role="group" aria-label={t.attentionTitle}>
            <div className="bottom-bar-summary" />
            <div className="bottom-bar-actions">
              {notNow}
              {folder && (
                <Button variant="quiet" onClick={() => onReveal(folder)}>
                  {messages.welcome.showIn(fileManager(platform))}
                </Button>
              )}
              <Button variant="primary" onClick={onCheckAgain} disabled={busy}>
                {t.checkAgain}
              </Button>
            </div>
          </div>
        </BottomBar>
      </div>
    );
  }

  const title = isUndo ? t.undoTitle : t.moveTitle;
  const lines = isUndo ? [t.putBackCount(moved, total)] : [t.moved(moved, total), t.putBackFirst];
  return (
    <div className="screen recovery-screen">
      <div className="move-content">
        <MomentHeader title={title} lines={lines} />
        {error && <ProblemBanner message={error.message} details={error.details} onDismiss={onDismissError} />}
      </div>
      <BottomBar>
        <div className="bottom-bar-content" role="group" aria-label={title}>
          <div className="bottom-bar-summary" />
          <div className="bottom-bar-actions">
            {notNow}
            {!isUndo && (
              <Button variant="quiet" onClick={() => onFinish(true)} disabled={busy}>
                {t.putBack}
              </Button>
            )}
            <Button variant="primary" onClick={() => onFinish(false)} disabled={busy}>
              {isUndo ? t.finishPuttingBack : t.finishMoving}
            </Button>
          </div>
        </div>
      </BottomBar>
    </div>
  );
}
