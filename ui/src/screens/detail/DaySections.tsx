// The grid's day sections: each day's heading, with Split Here where a new
// group may start, and the scissors marker drawn before a tile in split mode.
import { Button } from "../../components/controls";
import type { GridSection } from "../../components/PhotoGrid";
import { Scissors } from "../../components/icons";
import { messages } from "../../page/catalogue";
import type { DaySection } from "./model";

const t = messages.detail;

export function gridSections(
  days: DaySection[],
  special: boolean,
  busy: boolean,
  splittableAt: (index: number) => boolean,
  onSplitAt: (index: number) => void,
): GridSection[] {
  return days.map((day, k) => {
    const splitHere = k > 0 && !special && splittableAt(day.start);
    return {
      key: day.key,
      start: day.start,
      count: day.count,
      heading: (
        <div className="day-heading">
          <h2>{day.heading}</h2>
          {splitHere && (
            <Button variant="plain" size="small" icon={<Scissors size={15} />} aria-label={`${t.splitHere}, ${t.splitHereLabel(day.heading)}`}
              disabled={busy} onClick={() => onSplitAt(day.start)}>
              {t.splitHere}
            </Button>
          )}
        </div>
      ),
    };
  });
}

export function SplitMarker({
  index,
  label,
  gap,
  tabbable,
  disabled,
  onPress,
  onFocus,
  onKeyDown,
}: {
  index: number;
  label: string;
  gap: string | null;
  tabbable: boolean;
  disabled: boolean;
  onPress: () => void;
  onFocus: () => void;
  onKeyDown: (e: React.KeyboardEvent) => void;
}) {
  // Drawn wide for a gap of days, or of two hours or more.
  const wide = !!gap && (gap.endsWith(" d") || (gap.endsWith(" h") && parseInt(gap.slice(1), 10) >= 2));
  return (
    <button
      type="button"
      className={`split-marker${wide ? " wide" : ""}`}
      data-index={index}
      aria-label={label}
      title={label}
      tabIndex={tabbable ? 0 : -1}
      disabled={disabled}
      onClick={onPress}
      onFocus={onFocus}
      onKeyDown={onKeyDown}
    >
      <Scissors size={14} />
    </button>
  );
}
