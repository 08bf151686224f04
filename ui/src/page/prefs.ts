// The user's own choices, kept in the browser's local storage under keys
// beginning "norvale.". Every read checks what it finds and falls back to the
// defaults for anything it does not accept; reads never fail, and writes
// that fail are ignored unless said otherwise.

export type Home =
  | { mode: "automatic" }
  | { mode: "off" }
  | { mode: "place"; latitude: number; longitude: number; label?: string };

export type FolderLanguage = "en" | "cs" | "de" | "fr" | "es" | "it" | "pl" | "sk";
export type FolderNames = "dateFirst" | "nameFirst";
export type Theme = "system" | "light" | "dark";
export type TextSize = "standard" | "large" | "extraLarge";

export type SetupDefaults = {
  home: Home;
  folderLanguage: FolderLanguage;
  folderNames: FolderNames;
  yearFolders: boolean;
};
export type Setup = { completed: boolean; defaults: SetupDefaults };
export type Appearance = { theme: Theme; textSize: TextSize };

export type PageSettings = {
  preset: "moreSmaller" | "balanced" | "fewerLarger";
  eventGapHours: [number, number, number];
  minGroupSize: number;
  deviceFolders: "whenMixed" | "always" | "never";
  screenshotsFolder: boolean;
  whatsappFolder: boolean;
  excludeWhatsappSent: boolean;
  awayDistanceKm: number;
  fallbackUtcOffsetMinutes: number;
  includeSubfolders: boolean;
  checkDuplicates: boolean;
  showRawThumbnails: boolean;
  folderNames: FolderNames;
  yearFolders: boolean;
  folderLanguage: FolderLanguage;
  home: Home;
  visualComparison: boolean;
  similarPhotos: boolean;
  badShots: boolean;
  theme: Theme;
  textSize: TextSize;
};

export const keys = {
  checkDuplicates: "norvale.checkDuplicates",
  visualComparison: "norvale.visualComparison",
  settings: "norvale.settings",
  setup: "norvale.setup",
  welcomeSeen: "norvale.welcomeSeen",
  appearance: "norvale.appearance",
  viewedPrefix: "norvale.viewed.",
} as const;

export const kInvalidHome = "Choose a valid Home.";
export const kFolderLanguages: readonly FolderLanguage[] = ["en", "cs", "de", "fr", "es", "it", "pl", "sk"];
const kThemes: readonly Theme[] = ["system", "light", "dark"];
const kTextSizes: readonly TextSize[] = ["standard", "large", "extraLarge"];

// Storage that throws on every access must not stop the page.
function read(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // ignored: the choice simply is not remembered
  }
}

function remove(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // ignored
  }
}

