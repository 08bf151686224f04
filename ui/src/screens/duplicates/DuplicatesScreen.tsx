// The duplicates view: for every set of identical files, each extra copy
// beside the copy that stays in sorting, with a button to keep the other
// copy instead; matching files whose companions differ are shown apart as
// kept together. A card opens a dialog with both copies, their paths and
// companion files. The list is windowed: a folder of thousands of copies
// mounts only the cards near the viewport.
import { useVirtualizer, type VirtualItem } from "@tanstack/react-virtual";
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { SplitError } from "../../api/errors";
import type { DuplicatesReport } from "../../api/types";
import { Button, ProblemBanner } from "../../components/controls";
import { Copies, Folder } from "../../components/icons";
import { Dialog } from "../../components/overlays";
import { PhotoPreview } from "../../components/preview/PhotoPreview";
import { ScreenHeader, Toolbar } from "../../components/ScreenHeader";
import { Thumbnail } from "../../components/Thumbnail";
import { HistoryActions } from "../../components/TopBar";
import { messages, type Platform } from "../../page/catalogue";
import { basename } from "../../page/format";
import { useRootRem } from "../../page/rootRem";
import { companions, duplicateEntries, matchingEntries, type DuplicateEntry } from "./model";
import "../detail/detail.css";
import "./duplicates.css";

const t = messages.duplicates;

export type DuplicatesProps = {
  platform: Platform;
  report: DuplicatesReport;
  canUndo: boolean;
  canRedo: boolean;
  error: SplitError | null;
  busy: boolean;
  onKeep: (unitId: string) => void;
  onUndo: () => void;
  onRedo: () => void;
  onDismissError: () => void;
};

// Each row belongs to one of the two sections: the comparisons with a
// retained copy, or the matching files kept together.
type Row = { together: boolean; key: string } & ({ kind: "heading"; text: string } | { kind: "entry"; entry: DuplicateEntry });

function rowsOf(entries: DuplicateEntry[]): Row[] {
  const compared = entries.filter((e) => e.retained);
  const together = entries.filter((e) => !e.retained);
  const rows: Row[] = [];
  if (compared.length > 0 && together.length > 0)
    rows.push({ together: false, kind: "heading", key: "h-extra", text: t.extraCopies });
  compared.forEach((entry, i) => rows.push({ together: false, kind: "entry", key: `e-${entry.item.id}-${i}`, entry }));
  if (together.length > 0) rows.push({ together: true, kind: "heading", key: "h-together", text: t.keptTogether });
  together.forEach((entry, i) => rows.push({ together: true, kind: "entry", key: `t-${entry.item.id}-${i}`, entry }));
  return rows;
}

