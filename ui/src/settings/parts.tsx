// The building blocks of the settings panel's sections.
import { useId, useRef, type ReactNode } from "react";
import { ChevronRight } from "../components/icons";

export function SettingsGroup({ title, footer, children }: { title?: string; footer?: ReactNode; children: ReactNode }) {
  const id = useId();
  return (
    <section className="settings-group" aria-labelledby={title ? id : undefined}>
      {title && (
        <h4 id={id} className="settings-group-title">
          {title}
        </h4>
      )}
      <div className="settings-card">{children}</div>
      {footer && <p className="settings-footer caption">{footer}</p>}
    </section>
  );
}

export function RadioList<T extends string>({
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
  const name = useId();
  return (
    <fieldset className="radio-list">
      <legend className="visually-hidden">{label}</legend>
      {options.map((o) => (
        <label key={o.value} className="radio-row">
          <input type="radio" name={name} value={o.value} checked={o.value === value} onChange={() => onChange(o.value)} />
          <span>{o.label}</span>
        </label>
      ))}
    </fieldset>
  );
}

export function NavRow({
  label,
  value,
  onClick,
  danger = false,
  haspopup = true,
}: {
  label: string;
  value?: string;
  onClick: () => void;
  danger?: boolean;
  haspopup?: boolean;
}) {
  return (
    <button
      type="button"
      className={`nav-row${danger ? " danger" : ""}`}
      onClick={onClick}
      aria-haspopup={haspopup ? "dialog" : undefined}
    >
      <span className="nav-label">{label}</span>
      {value && <span className="nav-value">{value}</span>}
      <ChevronRight size={16} />
    </button>
  );
}

export function SelectRow<T extends string>({
  label,
  value,
  options,
  onChange,
  describedBy,
}: {
  label: string;
  value: T;
  options: { value: T; label: string }[];
  onChange: (value: T) => void;
  describedBy?: string;
}) {
  const id = useId();
  return (
    <div className="select-row">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={value} aria-describedby={describedBy} onChange={(e) => onChange(e.target.value as T)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

// A vertical tab list: arrows move through the tabs (wrapping), Home and End
// go to the ends; the selected tab takes the focus.
export function SettingsTabs<T extends string>({
  label,
  tabs,
  selected,
  panelId,
  onSelect,
}: {
  label: string;
  tabs: { id: T; label: string; icon: ReactNode }[];
  selected: T;
  panelId: string;
  onSelect: (id: T) => void;
}) {
  const refs = useRef(new Map<T, HTMLButtonElement | null>());
  const at = tabs.findIndex((tab) => tab.id === selected);
  const go = (index: number) => {
    const tab = tabs[(index + tabs.length) % tabs.length];
    onSelect(tab.id);
    const element = refs.current.get(tab.id);
    element?.focus();
    element?.scrollIntoView?.({ block: "nearest" });
  };
  return (
    <div className="settings-tabs" role="tablist" aria-label={label} aria-orientation="vertical">
      {tabs.map((tab) => (
        <button
          key={tab.id}
          ref={(e) => {
            refs.current.set(tab.id, e);
          }}
          type="button"
          role="tab"
          id={`${panelId}-tab-${tab.id}`}
          aria-selected={tab.id === selected}
          aria-controls={panelId}
          tabIndex={tab.id === selected ? 0 : -1}
          className="settings-tab"
          onClick={() => onSelect(tab.id)}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowRight") go(at + 1);
            else if (e.key === "ArrowUp" || e.key === "ArrowLeft") go(at - 1);
            else if (e.key === "Home") go(0);
            else if (e.key === "End") go(tabs.length - 1);
            else return;
            e.preventDefault();
          }}
        >
          <span className="settings-tab-icon" aria-hidden="true">
            {tab.icon}
          </span>
          {tab.label}
        </button>
      ))}
    </div>
  );
}

export function SkeletonGroups() {
  return (
    <div className="settings-skeleton" aria-hidden="true">
      {[3, 1, 2].map((lines, i) => (
        <div key={i} className="settings-card skeleton-card">
          {Array.from({ length: lines }, (_, j) => (
            <span key={j} className="skeleton-line" />
          ))}
        </div>
      ))}
    </div>
  );
}
