// After an Undo: everything is back where it was, with Redo and the roads
// on from here.
import type { SplitError } from "../api/errors";
import type { Execution, Session } from "../api/types";
import { BottomBar, Button, ProblemBanner } from "../components/controls";
import { Folder } from "../components/icons";
import { MomentHeader, NoteList } from "../components/movePieces";
import { HistoryActions } from "../components/TopBar";
import { fileManager, mediaWording, messages, type Platform } from "../page/catalogue";
import { basename, middleTruncate } from "../page/format";
import { photoFolderOf } from "../page/moveFacts";
import { DoneMark } from "./DoneScreen";

export function UndoneScreen({
  platform,
  session,
  execution,
  lastRedo,
  error,
  busy,
  onRedo,
  onHome,
  onReviewAgain,
  onReveal,
  onDismissError,
}: {
  platform: Platform;
  session: Session | null;
  execution: Execution | null;
  lastRedo: Execution | null;
  error: SplitError | null;
  busy: boolean;
  onRedo: () => void;
  onHome: () => void;
  onReviewAgain: () => void;
  onReveal: (path: string) => void;
  onDismissError: () => void;
}) {
  const t = messages.undone;
  // An Undo speaks of items: the plan it undid may have changed since.
  const wording = mediaWording("unknown");
  const place = photoFolderOf(execution, session, true);
  const title = execution ? wording.undo.doneTitleCount(execution.logicalItems ?? 0) : t.everythingBack;
  const manager = fileManager(platform);
  return (
    <div className="screen undone-screen">
      <div className="move-content">
        <MomentHeader title={title} lines={[execution && place ? t.line : null]} art={<DoneMark />} />
        {place && (
          <NoteList
            notes={[
              {
                key: "place",
                icon: <Folder />,
                text: (
                  <strong title={place}>{middleTruncate(basename(place), 40)}</strong>
                ),
                action: { label: messages.welcome.showIn(manager), run: () => onReveal(place), disabled: busy },
              },
            ]}
          />
        )}
        {error && <ProblemBanner message={error.message} details={error.details} onDismiss={onDismissError} />}
      </div>
      <BottomBar>
        <div className="bottom-bar-content" role="group" aria-label={t.barLabel}>
          <div className="bottom-bar-summary">
            {lastRedo && <HistoryActions platform={platform} review={false} redo={onRedo} disabled={busy} hideUnavailable />}
          </div>
          <div className="bottom-bar-actions">
            <Button variant="quiet" onClick={onHome} disabled={busy}>
              {t.chooseAnother}
            </Button>
            <Button variant="primary" onClick={onReviewAgain} disabled={!session || busy}>
              {t.reviewGroups}
            </Button>
          </div>
        </div>
      </BottomBar>
    </div>
  );
}
