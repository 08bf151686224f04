// A photo grid in sections (the group detail's days), windowed: only the
// rows near the viewport are mounted, so a group of 50,000 items keeps a
// bounded page and asks only for the thumbnails it is about to show. The
// scroll container is the stage's screen layer.
//
// Tiles are square, in as many columns as fit (each at least 6.5 rem wide
// unless the screen asks for larger ones)
// with 4 px gaps. Items still loading take placeholder tiles (at most 36)
// and then empty room for the rows still to come, so the scroll height is
// right from the start; when the screen knows their ids (`pendingIds`),
// every one takes a placeholder that shows its thumbnail already. The arrow keys, Home and End move the focus across
// all sections (ArrowDown one row's worth of items forward, even into the
// next section); the row of every index named in `keep` stays mounted, so
// the tile in the tab order is always there.
import { defaultRangeExtractor, useVirtualizer } from "@tanstack/react-virtual";
import { forwardRef, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useRootRem } from "../page/rootRem";
import { gridTarget } from "../page/selection";
import { LoadingTile } from "./PhotoTile";

export const kGridGap = 4;
const kMinTileRem = 6.5;
const kMostPlaceholders = 36;

export type GridSection = { key: string; heading: ReactNode; start: number; count: number };

type Row =
  | { kind: "heading"; key: string; section: GridSection }
  | { kind: "tiles"; key: string; start: number; end: number }
  | { kind: "placeholders"; key: string; start: number; count: number }
  | { kind: "rest"; key: string; height: number };

export type GridLayout = { columns: number; tile: number };

export function gridLayout(width: number, rem: number, minTileRem = kMinTileRem): GridLayout {
  const min = minTileRem * rem;
  const columns = Math.max(1, Math.floor((width + kGridGap) / (min + kGridGap)));
  return { columns, tile: Math.max(1, (width - kGridGap * (columns - 1)) / columns) };
}

// The rows of the grid; `rowOf` gives the row of each loaded item.
export function gridRows(
  sections: GridSection[],
  loaded: number,
  total: number,
  loading: boolean,
  layout: GridLayout,
  allPlaceholders = false,
) {
  const rows: Row[] = [];
  const rowOf: number[] = new Array(loaded);
  const { columns, tile } = layout;
  for (const section of sections) {
    rows.push({ kind: "heading", key: `h-${section.start}`, section });
    for (let start = section.start; start < section.start + section.count; start += columns) {
      const end = Math.min(start + columns, section.start + section.count);
      for (let i = start; i < end; i++) rowOf[i] = rows.length;
      rows.push({ kind: "tiles", key: `t-${start}`, start, end });
    }
  }
  const rest = loading ? Math.max(0, total - loaded) : 0;
  if (rest > 0) {
    const shown = allPlaceholders ? rest : Math.min(rest, kMostPlaceholders);
    for (let k = 0; k < shown; k += columns)
      rows.push({ kind: "placeholders", key: `p-${k}`, start: k, count: Math.min(columns, shown - k) });
    const restRows = Math.ceil(rest / columns) - Math.ceil(shown / columns);
    if (restRows > 0) rows.push({ kind: "rest", key: "rest", height: restRows * (tile + kGridGap) });
  }
  return { rows, rowOf };
}

export type PhotoGridHandle = {
  // Brings the tile into view and focuses it once it is drawn.
  focusTile: (index: number) => void;
  // Brings the tile's row into view without moving the focus (the preview
  // flies back to it).
  showTile: (index: number) => void;
  columns: () => number;
};

export const PhotoGrid = forwardRef<
  PhotoGridHandle,
  {
    sections: GridSection[];
    loaded: number;
    total: number;
    loading: boolean;
    keep: number[];
    label?: string;
    // The narrowest a tile may be, in rem (6.5 unless told).
    minTileRem?: number;
    // The ids of the items past the loaded ones, in order, when known.
    pendingIds?: readonly string[];
    renderTile: (index: number) => ReactNode;
  }