export function DuplicatesScreen(props: DuplicatesProps) {
  const { report, busy, platform } = props;
  const entries = useMemo(() => duplicateEntries(report), [report]);
  const [query, setQuery] = useState("");
  const shown = useMemo(() => matchingEntries(entries, query), [entries, query]);
  const rows = useMemo(() => rowsOf(shown), [shown]);
  const [open, setOpen] = useState<DuplicateEntry | null>(null);
  const partial = (report.partialMatches?.length ?? 0) > 0;
  const extra = report.extraFiles ?? 0;

  // The list is windowed on the stage's scroll layer.
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [container, setContainer] = useState<HTMLElement | null>(null);
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => setContainer(root.current?.closest<HTMLElement>(".stage-screen") ?? null), []);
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
  const rem = useRootRem();
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => container,
    estimateSize: (i) => (rows[i].kind === "heading" ? 3 * rem : 7.5 * rem),
    getItemKey: (i) => rows[i].key,
    overscan: 6,
    scrollMargin: margin,
  });

  const keep = (entry: DuplicateEntry) => {
    if (busy) return;
    setOpen(null);
    props.onKeep(entry.item.id);
  };

  const tools = (
    <Toolbar
      label={t.tools}
      search={{ query, onQuery: setQuery, label: t.search, placeholder: t.searchPlaceholder, closeLabel: t.closeSearch }}
    >
      <HistoryActions
        platform={platform}
        review
        disabled={busy}
        undo={props.canUndo ? props.onUndo : undefined}
        redo={props.canRedo ? props.onRedo : undefined}
      />
    </Toolbar>
  );
  const subtitle = (
    <>
      <p>{t.subtitle}</p>
      {partial && <p>{t.partialSubtitle}</p>}
    </>
  );

  const draw = (row: Row): ReactNode => {
    if (row.kind === "heading") return <h2 className="dup-heading">{row.text}</h2>;
    return <DuplicateCard entry={row.entry} busy={busy} onOpen={() => setOpen(row.entry)} onKeep={() => keep(row.entry)} />;
  };
  const compared = shown.some((e) => e.retained);
  const together = shown.some((e) => !e.retained);
  const lines = virtualizer.getVirtualItems();
  const line = (item: VirtualItem) => (
    <div
      key={item.key}
      data-index={item.index}
      ref={virtualizer.measureElement}
      className="dup-line"
      style={{ transform: `translateY(${item.start - margin}px)` }}
    >
      {draw(rows[item.index])}
    </div>
  );

  return (
    <div ref={root} className="screen duplicates-screen" data-screen="duplicates">
      <ScreenHeader title={t.title(extra)} compactTitle={t.title(extra)} subtitle={subtitle} tools={tools} />
      {query.trim() !== "" && (
        <p className="search-status" role="status">
          {shown.length > 0 ? t.matches(shown.length, entries.length) : t.noMatches}
        </p>
      )}
      {props.error && <ProblemBanner message={props.error.message} details={props.error.details} onDismiss={props.onDismissError} />}
      {/* One windowed list, its mounted rows in two sections that both start
          at the list's top, so each row keeps its place. */}
      <div ref={list} className="dup-list" style={{ height: virtualizer.getTotalSize() }}>
        {compared && (
          <section className="dup-section" aria-label={t.comparisons}>
            {lines.filter((item) => !rows[item.index].together).map(line)}
          </section>
        )}
        {together && (
          <section className="dup-section" aria-label={t.keptTogether}>
            {lines.filter((item) => rows[item.index].together).map(line)}
          </section>
        )}
      </div>
      <DuplicateDialog entry={open} busy={busy} onKeep={keep} onClose={() => setOpen(null)} />
    </div>
  );
}

function DuplicateCard({ entry, busy, onOpen, onKeep }: { entry: DuplicateEntry; busy: boolean; onOpen: () => void; onKeep: () => void }) {
  const retained = entry.retained;
  return (
    <div className="dup-card" data-unit-id={entry.item.id}>
      <button type="button" className="dup-open" aria-label={t.compare(entry.name)} onClick={onOpen}>
        <span className="dup-thumbs" aria-hidden="true">
          {retained && <Thumbnail id={retained.item.id} enabled video={retained.item.kind === "video"} />}
          <Thumbnail id={entry.item.id} enabled video={entry.item.kind === "video"} />
        </span>
      </button>
      <div className="dup-text">
        <span className="dup-name">{entry.name}</span>
        {retained && (
          <span className="dup-path">
            <Folder size={15} />
            <b>{t.stays}</b>
            <span className="dup-path-text">{retained.primary?.relativePath ?? t.unavailable}</span>
          </span>
        )}
        <span className="dup-path">
          <Copies size={15} />
          <b>{retained ? t.extra : t.together}</b>
          <span className="dup-path-text">{entry.primary?.relativePath ?? t.unavailable}</span>
        </span>
      </div>
      {retained && (
        <Button variant="quiet" size="small" className="dup-keep" disabled={busy} aria-label={t.keepLabel(t.keepOther, entry.name)} onClick={onKeep}>
          {t.keepOther}
        </Button>
      )}
    </div>
  );
}

type Block = { entry: DuplicateEntry; label: string; note: string; extra: boolean };

