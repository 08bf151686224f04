// The review list: every proposed event and trip folder as a card under its
// year, the gap and a Combine button between neighbours, then the other and
// set-aside folders; the group size, review Undo and Redo, Reset, Rescan and
// search in the header; Continue in the bottom bar.
//
// The list itself is windowed (ReviewList.tsx); the scroll container is the
// stage's screen layer. What the screen shows of the plan is worked out once
// per plan, not on every scrolled frame.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { SplitError } from "../../api/errors";
import type { GroupPlan, PlanGroup, ScanIssue } from "../../api/types";
import { AnimatedCount, BottomBar, Button, Disclosure, ProblemBanner, SegmentedControl } from "../../components/controls";
import { ConfirmDialog } from "../../components/overlays";
import { ScreenHeader, ToolDivider, Toolbar } from "../../components/ScreenHeader";
import { HistoryActions } from "../../components/TopBar";
import { Thumbnail } from "../../components/Thumbnail";
import { Info, Warning } from "../../components/icons";
import { mediaWording, messages, type Platform } from "../../page/catalogue";
import { formatNumber } from "../../page/format";
import { planSummary } from "../../page/plan";
import { ariaKeys, keyLabel, matches } from "../../page/shortcuts";
import { analysisNote, coverageLine, mediaMix, monthSpan, onlyDuplicates, reviewRows } from "./model";
import { ReviewList } from "./ReviewList";

const t = messages.review;
const kPresets = ["moreSmaller", "balanced", "fewerLarger"] as const;
type Preset = (typeof kPresets)[number];

export type ScrollRecord = { sessionId: string | null; position: number };

export type ReviewProps = {
  platform: Platform;
  plan: GroupPlan;
  scanIssues: ScanIssue[];
  error: SplitError | null;
  busy: boolean;
  highlight: string[];
  source: string | null;
  viewed: Set<string>;
  scroll: ScrollRecord;
  onUnview: (anchorItemId: string) => void;
  onOpenGroup: (groupId: string) => void;
  onCombine: (groupA: string, groupB: string, firstItemId: string) => void;
  onPreset: (preset: string) => void;
  onUndo: () => void;
  onRedo: () => void;
  onReset: () => void;
  onRescan: () => void;
  onContinue: () => void;
  onChooseAnother: () => void;
  onDismissError: () => void;
  onClearHighlight: () => void;
  rawStrip?: React.ReactNode;
  // Drawn at the end of each group card (the RAW look chip); `title` is
  // the card's headline.
  groupAccessory?: (group: PlanGroup, title: string) => React.ReactNode;
};

function ScanIssues({ issues }: { issues: ScanIssue[] }) {
  const own = issues.filter((i) => i.code === "CLOUD_ONLY" || i.code === "METADATA_UNAVAILABLE");
  const other = issues.filter((i) => !own.includes(i));
  if (issues.length === 0) return null;
  return (
    <div className="scan-issues">
      {own.map((issue, i) => (
        <p key={i} className="scan-issue">
          <Warning size={16} />
          {issue.message}
        </p>
      ))}
      {other.length > 0 && (
        <div className="scan-issue">
          <Warning size={16} />
          <div>
            <p>{other.length === 1 ? t.issueOne : t.issueMany}</p>
            <Disclosure label={t.show} openLabel={t.hide}>
              <ul className="scan-issue-list">
                {other.map((issue, i) => (
                  <li key={i}>{issue.message}</li>
                ))}
              </ul>
            </Disclosure>
          </div>
        </div>
      )}
    </div>
  );
}

function EmptyResult({ issues, onChoose }: { issues: ScanIssue[]; onChoose: () => void }) {
  return (
    <div className="screen review-screen review-empty" data-screen="review">
      <h1 tabIndex={-1}>{issues.length > 0 ? t.emptyWithIssues : t.empty}</h1>
      <ScanIssues issues={issues} />
      <Button variant="primary" onClick={onChoose}>
        {t.chooseAnother}
      </Button>
    </div>
  );
}

