// The generic controls every screen builds from.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { messages } from "../page/catalogue";
import { reducedMotion } from "../page/appearance";
import { settleTime, springProgress, springs } from "../page/motion";
import { formatNumber } from "../page/format";
import { Check, ChevronDown, Close, Folder, Warning } from "./icons";

export type ButtonProps = React.ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "primary" | "secondary" | "quiet" | "plain" | "danger";
  size?: "regular" | "small";
  icon?: ReactNode;
};

export function Button({ variant = "secondary", size = "regular", icon, children, className, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      {...rest}
      className={`button button-${variant} button-${size}${className ? ` ${className}` : ""}`}
      data-primary-action={variant === "primary" ? "true" : undefined}
    >
      {icon && <span className="button-icon" aria-hidden="true">{icon}</span>}
      {children}
    </button>
  );
}

export function Disclosure({ label, openLabel, children }: { label: string; openLabel?: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  return (
    <div className="disclosure">
      <button type="button" className="disclosure-toggle" aria-expanded={open} aria-controls={id} onClick={() => setOpen(!open)}>
        <span className={`chevron${open ? " open" : ""}`}>
          <ChevronDown />
        </span>
        {open && openLabel ? openLabel : label}
      </button>
      <div id={id} className={`disclosure-body${open ? " open" : ""}`} hidden={!open}>
        {children}
      </div>
    </div>
  );
}

export function ProblemBanner({
  message,
  details,
  action,
  onDismiss,
  inline = false,
}: {
  message: string;
  details?: string | null;
  action?: { label: string; run: () => void; disabled?: boolean };
  onDismiss?: () => void;
  inline?: boolean;
}) {
  return (
    <div className={`problem-banner${inline ? " inline" : ""}`} role="alert">
      <span className="problem-icon">
        <Warning />
      </span>
      <div className="problem-content">
        <p className="problem-message">{message}</p>
        {details ? (
          <Disclosure label={messages.details} openLabel={messages.hideDetails}>
            <pre className="problem-details">{details}</pre>
          </Disclosure>
        ) : null}
        {action && (
          <Button size="small" onClick={action.run} disabled={action.disabled}>
            {action.label}
          </Button>
        )}
      </div>
      {onDismiss && !inline && (
        <button type="button" className="icon-button banner-close" aria-label={messages.close} title={messages.close} onClick={onDismiss}>
          <Close />
        </button>
      )}
    </div>
  );
}

export function ProgressBar({ value, total, label }: { value?: number | null; total?: number | null; label: string }) {
  const determinate = typeof total === "number" && total > 0 && typeof value === "number";
  const fraction = determinate ? Math.min(1, value! / total!) : 0;
  return (
    <div
      className={`progress${determinate ? "" : " indeterminate"}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={determinate ? 0 : undefined}
      aria-valuemax={determinate ? total! : undefined}
      aria-valuenow={determinate ? Math.min(value!, total!) : undefined}
    >
      <div className="progress-fill" style={determinate ? { width: `${fraction * 100}%` } : undefined} />
    </div>
  );
}

// A number that counts to its new value; jumps under reduced motion.
export function AnimatedCount({ value }: { value: number }) {
  const [shown, setShown] = useState(value);
  const from = useRef(value);
  useEffect(() => {
    if (reducedMotion() || typeof requestAnimationFrame !== "function") {
      setShown(value);
      from.current = value;
      return;
    }
    const start = performance.now();
    const origin = from.current;
    const settled = settleTime(springs.count);
    let frame = 0;
    const tick = (now: number) => {
      const t = (now - start) / 1000;
      const current = t >= settled ? value : Math.round(origin + (value - origin) * springProgress(springs.count, t));
      setShown(current);
      from.current = current;
      if (t < settled) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [value]);
  return <span className="animated-count">{formatNumber(shown)}</span>;
}

export function SegmentedControl<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: { value: T; label: string }[];
  onChange: (value: T) => void;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const at = Math.max(0, options.findIndex((o) => o.value === value));
  const select = (i: number) => {
    const next = (i + options.length) % options.length;
    onChange(options[next].value);
    refs.current[next]?.focus();
  };
  return (
    <div className="segmented" role="radiogroup" aria-label={label} style={{ ["--segments" as string]: options.length }}>
      <span className="segment-thumb" style={{ transform: `translateX(${at * 100}%)` }} aria-hidden="true" />
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(e) => {
            refs.current[i] = e;
          }}
          type="button"
          role="radio"
          aria-checked={i === at}
          tabIndex={i === at ? 0 : -1}
          className="segment"
          onClick={() => onChange(o.value)}
          onKeyDown={(e) => {
            if (e.key === "ArrowRight" || e.key === "ArrowDown") select(i + 1);
            else if (e.key === "ArrowLeft" || e.key === "ArrowUp") select(i - 1);
            else return;
            e.preventDefault();
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function FolderChip({ name, detail, title }: { name: string; detail?: string; title?: string }) {
  return (
    <div className="folder-chip" title={title}>
      <Folder />
      <span className="folder-chip-text">
        <span className="folder-chip-name">{name}</span>
        {detail && <span className="folder-chip-detail">{detail}</span>}
      </span>
    </div>
  );
}

// A screen's footer; reports its height whenever it changes and 0 when it
// goes.
export function BottomBar({ children, onHeight }: { children: ReactNode; onHeight?: (height: number) => void }) {
  const ref = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !onHeight) return;
    onHeight(element.offsetHeight);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => onHeight(element.offsetHeight)) : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      onHeight(0);
    };
  }, [onHeight]);
  return (
    <footer ref={ref} className="bottom-bar">
      {children}
    </footer>
  );
}

export const FieldError = ({ id, children }: { id?: string; children: ReactNode }) => (
  <p id={id} className="field-error" role="alert">
    {children}
  </p>
);

export const SavedNote = () => (
  <span className="saved-note" role="status">
    <Checkmark /> Saved
  </span>
);

export const Checkmark = () => (
  <span className="checkmark" aria-hidden="true">
    <Check size={14} />
  </span>
);

// A labelled switch; the hint describes it for assistive technology and is
// shown under the label, or in the compact form only as a tooltip. The
// switch is named by the label alone: the row around both is a <label> so
// that a click anywhere on it flips the switch, and its whole text would
// otherwise become the name.
export function ToggleRow({
  label,
  hint,
  checked,
  onChange,
  disabled = false,
  compact = false,
  tooltip,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  compact?: boolean;
  tooltip?: string;
}) {
  const id = useId();
  const labelId = `${id}-label`;
  const hintId = `${id}-hint`;
  return (
    <label className={`toggle-row${compact ? " compact" : ""}`} data-disabled={disabled ? "true" : undefined}
      title={compact ? (tooltip ?? hint) : tooltip}>
      <span className="toggle-text">
        <span id={labelId} className="toggle-label">
          {label}
        </span>
        {hint && (
          <span id={hintId} className={compact ? "visually-hidden" : "toggle-hint"}>
            {hint}
          </span>
        )}
      </span>
      <input
        type="checkbox"
        role="switch"
        className="switch"
        checked={checked}
        disabled={disabled}
        aria-labelledby={labelId}
        aria-describedby={hint ? hintId : undefined}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}
