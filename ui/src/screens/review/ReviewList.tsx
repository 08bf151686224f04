// The windowed body of the review list: only the rows near the viewport are
// mounted, so the page holds a bounded number of elements whatever the plan's
// size.
//
// Scrolling re-renders this component on every frame, so it is kept apart
// from the screen's header and bottom bar, and each row is memoised: a frame
// that only moves rows costs their positions, not their contents.
import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useEffect, type RefObject } from "react";
import type { GroupPlan, PlanGroup } from "../../api/types";
import { focusFromCode, focusStays } from "../../components/focus";
import { reducedMotion } from "../../page/appearance";
import { messages } from "../../page/catalogue";
import { laterText } from "../../page/format";
import { useRootRem } from "../../page/rootRem";
import { CombineGap, FolderRow, GroupCard } from "./GroupCard";
import { countsOf, duplicateCount, duplicateThumbnails, groupHeadline, type Row } from "./model";

const t = messages.review;
const kHighlightMs = 1800;

// Estimated heights until a row is measured; cards assume 7 rem.
function estimate(row: Row, rem: number): number {
  switch (row.type) {
    case "card":
      return 7 * rem + 16;
    case "gap":
      return 2.5 * rem;
    case "year":
      return 3 * rem;
    case "heading":
      return 3.5 * rem;
    default:
      return 5 * rem;
  }
}

type RowActions = {
  busy: boolean;
  onOpenGroup: (groupId: string) => void;
  onUnview: (anchorItemId: string) => void;
  onCombine: (groupA: string, groupB: string, firstItemId: string) => void;
  groupAccessory?: (group: PlanGroup, title: string) => React.ReactNode;
};

const ReviewRow = memo(function ReviewRow({
  row,
  plan,
  viewed,
  highlighted,
  busy,
  onOpenGroup,
  onUnview,
  onCombine,
  groupAccessory,
}: RowActions & { row: Row; plan: GroupPlan; viewed: boolean; highlighted: boolean }) {
  switch (row.type) {
    case "year":
      return <h2 className="year-heading">{row.year}</h2>;
    case "heading":
      return row.level === 2 ? <h2 className="list-heading">{row.text}</h2> : <h3 className="list-subheading">{row.text}</h3>;
    case "card":
      return (
        <GroupCard
          group={row.group}
          viewed={viewed}
          highlighted={highlighted}
          onOpen={onOpenGroup}
          onUnview={onUnview}
          accessory={groupAccessory?.(row.group, groupHeadline(row.group).headline)}
        />
      );
    case "gap":
      return (
        <CombineGap
          a={row.a}
          b={row.b}
          text={laterText(row.a.end ?? row.a.start, row.b.start)}
          disabled={busy}
          onCombine={() => onCombine(row.a.id, row.b.id, row.a.itemIds[0])}
        />
      );
    case "folder": {
      const g = row.group;
      const name = messages.special[g.kind as keyof typeof messages.special] ?? g.title ?? "";
      const noteText = t.folderNotes[g.kind ?? ""] ?? "";
      const count = countsOf(g);
      return (
        <FolderRow
          title={name}
          note={noteText}
          count={count}
          thumbnail={g.itemIds[0] ?? null}
          label={t.openFolder(name, count, noteText)}
          onOpen={() => onOpenGroup(g.id)}
        />
      );
    }
    case "duplicates": {
      const extra = (plan.duplicates?.extraFiles ?? 0) > 0;
      const noteText = extra ? t.duplicatesMove : t.duplicatesPartial;
      return (
        <FolderRow
          title={t.duplicates}
          note={noteText}
          count={duplicateCount(plan)}
          thumbnail={duplicateThumbnails(plan)[0] ?? null}
          label={t.openDuplicates(noteText)}
          onOpen={() => onOpenGroup("duplicates")}
        />
      );
    }
  }
});

// Puts the focus on the open control of a row (a group's card, a folder
// row) once the list has drawn it (after the screen has restored its
// scroll), unless the user has put the focus somewhere of this screen
// meanwhile: only a focus left on the heading, the body or the screen that
// went away is moved. The row is then scrolled clear of the bars that stick
// over the list.
const kFramesToWait = 60;

