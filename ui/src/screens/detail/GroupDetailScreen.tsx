// One group of the plan: its items day by day, loaded in pages of 500, and
// every edit the review allows on it: rename (or back to the automatic
// name), split before an item, delete the group, and for a selection of
// items delete, send to Random, return to the suggested group, add to
// another group or make a new group. The previous and next group, review
// Undo and Redo are in the header.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { SplitError } from "../../api/errors";
import type { Item, PlanGroup } from "../../api/types";
import { BottomBar } from "../../components/controls";
import { ItemMenu, type MenuAction } from "../../components/ItemMenu";
import { ConfirmDialog } from "../../components/overlays";
import { PhotoPreview } from "../../components/preview/PhotoPreview";
import { PhotoGrid, type PhotoGridHandle } from "../../components/PhotoGrid";
import { PhotoTile, type TileHandlers } from "../../components/PhotoTile";
import { ScreenHeader } from "../../components/ScreenHeader";
import { useScreenLeaving } from "../../components/ScreenStage";
import { Thumbnail } from "../../components/Thumbnail";
import { Scissors, Stack } from "../../components/icons";
import { fileManager, mediaWording, messages, type Platform } from "../../page/catalogue";
import { joinPath } from "../../page/format";
import { ignoredForShortcuts, matches } from "../../page/shortcuts";
import { emptySelection, keepPresent, selectAll, selectedInOrder, toggle, uniqueIds, type Selection } from "../../page/selection";
import { groupHeadline, countsOf } from "../review/model";
import { gridSections, SplitMarker } from "./DaySections";
import { DetailBanners } from "./DetailBanners";
import { DetailBar, detailBarKind } from "./DetailBar";
import { DetailSubtitle, DetailTools, RenameForm } from "./DetailHeader";
import { MovePicker } from "./MovePicker";
import {
  daySections,
  deleteGroupBody,
  groupMix,
  isSpecial,
  isSplittable,
  itemGap,
  itemsMix,
  keptBest,
  renameOutcome,
  setAsideIds,
  folderNameProblem,
} from "./model";
import { useGroupItems, type LoadPage } from "./useGroupItems";
import "./detail.css";

const t = messages.detail;

export type DetailEdits = {
  rename: (groupId: string, name: string | null) => void;
  split: (groupId: string, beforeItemId: string, previousItemId: string) => void;
  deleteGroup: (groupId: string) => void;
  sendToDeleted: (itemIds: string[]) => void;
  sendToRandom: (itemIds: string[]) => void;
  restoreItems: (itemIds: string[]) => void;
  moveToGroup: (itemIds: string[], groupId: string) => void;
  newGroup: (itemIds: string[], name: string | null) => void;
  undoEdit: () => void;
  redoEdit: () => void;
};

export type GroupDetailProps = {
  platform: Platform;
  group: PlanGroup;
  previous: PlanGroup | null;
  next: PlanGroup | null;
  destinations: PlanGroup[];
  canUndo: boolean;
  canRedo: boolean;
  error: SplitError | null;
  busy: boolean;
  sourcePath: string | null;
  loadItems: LoadPage;
  edits: DetailEdits;
  onOpenGroup: (groupId: string, direction: 1 | -1) => void;
  onReveal: (path: string) => void;
  onDismissError: () => void;
  // Slots of the set-aside rows and the RAW export controls.
  setAsideRows?: ReactNode;
  rawTools?: (selectedIds: string[], itemOf: (id: string) => Item | undefined) => ReactNode;
  rawSelection?: (selectedIds: string[]) => ReactNode;
  rawLook?: (itemId: string) => string | null;
};

type Optimistic = { name: string; base: string | undefined; error: SplitError | null; busySeen: boolean };

