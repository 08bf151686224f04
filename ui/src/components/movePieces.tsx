// Pieces shared by the move, moving, done, undone and recovery screens and
// the Undo/Redo confirmation: the header of a moment, notes, photo cards and
// the checking scene with its lines.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { reducedMotion } from "../page/appearance";
import { Button } from "./controls";
import { focusFromCode } from "./focus";
import { Check } from "./icons";

// The large title (focused when the screen shows) with optional art above
// and its non-empty lines under it.
export function MomentHeader({ art, title, lines = [] }: { art?: ReactNode; title: string; lines?: (string | null | undefined)[] }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => focusFromCode(heading.current), []);
  const shown = lines.filter((l): l is string => !!l);
  return (
    <header className="moment-header">
      {art}
      <h1 ref={heading} tabIndex={-1} className="moment-title">
        {title}
      </h1>
      {shown.length > 0 && (
        <p className="moment-lines secondary">
          {shown.map((line, i) => (
            <span key={i} className="moment-line">
              {line}
            </span>
          ))}
        </p>
      )}
    </header>
  );
}

export type Note = {
  key: string;
  icon: ReactNode;
  text: ReactNode;
  action?: { label: string; run: () => void; disabled?: boolean };
};

// Note cards under an optional heading; nothing at all without notes. A
// note's action is described by the note's text.
export function NoteList({ heading, notes, className }: { heading?: string; notes: Note[]; className?: string }) {
  const headingId = useId();
  if (notes.length === 0) return null;
  return (
    <section className={`note-list${className ? ` ${className}` : ""}`} aria-labelledby={heading ? headingId : undefined}>
      {heading && (
        <h2 id={headingId} className="note-list-heading">
          {heading}
        </h2>
      )}
      <ul>
        {notes.map((note) => (
          <li key={note.key} className={`note-card note-${note.key}`}>
            <span className="note-icon" aria-hidden="true">
              {note.icon}
            </span>
            <span className="note-text" id={`${headingId}-${note.key}`}>
              {note.text}
            </span>
            {note.action && (
              <Button
                variant="quiet"
                size="small"
                onClick={note.action.run}
                disabled={note.action.disabled}
                aria-describedby={`${headingId}-${note.key}`}
              >
                {note.action.label}
              </Button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

// A small photo card in one of six tones; the tone shows until the
// photo's thumbnail is known.
export function FlowCard({ itemId, tone, className }: { itemId?: string; tone: number; className?: string }) {
  return (
    <span
      className={`flow-card tone-${((tone % 6) + 6) % 6}${className ? ` ${className}` : ""}`}
      data-item-id={itemId}
      aria-hidden="true"
    />
  );
}

// The first four photos of a move beside its totals.
export function FooterCovers({ itemIds }: { itemIds: string[] }) {
  if (itemIds.length === 0) return null;
  return (
    <span className="footer-covers" aria-hidden="true">
      {itemIds.slice(0, 4).map((id, i) => (
        <FlowCard key={id} itemId={id} tone={i} />
      ))}
    </span>
  );
}

// Runs `tick` every `ms` while `on`, unless the user prefers reduced motion.
function useTicks(ms: number, on = true): number {
  const [ticks, setTicks] = useState(0);
  useEffect(() => {
    if (!on || reducedMotion()) return;
    const timer = setInterval(() => setTicks((t) => t + 1), ms);
    return () => clearInterval(timer);
  }, [ms, on]);
  return ticks;
}

const kSceneTickMs = 200;
const kPageLeaveMs = 200;

// A row of cards that get ticked off one by one, page after page, while
// the program checks the files behind them.
export function CheckScene({ itemIds, compact = false }: { itemIds: string[]; compact?: boolean }) {
  const slots = compact ? 4 : 5;
  const ticks = useTicks(kSceneTickMs);
  const page = Math.floor(ticks / (slots + 1));
  const ticked = ticks % (slots + 1);
  const [leaving, setLeaving] = useState<number | null>(null);
  const shownPage = useRef(page);
  useEffect(() => {
    if (shownPage.current === page) return;
    setLeaving(shownPage.current);
    shownPage.current = page;
    const timer = setTimeout(() => setLeaving(null), kPageLeaveMs);
    return () => clearTimeout(timer);
  }, [page]);
  const cards = (p: number, old: boolean) =>
    Array.from({ length: slots }, (_, u) => {
      const index = p * slots + u;
      const id = itemIds.length ? itemIds[index % itemIds.length] : undefined;
      const state = old ? "" : u < ticked ? " ticked" : u === ticked ? " current" : "";
      return (
        <span key={`${p}-${u}`} className={`check-slot${state}${old ? " leaving" : ""}`} style={{ ["--slot" as string]: u }}>
          <FlowCard itemId={id} tone={index} />
          {!old && u < ticked && (
            <span className="check-badge">
              <Check size={12} />
            </span>
          )}
        </span>
      );
    });
  return (
    <div className={`check-scene${compact ? " compact" : ""}`} aria-hidden="true" style={{ ["--slots" as string]: slots }}>
      {leaving !== null && <div className="check-row old">{cards(leaving, true)}</div>}
      <div className="check-row" key={page}>
        {cards(page, false)}
      </div>
    </div>
  );
}

const kLineLeaveMs = 200;

// A text that slides a new value in from below while the old one leaves
// upwards.
export function LiveLine({ text, className, live }: { text: string; className?: string; live?: "polite" }) {
  const [old, setOld] = useState<{ text: string; at: number } | null>(null);
  const shown = useRef(text);
  const changed = useRef(-Infinity);
  useEffect(() => {
    if (shown.current === text) return;
    const previous = shown.current;
    shown.current = text;
    const at = performance.now();
    const soon = at - changed.current < kLineLeaveMs;
    changed.current = at;
    // Lines changing faster than one can leave (a folder name per file) are
    // swapped outright: each would otherwise be drawn over the next.
    if (soon) {
      setOld(null);
      return;
    }
    setOld({ text: previous, at });
    const timer = setTimeout(() => setOld(null), kLineLeaveMs);
    return () => clearTimeout(timer);
  }, [text]);
  return (
    <span className={`live-line${className ? ` ${className}` : ""}`} aria-live={live}>
      {old && (
        <span key={`old-${old.at}`} className="live-line-old" aria-hidden="true">
          {old.text}
        </span>
      )}
      <span key={text} className={`live-line-text${old ? " entering" : ""}`}>
        {text}
      </span>
    </span>
  );
}

const kLineMs = 900;

// Sentences shown one after another, 900 ms each, staying on the last.
export function CheckingLines({ lines }: { lines: string[] }) {
  const [at, setAt] = useState(0);
  useEffect(() => {
    if (at >= lines.length - 1) return;
    const timer = setTimeout(() => setAt((i) => i + 1), kLineMs);
    return () => clearTimeout(timer);
  }, [at, lines.length]);
  return (
    <p className="checking-lines" role="status">
      <LiveLine text={lines[Math.min(at, lines.length - 1)] ?? ""} />
    </p>
  );
}
