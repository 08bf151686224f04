// A whole-number field with − and + steppers. It keeps what the user typed
// until it is committed (Enter or leaving the field); text that is not a
// plain number within the bounds is never committed.
import { useEffect, useId, useRef, useState } from "react";
import { FieldError } from "../components/controls";
import { messages } from "../page/catalogue";

// Digits with an optional decimal point: no exponent, no hexadecimal, and a
// comma is not a decimal point.
const kPlainNumber = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

export function parseFieldNumber(text: string, min: number, max: number): number | null {
  const trimmed = text.trim();
  if (!kPlainNumber.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) && n >= min && n <= max ? n : null;
}

export function NumberField({
  label,
  value,
  min,
  max,
  unit,
  onCommit,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  unit?: string;
  onCommit: (value: number, fromStepper: boolean) => void;
}) {
  const t = messages.settings.number;
  const id = useId();
  const errorId = `${id}-error`;
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(String(value));
  const [invalid, setInvalid] = useState(false);

  // A value changed elsewhere replaces what is shown.
  useEffect(() => {
    setText(String(value));
    setInvalid(false);
  }, [value]);

  const typed = parseFieldNumber(text, min, max);
  const base = typed === null ? value : Math.round(typed);
  const changed = text !== String(value);

  const step = (by: 1 | -1) => {
    const next = Math.min(max, Math.max(min, base + by));
    setText(String(next));
    setInvalid(false);
    if (next !== value) onCommit(next, true);
  };

  const commit = () => {
    if (text === String(value)) {
      setInvalid(false);
      return;
    }
    if (typed === null) {
      setInvalid(true);
      return;
    }
    const rounded = Math.round(typed);
    setInvalid(false);
    if (rounded !== value) onCommit(rounded, false);
    else setText(String(value));
  };

  // Out of the tab order: the arrow keys step from the field itself.
  const stepper = (by: 1 | -1) => (
    <button
      type="button"
      className="stepper"
      aria-label={by < 0 ? t.decrease : t.increase}
      title={by < 0 ? t.decrease : t.increase}
      tabIndex={-1}
      disabled={by < 0 ? base <= min : base >= max}
      onClick={(e) => {
        e.stopPropagation();
        step(by);
      }}
    >
      {by < 0 ? "−" : "+"}
    </button>
  );

  return (
    <div className="number-field" data-invalid={invalid ? "true" : undefined}>
      <div className="number-row">
        <label htmlFor={id} className="number-label">
          {label}
        </label>
        <div className="number-control" onClick={() => input.current?.focus()}>
          {stepper(-1)}
          <span className="number-value">
            <input
              ref={input}
              id={id}
              type="text"
              inputMode="numeric"
              autoComplete="off"
              spellCheck={false}
              value={text}
              style={{ width: `${String(max).length + 0.5}ch` }}
              aria-invalid={invalid || undefined}
              aria-describedby={invalid ? errorId : undefined}
              data-escape-owner={changed ? "true" : undefined}
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => {
                setText(e.target.value);
                if (invalid) setInvalid(parseFieldNumber(e.target.value, min, max) === null);
              }}
              onBlur={commit}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  commit();
                } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
                  e.preventDefault();
                  step(e.key === "ArrowUp" ? 1 : -1);
                } else if (e.key === "Escape" && changed) {
                  e.preventDefault();
                  e.stopPropagation();
                  setText(String(value));
                  setInvalid(false);
                }
              }}
            />
            {unit && (
              <span className="number-unit" aria-hidden="true">
                {unit}
              </span>
            )}
          </span>
          {stepper(1)}
        </div>
      </div>
      {invalid && <FieldError id={errorId}>{t.range(min, max)}</FieldError>}
    </div>
  );
}