// The locally chosen group size: sent at once when the page is free, else
// remembered and sent when it is, unless the plan has it by then.
function useQueuedPreset(planPreset: string | undefined, busy: boolean, send: (preset: string) => void) {
  const [chosen, setChosen] = useState<string | null>(null);
  const remembered = useRef<string | null>(null);
  useEffect(() => {
    if (busy) return;
    const waiting = remembered.current;
    remembered.current = null;
    if (waiting !== null && waiting !== planPreset) send(waiting);
    else if (chosen !== null && chosen === planPreset) setChosen(null);
    else if (waiting !== null) setChosen(null);
  }, [busy, planPreset, chosen, send]);
  const choose = (preset: string) => {
    setChosen(preset);
    if (busy) remembered.current = preset;
    else send(preset);
  };
  return { shown: chosen ?? planPreset ?? "balanced", choose };
}

export function ReviewScreen(props: ReviewProps) {
  const { plan, busy, platform } = props;
  const facts = useMemo(() => {
    const summary = planSummary(plan);
    return {
      summary,
      wording: mediaWording(mediaMix(summary.photos, summary.videos)),
      dupOnly: onlyDuplicates(plan),
      note: analysisNote(plan),
      span: monthSpan(plan),
      coverage: coverageLine(plan),
      firstFour: plan.groups.slice(0, 4).map((g) => g.itemIds[0]).filter(Boolean),
    };
  }, [plan]);
  const { summary, wording, dupOnly, note, span, coverage, firstFour } = facts;
  const [query, setQuery] = useState("");
  const [confirm, setConfirm] = useState<"reset" | "rescan" | null>(null);
  const preset = useQueuedPreset(plan.preset, busy, props.onPreset);

  const rows = useMemo(() => reviewRows(plan, query), [plan, query]);
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [container, setContainer] = useState<HTMLElement | null>(null);
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => setContainer(root.current?.closest<HTMLElement>(".stage-screen") ?? null), []);
  // Where the list starts inside the scroll container, followed on resize.
  useLayoutEffect(() => {
    if (!container || !list.current) return;
    const measure = () => {
      if (!list.current) return;
      const top = list.current.getBoundingClientRect().top - container.getBoundingClientRect().top + container.scrollTop;
      setMargin(Math.round(top));
    };
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(root.current!);
    return () => observer.disconnect();
  }, [container]);
  // Scroll position: restored at once and again after two frames; scroll
  // events meanwhile are not recorded. A scroll only marks the position as
  // changed and the screen reads it once as it goes: reading it on every
  // scroll event would lay the page out on each scrolled frame before the
  // list has drawn its new rows.
  const restoring = useRef(true);
  useLayoutEffect(() => {
    if (!container) return;
    const record = props.scroll;
    container.scrollTop = record.position;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        container.scrollTop = record.position;
        restoring.current = false;
      });
    });
    let moved = false;
    const onScroll = () => {
      if (!restoring.current) moved = true;
    };
    container.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      container.removeEventListener("scroll", onScroll);
      if (moved) record.position = container.scrollTop;
    };
  }, [container, props.scroll]);

  // Continue's shortcut is the page's (appInput.ts): a second listener here
  // would ask for two move previews, the second refused by the first's lock.
  const { onContinue } = props;
  const canContinue = !busy && summary.hasMoves;

  if (!summary.hasMoves) return <EmptyResult issues={props.scanIssues} onChoose={props.onChooseAnother} />;

  const title = dupOnly ? (
    t.duplicatesFound
  ) : (
    <>
      <AnimatedCount value={summary.groups} /> {t.groups(summary.groups)}
    </>
  );
  const compactTitle = dupOnly ? t.duplicatesFound : t.groupsCount(summary.groups);
  const media = messages.media(summary.photos, summary.videos);
  const subtitle = dupOnly ? (
    <p>{t.duplicatesOnly}</p>
  ) : (
    <>
      <p>
        {props.source ? t.mediaFrom(media, props.source) : media}
        {note && (
          <span className="analysis-note" tabIndex={0} role="note" aria-label={note} title={note}>
            <Info size={15} />
          </span>
        )}
      </p>
      {span && <p>{span}</p>}
    </>
  );
  const tools = (
    <Toolbar
      label={t.tools}
      search={{ query, onQuery: setQuery, label: t.search, placeholder: t.searchPlaceholder, closeLabel: t.closeSearch }}
    >
      <SegmentedControl
        label={t.groupSize}
        value={preset.shown as Preset}
        options={kPresets.map((value) => ({ value, label: t.presets[value] }))}
        onChange={preset.choose}
      />
      <ToolDivider />
      <HistoryActions
        platform={platform}
        review
        disabled={busy}
        undo={plan.canUndoEdit ? props.onUndo : undefined}
        redo={plan.canRedoEdit ? props.onRedo : undefined}
      />
      <ToolDivider />
      <Button variant="quiet" size="small" title={t.resetTip} disabled={busy || !plan.hasAdjustments} onClick={() => setConfirm("reset")}>
        {t.reset}
      </Button>
      <Button variant="quiet" size="small" title={t.rescanTip(props.source)} disabled={busy} onClick={() => setConfirm("rescan")}>
        {t.rescan}
      </Button>
    </Toolbar>
  );

  const searching = query.trim() !== "";
  const matchCount = searching ? rows.filter((r) => r.type === "card").length : 0;

  return (
    <div ref={root} className="screen review-screen" data-screen="review">
      <ScreenHeader title={title} compactTitle={compactTitle} subtitle={subtitle} tools={tools} />
      {props.rawStrip}
      {searching && (
        <p className="search-status" role="status">
          {matchCount > 0 ? t.matches(matchCount, summary.groups) : t.noMatches}
        </p>
      )}
      {props.error && <ProblemBanner message={props.error.message} details={props.error.details} onDismiss={props.onDismissError} />}
      <ScanIssues issues={props.scanIssues} />
      {coverage && <p className="coverage-line">{coverage}</p>}
      {summary.groups === 0 && !dupOnly && <p className="no-groups">{wording.review.noGroups}</p>}
      <ReviewList
        plan={plan}
        rows={rows}
        container={container}
        margin={margin}
        listRef={list}
        viewed={props.viewed}
        highlight={props.highlight}
        onClearHighlight={props.onClearHighlight}
        busy={busy}
        onOpenGroup={props.onOpenGroup}
        onUnview={props.onUnview}
        onCombine={props.onCombine}
        groupAccessory={props.groupAccessory}
      />
      <BottomBar>
        <div className="review-summary">
          {dupOnly ? (
            <span>{t.extraFiles(summary.duplicateFiles)}</span>
          ) : (
            <>
              <span className="summary-thumbs" aria-hidden="true">
                {firstFour.map((id) => (
                  <Thumbnail key={id} id={id} enabled />
                ))}
              </span>
              <span aria-hidden="true" className="summary-totals">
                <b>{formatNumber(summary.photos)}</b> {t.photosWord(summary.photos)}
                {summary.videos > 0 && (
                  <>
                    {messages.separator}
                    <b>{formatNumber(summary.videos)}</b> {t.videosWord(summary.videos)}
                  </>
                )}
                <span className="summary-arrow"> → </span>
                <b>{formatNumber(summary.folders)}</b> {t.foldersWord(summary.folders)}
              </span>
              <span className="visually-hidden">{t.intoFolders(media, summary.folders)}</span>
            </>
          )}
        </div>
        <Button
          variant="primary"
          title={t.continueTip(keyLabel("continue", platform))}
          aria-keyshortcuts={ariaKeys("continue", platform)}
          disabled={!canContinue}
          onClick={onContinue}
        >
          {t.continue}
        </Button>
      </BottomBar>
      <ConfirmDialog
        open={confirm === "reset"}
        title={t.resetTitle}
        body={<p>{wording.review.resetEditsBody}</p>}
        safe={messages.filesUntouched}
        confirmLabel={t.resetConfirm}
        onConfirm={() => {
          setConfirm(null);
          props.onReset();
        }}
        onClose={() => setConfirm(null)}
        confirmShortcut={{ matches: (e) => matches("continue", e, platform), label: keyLabel("continue", platform) }}
      />
      <ConfirmDialog
        open={confirm === "rescan"}
        title={t.rescanTitle(props.source)}
        body={<p>{plan.hasAdjustments ? t.rescanBodyEdited : t.rescanBody}</p>}
        safe={messages.filesUntouched}
        confirmLabel={t.rescanConfirm}
        onConfirm={() => {
          setConfirm(null);
          props.onRescan();
        }}
        onClose={() => setConfirm(null)}
        confirmShortcut={{ matches: (e) => matches("continue", e, platform), label: keyLabel("continue", platform) }}
      />
    </div>
  );
}


