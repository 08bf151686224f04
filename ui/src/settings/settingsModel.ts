// What the settings panel shows and how its changes are kept.
//
// With a project open, every change goes to the program through one save
// queue:
//   save()   merges the change into the pending patch and shows it at once;
//            a delay (number steppers) lets quick steps become one save.
//   flush()  takes the pending patch as one save with its own number
//            (version) and appends it to the tail, so saves reach the program
//            one after another and answer in order.
//   answer   only the newest save replaces the shown record (answer merged
//            with what is still pending), so a slow older answer never
//            overwrites a newer choice; a failed newest save falls back to
//            the last confirmed record plus what is still pending.
//   epoch    moves when the project goes away: saves queued for it are
//            skipped and answers still in flight are ignored.
// Once every save has landed and none is pending, a change of a grouping key
// asks for the plan once.
//
// Without a project the choices are kept in local storage at once and reach
// the program with the next chosen folder.
import { errorText } from "../api/errors";
import {
  defaultSettings,
  readLocalHome,
  readSettings,
  storeLocalHome,
  storeSettings,
  storeSetup,
  writeSetup,
  type Home,
  type PageSettings,
  type SetupDefaults,
} from "../page/prefs";
import { messages } from "../page/catalogue";

export type SectionId = "appearance" | "folders" | "grouping" | "home" | "sources" | "analysis" | "about";
export const kSections: readonly SectionId[] = ["appearance", "folders", "grouping", "home", "sources", "analysis", "about"];

export type Patch = Partial<PageSettings>;
export type PanelError = { message: string; details: string | null; retry?: boolean };

export type PanelSnapshot = {
  record: PageSettings | null;
  confirmed: PageSettings | null;
  error: PanelError | null;
  saved: SectionId | null;
  home: Home;
};

export type SettingsHooks = {
  settingsGet: () => Promise<Record<string, unknown>>;
  settingsSet: (patch: Patch) => Promise<Record<string, unknown>>;
  // `fromSave`: the user changed it, so cached thumbnail results are stale.
  onShowRawThumbnails: (on: boolean, fromSave: boolean) => void;
  onVisualComparison: (on: boolean) => void;
  onGroupingChanged: () => void;
};

export const kSavedMs = 1500;

// A saved change of any of these changes the plan.
export const kGroupingKeys: readonly (keyof PageSettings)[] = [
  "deviceFolders",
  "screenshotsFolder",
  "whatsappFolder",
  "excludeWhatsappSent",
  "minGroupSize",
  "awayDistanceKm",
  "eventGapHours",
  "folderNames",
  "yearFolders",
  "folderLanguage",
  "home",
  "visualComparison",
  "similarPhotos",
  "badShots",
];

// "Reset All Settings": every default but the grouping preset, the UTC
// offset, the duplicate check and the appearance, which are the user's.
export const kResetValues: Patch = (() => {
  const { preset, fallbackUtcOffsetMinutes, checkDuplicates, theme, textSize, ...reset } = defaultSettings();
  return reset;
})();

const kNamingKeys = ["folderLanguage", "folderNames", "yearFolders"] as const;

const has = (patch: Patch, key: keyof PageSettings) => Object.prototype.hasOwnProperty.call(patch, key);

function namingOf(source: Patch, keys: Patch): Partial<SetupDefaults> {
  const out: Partial<SetupDefaults> = {};
  for (const key of kNamingKeys) if (has(keys, key) && source[key] !== undefined) Object.assign(out, { [key]: source[key] });
  return out;
}

export class SettingsModel {
  private snapshot: PanelSnapshot;
  private listeners = new Set<() => void>();
  private projectKey: string | null = null;
  private openings = 0;
  private isOpen = false;

  private pending: Patch = {};
  private pendingSection: SectionId | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private savedTimer: ReturnType<typeof setTimeout> | null = null;
  private tail: Promise<void> = Promise.resolve();
  private version = 0;
  private inFlight = 0;
  private edits = 0;
  private epoch = 0;
  private groupingDirty = false;

  constructor(private hooks: SettingsHooks) {
    this.snapshot = { record: readSettings(), confirmed: null, error: null, saved: null, home: readLocalHome() };
  }

  // For useSyncExternalStore.
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getSnapshot = () => this.snapshot;

  setHooks(hooks: SettingsHooks): void {
    this.hooks = hooks;
  }

