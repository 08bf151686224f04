// The Home chooser: a city found by name (or typed coordinates), automatic
// detection, one of the plan's candidate places, or no Home. The picker keeps
// its own texts; the chosen value belongs to its parent, which hears every
// change (none while the choice is incomplete).
import { useCallback, useEffect, useId, useRef, useState } from "react";
import type { PlaceResult } from "../api/types";
import { Disclosure, FieldError } from "../components/controls";
import { focusFromCode } from "../components/focus";
import { Pin, Search } from "../components/icons";
import { messages } from "../page/catalogue";
import { useAppContext } from "../page/context";
import type { Home } from "../page/prefs";
import { parseFieldNumber } from "../settings/NumberField";
import { useCitySearch } from "./citySearch";

export type HomeCandidate = { latitude: number; longitude: number; days: number; label: string | null };

type Option = "manual" | "automatic" | "off" | `place:${number}`;

const kSameSpot = 0.000001;

export function placeLabel(home: Home): string | null {
  if (home.mode !== "place") return null;
  return home.label ?? `${home.latitude}, ${home.longitude}`;
}

function initialOption(value: Home | null, candidates: HomeCandidate[]): Option {
  if (!value) return "manual";
  if (value.mode !== "place") return value.mode;
  const at = candidates.findIndex(
    (c) => Math.abs(c.latitude - value.latitude) <= kSameSpot && Math.abs(c.longitude - value.longitude) <= kSameSpot,
  );
  return at >= 0 ? `place:${at}` : "manual";
}

// The typed coordinates as a Home, or none while either is not a number in
// range (a comma is not a decimal point).
function coordinatesHome(lat: string, lon: string, name: string): Home | null {
  const latitude = parseFieldNumber(lat, -90, 90);
  const longitude = parseFieldNumber(lon, -180, 180);
  if (latitude === null || longitude === null) return null;
  const label = name.trim();
  return label === "" ? { mode: "place", latitude, longitude } : { mode: "place", latitude, longitude, label };
}