>(function PhotoGrid({ sections, loaded, total, loading, keep, label, minTileRem, pendingIds, renderTile }, ref) {
  const root = useRef<HTMLDivElement>(null);
  const [container, setContainer] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  const [margin, setMargin] = useState(0);
  const rem = useRootRem();
  useLayoutEffect(() => setContainer(root.current?.closest<HTMLElement>(".stage-screen") ?? null), []);
  // The grid's width and where it starts in the scroll container, followed
  // on every resize of the screen.
  useLayoutEffect(() => {
    const element = root.current;
    if (!container || !element) return;
    const measure = () => {
      const box = element.getBoundingClientRect();
      setWidth(element.clientWidth);
      setMargin(Math.round(box.top - container.getBoundingClientRect().top + container.scrollTop));
    };
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    const screen = element.closest(".screen");
    if (screen) observer.observe(screen);
    return () => observer.disconnect();
  }, [container, rem]);

  const layout = gridLayout(width || 1, rem, minTileRem);
  const named = pendingIds !== undefined;
  const { rows, rowOf } = useMemo(() => gridRows(sections, loaded, total, loading, layout, named), [sections, loaded, total, loading, layout.columns, layout.tile, named]); // eslint-disable-line react-hooks/exhaustive-deps
  // Once each: two kept tiles often share a row (the focused photo and the
  // split marker in the tab order), and a row listed twice would be drawn
  // twice under one key, leaving a copy behind when the columns change.
  const kept = [...new Set(keep.map((i) => rowOf[i]).filter((r): r is number => r !== undefined))];
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => container,
    estimateSize: (i) => {
      const row = rows[i];
      if (row.kind === "heading") return 3 * rem;
      if (row.kind === "rest") return row.height;
      return layout.tile + kGridGap;
    },
    getItemKey: (i) => rows[i].key,
    overscan: 3,
    scrollMargin: margin,
    rangeExtractor: (range) => {
      const shown = defaultRangeExtractor(range);
      const extra = kept.filter((r) => !shown.includes(r));
      return extra.length ? [...shown, ...extra].sort((a, b) => a - b) : shown;
    },
  });

  // The tile to focus once it is drawn, and what had the focus when it was
  // asked for.
  const pending = useRef<{ index: number; from: Element | null } | null>(null);
  useLayoutEffect(() => {
    if (pending.current === null) return;
    // A tile drawn late (its items were still loading) must not take the
    // focus from a control it has gone to since, such as the rename field.
    const active = document.activeElement;
    if (active !== pending.current.from && active && active !== document.body && !root.current?.contains(active)) {
      pending.current = null;
      return;
    }
    const tile = root.current?.querySelector<HTMLElement>(`.photo-tile[data-index="${pending.current.index}"]`);
    if (tile) {
      pending.current = null;
      tile.focus();
    }
  });
  const [, redraw] = useState(0);
  const focusTile = (index: number) => {
    const row = rowOf[index];
    if (row === undefined) return;
    pending.current = { index, from: document.activeElement };
    virtualizer.scrollToIndex(row, { align: "auto" });
    redraw((n) => n + 1);
  };
  const showTile = (index: number) => {
    const row = rowOf[index];
    if (row !== undefined) virtualizer.scrollToIndex(row, { align: "auto" });
  };
  useImperativeHandle(ref, () => ({ focusTile, showTile, columns: () => layout.columns }));

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    const tile = e.target instanceof Element ? e.target.closest<HTMLElement>(".photo-tile") : null;
    if (!tile || !root.current?.contains(tile)) return;
    const target = gridTarget(e.key, Number(tile.dataset.index), loaded, layout.columns);
    if (target === null) return;
    e.preventDefault();
    focusTile(target);
  };

  const columns = `repeat(${layout.columns}, minmax(0, 1fr))`;
  const draw = (row: Row) => {
    switch (row.kind) {
      case "heading":
        return row.section.heading;
      case "tiles":
        return (
          <div className="grid-row" style={{ gridTemplateColumns: columns, height: layout.tile }}>
            {Array.from({ length: row.end - row.start }, (_, k) => renderTile(row.start + k))}
          </div>
        );
      case "placeholders":
        return (
          <div className="grid-row" style={{ gridTemplateColumns: columns, height: layout.tile }} aria-hidden="true">
            {Array.from({ length: row.count }, (_, k) =>
              named ? <LoadingTile key={k} id={pendingIds[row.start + k]} /> : <span key={k} className="tile-placeholder" />,
            )}
          </div>
        );
      case "rest":
        return <div style={{ height: row.height }} aria-hidden="true" />;
    }
  };

  return (
    <div ref={root} className="photo-grid" role="group" aria-label={label} onKeyDown={onKeyDown}
      style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          data-index={item.index}
          ref={virtualizer.measureElement}
          className={`grid-line grid-line-${rows[item.index].kind}`}
          style={{ transform: `translateY(${item.start - margin}px)` }}
        >
          {draw(rows[item.index])}
        </div>
      ))}
    </div>
  );
});