  private update(change: Partial<PanelSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of this.listeners) listener();
  }

  private merged(base: PageSettings): PageSettings {
    return { ...base, ...this.pending };
  }

  private showSaved(section: SectionId): void {
    if (this.savedTimer !== null) clearTimeout(this.savedTimer);
    this.update({ saved: section });
    this.savedTimer = setTimeout(() => {
      this.savedTimer = null;
      this.update({ saved: null });
    }, kSavedMs);
  }

  private get project(): boolean {
    return this.projectKey !== null;
  }

  // A project opened, closed or replaced while the page lives (the key names
  // the open review, null without one).
  setProject(key: string | null): void {
    if (key === this.projectKey) return;
    if (this.project) {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
      this.pending = {};
      this.pendingSection = null;
      this.groupingDirty = false;
      this.epoch++;
    }
    this.projectKey = key;
    this.update({ record: this.project ? null : readSettings(), confirmed: null, error: null });
    if (this.project && this.isOpen) void this.load();
  }

  opened(): void {
    this.isOpen = true;
    this.openings++;
    this.update({ home: readLocalHome(), ...(this.project ? {} : { record: readSettings() }) });
    if (this.project) void this.load();
  }

  closed(): void {
    this.isOpen = false;
  }

  async load(): Promise<void> {
    if (!this.project) return;
    const opening = this.openings;
    const epoch = this.epoch;
    const edits = this.edits;
    try {
      const answer = (await this.hooks.settingsGet()) as PageSettings;
      if (!this.isOpen || opening !== this.openings || epoch !== this.epoch) return;
      if (this.snapshot.confirmed && (edits !== this.edits || this.inFlight > 0)) return;
      this.hooks.onShowRawThumbnails(answer.showRawThumbnails === true, false);
      this.update({
        confirmed: answer,
        record: this.merged(answer),
        error: this.snapshot.error?.retry ? null : this.snapshot.error,
      });
    } catch (failure) {
      if (!this.isOpen || opening !== this.openings || epoch !== this.epoch) return;
      if (!this.snapshot.confirmed)
        this.update({ error: { message: messages.settings.loadFailed, details: errorText(failure), retry: true } });
    }
  }

  save(patch: Patch, delay: number, section: SectionId): void {
    if (!this.project) {
      this.saveLocally(patch, section);
      return;
    }
    this.edits++;
    this.pending = { ...this.pending, ...patch };
    this.pendingSection = section;
    const record = this.snapshot.record;
    this.update({ error: null, record: record ? { ...record, ...patch } : null });
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (delay > 0) this.timer = setTimeout(() => this.flush(), delay);
    else this.flush();
  }

  private saveLocally(patch: Patch, section: SectionId): void {
    const before = readSettings();
    const next: PageSettings = { ...before, ...patch };
    try {
      storeSettings(next);
      const naming = namingOf(next, patch);
      if (has(patch, "home")) storeSetup({ defaults: { ...naming, home: patch.home } });
      else if (Object.keys(naming).length > 0) storeSetup({ defaults: naming });
    } catch (failure) {
      this.update({ error: { message: messages.settings.saveFailed, details: errorText(failure) } });
      return;
    }
    this.update({ record: next, error: null, ...(has(patch, "home") ? { home: patch.home! } : {}) });
    this.showSaved(section);
    if (has(patch, "visualComparison") && patch.visualComparison !== before.visualComparison)
      this.hooks.onVisualComparison(next.visualComparison);
    if (has(patch, "showRawThumbnails") && patch.showRawThumbnails !== before.showRawThumbnails)
      this.hooks.onShowRawThumbnails(next.showRawThumbnails, true);
  }

  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (Object.keys(this.pending).length === 0) return;
    const patch = this.pending;
    const section = this.pendingSection ?? "appearance";
    this.pending = {};
    this.pendingSection = null;
    const number = ++this.version;
    const epoch = this.epoch;
    this.inFlight++;
    this.tail = this.tail.then(() => this.run(patch, section, number, epoch));
  }

  private async run(patch: Patch, section: SectionId, number: number, epoch: number): Promise<void> {
    try {
      if (epoch !== this.epoch) return;
      const answer = (await this.hooks.settingsSet(patch)) as PageSettings;
      if (has(patch, "home")) {
        storeLocalHome(answer.home);
        this.update({ home: answer.home });
      }
      const naming = namingOf(answer, patch);
      if (Object.keys(naming).length > 0) writeSetup({ defaults: naming });
      if (epoch !== this.epoch) return;
      this.update({ confirmed: answer });
      if (has(patch, "showRawThumbnails")) this.hooks.onShowRawThumbnails(answer.showRawThumbnails === true, true);
      if (has(patch, "visualComparison")) this.hooks.onVisualComparison(answer.visualComparison !== false);
      if (kGroupingKeys.some((key) => has(patch, key))) this.groupingDirty = true;
      if (number === this.version) {
        this.update({ record: this.merged(answer) });
        this.showSaved(section);
      }
    } catch (failure) {
      if (epoch !== this.epoch) return;
      const confirmed = this.snapshot.confirmed;
      this.update({
        error: { message: messages.settings.saveFailed, details: errorText(failure) },
        ...(number === this.version && confirmed ? { record: this.merged(confirmed) } : {}),
      });
    } finally {
      this.inFlight--;
      if (epoch === this.epoch && this.inFlight === 0 && this.groupingDirty && Object.keys(this.pending).length === 0) {
        this.groupingDirty = false;
        this.hooks.onGroupingChanged();
      }
    }
  }

  // The Home dialog's choice.
  chooseHome(home: Home): void {
    if (this.project) {
      this.save({ home }, 0, "home");
      return;
    }
    try {
      storeLocalHome(home);
    } catch (failure) {
      this.update({ error: { message: messages.settings.saveFailed, details: errorText(failure) } });
      return;
    }
    this.update({ home, error: null });
    this.showSaved("home");
  }

  // "Show Setup Again": false when the setup record could not be changed.
  reopenSetup(): boolean {
    try {
      storeSetup({ completed: false });
      return true;
    } catch {
      this.update({ error: { message: messages.settings.setupResetFailed, details: null } });
      return false;
    }
  }

  // Resolves once every queued save has answered (for tests and teardown).
  settled(): Promise<void> {
    return this.tail;
  }
}
