// One square tile of a photo grid (group detail, set-aside view): the
// item's thumbnail, asked only near the viewport, with its marks, a badge
// and the check circle. A plain click opens the item; Ctrl (⌘ on the Mac),
// Shift, the check circle or select mode select; the secondary click, the
// context menu key and Shift+F10 open the item menu.
//
// The screen's handlers are made once and read its state through
// references, so a selection change re-draws only the tiles it changes.
import { memo, useEffect, useRef } from "react";
import type { Item } from "../api/types";
import { messages, type Platform } from "../page/catalogue";
import { useAppContext } from "../page/context";
import { useNearViewport } from "../page/images/nearViewport";
import { Check } from "./icons";
import { Thumbnail } from "./Thumbnail";

const t = messages.detail;
const kWarmDelay = 80;

export type TileHandlers = {
  activate: (index: number) => void;
  toggle: (index: number, range: boolean) => void;
  menu: (index: number, x: number, y: number) => void;
  focusIndex: (index: number) => void;
};

// The tile's name: its label, its RAW marks, its export look and whether it
// is selected.
export function tileLabel(label: string, item: Pick<Item, "rawOnly" | "hasRaw">, look: string | null, selected: boolean): string {
  const parts = [label];
  if (item.rawOnly) parts.push(t.rawPhoto);
  else if (item.hasRaw) parts.push(t.rawAlsoAvailable);
  if (look) parts.push(t.rawExportLook(look));
  if (selected) parts.push(t.isSelected);
  return parts.join(", ");
}

// A tile whose item is still loading: the plan already named it, so its
// thumbnail comes at once (asked only near the viewport, as a tile's is);
// opening and selecting wait for the item.
export function LoadingTile({ id, index, className }: { id: string | undefined; index?: number; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const near = useNearViewport(ref);
  return (
    <span ref={ref} className={`tile-placeholder${className ? ` ${className}` : ""}`} data-index={index} aria-hidden="true">
      {id && <Thumbnail id={id} enabled={near} />}
    </span>
  );
}

export const PhotoTile = memo(function PhotoTile({
  item,
  index,
  label,
  selected,
  focusable,
  selectMode,
  menuOpen,
  rawLook = null,
  badge,
  platform,
  handlers,
}: {
  item: Item;
  index: number;
  label: string;
  selected: boolean;
  focusable: boolean;
  selectMode: boolean;
  menuOpen: boolean;
  rawLook?: string | null;
  badge?: React.ReactNode;
  platform: Platform;
  handlers: TileHandlers;
}) {
  const { previews, showRawThumbnails } = useAppContext();
  const ref = useRef<HTMLButtonElement>(null);
  const near = useNearViewport(ref);
  const warmTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const photo = item.kind !== "video";
  useEffect(() => () => clearTimeout(warmTimer.current), []);
  const showsThumbnail = !(item.rawOnly && !showRawThumbnails);

  return (
    <button
      ref={ref}
      type="button"
      className="photo-tile"
      data-index={index}
      data-item-id={item.id}
      data-selected={selected || undefined}
      data-select-mode={selectMode || undefined}
      data-menu-open={menuOpen || undefined}
      tabIndex={focusable ? 0 : -1}
      aria-label={tileLabel(label, item, rawLook, selected)}
      aria-haspopup="menu"
      onClick={(e) => {
        const primary = platform === "mac" ? e.metaKey : e.ctrlKey;
        const onCheck = e.target instanceof Element && !!e.target.closest(".tile-check");
        if (e.shiftKey) handlers.toggle(index, true);
        else if (primary || onCheck || selectMode) handlers.toggle(index, false);
        else handlers.activate(index);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        handlers.menu(index, e.clientX, e.clientY);
      }}
      onKeyDown={(e) => {
        if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
          e.preventDefault();
          const box = e.currentTarget.getBoundingClientRect();
          handlers.menu(index, box.left + box.width / 2, box.top + box.height / 2);
        }
      }}
      onMouseEnter={(e) => {
        if (!photo || e.buttons !== 0) return;
        clearTimeout(warmTimer.current);
        warmTimer.current = setTimeout(() => previews.warm([item.id]), kWarmDelay);
      }}
      onMouseLeave={() => {
        clearTimeout(warmTimer.current);
        previews.cancel(item.id);
      }}
      onFocus={() => {
        if (photo) previews.warm([item.id]);
        handlers.focusIndex(index);
      }}
    >
      <Thumbnail
        id={item.id}
        enabled={near && showsThumbnail}
        video={item.kind === "video"}
        rawOnly={!!item.rawOnly}
        hasRaw={!!item.hasRaw}
        rawLook={rawLook}
      />
      {badge}
      <span className="tile-check" aria-hidden="true">
        <Check size={14} />
      </span>
    </button>
  );
});