// The shown name: the optimistic one while it still applies.
function useOptimisticName(group: PlanGroup, error: SplitError | null, busy: boolean) {
  const [optimistic, setOptimistic] = useState<Optimistic | null>(null);
  useEffect(() => {
    if (!optimistic) return;
    if (busy && !optimistic.busySeen) setOptimistic({ ...optimistic, busySeen: true });
    else if (!busy && optimistic.busySeen) setOptimistic(null);
  }, [busy, optimistic]);
  const applies = optimistic !== null && group.folderName === optimistic.base && error === optimistic.error;
  return {
    name: applies ? optimistic.name : null,
    set: (name: string) => setOptimistic({ name, base: group.folderName, error, busySeen: false }),
  };
}

export function GroupDetailScreen(props: GroupDetailProps) {
  const { group, busy, platform, edits } = props;
  const special = isSpecial(group);
  const deleted = group.kind === "deleted";
  const wording = mediaWording(groupMix(group));
  const leaving = useScreenLeaving();

  // Items: the loaded ones without the set-aside ones.
  const paging = useGroupItems(props.loadItems, group.id, group.itemIds);
  const hidden = useMemo(() => setAsideIds(group), [group]);
  const visible = useMemo(() => paging.items.filter((i) => !hidden.has(i.id)), [paging.items, hidden]);
  const shownIds = useMemo(() => group.itemIds.filter((id) => !hidden.has(id)), [group.itemIds, hidden]);
  const total = shownIds.length;
  // Those still loading show their thumbnails by the plan's ids meanwhile.
  const pendingIds = useMemo(() => shownIds.slice(visible.length), [shownIds, visible.length]);
  const list = useMemo(() => visible.map((i) => i.id), [visible]);
  const byId = useMemo(() => new Map(visible.map((i) => [i.id, i])), [visible]);
  const best = useMemo(() => keptBest(group), [group]);
  const loaded = !paging.loading;
  const days = useMemo(() => daySections(group, visible), [group, visible]);

  // Selection and the grid's own state.
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [focused, setFocused] = useState(0);
  const [menu, setMenu] = useState<{ index: number; x: number; y: number } | null>(null);
  const [splitMode, setSplitMode] = useState(false);
  const [candidate, setCandidate] = useState<string | null>(null);
  const [markerFocus, setMarkerFocus] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [pickerIds, setPickerIds] = useState<string[] | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [typed, setTyped] = useState("");
  const [barHeight, setBarHeight] = useState(0);
  const [previewIndex, setPreviewIndex] = useState<number | null>(null);
  const [photoRoot, setPhotoRoot] = useState<HTMLElement | null>(null);
  const grid = useRef<PhotoGridHandle>(null);
  const root = useRef<HTMLDivElement>(null);
  const optimistic = useOptimisticName(group, props.error, busy);

  // A new item list keeps only the selected ids still in the group.
  useEffect(() => setSelection((s) => keepPresent(s, group.itemIds)), [group.itemIds]);
  // The tile in the tab order keeps its place while a new item list loads.
  useEffect(() => {
    if (!paging.loading && focused >= Math.max(1, visible.length)) setFocused(Math.max(0, visible.length - 1));
  }, [focused, visible.length, paging.loading]);

  const splittableAt = useCallback((index: number) => isSplittable(group, visible[index], index), [group, visible]);
  const anySplittable = useMemo(() => visible.some((_, i) => splittableAt(i)), [visible, splittableAt]);
  // A candidate that stops being splittable is dropped.
  const candidateIndex = candidate === null ? -1 : list.indexOf(candidate);
  const validCandidate = candidateIndex >= 0 && splittableAt(candidateIndex) ? candidateIndex : -1;

  const shownFolder = optimistic.name ?? group.folderName ?? "";
  const headline = groupHeadline(group);
  const title = deleted
    ? (group.title ?? messages.special.deleted)
    : (optimistic.name ?? (special ? (messages.special[group.kind as keyof typeof messages.special] ?? group.title ?? "") : headline.headline));

  // The state the tile handlers read when an event comes.
  const now = useRef({ selection, list, visible, splitMode, busy, special, deleted });
  now.current = { selection, list, visible, splitMode, busy, special, deleted };

  const clearAll = useCallback(() => {
    setSelection(emptySelection);
    setSplitMode(false);
  }, []);
  const handlers = useMemo<TileHandlers>(
    () => ({
      activate: (index) => setPreviewIndex(index),
      toggle: (index, range) => {
        setSplitMode(false);
        setSelection((s) => toggle(s, now.current.list, index, range));
      },
      menu: (index, x, y) => setMenu({ index, x, y }),
      focusIndex: (index) => setFocused(index),
    }),
    [],
  );

  // Edits of the selection.
  const selectedIds = selectedInOrder(selection, list);
  const deleteItems = useCallback(
    (ids: string[]) => {
      if (ids.length === 0) return;
      edits.sendToDeleted(uniqueIds(ids));
    },
    [edits],
  );
  const toRandom = (ids: string[]) => {
    clearAll();
    edits.sendToRandom(uniqueIds(ids));
  };
  const restore = (ids: string[]) => {
    const adjusted = ids.filter((id) => byId.get(id)?.adjusted);
    clearAll();
    edits.restoreItems(uniqueIds(adjusted));
  };

  // Rename. Closing the form gives the focus back to where it was when the
  // form opened (the Rename button, a tile).
  const focusReturn = useRef<HTMLElement | null>(null);
  const startRename = useCallback(() => {
    if (now.current.busy || now.current.special || renaming) return;
    focusReturn.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setSplitMode(false);
    setTyped(shownFolder);
    setRenaming(true);
  }, [renaming, shownFolder]);
  const saveRename = () => {
    const outcome = renameOutcome(typed, shownFolder);
    if (outcome.kind === "problem") return;
    setRenaming(false);
    if (outcome.kind === "rename") {
      optimistic.set(outcome.name);
      edits.rename(group.id, outcome.name);
    }
  };
  const typedProblem = renaming ? folderNameProblem(typed) : null;

  // The screen's keys, before the page's own.
  const keys = useRef({ startRename, deleteItems, selectedIds, loaded, renaming, clearAll });
  keys.current = { startRename, deleteItems, selectedIds, loaded, renaming, clearAll };
  const overlayOpen = menu !== null || pickerIds !== null || confirmDelete || validCandidate >= 0 || previewIndex !== null;

  // The keyboard focus never drops out of the screen when the control that
  // held it goes away (a tile an edit took, the bottom bar, the scissors
  // markers, the rename field): it goes back to where the rename started,
  // else to the tile in the tab order once it is loaded, else the heading.
  const focusInside = useRef(false);
  useEffect(() => {
    const active = document.activeElement;
    if (!focusInside.current || leaving || overlayOpen || (active && active !== document.body)) return;
    const back = focusReturn.current;
    focusReturn.current = null;
    if (back?.isConnected && !back.closest("[inert]")) back.focus();
    else if (visible.length > 0 && visible.length > Math.min(focused, total - 1)) grid.current?.focusTile(Math.min(focused, visible.length - 1));
    else if (!paging.loading) root.current?.querySelector<HTMLElement>("h1")?.focus();
  });
  useEffect(() => {
    if (!renaming) focusReturn.current = null;
  }, [renaming]);
  useEffect(() => {
    if (leaving || overlayOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (ignoredForShortcuts(e)) return;
      const k = keys.current;
      const n = now.current;
      if (matches("back", e, platform)) {
        if (n.selection.ids.size > 0 || n.selection.selectMode || n.splitMode) {
          e.preventDefault();
          k.clearAll();
        }
      } else if (matches("rename", e, platform)) {
        e.preventDefault();
        k.startRename();
      } else if (matches("deleteGroup", e, platform)) {
        e.preventDefault();
        if (!n.busy && !k.renaming && !n.deleted) setConfirmDelete(true);
      } else if (matches("deleteSelection", e, platform)) {
        // As the bar's Delete button: the selection is what was drawn, so
        // pages still loading change nothing about it.
        if (k.selectedIds.length > 0 && !n.deleted && !n.busy && !k.renaming) {
          e.preventDefault();
          k.deleteItems(k.selectedIds);
        }
      } else if (matches("selectAll", e, platform)) {
        e.preventDefault();
        if (k.loaded && n.list.length > 0) {
          setSplitMode(false);
          setSelection(selectAll(n.list));
        }
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [leaving, overlayOpen, platform]);

  // Split markers: one in the tab order, arrows move among them.
  const markerIndices = useMemo(() => (splitMode ? visible.map((_, i) => i).filter(splittableAt) : []), [splitMode, visible, splittableAt]);
  const tabMarker = markerFocus !== null && markerIndices.includes(list.indexOf(markerFocus)) ? list.indexOf(markerFocus) : (markerIndices[0] ?? -1);
  const onMarkerKey = (e: React.KeyboardEvent, index: number) => {
    if (e.metaKey || e.ctrlKey || e.altKey || e.shiftKey) return;
    const at = markerIndices.indexOf(index);
    let target: number | undefined;
    if (e.key === "ArrowLeft" || e.key === "ArrowUp") target = markerIndices[Math.max(0, at - 1)];
    else if (e.key === "ArrowRight" || e.key === "ArrowDown") target = markerIndices[Math.min(markerIndices.length - 1, at + 1)];
    else if (e.key === "Home") target = markerIndices[0];
    else if (e.key === "End") target = markerIndices.at(-1);
    if (target === undefined) return;
    e.preventDefault();
    setMarkerFocus(list[target]);
    grid.current?.focusTile(target);
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`.split-marker[data-index="${target}"]`)?.focus());
  };

  // Item menu.
  const menuActions = (): MenuAction[] => {
    if (!menu) return [];
    const item = visible[menu.index];
    if (!item) return [];
    const ids = selection.ids.has(item.id) ? selectedIds : [item.id];
    const mix = mediaWording(itemsMix(ids, byId)).detail;
    const actions: MenuAction[] = [
      {
        label: selection.ids.has(item.id) ? t.deselect : t.select,
        run: () => handlers.toggle(menu.index, false),
      },
    ];
    if (!busy) {
      if (splittableAt(menu.index)) actions.push({ label: t.startNewGroupHere, run: () => setCandidate(item.id) });
      actions.push({ label: t.addToGroup, run: () => setPickerIds(ids) });
      if (ids.some((id) => byId.get(id)?.adjusted)) actions.push({ label: t.returnToSuggested, run: () => restore(ids) });
      if (group.kind !== "random")
        actions.push({ label: ids.length === 1 ? mix.moveToRandom : mix.moveSelectedToRandom(ids.length), run: () => toRandom(ids) });
      if (!deleted) actions.push({ label: mix.deletePhotos(ids.length), run: () => deleteItems(ids), destructive: true });
    }
    if (props.sourcePath && item.path) {
      const path = joinPath(props.sourcePath, item.path);
      actions.push({ label: t.showIn(fileManager(platform)), run: () => props.onReveal(path) });
    }
    return actions;
  };
  const closeMenu = () => {
    const index = menu?.index;
    setMenu(null);
    if (index !== undefined)
      requestAnimationFrame(() => document.querySelector<HTMLElement>(`.photo-tile[data-index="${index}"]`)?.focus());
  };

  // Header.
  const subtitle = <DetailSubtitle group={group} title={title} special={special} wording={wording} typedProblem={typedProblem} />;
  const renameForm = (
    <RenameForm
      typed={typed}
      typedProblem={typedProblem}
      renamed={!!group.renamed}
      onType={setTyped}
      onSave={saveRename}
      onAutomatic={() => {
        setRenaming(false);
        edits.rename(group.id, null);
      }}
      onCancel={() => setRenaming(false)}
    />
  );
  const tools = (
    <DetailTools
      platform={platform}
      special={special}
      deleted={deleted}
      busy={busy}
      loaded={loaded}
      loading={paging.loading}
      anySplittable={anySplittable}
      previous={props.previous}
      next={props.next}
      undo={props.canUndo ? edits.undoEdit : undefined}
      redo={props.canRedo ? edits.redoEdit : undefined}
      selectMode={selection.selectMode}
      splitMode={splitMode}
      onOpenGroup={props.onOpenGroup}
      onSelect={() => {
        if (selection.selectMode) clearAll();
        else {
          setSplitMode(false);
          setSelection({ ...emptySelection, selectMode: true });
        }
      }}
      onSplit={() => {
        setSelection(emptySelection);
        setSplitMode(!splitMode);
      }}
      onRename={startRename}
      onDeleteGroup={() => setConfirmDelete(true)}
    />
  );

  // The grid.
  const sections = gridSections(days, special, busy, splittableAt, (index) => setCandidate(visible[index].id));
  const keep = [focused, ...(tabMarker >= 0 ? [tabMarker] : [])];
  const renderTile = (index: number) => {
    const item = visible[index];
    const size = best.get(item.id);
    const label = wording.detail.photo(index + 1, total) + (size ? t.keptBest(size) : "");
    const marker = splitMode && splittableAt(index) ? (
      <SplitMarker
        index={index}
        label={wording.detail.splitBefore(index + 1, total, itemGap(visible[index - 1], item))}
        gap={itemGap(visible[index - 1], item)}
        tabbable={index === tabMarker}
        disabled={busy}
        onPress={() => setCandidate(item.id)}
        onFocus={() => setMarkerFocus(item.id)}
        onKeyDown={(e) => onMarkerKey(e, index)}
      />
    ) : null;
    return (
      <div key={item.id} className="tile-cell">
        {marker}
        <PhotoTile
          item={item}
          index={index}
          label={label}
          selected={selection.ids.has(item.id)}
          focusable={index === focused}
          selectMode={selection.selectMode}
          menuOpen={menu?.index === index}
          rawLook={props.rawLook?.(item.id) ?? null}
          badge={
            size ? (
              <span className="tile-badge" aria-hidden="true">
                <Stack size={12} />
                {size}
              </span>
            ) : undefined
          }
          platform={platform}
          handlers={handlers}
        />
      </div>
    );
  };

  // Bottom bar.
  const selectionMix = mediaWording(itemsMix(selectedIds, byId)).detail;
  const anyAdjusted = selectedIds.some((id) => byId.get(id)?.adjusted);
  const barKind = detailBarKind(selectedIds.length, splitMode, selection.selectMode);
  const bar = barKind && (
    <DetailBar
      kind={barKind}
      platform={platform}
      busy={busy}
      deleted={deleted}
      random={group.kind === "random"}
      selectedIds={selectedIds}
      selectionMix={selectionMix}
      selectModeHint={wording.detail.selectModeHint}
      anyAdjusted={anyAdjusted}
      canSelectAll={loaded && list.length > 0}
      rawSelection={barKind === "selection" && props.rawSelection?.(selectedIds)}
      onClear={() => setSelection({ ...selection, ids: new Set() })}
      onDelete={() => deleteItems(selectedIds)}
      onRestore={() => restore(selectedIds)}
      onRandom={() => toRandom(selectedIds)}
      onAddToGroup={() => setPickerIds(selectedIds)}
      onSelectAll={() => setSelection(selectAll(list))}
      onDone={clearAll}
    />
  );

  const loadingText = paging.loading
    ? visible.length > 0
      ? wording.detail.loadingProgress(visible.length, total)
      : wording.detail.loading
    : null;
  const splitPrevious = validCandidate > 0 ? visible[validCandidate - 1] : null;
  const splitItem = validCandidate >= 0 ? visible[validCandidate] : null;
  const pickerWording = mediaWording(itemsMix(pickerIds ?? [], byId));

  return (
    <div
      ref={root}
      className="screen detail-screen"
      // The screen's dialogs and menu are inside it; a blur with no new
      // target means the control went away (or the window lost the focus).
      onFocus={() => (focusInside.current = true)}
      onBlur={(e) => {
        if (e.relatedTarget) focusInside.current = false;
      }}
      data-screen="groupDetail"
      data-group-id={group.id}
      style={bar ? { paddingBottom: `max(8rem, calc(${barHeight}px + var(--space-6)))` } : undefined}
    >
      <ScreenHeader
        title={renaming ? renameForm : title}
        compactTitle={title}
        subtitle={subtitle}
        tools={tools}
        secondTools={props.rawTools?.(selectedIds, (id) => byId.get(id))}
        hideTools={renaming}
      />
      <DetailBanners
        error={props.error}
        pageError={paging.error}
        selectHint={wording.detail.selectHint(platform === "mac" ? "⌘" : "Ctrl+")}
        loadingText={loadingText}
        onDismissError={props.onDismissError}
      />
      <div ref={setPhotoRoot} className="detail-photos">
        <PhotoGrid
          ref={grid}
          sections={sections}
          loaded={visible.length}
          total={total}
          loading={paging.loading}
          keep={keep}
          pendingIds={pendingIds}
          renderTile={renderTile}
        />
      </div>
      {props.setAsideRows}
      {bar && <BottomBar onHeight={setBarHeight}>{bar}</BottomBar>}
      <PhotoPreview
        items={visible}
        index={previewIndex !== null && previewIndex < visible.length ? previewIndex : null}
        total={total}
        root={photoRoot}
        onIndex={(index) => {
          grid.current?.showTile(index);
          setFocused(index);
          setPreviewIndex(index);
        }}
        onClose={() => setPreviewIndex(null)}
      />
      {menu && <ItemMenu x={menu.x} y={menu.y} actions={menuActions()} onClose={closeMenu} />}
      <MovePicker
        open={pickerIds !== null}
        wording={pickerWording}
        destinations={props.destinations}
        busy={busy}
        onClose={() => setPickerIds(null)}
        onMove={(groupId) => {
          const ids = uniqueIds(pickerIds ?? []);
          setPickerIds(null);
          clearAll();
          edits.moveToGroup(ids, groupId);
        }}
        onNewGroup={(name) => {
          const ids = uniqueIds(pickerIds ?? []);
          setPickerIds(null);
          clearAll();
          edits.newGroup(ids, name);
        }}
      />
      <ConfirmDialog
        open={validCandidate >= 0}
        title={t.splitTitle}
        body={t.splitBody}
        extra={
          splitItem && (
            <div className="split-preview">
              <figure>
                <Thumbnail id={splitPrevious?.id} enabled video={splitPrevious?.kind === "video"} />
                <figcaption>{t.lastInFirstGroup}</figcaption>
              </figure>
              <Scissors size={22} />
              <figure>
                <Thumbnail id={splitItem.id} enabled video={splitItem.kind === "video"} />
                <figcaption>{t.firstInNewGroup}</figcaption>
              </figure>
            </div>
          )
        }
        safe={messages.filesUntouched}
        confirmLabel={t.splitGroup}
        confirmIcon={<Scissors size={16} />}
        disabled={busy}
        onConfirm={() => {
          if (!splitItem || !splitPrevious) return;
          setCandidate(null);
          edits.split(group.id, splitItem.id, splitPrevious.id);
        }}
        onClose={() => setCandidate(null)}
      />
      <ConfirmDialog
        open={confirmDelete}
        tone="danger"
        title={t.deleteTitle}
        subject={{ name: shownFolder || title, detail: countsOf(group) }}
        body={deleteGroupBody(group)}
        safe={wording.photosSafe}
        confirmLabel={t.deleteGroup}
        disabled={busy}
        onConfirm={() => {
          setConfirmDelete(false);
          edits.deleteGroup(group.id);
        }}
        onClose={() => setConfirmDelete(false)}
      />
    </div>
  );
}
