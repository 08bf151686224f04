// Formatting helpers shared by every screen. Numbers and dates are written
// in the message catalogue's own language: the sentences around them are
// English, and "Scanned 14. Dez." under a German system reads as a fault.
// Dates from the program are wall-clock texts and are formatted in UTC so
// that their fields stay as written.

export const kCatalogueLocale = "en-GB";

// Made once: building a formatter costs far more than using it, and long
// lists format numbers for every row they draw.
const numbers = new Intl.NumberFormat(kCatalogueLocale);
const tenths = new Intl.NumberFormat(kCatalogueLocale, { maximumFractionDigits: 1 });

export function formatNumber(n: number): string {
  return numbers.format(n);
}

export function countText(n: number, singular: string, plural: string, withNumber = true): string {
  const word = n === 1 ? singular : plural;
  return withNumber ? `${formatNumber(n)} ${word}` : word;
}

const kByteUnits = ["KB", "MB", "GB", "TB"];

export function formatBytes(n: number): string {
  if (n < 1000) return `${formatNumber(Math.max(0, Math.round(n)))} bytes`;
  let value = n / 1000;
  let unit = 0;
  while (value >= 999.95 && unit < kByteUnits.length - 1) {
    value /= 1000;
    unit++;
  }
  const shown = value < 10 ? Math.round(value * 10) / 10 : Math.round(value);
  return `${tenths.format(shown)} ${kByteUnits[unit]}`;
}

export function timeLeft(ms: number): string {
  const minutes = Math.round(ms / 60_000);
  if (minutes < 1) return "Less than a minute left";
  if (minutes < 90) return `About ${countText(minutes, "minute", "minutes")} left`;
  return `About ${countText(Math.round(minutes / 60), "hour", "hours")} left`;
}

// A wall-clock time: "YYYY-MM-DD", optionally "T" or " " and "HH:MM[:SS]".
// The fields are kept as written (held as a UTC instant).
export function parseWallClock(text: string | null | undefined): Date | null {
  if (typeof text !== "string") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?$/.exec(text);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [hour, minute, second] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  const date = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
  // Refuse days that roll over into the next month (31 April and the like).
  if (date.getUTCDate() !== day) return null;
  return date;
}

// An item's capture time as group_items writes it.
export type CaptureTime = { kind: "local" | "utc"; time: string; offset_minutes?: number | null };

// The wall-clock time an item was taken at, held as parseWallClock holds it.
// A local time is kept as written; a UTC time is shifted by the offset the
// grouping put it at (its item page carries it), so it shows on the day and
// at the hour the item was grouped by.
export function captureWallClock(time: CaptureTime | null | undefined): Date | null {
  const when = parseWallClock(time?.time);
  if (!when || time?.kind !== "utc" || typeof time.offset_minutes !== "number") return when;
  return new Date(when.getTime() + time.offset_minutes * 60_000);
}

function dateFormat(options: Intl.DateTimeFormatOptions): (d: Date) => string {
  const format = new Intl.DateTimeFormat(kCatalogueLocale, { ...options, timeZone: "UTC" });
  return (d) => format.format(d);
}

export const fullDate = dateFormat({ day: "numeric", month: "long", year: "numeric" });
export const dayMonth = dateFormat({ day: "numeric", month: "long" });
export const monthYear = dateFormat({ month: "long", year: "numeric" });
const weekdayDay = dateFormat({ weekday: "long", day: "numeric", month: "long" });
const weekdayDayYear = dateFormat({ weekday: "long", day: "numeric", month: "long", year: "numeric" });
const shortDay = dateFormat({ day: "numeric", month: "short" });
const shortDayYear = dateFormat({ day: "numeric", month: "short", year: "numeric" });

export function weekdayDate(d: Date, withYear = false): string {
  return withYear ? weekdayDayYear(d) : weekdayDay(d);
}

