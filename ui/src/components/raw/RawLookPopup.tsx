// The look picker every RAW control shares: a compact text with a chevron
// laid over a native select, so the list is the system's own and works
// with the keyboard and screen readers as any select does.
import type { RawChoice } from "../../api/types";
import { messages } from "../../page/catalogue";
import { ChevronDown } from "../icons";
import "./raw.css";

const t = messages.rawExport;
const kInherit = "__inherit";
const kMixed = "__mixed";

export function RawLookPopup({
  label,
  value,
  inheritLabel,
  mixed = false,
  shown,
  disabled = false,
  marked = false,
  title,
  onChange,
}: {
  label: string;
  value: RawChoice | null;
  inheritLabel?: string;
  mixed?: boolean;
  shown?: string;
  disabled?: boolean;
  marked?: boolean;
  title?: string;
  onChange: (look: RawChoice | null) => void;
}) {
  const text = shown ?? (mixed ? t.mixed : value === null ? (inheritLabel ?? "") : t.lookName(value));
  const selected = mixed ? kMixed : value === null ? kInherit : value;
  const looks: RawChoice[] = ["off", ...(t.lookOrder as RawChoice[])];
  return (
    <span className="raw-look-popup" data-disabled={disabled || undefined} data-marked={marked || undefined} title={title}>
      <span className="raw-look-text" aria-hidden="true">
        {text}
        <ChevronDown size={12} />
      </span>
      <select
        aria-label={label}
        value={selected}
        disabled={disabled}
        onChange={(e) => {
          const next = e.target.value;
          if (next === kMixed) return;
          onChange(next === kInherit ? null : (next as RawChoice));
        }}
      >
        {mixed && (
          <option value={kMixed} disabled>
            {t.mixed}
          </option>
        )}
        {inheritLabel !== undefined && <option value={kInherit}>{inheritLabel}</option>}
        {looks.map((look) => (
          <option key={look} value={look}>
            {t.lookName(look)}
          </option>
        ))}
      </select>
    </span>
  );
}
