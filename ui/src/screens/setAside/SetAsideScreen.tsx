// The photos a group sets aside, in two segments: similar photos (each set
// with its kept photo first) and bad shots. Every photo can be kept, set
// aside, kept instead of the set's kept photo or kept beside it; a set
// opens in the compare dialog, a bad shot in the photo preview.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { SplitError } from "../../api/errors";
import type { Item, PlanGroup } from "../../api/types";
import { BottomBar, Button, ProblemBanner, SegmentedControl } from "../../components/controls";
import { ItemMenu, type MenuAction } from "../../components/ItemMenu";
import { PhotoPreview } from "../../components/preview/PhotoPreview";
import { PhotoGrid, type GridSection, type PhotoGridHandle } from "../../components/PhotoGrid";
import { LoadingTile, PhotoTile, type TileHandlers } from "../../components/PhotoTile";
import { ScreenHeader, ToolDivider, Toolbar } from "../../components/ScreenHeader";
import { useScreenLeaving } from "../../components/ScreenStage";
import { HistoryActions } from "../../components/TopBar";
import type { Segment } from "../../page/appState";
import { reducedMotion } from "../../page/appearance";
import { springs, springTiming } from "../../page/motion";
import { messages, type Platform } from "../../page/catalogue";
import { formatNumber } from "../../page/format";
import { emptySelection, keepPresent, selectAll, toggle, type Selection } from "../../page/selection";
import { ignoredForShortcuts, matches } from "../../page/shortcuts";
import { useGroupItems, type LoadPage } from "../detail/useGroupItems";
import { CompareDialog } from "./CompareDialog";
import { useMediaQuery } from "../../page/useMediaQuery";
import {
  firstCandidate,
  groupSegments,
  keepBothIds,
  keepInGroupIds,
  openSets,
  setAsideActions,
  setAsideEntries,
  similarSetAsideCount,
  type SetAsideAction,
  type SetAsideEntry,
} from "./model";
import "../detail/detail.css";
import "./setAside.css";

const t = messages.quality;
const d = messages.detail;

export type SetAsideEdits = {
  keepPhoto: (itemIds: string[]) => void;
  keepInstead: (itemId: string) => void;
  setAsidePhoto: (itemIds: string[]) => void;
  undoEdit: () => void;
  redoEdit: () => void;
};

export type SetAsideProps = {
  platform: Platform;
  group: PlanGroup;
  segment: Segment;
  canUndo: boolean;
  canRedo: boolean;
  error: SplitError | null;
  busy: boolean;
  loadItems: LoadPage;
  edits: SetAsideEdits;
  onBack: () => void;
  onDismissError: () => void;
};

type Compare = { setId: string; chosen: string; from: string };

// In a window this narrow the tiles get smaller.
const kNarrow = "(max-width: 760px)";