function readJson(key: string): unknown {
  const text = read(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";
const isWhole = (v: unknown, low: number, high: number): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= low && v <= high;
const isFiniteIn = (v: unknown, low: number, high: number): v is number =>
  typeof v === "number" && Number.isFinite(v) && v >= low && v <= high;
const oneOf = <T extends string>(v: unknown, allowed: readonly T[]): v is T =>
  typeof v === "string" && (allowed as readonly string[]).includes(v);

export function isValidHome(value: unknown): value is Home {
  if (!isObject(value)) return false;
  if (value.mode === "automatic" || value.mode === "off") return true;
  if (value.mode !== "place") return false;
  if (!isFiniteIn(value.latitude, -90, 90) || !isFiniteIn(value.longitude, -180, 180)) return false;
  if (value.label === undefined) return true;
  const label = value.label;
  return (
    typeof label === "string" &&
    label.trim() !== "" &&
    Array.from(label).length <= 240 &&
    !Array.from(label).some((c) => c.codePointAt(0)! < 0x20)
  );
}

export function sameHome(a: Home | null | undefined, b: Home | null | undefined): boolean {
  if (!a || !b || a.mode !== b.mode) return false;
  if (a.mode !== "place" || b.mode !== "place") return true;
  return a.latitude === b.latitude && a.longitude === b.longitude && a.label === b.label;
}

// Scan switches: on unless stored as exactly "false".
export function readSwitch(key: typeof keys.checkDuplicates | typeof keys.visualComparison): boolean {
  return read(key) !== "false";
}

export function writeSwitch(key: typeof keys.checkDuplicates | typeof keys.visualComparison, on: boolean): void {
  write(key, on ? "true" : "false");
}

export const defaultSetup: Setup = {
  completed: false,
  defaults: { home: { mode: "off" }, folderLanguage: "en", folderNames: "dateFirst", yearFolders: false },
};

// Accepted only as a whole.
export function readSetup(): Setup {
  const stored = readJson(keys.setup);
  if (!isObject(stored) || !isBoolean(stored.completed) || !isObject(stored.defaults)) return structuredClone(defaultSetup);
  const d = stored.defaults;
  if (
    !isValidHome(d.home) ||
    !oneOf(d.folderLanguage, kFolderLanguages) ||
    !oneOf(d.folderNames, ["dateFirst", "nameFirst"] as const) ||
    !isBoolean(d.yearFolders)
  )
    return structuredClone(defaultSetup);
  return {
    completed: stored.completed,
    defaults: { home: d.home, folderLanguage: d.folderLanguage, folderNames: d.folderNames, yearFolders: d.yearFolders },
  };
}

function setupText(change: { completed?: boolean; defaults?: Partial<SetupDefaults> }): string {
  const current = readSetup();
  const next: Setup = {
    completed: change.completed ?? current.completed,
    defaults: { ...current.defaults, ...change.defaults },
  };
  const { home, folderLanguage, folderNames, yearFolders } = next.defaults;
  return JSON.stringify({ completed: next.completed, defaults: { home, folderLanguage, folderNames, yearFolders } });
}

export function writeSetup(change: { completed?: boolean; defaults?: Partial<SetupDefaults> }): void {
  write(keys.setup, setupText(change));
}

// The same change, for callers that tell the user when it is not kept: an
// invalid Home is refused and a storage failure reaches the caller.
export function storeSetup(change: { completed?: boolean; defaults?: Partial<SetupDefaults> }): void {
  if (change.defaults?.home !== undefined && !isValidHome(change.defaults.home)) throw new Error(kInvalidHome);
  globalThis.localStorage.setItem(keys.setup, setupText(change));
}

export function readLocalHome(): Home {
  return readSetup().defaults.home;
}

// Refuses an invalid Home; a storage failure reaches the caller.
export function storeLocalHome(home: unknown): void {
  if (!isValidHome(home)) throw new Error(kInvalidHome);
  storeSetup({ defaults: { home } });
}

export function welcomeSeen(): boolean {
  return read(keys.welcomeSeen) === "true" || readSetup().completed;
}

export function markWelcomeSeen(): void {
  write(keys.welcomeSeen, "true");
}

export const defaultAppearance: Appearance = { theme: "system", textSize: "standard" };

export function readAppearance(): Appearance {
  const stored = readJson(keys.appearance);
  if (isObject(stored) && oneOf(stored.theme, kThemes) && oneOf(stored.textSize, kTextSizes))
    return { theme: stored.theme, textSize: stored.textSize };
  return { ...defaultAppearance };
}

export function writeAppearance(change: Partial<Appearance>): Appearance {
  const next = { ...readAppearance(), ...change };
  write(keys.appearance, JSON.stringify(next));
  return next;
}

export function defaultSettings(): PageSettings {
  return {
    preset: "balanced",
    eventGapHours: [4, 8, 30],
    minGroupSize: 3,
    deviceFolders: "whenMixed",
    screenshotsFolder: true,
    whatsappFolder: true,
    excludeWhatsappSent: true,
    awayDistanceKm: 50,
    fallbackUtcOffsetMinutes: 0,
    includeSubfolders: true,
    checkDuplicates: true,
    showRawThumbnails: false,
    folderNames: "dateFirst",
    yearFolders: false,
    folderLanguage: "en",
    home: { mode: "off" },
    visualComparison: true,
    similarPhotos: true,
    badShots: true,
    theme: "system",
    textSize: "standard",
  };
}

// East of UTC is positive (the browser's own offset has the other sign).
export function currentUtcOffsetMinutes(now: Date = new Date()): number {
  return -now.getTimezoneOffset() || 0;
}

export function hasStoredSettings(): boolean {
  return read(keys.settings) !== null;
}

export function readSettings(now: Date = new Date()): PageSettings {
  const s = defaultSettings();
  const stored = readJson(keys.settings);
  if (isObject(stored)) {
    const gaps = stored.eventGapHours;
    if (Array.isArray(gaps) && gaps.length === 3 && gaps.every((g) => isWhole(g, 1, 168)))
      s.eventGapHours = [gaps[0], gaps[1], gaps[2]];
    if (isWhole(stored.minGroupSize, 2, 10)) s.minGroupSize = stored.minGroupSize;
    if (oneOf(stored.deviceFolders, ["whenMixed", "always", "never"] as const)) s.deviceFolders = stored.deviceFolders;
    for (const flag of [
      "screenshotsFolder",
      "whatsappFolder",
      "excludeWhatsappSent",
      "includeSubfolders",
      "checkDuplicates",
      "showRawThumbnails",
      "yearFolders",
      "visualComparison",
      "similarPhotos",
      "badShots",
    ] as const) {
      if (isBoolean(stored[flag])) s[flag] = stored[flag];
    }
    if (isFiniteIn(stored.awayDistanceKm, 1, 1000)) s.awayDistanceKm = stored.awayDistanceKm;
    if (isValidHome(stored.home)) s.home = stored.home;
    if (oneOf(stored.theme, kThemes)) s.theme = stored.theme;
    if (oneOf(stored.textSize, kTextSizes)) s.textSize = stored.textSize;
  }
  const setup = readSetup().defaults;
  s.home = setup.home;
  s.folderLanguage = setup.folderLanguage;
  s.folderNames = setup.folderNames;
  s.yearFolders = setup.yearFolders;
  s.fallbackUtcOffsetMinutes = currentUtcOffsetMinutes(now);
  const visual = read(keys.visualComparison);
  if (visual !== null) s.visualComparison = visual !== "false";
  return s;
}

// A storage failure reaches the caller.
export function storeSettings(settings: PageSettings): void {
  globalThis.localStorage.setItem(keys.settings, JSON.stringify(settings));
}

export function readViewed(sessionId: string): Set<string> {
  const stored = readJson(keys.viewedPrefix + sessionId);
  if (!Array.isArray(stored)) return new Set();
  return new Set(stored.filter((v): v is string => typeof v === "string"));
}

export function writeViewed(sessionId: string, viewed: Set<string>): void {
  if (viewed.size === 0) remove(keys.viewedPrefix + sessionId);
  else write(keys.viewedPrefix + sessionId, JSON.stringify([...viewed]));
}

export function forgetViewed(sessionId: string): void {
  remove(keys.viewedPrefix + sessionId);
}
