// The menu of one grid item, at the point where it was asked for and kept
// 8 px inside the window. The first entry takes the focus; the arrow keys
// move it round, Escape and Tab close; a press outside closes. Choosing an
// entry closes the menu, then runs the entry.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { messages } from "../page/catalogue";
import { menuPlace } from "../page/selection";

export type MenuAction = { label: string; run: () => void; destructive?: boolean };

export function ItemMenu({ x, y, actions, onClose }: { x: number; y: number; actions: MenuAction[]; onClose: () => void }) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  // Placed inside the window, and placed again when the window changes size
  // or text size under it, so that no entry is left outside.
  useLayoutEffect(() => {
    const place = () => {
      const box = menu.current?.getBoundingClientRect();
      if (box) setPlace(menuPlace(x, y, box.width, box.height, window.innerWidth, window.innerHeight));
    };
    place();
    window.addEventListener("resize", place);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    if (menu.current) observer?.observe(menu.current);
    return () => {
      window.removeEventListener("resize", place);
      observer?.disconnect();
    };
  }, [x, y, actions.length]);
  // Once placed (and so visible), the first entry takes the focus.
  const focused = useRef(false);
  useEffect(() => {
    if (!place || focused.current) return;
    focused.current = true;
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [place]);

  const entries = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape" || e.key === "Tab") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const list = entries();
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    const next = e.key === "ArrowDown" ? (at + 1) % list.length : (at - 1 + list.length) % list.length;
    list[next].focus();
  };

  return (
    <div
      className="menu-layer"
      onMouseDown={(e) => {
        if (e.button === 0 && !menu.current?.contains(e.target as Node)) onClose();
      }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div
        ref={menu}
        className="item-menu"
        role="menu"
        aria-label={messages.detail.itemActions}
        style={{
          left: place?.left ?? x,
          top: place?.top ?? y,
          transformOrigin: `${x - (place?.left ?? x)}px ${y - (place?.top ?? y)}px`,
          visibility: place ? undefined : "hidden",
        }}
        onKeyDown={onKeyDown}
      >
        {actions.map((action) => (
          <button
            key={action.label}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={`menu-entry${action.destructive ? " danger" : ""}`}
            onClick={() => {
              onClose();
              action.run();
            }}
          >
            {action.label}
          </button>
        ))}
      </div>
    </div>
  );
}