function focusRowOnceDrawn(key: string, container: HTMLElement, listRef: RefObject<HTMLDivElement | null>): () => void {
  let frame = 0;
  let frames = 0;
  const attempt = () => {
    frames++;
    const row = listRef.current?.querySelector(`.review-row[data-key="${CSS.escape(key)}"]`);
    const control = row?.querySelector<HTMLElement>(".group-card-open, .folder-row");
    // The screen restores its scroll over its first two frames.
    if (frames < 3 || !control) {
      if (frames < kFramesToWait) frame = requestAnimationFrame(attempt);
      return;
    }
    if (focusStays() && document.activeElement !== container.querySelector("h1")) return;
    focusFromCode(control);
    control.scrollIntoView({ block: "nearest", behavior: reducedMotion() ? "auto" : "smooth" });
  };
  frame = requestAnimationFrame(attempt);
  return () => cancelAnimationFrame(frame);
}

export type ReviewListProps = RowActions & {
  plan: GroupPlan;
  rows: Row[];
  // The scroll container (the stage's screen layer) and where the list
  // starts inside it.
  container: HTMLElement | null;
  margin: number;
  listRef: RefObject<HTMLDivElement | null>;
  viewed: Set<string>;
  highlight: string[];
  onClearHighlight: () => void;
};

export const ReviewList = memo(function ReviewList(props: ReviewListProps) {
  const { rows, container, margin, highlight, onClearHighlight } = props;
  const rem = useRootRem();
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => container,
    estimateSize: (i) => estimate(rows[i], rem),
    getItemKey: (i) => rows[i].key,
    overscan: 6,
    scrollMargin: margin,
  });
  const items = virtualizer.getVirtualItems();

  // A highlighted card is brought into view and flashes for a moment. Coming
  // back from a group or folder, the focus goes back to its card or row as
  // well: the stage gave it to the heading, which the restored scroll
  // leaves out of sight.
  const { listRef } = props;
  useEffect(() => {
    if (highlight.length === 0 || !container) return;
    const index = rows.findIndex((r) => r.type === "card" && r.group.id === highlight[0]);
    if (index >= 0) virtualizer.scrollToIndex(index, { align: "auto", behavior: reducedMotion() ? "auto" : "smooth" });
    const timer = setTimeout(onClearHighlight, kHighlightMs);
    // A special folder or the duplicates view left is a row, not a card.
    const left = (r: Row) =>
      (r.type === "card" || r.type === "folder" ? r.group.id : r.type === "duplicates" ? "duplicates" : null) === highlight[0];
    const row = rows.findIndex(left);
    const stopFocus = row >= 0 ? focusRowOnceDrawn(rows[row].key, container, listRef) : undefined;
    return () => {
      clearTimeout(timer);
      stopFocus?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [highlight, container]);

  // The year shown over the list: the one of the topmost row in view, below
  // the header bar stuck over it. The screen header publishes the bar's
  // height on the container's own style, which reads without a style pass.
  const headerBar = parseFloat(container?.style.getPropertyValue("--header-bar-height") ?? "") || 0;
  const offset = (virtualizer.scrollOffset ?? 0) - margin + headerBar;
  const top = items.find((item) => item.end > offset);
  const topRow = top ? rows[top.index] : undefined;
  const stickyYear = offset > 0 && topRow && (topRow.type === "card" || topRow.type === "gap" || topRow.type === "year") ? topRow.year : null;

  return (
    <>
      {stickyYear && (
        <div className="year-sticky" aria-hidden="true">
          {stickyYear}
        </div>
      )}
      <div ref={props.listRef} className="review-list" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => {
          const row = rows[item.index];
          const group = row.type === "card" ? row.group : null;
          return (
            <div
              key={item.key}
              data-index={item.index}
              data-key={row.key}
              ref={virtualizer.measureElement}
              className={`review-row review-row-${row.type}`}
              style={{ transform: `translateY(${item.start - margin}px)` }}
            >
              <ReviewRow
                row={row}
                plan={props.plan}
                viewed={!!group?.anchorItemId && props.viewed.has(group.anchorItemId)}
                highlighted={!!group && highlight.includes(group.id)}
                busy={props.busy}
                onOpenGroup={props.onOpenGroup}
                onUnview={props.onUnview}
                onCombine={props.onCombine}
                groupAccessory={props.groupAccessory}
              />
            </div>
          );
        })}
      </div>
    </>
  );
});
