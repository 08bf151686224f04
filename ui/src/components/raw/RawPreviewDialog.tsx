// A RAW photo of the group rendered with a look, as the export would make
// it: the looks side by side by switching between them, the group's RAW
// photos one after another. Each photo and look is rendered at most once
// while the dialog is open, and the last picture stays on screen while the
// next one renders.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import type { Item, PlanGroup, RawLook } from "../../api/types";
import { messages } from "../../page/catalogue";
import { useAppContext } from "../../page/context";
import { itemLook, ownLooks, type RawExportSettings } from "../../page/rawExportSettings";
import { Button, SegmentedControl } from "../controls";
import { ChevronLeft, ChevronRight } from "../icons";
import { Dialog } from "../overlays";
import { Thumbnail } from "../Thumbnail";
import "./raw.css";

const t = messages.rawExport;
const kThumb = 48;
const kThumbGap = 6;

export type PreviewStart = { itemId: string; look: RawLook };

type Rendered = { url: string } | { error: string };

const keyOf = (itemId: string, look: RawLook) => `${itemId}|${look}`;
const shortLabel = (look: RawLook) => (look === "original" ? t.originalShort : t.lookName(look));

export function RawPreviewDialog({
  open,
  raw,
  group,
  start,
  itemOf,
  busy,
  onClose,
}: {
  open: boolean;
  raw: RawExportSettings;
  group: PlanGroup;
  start: PreviewStart;
  itemOf: (id: string) => Item | undefined;
  busy: boolean;
  onClose: () => void;
}) {
  const summary = raw.byGroup.get(group.id);
  const overview = raw.overview;
  const photos = useMemo(() => summary?.rawItems.map((i) => i.itemId) ?? [], [summary]);
  const [index, setIndex] = useState(() => Math.max(0, photos.indexOf(start.itemId)));
  const [look, setLook] = useState<RawLook>(start.look);
  const [cache, setCache] = useState<Record<string, Rendered>>({});
  const [lastShown, setLastShown] = useState<string | null>(null);
  const asked = useRef(new Set<string>());
  const shownKey = useRef<string | null>(null);
  const at = photos.length > 0 ? Math.min(index, photos.length - 1) : -1;
  const itemId = at >= 0 ? photos[at] : null;
  const key = itemId ? keyOf(itemId, look) : null;
  shownKey.current = key;

  // Each key is asked for once; its answer becomes the shown picture only
  // while that key is still the one on screen.
  const render = raw.preview;
  useEffect(() => {
    if (!open || !render || !itemId || !key) return;
    if (asked.current.has(key)) {
      if (cache[key] && "url" in cache[key]) setLastShown(key);
      return;
    }
    asked.current.add(key);
    render(itemId, look).then(
      (url) => {
        setCache((c) => ({ ...c, [key]: { url } }));
        if (shownKey.current === key) setLastShown(key);
      },
      (failure) => setCache((c) => ({ ...c, [key]: { error: errorText(failure) } })),
    );
    // The cache is read only to show a picture already made.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, render, itemId, look, key]);

  const step = useCallback(
    (by: 1 | -1) => setIndex((i) => (photos.length === 0 ? 0 : (Math.min(i, photos.length - 1) + by + photos.length) % photos.length)),
    [photos.length],
  );

  // Left and Right move through the photos, except in the look control,
  // whose own arrows choose the look.
  useEffect(() => {
    if (!open || photos.length < 2) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.metaKey || e.ctrlKey || e.altKey || e.shiftKey) return;
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      if (e.target instanceof Element && e.target.closest(".raw-preview-looks")) return;
      e.preventDefault();
      step(e.key === "ArrowRight" ? 1 : -1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, photos.length, step]);

  const current = key ? cache[key] : undefined;
  const stageKey = current && "url" in current ? key : lastShown;
  const stageEntry = stageKey ? cache[stageKey] : undefined;
  const stageUrl = stageEntry && "url" in stageEntry ? stageEntry.url : null;
  const stageLook = (stageKey?.slice(stageKey.lastIndexOf("|") + 1) ?? look) as RawLook;

  const own = summary ? ownLooks(summary) : new Map();
  const effective = overview && itemId ? itemLook(overview, summary, itemId) : null;
  const fromGroup = itemId ? (own.get(itemId) ?? null) === null : false;

  return (
    <Dialog
      open={open}
      role="dialog"
      title={t.dialogTitle}
      className="raw-preview-dialog"
      onClose={onClose}
      actions={
        <Button variant="primary" onClick={onClose}>
          {t.done}
        </Button>
      }
    >
      <div className="raw-preview">
        <div className="raw-preview-stage" aria-busy={!current || undefined}>
          {stageUrl && <img src={stageUrl} alt={t.previewAlt(t.lookName(stageLook))} />}
          {!current && (
            <p className="raw-preview-status" role="status">
              <span className="raw-spinner" aria-hidden="true" />
              {t.rendering}
            </p>
          )}
          {current && "error" in current && (
            <p className="raw-preview-status raw-preview-error" role="alert">
              {current.error}
            </p>
          )}
        </div>
        <div className="raw-preview-looks">
          <SegmentedControl
            label={t.lookControl}
            value={look}
            options={(t.lookOrder as RawLook[]).map((l) => ({ value: l, label: shortLabel(l) }))}
            onChange={setLook}
          />
        </div>
        {photos.length > 1 && (
          <div className="raw-preview-nav">
            <button type="button" className="icon-button" aria-label={t.previous} title={t.previous} onClick={() => step(-1)}>
              <ChevronLeft />
            </button>
            <Filmstrip photos={photos} current={at} own={own} itemOf={itemOf} onPick={setIndex} />
            <button type="button" className="icon-button" aria-label={t.next} title={t.next} onClick={() => step(1)}>
              <ChevronRight />
            </button>
            <span className="raw-preview-position">{t.position(at + 1, photos.length)}</span>
          </div>
        )}
        <div className="raw-preview-info">
          <p>{t.descriptions[look]}</p>
          {effective && (
            <p>
              {effective === "off" ? t.notExported : t.exportsWith(t.lookName(effective), fromGroup)}
              {effective !== look && itemId && (
                <>
                  {" "}
                  {/* Taken once its picture is on screen: the photo's look is
                      chosen from what it shows, and the workspace is free of
                      the rendering's set-up by then (a change sent while a
                      preview is being set up would be refused). */}
                  <Button
                    variant="plain"
                    size="small"
                    disabled={busy || !current}
                    onClick={() => void raw.update({ kind: "items", itemIds: [itemId], look })}
                  >
                    {t.useForPhoto(t.lookName(look))}
                  </Button>
                </>
              )}
            </p>
          )}
        </div>
      </div>
    </Dialog>
  );
}

// The group's RAW photos in a row, windowed: only the thumbnails in sight
// are drawn, whatever the number of photos. The current one is marked and
// kept in view; only it is in the tab order.
function Filmstrip({
  photos,
  current,
  own,
  itemOf,
  onPick,
}: {
  photos: string[];
  current: number;
  own: Map<string, string | null>;
  itemOf: (id: string) => Item | undefined;
  onPick: (index: number) => void;
}) {
  const { showRawThumbnails } = useAppContext();
  const strip = useRef<HTMLDivElement>(null);
  const refocus = useRef(false);
  const virtualizer = useVirtualizer({
    horizontal: true,
    count: photos.length,
    getScrollElement: () => strip.current,
    estimateSize: () => kThumb + kThumbGap,
    overscan: 4,
    rangeExtractor: (range) => {
      const shown: number[] = [];
      for (let i = Math.max(0, range.startIndex - range.overscan); i <= Math.min(range.count - 1, range.endIndex + range.overscan); i++)
        shown.push(i);
      if (current >= 0 && !shown.includes(current)) shown.push(current);
      return shown.sort((a, b) => a - b);
    },
  });
  useLayoutEffect(() => {
    if (current < 0) return;
    virtualizer.scrollToIndex(current, { align: "auto" });
    if (refocus.current) {
      refocus.current = false;
      strip.current?.querySelector<HTMLElement>(`[data-index="${current}"]`)?.focus();
    }
  }, [current, virtualizer]);

  return (
    <div
      ref={strip}
      className="raw-filmstrip"
      role="group"
      aria-label={t.filmstrip}
      onKeyDown={(e) => {
        // Arrows here move through the photos too; the focus follows the
        // current one.
        if (e.key === "ArrowLeft" || e.key === "ArrowRight") refocus.current = true;
      }}
    >
      <div className="raw-filmstrip-track" style={{ width: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((v) => {
          const id = photos[v.index];
          const item = itemOf(id);
          const rawOnly = item?.rawOnly ?? true;
          const ownLook = own.get(id) ?? null;
          return (
            <button
              key={id}
              type="button"
              className="raw-filmstrip-thumb"
              data-index={v.index}
              aria-current={v.index === current || undefined}
              aria-label={t.filmstripItem(v.index + 1, photos.length, ownLook ? t.lookName(ownLook) : null)}
              tabIndex={v.index === current ? 0 : -1}
              style={{ transform: `translateX(${v.start}px)` }}
              onClick={() => onPick(v.index)}
            >
              <Thumbnail id={id} enabled={!(rawOnly && !showRawThumbnails)} rawOnly={rawOnly} />
            </button>
          );
        })}
      </div>
    </div>
  );
}