function sameDay(a: Date, b: Date): boolean {
  return a.getUTCFullYear() === b.getUTCFullYear() && a.getUTCMonth() === b.getUTCMonth() && a.getUTCDate() === b.getUTCDate();
}

export function dateRange(a: string | null | undefined, b?: string | null): string {
  const start = parseWallClock(a);
  if (!start) return "";
  const end = parseWallClock(b);
  if (!end || sameDay(start, end)) return fullDate(start);
  if (start.getUTCFullYear() === end.getUTCFullYear()) return `${dayMonth(start)} – ${fullDate(end)}`;
  return `${fullDate(start)} – ${fullDate(end)}`;
}

function minutesBetween(a: string | null | undefined, b: string | null | undefined): number | null {
  return minutesApart(parseWallClock(a), parseWallClock(b));
}

function minutesApart(start: Date | null, end: Date | null): number | null {
  if (!start || !end) return null;
  return Math.max(0, Math.round((end.getTime() - start.getTime()) / 60_000));
}

export function laterText(a: string | null | undefined, b: string | null | undefined): string | null {
  const minutes = minutesBetween(a, b);
  if (minutes === null) return null;
  if (minutes < 60) return `${countText(Math.max(1, minutes), "minute", "minutes")} later`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `${countText(hours, "hour", "hours")} later`;
  const days = Math.round(hours / 24);
  if (days < 60) return `${countText(days, "day", "days")} later`;
  return `${countText(Math.round(days / 30.4), "month", "months")} later`;
}

export function gapText(a: string | null | undefined, b: string | null | undefined): string | null {
  return captureGap(parseWallClock(a), parseWallClock(b));
}

// The same between two capture times (`captureWallClock`).
export function captureGap(start: Date | null, end: Date | null): string | null {
  const minutes = minutesApart(start, end);
  if (minutes === null || minutes < 1) return null;
  if (minutes < 60) return `+${minutes} min`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `+${hours} h`;
  return `+${Math.round(hours / 24)} d`;
}

// Day and short month of a date-time, with the year only when it is not
// this year.
export function shortDateTime(text: string | null | undefined, now: Date = new Date()): string | null {
  if (typeof text !== "string" || !/^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/.test(text)) return null;
  const date = parseWallClock(text.slice(0, 19).replace(/Z$/, ""));
  if (!date) return null;
  return date.getUTCFullYear() === now.getFullYear() ? shortDay(date) : shortDayYear(date);
}

// Counted in characters, not UTF-16 code units.
export function middleTruncate(text: string, max = 48): string {
  const characters = Array.from(text);
  if (characters.length <= max) return text;
  const head = Math.ceil((max - 1) / 2);
  const tail = Math.floor((max - 1) / 2);
  return `${characters.slice(0, head).join("")}…${tail > 0 ? characters.slice(-tail).join("") : ""}`;
}

// Paths are the program's own Linux paths: "/" is the only separator, and a
// backslash is an ordinary character of a name.
function trimSeparators(path: string): string {
  return path.replace(/\/+$/, "");
}

export function basename(path: string): string {
  const trimmed = trimSeparators(path);
  if (trimmed === "") return path;
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

export function joinPath(folder: string, name: string): string {
  return `${trimSeparators(folder)}/${name}`;
}

export function parentPath(path: string): string {
  const trimmed = trimSeparators(path);
  const at = trimmed.lastIndexOf("/");
  return at <= 0 ? "" : trimmed.slice(0, at);
}

// Resolves with the promise's value, not before `ms` have passed; a
// rejection passes through at once.
export function minDelay<T>(ms: number, promise: Promise<T>): Promise<T> {
  if (ms <= 0) return promise;
  const floor = new Promise<void>((resolve) => setTimeout(resolve, ms));
  return promise.then(async (value) => {
    await floor;
    return value;
  });
}

export const kCheckingDelay = 350;
export const kWorkingDelay = 700;