export function HomePicker({
  value,
  onChange,
  candidates = [],
  detected = null,
  disabled = false,
}: {
  value: Home | null;
  onChange: (home: Home | null) => void;
  candidates?: HomeCandidate[];
  detected?: string | null;
  disabled?: boolean;
}) {
  const t = messages.home;
  const { api } = useAppContext();
  const id = useId();
  const [option, setOption] = useState<Option>(() => initialOption(value, candidates));
  const [box, setBox] = useState(() => (value && value.mode === "place" ? placeLabel(value)! : ""));
  const [query, setQuery] = useState("");
  const [lat, setLat] = useState(() => (value?.mode === "place" ? String(value.latitude) : ""));
  const [lon, setLon] = useState(() => (value?.mode === "place" ? String(value.longitude) : ""));
  const [name, setName] = useState(() => (value?.mode === "place" ? (value.label ?? "") : ""));
  const [active, setActive] = useState(-1);
  const [touched, setTouched] = useState(false);
  const boxRef = useRef<HTMLInputElement>(null);
  const placesSearch = useCallback((q: string) => api.placesSearch(q), [api]);
  const { items, searching } = useCitySearch(query, placesSearch);

  // Focus the city box when the user picks "Choose a city".
  const focusBox = useRef(false);
  useEffect(() => {
    if (option === "manual" && focusBox.current) focusFromCode(boxRef.current);
    focusBox.current = false;
  }, [option]);

  const choose = (next: Option) => {
    setOption(next);
    setQuery("");
    setActive(-1);
    if (next === "automatic" || next === "off") onChange({ mode: next });
    else if (next === "manual") {
      focusBox.current = true;
      onChange(lat.trim() !== "" && lon.trim() !== "" ? coordinatesHome(lat, lon, name) : null);
    } else {
      const c = candidates[Number(next.slice("place:".length))];
      onChange({ mode: "place", latitude: c.latitude, longitude: c.longitude });
    }
  };

  const type = (text: string) => {
    setBox(text);
    setQuery(text);
    setActive(-1);
    setLat("");
    setLon("");
    setName("");
    setTouched(false);
    onChange(null);
  };

  const pick = (result: PlaceResult) => {
    setQuery("");
    setBox(result.label);
    setName(result.label);
    setLat(String(result.latitude));
    setLon(String(result.longitude));
    setActive(-1);
    setTouched(false);
    onChange({ mode: "place", label: result.label, latitude: result.latitude, longitude: result.longitude });
  };

  const editCoordinates = (next: { lat?: string; lon?: string; name?: string }) => {
    const la = next.lat ?? lat;
    const lo = next.lon ?? lon;
    const na = next.name ?? name;
    setLat(la);
    setLon(lo);
    setName(na);
    setTouched(true);
    setQuery("");
    setActive(-1);
    const home = la.trim() !== "" && lo.trim() !== "" ? coordinatesHome(la, lo, na) : null;
    if (home) setBox(placeLabel(home)!);
    onChange(home);
  };

  const q = query.trim();
  const listShown = q.length >= 2 && items.length > 0;
  const status =
    Array.from(q).length < 2
      ? value?.mode === "place" && option === "manual"
        ? t.selected(placeLabel(value)!)
        : t.typeMore
      : searching
        ? t.searching
        : items.length === 0
          ? t.noResults
          : "";
  const listId = `${id}-results`;
  const statusId = `${id}-status`;
  const coordinatesInvalid = touched && coordinatesHome(lat, lon, name) === null;

  const coordinateField = (label: string, text: string, change: (text: string) => void) => (
    <label>
      <span>{label}</span>
      <input
        type="text"
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        value={text}
        aria-invalid={coordinatesInvalid || undefined}
        onChange={(e) => change(e.target.value)}
      />
    </label>
  );

  const row = (key: Option, label: string, caption: string, extra?: React.ReactNode) => (
    <div className={`home-option${option === key ? " selected" : ""}`} key={key}>
      <label className="home-option-row">
        <input
          type="radio"
          name={`${id}-home`}
          checked={option === key}
          disabled={disabled}
          onChange={() => choose(key)}
          aria-describedby={`${id}-${key}-caption`}
        />
        <span className="home-option-text">
          <span className="home-option-label">{label}</span>
          <span id={`${id}-${key}-caption`} className="caption">
            {caption}
          </span>
        </span>
      </label>
      {extra}
    </div>
  );

  const manualPanel = option === "manual" && (
    <div className="home-manual">
      <div className="combo">
        <span className="combo-icon" aria-hidden="true">
          <Search />
        </span>
        <input
          ref={boxRef}
          type="text"
          role="combobox"
          className="combo-input"
          aria-label={t.cityLabel}
          aria-expanded={listShown}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={listShown && active >= 0 ? `${listId}-${active}` : undefined}
          aria-describedby={statusId}
          placeholder={t.cityPlaceholder}
          maxLength={200}
          spellCheck={false}
          autoComplete="off"
          disabled={disabled}
          value={box}
          data-autofocus
          data-escape-owner={listShown ? "true" : undefined}
          onChange={(e) => type(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              if (!listShown) return;
              e.preventDefault();
              const n = items.length;
              setActive(active < 0 ? (e.key === "ArrowDown" ? 0 : n - 1) : (active + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
            } else if (e.key === "Enter") {
              if (listShown && active >= 0 && active < items.length) {
                e.preventDefault();
                pick(items[active]);
              }
            } else if (e.key === "Escape" && listShown) {
              e.preventDefault();
              setQuery("");
              setActive(-1);
            }
          }}
        />
      </div>
      <ul id={listId} role="listbox" aria-label={t.resultsLabel} className="combo-list" hidden={!listShown}>
        {listShown &&
          items.map((item, i) => (
            <li
              key={`${item.label}|${item.latitude}|${item.longitude}`}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === active}
              className={`combo-option${i === active ? " active" : ""}`}
              onMouseDown={(e) => e.preventDefault()}
              onMouseMove={() => setActive(i)}
              onClick={() => pick(item)}
            >
              <Pin />
              <span>{item.label}</span>
            </li>
          ))}
      </ul>
      <p id={statusId} className={listShown ? "visually-hidden" : "caption"} role="status" aria-live="polite">
        {status}
      </p>
      <Disclosure label={t.coordinates}>
        <p className="caption">{t.coordinatesCaption}</p>
        <div className="coordinates">
          {coordinateField(t.latitude, lat, (v) => editCoordinates({ lat: v }))}
          {coordinateField(t.longitude, lon, (v) => editCoordinates({ lon: v }))}
          <label className="coordinates-name">
            <span>{t.placeName}</span>
            <input
              type="text"
              maxLength={240}
              autoComplete="off"
              disabled={disabled}
              value={name}
              onChange={(e) => editCoordinates({ name: e.target.value })}
            />
          </label>
        </div>
        {coordinatesInvalid && <FieldError>{t.invalidCoordinates}</FieldError>}
      </Disclosure>
      <p className="caption home-disclosure">
        {t.disclosure}{" "}
        <a href={t.osmUrl} target="_blank" rel="noreferrer noopener" referrerPolicy="no-referrer">
          {t.osmCredit}
        </a>
      </p>
    </div>
  );

  return (
    <fieldset className="home-picker" disabled={disabled}>
      <legend className="visually-hidden">{t.legend}</legend>
      {row("manual", t.manual, t.manualCaption, manualPanel)}
      {row("automatic", t.automatic, t.automaticCaption(detected))}
      {candidates.map((c, i) => row(`place:${i}`, c.label ?? t.unnamedPlace, t.days(c.days)))}
      {row("off", t.off, t.offCaption)}
    </fieldset>
  );
}
