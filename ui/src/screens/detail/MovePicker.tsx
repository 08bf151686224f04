// "Add to group": a filter over the other groups, and a list that starts
// with "New group". One option is active at a time (click, or the arrow
// keys from the filter); Enter or the primary button submits it, and a
// double click submits a group at once. The list is windowed: a plan may
// hold thousands of groups.
import { defaultRangeExtractor, useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import type { PlanGroup } from "../../api/types";
import { Button, FieldError } from "../../components/controls";
import { Dialog } from "../../components/overlays";
import { Thumbnail } from "../../components/Thumbnail";
import { Plus } from "../../components/icons";
import { messages, type MediaWording } from "../../page/catalogue";
import { dateRange } from "../../page/format";
import { countsOf } from "../review/model";
import { folderNameProblem } from "./model";

const t = messages.detail;
const kNew = "new";

export function pickerMatches(g: PlanGroup, filter: string): boolean {
  const wanted = filter.trim().toLowerCase();
  if (wanted === "") return true;
  return `${g.folderName ?? ""} ${g.title ?? ""} ${g.start ? dateRange(g.start, g.end) : ""}`.toLowerCase().includes(wanted);
}

export function MovePicker({
  open,
  wording,
  destinations,
  busy,
  onMove,
  onNewGroup,
  onClose,
}: {
  open: boolean;
  wording: MediaWording;
  destinations: PlanGroup[];
  busy: boolean;
  onMove: (groupId: string) => void;
  onNewGroup: (name: string | null) => void;
  onClose: () => void;
}) {
  const [filter, setFilter] = useState("");
  const [active, setActive] = useState<string | null>(null);
  const [name, setName] = useState("");
  const listId = useId();
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    setFilter("");
    setActive(null);
    setName("");
  }, [open]);

  const shown = useMemo(() => destinations.filter((g) => pickerMatches(g, filter)), [destinations, filter]);
  const options = [kNew, ...shown.map((g) => g.id)];
  // An active option that the filter hides is no longer active.
  const current = active !== null && options.includes(active) ? active : null;
  const optionId = (id: string) => `${listId}-${id}`;
  const activeIndex = current === null ? -1 : options.indexOf(current);
  const rows = useVirtualizer({
    count: options.length,
    getScrollElement: () => list.current,
    estimateSize: () => 60,
    overscan: 4,
    // The active option stays drawn: the field names it as the active one.
    rangeExtractor: (range) => {
      const shownRows = defaultRangeExtractor(range);
      return activeIndex >= 0 && !shownRows.includes(activeIndex) ? [...shownRows, activeIndex].sort((a, b) => a - b) : shownRows;
    },
  });
  useEffect(() => {
    if (activeIndex >= 0) rows.scrollToIndex(activeIndex, { align: "auto" });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeIndex]);

  const nameProblem = current === kNew ? folderNameProblem(name) : null;
  const canSubmit = !busy && current !== null && !nameProblem;
  const submit = (id: string | null = current) => {
    if (busy || id === null) return;
    if (id === kNew) {
      if (folderNameProblem(name)) return;
      const trimmed = name.trim();
      onNewGroup(trimmed === "" ? null : trimmed);
    } else {
      onMove(id);
    }
  };
  const step = (by: 1 | -1) => {
    const at = current === null ? -1 : options.indexOf(current);
    const next = at === -1 ? (by === 1 ? 0 : options.length - 1) : (at + by + options.length) % options.length;
    setActive(options[next]);
  };

  return (
    <Dialog
      open={open}
      title={t.pickerTitle}
      onClose={onClose}
      className="move-picker"
      role="dialog"
      actions={
        <>
          <Button variant="quiet" onClick={onClose}>
            {messages.cancel}
          </Button>
          <Button variant="primary" disabled={!canSubmit} onClick={() => submit()}>
            {current === kNew ? t.makeGroup : wording.detail.movePhotos}
          </Button>
        </>
      }
    >
      <p className="dialog-text">{wording.detail.assignmentHint}</p>
      <input
        type="search"
        className="picker-filter"
        role="combobox"
        aria-label={t.filterGroups}
        aria-controls={listId}
        aria-expanded="true"
        aria-autocomplete="list"
        aria-activedescendant={current ? optionId(current) : undefined}
        placeholder={t.filterPlaceholder}
        value={filter}
        data-autofocus
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            step(e.key === "ArrowDown" ? 1 : -1);
          } else if (e.key === "Enter") {
            e.preventDefault();
            submit();
          }
        }}
      />
      <div ref={list} id={listId} className="picker-list" role="listbox" aria-label={t.chooseGroup}>
        <div className="picker-rows" style={{ height: rows.getTotalSize() }}>
          {rows.getVirtualItems().map((row) => {
            const id = options[row.index];
            const g = row.index === 0 ? null : shown[row.index - 1];
            const range = g?.start ? dateRange(g.start, g.end) : "";
            const note = g ? (range ? `${range}${messages.separator}${countsOf(g)}` : countsOf(g)) : wording.detail.newGroupHint;
            return (
              <div
                key={id}
                id={optionId(id)}
                ref={rows.measureElement}
                data-index={row.index}
                role="option"
                aria-selected={current === id}
                className={`picker-option${g ? "" : " picker-new"}`}
                style={{ transform: `translateY(${row.start}px)` }}
                onClick={() => setActive(id)}
                onDoubleClick={g ? () => submit(id) : undefined}
              >
                <span className="picker-mosaic" aria-hidden="true">
                  {g ? <Thumbnail id={g.itemIds[0]} enabled={open} /> : <Plus />}
                </span>
                <span className="picker-text">
                  <span className="picker-name">{g ? (g.folderName ?? g.title) : t.newGroup}</span>
                  <span className="picker-note">{note}</span>
                </span>
              </div>
            );
          })}
        </div>
      </div>
      {shown.length === 0 && (
        <p className="picker-empty" role="status">
          {t.noGroupsMatch}
        </p>
      )}
      {current === kNew && (
        <label className="picker-name-field">
          <span>{t.newGroupName}</span>
          <input
            type="text"
            maxLength={200}
            spellCheck={false}
            placeholder={t.newGroupPlaceholder}
            value={name}
            aria-invalid={!!nameProblem}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                submit();
              }
            }}
          />
          {nameProblem && <FieldError>{nameProblem}</FieldError>}
        </label>
      )}
    </Dialog>
  );
}
