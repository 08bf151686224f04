// The header of the review, group and set-aside screens: a large title with
// its subtitle lines, and a bar with the compact title and the tools that
// sticks to the top once the title has scrolled away. The toolbar beside it
// ends with a search that opens in place.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Close, Search } from "./icons";

// Less room than this beside the toolbar stacks the bar under the title.
const kMinTitleRoom = 256;

function scrollParent(element: HTMLElement | null): HTMLElement | null {
  return element?.closest<HTMLElement>(".stage-screen") ?? null;
}

// How wide the title and its subtitle lines are when none of them wraps:
// beside the toolbar they get that room, or they stack under it rather than
// squeeze into a column (as with large text).
function unwrappedWidth(main: HTMLElement | null): number {
  if (!main) return 0;
  const { width, paddingRight } = main.style;
  main.style.width = "max-content";
  main.style.paddingRight = "0px";
  const unwrapped = main.getBoundingClientRect().width;
  main.style.width = width;
  main.style.paddingRight = paddingRight;
  return unwrapped;
}

export function ScreenHeader({
  title,
  compactTitle,
  subtitle,
  tools,
  secondTools,
  hideTools = false,
}: {
  title: ReactNode;
  compactTitle: string;
  subtitle?: ReactNode;
  tools?: ReactNode;
  secondTools?: ReactNode;
  hideTools?: boolean;
}) {
  const root = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const main = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const toolRow = useRef<HTMLDivElement>(null);
  const [stuck, setStuck] = useState(false);
  const [stacked, setStacked] = useState(false);

  // Stuck once the title has left the scroll container.
  useEffect(() => {
    const title = heading.current;
    const container = scrollParent(root.current);
    if (!title || !container || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(([entry]) => setStuck(!entry.isIntersecting), { root: container });
    observer.observe(title);
    return () => observer.disconnect();
  }, []);

  // Measured on every resize, and published on the scroll container so that
  // what sticks below the bar (year headings) sits under it.
  useLayoutEffect(() => {
    const header = root.current;
    const container = scrollParent(header);
    if (!header || !container) return;
    const measure = () => {
      const toolsWidth = toolRow.current?.scrollWidth ?? 0;
      // The bar spans the screen with the tools at its end; the title starts
      // where the content column does.
      const barBox = bar.current?.getBoundingClientRect();
      const mainBox = main.current?.getBoundingClientRect();
      const barEnd = barBox ? barBox.right - parseFloat(getComputedStyle(bar.current!).paddingRight) : 0;
      const toolsStart = barEnd - toolsWidth;
      setStacked(toolsStart - (mainBox?.left ?? 0) < Math.max(kMinTitleRoom, unwrappedWidth(main.current)));
      const style = container.style;
      style.setProperty("--header-bar-height", `${bar.current?.offsetHeight ?? 0}px`);
      style.setProperty("--header-toolbar-row", `${toolRow.current?.offsetHeight ?? 0}px`);
      style.setProperty("--header-toolbar-width", `${toolsWidth}px`);
      // How far the tools reach into the title's column.
      style.setProperty("--header-overlap", `${Math.max(0, (mainBox?.right ?? 0) - toolsStart)}px`);
      style.setProperty("--header-height", `${(main.current?.offsetHeight ?? 0) + (bar.current?.offsetHeight ?? 0)}px`);
      style.setProperty("--header-title-line", getComputedStyle(heading.current ?? header).lineHeight);
    };
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(container);
    if (main.current) observer.observe(main.current);
    if (toolRow.current) observer.observe(toolRow.current);
    return () => observer.disconnect();
  }, []);

  return (
    <header ref={root} className="screen-header" data-stuck={stuck || undefined} data-stacked={stacked || undefined}>
      <div ref={bar} className="screen-header-bar">
        <span className="screen-header-compact" aria-hidden="true">
          {compactTitle}
        </span>
        <div className="screen-header-tools" inert={hideTools} data-hidden={hideTools || undefined}>
          <div ref={toolRow} className="screen-header-toolrow">
            {tools}
          </div>
          {secondTools && <div className="screen-header-toolrow">{secondTools}</div>}
        </div>
      </div>
      <div ref={main} className="screen-header-main">
        <h1 ref={heading} tabIndex={-1}>
          {title}
        </h1>
        {subtitle && <div className="screen-header-subtitle">{subtitle}</div>}
      </div>
    </header>
  );
}

export function ToolDivider() {
  return <span className="tool-divider" aria-hidden="true" />;
}

export type ToolbarSearch = {
  query: string;
  onQuery: (query: string) => void;
  label: string;
  placeholder: string;
  closeLabel: string;
};

export function Toolbar({ label, children, search }: { label: string; children: ReactNode; search?: ToolbarSearch }) {
  const [open, setOpen] = useState(false);
  const [width, setWidth] = useState<number | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const icon = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const showing = open || (search?.query ?? "") !== "";
  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);
  const close = () => {
    search?.onQuery("");
    setOpen(false);
    setWidth(null);
    requestAnimationFrame(() => icon.current?.focus());
  };
  return (
    <div
      ref={root}
      className="toolbar"
      role="toolbar"
      aria-label={label}
      data-searching={showing || undefined}
      style={showing && width !== null ? { width } : undefined}
    >
      {showing && search ? (
        <div className="toolbar-search" data-escape-owner="">
          <Search size={16} />
          <input
            ref={field}
            type="search"
            aria-label={search.label}
            placeholder={search.placeholder}
            value={search.query}
            onChange={(e) => search.onQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              e.preventDefault();
              e.stopPropagation();
              close();
            }}
            onBlur={(e) => {
              if (e.target.value === "" && !root.current?.contains(e.relatedTarget as Node | null)) {
                setOpen(false);
                setWidth(null);
              }
            }}
          />
          <button type="button" className="icon-button small" aria-label={search.closeLabel} title={search.closeLabel} onClick={close}>
            <Close size={14} />
          </button>
        </div>
      ) : (
        <>
          {children}
          {search && (
            <>
              <ToolDivider />
              <button
                ref={icon}
                type="button"
                className="icon-button"
                aria-label={search.label}
                title={search.label}
                onClick={() => {
                  setWidth(root.current?.offsetWidth ?? null);
                  setOpen(true);
                }}
              >
                <Search />
              </button>
            </>
          )}
        </>
      )}
    </div>
  );
}
