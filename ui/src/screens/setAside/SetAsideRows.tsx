// The foot of a group's detail: one row per kind of photo set aside
// (similar photos, bad shots), each opening the set-aside view. Coming back
// from that view, the row it was opened from takes the focus.
import { useEffect, useRef } from "react";
import type { PlanGroup } from "../../api/types";
import { ChevronRight, Stack, Warning } from "../../components/icons";
import type { Segment } from "../../page/appState";
import { messages } from "../../page/catalogue";
import { setAsideRows } from "./model";
import "./setAside.css";

const t = messages.quality;

export function SetAsideRows({
  group,
  onOpen,
  returning,
  segment,
  onReturned,
}: {
  group: PlanGroup;
  onOpen: (segment: Segment) => void;
  // Back from the set-aside view: its row takes the focus.
  returning: boolean;
  segment: Segment;
  onReturned: () => void;
}) {
  const rows = setAsideRows(group);
  const root = useRef<HTMLElement>(null);
  const done = useRef(onReturned);
  done.current = onReturned;
  useEffect(() => {
    if (!returning) return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        const buttons = [...(root.current?.querySelectorAll<HTMLElement>(".set-aside-row") ?? [])];
        const row = buttons.find((b) => b.dataset.segment === segment) ?? buttons[0];
        if (row) {
          row.scrollIntoView({ block: "nearest" });
          row.focus({ preventScroll: true });
        }
        done.current();
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [returning, segment]);

  if (rows.length === 0) return null;
  return (
    <section ref={root} className="set-aside-rows" aria-labelledby="set-aside-rows-heading">
      <h2 id="set-aside-rows-heading">{t.rowsHeading}</h2>
      {rows.map((row) => (
        <button key={row.segment} type="button" className="set-aside-row" data-segment={row.segment} onClick={() => onOpen(row.segment)}>
          <span className="set-aside-row-icon" aria-hidden="true">
            {row.segment === "similar" ? <Stack size={18} /> : <Warning size={18} />}
          </span>
          <span className="set-aside-row-text">
            <span className="set-aside-row-title">{row.title}</span>
            <span className="set-aside-row-detail">{row.detail}</span>
          </span>
          <ChevronRight size={16} />
        </button>
      ))}
    </section>
  );
}