export function SetAsideScreen(props: SetAsideProps) {
  const { group, busy, platform, edits } = props;
  const leaving = useScreenLeaving();
  const segments = groupSegments(group);
  const [own, setOwn] = useState<Segment>(props.segment);
  const segment = segments.includes(own) ? own : (segments[0] ?? own);
  const entries = useMemo(() => setAsideEntries(group, segment), [group, segment]);
  const list = useMemo(() => entries.map((e) => e.id), [entries]);
  const sets = useMemo(() => openSets(group), [group]);
  const narrow = useMediaQuery(kNarrow);

  const paging = useGroupItems(props.loadItems, group.id, group.itemIds);
  const byId = useMemo(() => new Map<string, Item>(paging.items.map((i) => [i.id, i])), [paging.items]);

  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [focused, setFocused] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ index: number; x: number; y: number } | null>(null);
  const [compare, setCompare] = useState<Compare | null>(null);
  const [previewIndex, setPreviewIndex] = useState<number | null>(null);
  const [photoRoot, setPhotoRoot] = useState<HTMLElement | null>(null);
  const grid = useRef<PhotoGridHandle>(null);
  // After an action: the lowest index acted on, to focus once the entries
  // are rebuilt, and where the focus was when it started.
  const refocus = useRef<{ index: number; from: Element | null } | null>(null);

  useEffect(() => setSelection((s) => keepPresent(s, list)), [list]);
  const tabIndex = focused !== null && focused < entries.length ? focused : 0;

  // Focus after an action, once the new plan has arrived.
  useEffect(() => {
    if (refocus.current === null || busy) return;
    const { index, from } = refocus.current;
    const at = Math.min(index, entries.length - 1);
    refocus.current = null;
    if (at < 0) return;
    // A tile the user went to meanwhile keeps the focus; the acted tile
    // itself has moved with its photo, so it does not count.
    const active = document.activeElement;
    const onTile = active instanceof HTMLElement && active.classList.contains("photo-tile") && list.includes(active.dataset.itemId ?? "");
    if (onTile && active !== from) return;
    setFocused(at);
    grid.current?.focusTile(at);
  }, [entries, busy, list]);

  useSlidingTiles(photoRoot, entries);

  const switchSegment = (next: Segment) => {
    setOwn(next);
    setSelection(emptySelection);
    setFocused(null);
  };

  // The actions, each ignored while busy.
  const now = useRef({ entries, busy, list, segment, sets, selection });
  now.current = { entries, busy, list, segment, sets, selection };
  const run = useCallback(
    (action: SetAsideAction, acted: SetAsideEntry[]) => {
      if (now.current.busy || acted.length === 0) return;
      setSelection(emptySelection);
      refocus.current = { index: Math.min(...acted.map((e) => e.index)), from: document.activeElement };
      if (action === "keepInstead") {
        const entry = acted[0];
        if (entry.set && !entry.kept) edits.keepInstead(entry.id);
      } else if (action === "keepBoth") edits.keepPhoto(keepBothIds(acted[0]));
      else if (action === "keepInGroup") edits.keepPhoto(keepInGroupIds(acted));
      else edits.setAsidePhoto(acted.map((e) => e.id));
    },
    [edits],
  );
  const actionLabel: Record<SetAsideAction, string> = {
    keepInstead: t.keepInstead,
    keepBoth: t.keepBoth,
    keepInGroup: t.keepInGroup,
    setAside: t.setAside,
  };

  const openCompare = useCallback((entry: SetAsideEntry) => {
    if (!entry.set) return;
    const chosen = firstCandidate(entry.set, entry.id);
    if (chosen && entry.set.id !== undefined) setCompare({ setId: entry.set.id, chosen, from: entry.id });
  }, []);

  const handlers = useMemo<TileHandlers>(
    () => ({
      activate: (index) => {
        const entry = now.current.entries[index];
        if (!entry) return;
        if (entry.set) openCompare(entry);
        else setPreviewIndex(index);
      },
      toggle: (index, range) => setSelection((s) => toggle(s, now.current.list, index, range)),
      menu: (index, x, y) => setMenu({ index, x, y }),
      focusIndex: (index) => setFocused(index),
    }),
    [openCompare],
  );

  // Keys on a tile: K keeps it; in the similar segment ArrowDown and ArrowUp
  // go to the same place in the next or previous set.
  const onTileKey = (e: React.KeyboardEvent, entry: SetAsideEntry) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    if (matches("keepPhoto", e.nativeEvent, platform)) {
      e.preventDefault();
      e.stopPropagation();
      run(entry.set ? "keepInstead" : "keepInGroup", [entry]);
      return;
    }
    if (segment !== "similar" || !entry.set || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
    e.preventDefault();
    e.stopPropagation();
    const at = sets.findIndex((s) => s.id === entry.set?.id);
    const target = sets[at + (e.key === "ArrowDown" ? 1 : -1)];
    if (!target) return;
    const members = entries.filter((x) => x.set?.id === target.id);
    const next = members[Math.min(entry.position, members.length) - 1];
    if (next) grid.current?.focusTile(next.index);
  };

  // The screen's keys, before the page's own.
  const overlay = compare !== null || previewIndex !== null || menu !== null;
  useEffect(() => {
    if (leaving || overlay) return;
    const onKey = (e: KeyboardEvent) => {
      if (ignoredForShortcuts(e)) return;
      const n = now.current;
      if (matches("back", e, platform)) {
        e.preventDefault();
        if (n.selection.ids.size > 0 || n.selection.selectMode) setSelection(emptySelection);
        else props.onBack();
      } else if (matches("selectAll", e, platform)) {
        e.preventDefault();
        setSelection(selectAll(n.list));
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
    // The back callback is the controller's, the same for the page's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [leaving, overlay, platform]);

  const selected = entries.filter((e) => selection.ids.has(e.id));

  // Item menu.
  const menuActions = (): MenuAction[] => {
    if (!menu) return [];
    const entry = entries[menu.index];
    if (!entry) return [];
    const isSelected = selection.ids.has(entry.id);
    const actions: MenuAction[] = [{ label: isSelected ? d.deselect : d.select, run: () => handlers.toggle(menu.index, false) }];
    if (entry.set) actions.push({ label: t.compare, run: () => openCompare(entry) });
    if (!busy) {
      const acted = isSelected ? selected : [entry];
      for (const action of setAsideActions(acted)) actions.push({ label: actionLabel[action], run: () => run(action, acted) });
    }
    return actions;
  };
  const closeMenu = () => {
    const index = menu?.index;
    setMenu(null);
    if (index !== undefined) requestAnimationFrame(() => photoRoot?.querySelector<HTMLElement>(`.photo-tile[data-index="${index}"]`)?.focus());
  };

  // Header.
  const quality = group.quality;
  const title = segment === "similar" ? t.similarTitle(similarSetAsideCount(group)) : t.badShotsTitle(quality?.badShots.length ?? 0);
  const folder = segment === "similar" ? quality?.similarFolder : quality?.badShotsFolder;
  const subtitle = (
    <>
      <p className="visually-hidden" aria-live="polite">
        {title}
      </p>
      <p>
        {folder ? (segment === "similar" ? t.similarSubtitle(folder) : t.badShotsSubtitle(folder)) : null} {t.nothingDeleted}
      </p>
      <p>{t.pixelNote}</p>
    </>
  );
  const tools = (
    <Toolbar label={t.tools}>
      {segments.length > 1 && (
        <>
          <SegmentedControl
            label={t.show}
            value={segment}
            options={[
              { value: "similar", label: t.similarRow },
              { value: "badShots", label: t.badShotsRow },
            ]}
            onChange={switchSegment}
          />
          <ToolDivider />
        </>
      )}
      <HistoryActions
        platform={platform}
        review
        disabled={busy}
        undo={props.canUndo ? edits.undoEdit : undefined}
        redo={props.canRedo ? edits.redoEdit : undefined}
      />
      <ToolDivider />
      <Button
        variant="quiet"
        size="small"
        aria-pressed={selection.selectMode}
        disabled={entries.length === 0}
        onClick={() => setSelection(selection.selectMode ? emptySelection : { ...emptySelection, selectMode: true })}
      >
        {selection.selectMode ? d.done : d.select}
      </Button>
    </Toolbar>
  );

  // The grid: a section per set, or one for the bad shots.
  const sections: GridSection[] = useMemo(() => {
    if (segment === "badShots") return [{ key: "bad", start: 0, count: entries.length, heading: null }];
    const out: GridSection[] = [];
    for (const entry of entries) {
      if (entry.position !== 1) continue;
      out.push({
        key: entry.set?.id ?? entry.id,
        start: entry.index,
        count: entry.of,
        heading: <h2 className="set-heading">{t.setHeading(entry.of)}</h2>,
      });
    }
    return out;
  }, [entries, segment]);
  const renderTile = (index: number) => {
    const entry = entries[index];
    const item = byId.get(entry.id);
    return (
      <div key={entry.id} className="tile-cell set-aside-cell" data-entry-id={entry.id} data-kept={entry.kept || undefined} onKeyDown={(e) => onTileKey(e, entry)}>
        {item ? (
          <PhotoTile
            item={item}
            index={index}
            label={entry.label}
            selected={selection.ids.has(entry.id)}
            focusable={index === tabIndex}
            selectMode={selection.selectMode}
            menuOpen={menu?.index === index}
            badge={
              entry.kept ? (
                <span className="keeper-ribbon" aria-hidden="true">
                  {t.keptBadge}
                </span>
              ) : undefined
            }
            platform={platform}
            handlers={handlers}
          />
        ) : (
          <LoadingTile id={entry.id} index={index} className="set-aside-placeholder" />
        )}
        <span className="set-aside-caption" aria-hidden="true">
          {entry.caption}
        </span>
      </div>
    );
  };

  // Bottom bar.
  let bar: ReactNode = null;
  if (selected.length > 0) {
    const withSet = selected.filter((e) => e.set);
    bar = (
      <div className="detail-bar" role="region" aria-label={d.selected(selected.length)}>
        <span className="detail-bar-count">
          <b>{formatNumber(selected.length)}</b> {d.isSelected}
        </span>
        <Button variant="quiet" size="small" onClick={() => setSelection({ ...selection, ids: new Set() })}>
          {d.clear}
        </Button>
        <span className="detail-bar-actions">
          {withSet.length === 1 && (
            <Button size="small" onClick={() => openCompare(withSet[0])}>
              {t.compare}
            </Button>
          )}
          {setAsideActions(selected).map((action) => (
            <Button key={action} size="small" disabled={busy} onClick={() => run(action, selected)}>
              {actionLabel[action]}
            </Button>
          ))}
        </span>
      </div>
    );
  } else if (selection.selectMode) {
    bar = (
      <div className="detail-bar" role="region" aria-label={d.selectBar}>
        <span className="detail-bar-hint">{t.selectHint}</span>
        <Button size="small" disabled={entries.length === 0} onClick={() => setSelection(selectAll(list))}>
          {d.selectAll}
        </Button>
        <Button size="small" onClick={() => setSelection(emptySelection)}>
          {d.done}
        </Button>
      </div>
    );
  }

  // The bad shots' preview runs over the loaded ones.
  const previewEntries = segment === "badShots" ? entries.filter((e) => byId.has(e.id)) : [];
  const previewItems = previewEntries.map((e) => byId.get(e.id)!);
  const previewAt = previewIndex === null ? null : previewEntries.findIndex((e) => e.index === previewIndex);

  const compareSet = compare ? sets.find((s) => s.id === compare.setId) : undefined;
  const closeCompare = () => {
    const from = compare?.from;
    setCompare(null);
    if (from) requestAnimationFrame(() => photoRoot?.querySelector<HTMLElement>(`.photo-tile[data-item-id="${CSS.escape(from)}"]`)?.focus());
  };
  const stepSet = (by: 1 | -1) => {
    if (!compare) return false;
    const at = sets.findIndex((s) => s.id === compare.setId);
    const target = sets[at + by];
    const keeper = target?.keptItemIds[0];
    const chosen = target && keeper ? firstCandidate(target, keeper) : null;
    if (!target || !chosen || target.id === undefined) return false;
    setCompare({ setId: target.id, chosen, from: keeper! });
    return true;
  };

  return (
    <div
      className="screen detail-screen set-aside-screen"
      data-screen="setAside"
      data-segment={segment}
      data-bar={bar ? "" : undefined}
    >
      <ScreenHeader title={title} compactTitle={title} subtitle={subtitle} tools={tools} />
      {props.error && <ProblemBanner message={props.error.message} details={props.error.details} onDismiss={props.onDismissError} />}
      {paging.error && <ProblemBanner message={paging.error.message} details={paging.error.details} />}
      {paging.loading && (
        <p className="detail-loading" aria-live="polite">
          {t.loading}
        </p>
      )}
      <div ref={setPhotoRoot} className="detail-photos set-aside-photos">
        <PhotoGrid
          key={segment}
          ref={grid}
          sections={sections}
          loaded={entries.length}
          total={entries.length}
          loading={false}
          keep={[tabIndex]}
          minTileRem={narrow ? 7 : segment === "similar" ? 9.5 : 8.5}
          renderTile={renderTile}
        />
      </div>
      {bar && <BottomBar>{bar}</BottomBar>}
      <PhotoPreview
        items={previewItems}
        index={previewAt !== null && previewAt >= 0 ? previewAt : null}
        root={photoRoot}
        onIndex={(i) => {
          const entry = previewEntries[i];
          if (!entry) return;
          grid.current?.showTile(entry.index);
          setFocused(entry.index);
          setPreviewIndex(entry.index);
        }}
        onClose={() => setPreviewIndex(null)}
      />
      {menu && <ItemMenu x={menu.x} y={menu.y} actions={menuActions()} onClose={closeMenu} />}
      <CompareDialog
        set={compareSet ?? null}
        chosen={compare?.chosen ?? null}
        items={byId}
        busy={busy}
        platform={platform}
        onChoose={(id) => compare && setCompare({ ...compare, chosen: id })}
        onClose={closeCompare}
        onStepSet={stepSet}
        onKeepInstead={(id) => {
          const entry = entries.find((e) => e.id === id);
          if (!stepSet(1)) closeCompare();
          if (entry) run("keepInstead", [entry]);
        }}
        onKeepBoth={(id) => {
          const entry = entries.find((e) => e.id === id);
          closeCompare();
          if (entry) run("keepBoth", [entry]);
        }}
        onSetAside={(id) => {
          const entry = entries.find((e) => e.id === id);
          closeCompare();
          if (entry) run("setAside", [entry]);
        }}
      />
    </div>
  );
}


let kSlide: ReturnType<typeof springTiming> | undefined;

// When the entries change, each tile slides from where it was to its new
// place (under reduced motion it just appears there).
function useSlidingTiles(root: HTMLElement | null, entries: SetAsideEntry[]) {
  const places = useRef(new Map<string, DOMRect>());
  useLayoutEffect(() => {
    if (!root) return;
    const next = new Map<string, DOMRect>();
    const still = reducedMotion();
    kSlide ??= springTiming(springs.regroup);
    const timing = kSlide;
    for (const cell of root.querySelectorAll<HTMLElement>(".set-aside-cell[data-entry-id]")) {
      const id = cell.dataset.entryId!;
      const box = cell.getBoundingClientRect();
      next.set(id, box);
      const before = places.current.get(id);
      if (still || !before || (before.left === box.left && before.top === box.top)) continue;
      cell.animate([{ transform: `translate(${before.left - box.left}px, ${before.top - box.top}px)` }, { transform: "none" }], {
        duration: timing.duration,
        easing: timing.easing,
      });
    }
    places.current = next;
  }, [root, entries]);
}