// Both copies of one entry, their paths and companion files; the extra copy
// can be kept instead. Its tiles open the photo preview.
function DuplicateDialog({
  entry,
  busy,
  onKeep,
  onClose,
}: {
  entry: DuplicateEntry | null;
  busy: boolean;
  onKeep: (entry: DuplicateEntry) => void;
  onClose: () => void;
}) {
  // Kept while the dialog fades out.
  const last = useRef<DuplicateEntry | null>(null);
  if (entry) last.current = entry;
  const shown = entry ?? last.current;
  const [previewIndex, setPreviewIndex] = useState<number | null>(null);
  const [grid, setGrid] = useState<HTMLElement | null>(null);
  const blocks: Block[] = [];
  if (shown?.retained) blocks.push({ entry: shown.retained, label: t.retainedCopy, note: t.staysInSorting, extra: false });
  if (shown)
    blocks.push(
      shown.retained
        ? { entry: shown, label: t.extraCopy, note: t.goesToDuplicates, extra: true }
        : { entry: shown, label: t.keptTogether, note: t.staysInSorting, extra: false },
    );
  const items = blocks.map((b) => ({ ...b.entry.item, path: b.entry.primary?.relativePath }));

  // Escape goes to the preview first while it is open.
  const close = () => {
    if (previewIndex !== null) setPreviewIndex(null);
    else onClose();
  };
  const onGridKey = (e: React.KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    const tiles = [...(grid?.querySelectorAll<HTMLElement>(".dup-tile") ?? [])];
    const at = tiles.indexOf(e.target as HTMLElement);
    if (at < 0) return;
    const step: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    let next: number | null = null;
    if (e.key in step) next = Math.max(0, Math.min(tiles.length - 1, at + step[e.key]));
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = tiles.length - 1;
    if (next === null) return;
    e.preventDefault();
    tiles[next].focus();
  };

  return (
    <Dialog
      open={entry !== null}
      title={shown?.name ?? ""}
      role="dialog"
      className={blocks.length === 1 ? "dup-dialog dup-dialog-single" : "dup-dialog"}
      onClose={close}
      actions={
        <Button variant="primary" onClick={onClose}>
          {t.done}
        </Button>
      }
    >
      {shown && !shown.retained && <p className="dup-note">{t.partialNote}</p>}
      <div ref={setGrid} className="dup-compare" onKeyDown={onGridKey}>
        {blocks.map((block, index) => (
          <section key={block.label} className="dup-block" aria-label={block.label} data-extra={block.extra || undefined}>
            <header className="dup-block-header">
              <h3>{block.label}</h3>
              <span className="dup-block-note">{block.note}</span>
            </header>
            <button
              type="button"
              className="dup-tile"
              data-item-id={block.entry.item.id}
              tabIndex={index === 0 ? 0 : -1}
              aria-label={t.previewLabel(block.entry.name, block.label)}
              onClick={() => setPreviewIndex(index)}
            >
              <Thumbnail id={block.entry.item.id} enabled video={block.entry.item.kind === "video"} />
            </button>
            <dl className="dup-facts">
              <dt>{t.filename}</dt>
              <dd>{block.entry.name}</dd>
              <dt>{t.sourcePath}</dt>
              <dd className="dup-path-text">{block.entry.primary?.relativePath ?? t.unavailable}</dd>
              {companions(block.entry).length > 0 && (
                <>
                  <dt>{t.companions}</dt>
                  <dd>
                    <ul className="dup-companions">
                      {companions(block.entry).map((file) => (
                        <li key={file.id}>
                          <span>{file.relativePath ? basename(file.relativePath) : file.id}</span>
                          <span className="dup-path-text">{file.relativePath ?? t.unavailable}</span>
                        </li>
                      ))}
                    </ul>
                  </dd>
                </>
              )}
            </dl>
            {block.extra && (
              <Button size="small" disabled={busy} aria-label={t.keepLabel(t.keepThis, block.entry.name)} onClick={() => onKeep(block.entry)}>
                {t.keepThis}
              </Button>
            )}
          </section>
        ))}
      </div>
      <PhotoPreview
        items={items}
        index={previewIndex !== null && previewIndex < items.length && entry ? previewIndex : null}
        root={grid}
        onIndex={setPreviewIndex}
        onClose={() => setPreviewIndex(null)}
      />
    </Dialog>
  );
}
