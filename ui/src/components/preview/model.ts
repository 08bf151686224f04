// The photo preview's arithmetic and texts, kept apart from the element so
// they can be checked on their own.
import { mediaWording, messages } from "../../page/catalogue";
import { basename, captureWallClock, kCatalogueLocale, weekdayDate, type CaptureTime } from "../../page/format";

// What the preview reads of an item (the group's items fit as they are).
export type PreviewItem = {
  id: string;
  kind: "photo" | "video";
  time?: CaptureTime | null;
  device?: string;
  path?: string;
};

export type Travel = 1 | -1;

export const kDefaultAspect = 1.5;

// The ids to decode ahead after showing `index`, travelling `direction`: the
// next one, the one behind, then two and three ahead.
export function neighbours(count: number, index: number, direction: Travel): number[] {
  const out: number[] = [];
  for (const step of [1, -1, 2, 3]) {
    const at = index + step * direction;
    if (at >= 0 && at < count) out.push(at);
  }
  return out;
}

// The frame's size in a window of `width` × `height`, for an aspect ratio.
export function frameSize(width: number, height: number, aspect: number): { width: number; height: number } {
  const ratio = aspect > 0 ? aspect : kDefaultAspect;
  const w = Math.max(120, Math.min(width - 144, (height - 168) * ratio));
  return { width: w, height: w / ratio };
}

// A measured aspect replaces the one in use only when it differs by 1 % or
// more, so the frame does not twitch on rounding.
export function betterAspect(current: number | null, measured: number | null): number | null {
  if (!measured || !(measured > 0)) return current;
  if (!current) return measured;
  return Math.abs(measured - current) / current >= 0.01 ? measured : current;
}

// The transform and clip that make the frame cover its tile: centred on the
// tile, scaled so it covers the tile, clipped to the tile's square crop and
// its corner radius.
export type Rect = { left: number; top: number; width: number; height: number };
export function flightFrom(
  tile: Rect,
  frame: Rect,
  tileRadius: number,
): { transform: string; clipPath: string } {
  const scale = Math.max(tile.width / frame.width, tile.height / frame.height);
  const dx = tile.left + tile.width / 2 - (frame.left + frame.width / 2);
  const dy = tile.top + tile.height / 2 - (frame.top + frame.height / 2);
  const insetX = Math.max(0, (frame.width - tile.width / scale) / 2);
  const insetY = Math.max(0, (frame.height - tile.height / scale) / 2);
  return {
    transform: `translate(${dx}px, ${dy}px) scale(${scale})`,
    clipPath: `inset(${insetY}px ${insetX}px round ${tileRadius / scale}px)`,
  };
}

// m:ss, or h:mm:ss from an hour on; "—" when unknown.
export function clockText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return "—";
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

const timeFormat = new Intl.DateTimeFormat(kCatalogueLocale, { hour: "2-digit", minute: "2-digit", timeZone: "UTC" });

export function wording(item: PreviewItem) {
  return mediaWording(item.kind === "video" ? "video" : "photo");
}

// "Photo 3 of 12", then the date, time and device, then the file.
export function caption(item: PreviewItem, position: number, total: number): { title: string; facts: string; file: string | null } {
  const facts: string[] = [];
  const when = captureWallClock(item.time);
  if (when) facts.push(weekdayDate(when, true), timeFormat.format(when));
  if (item.device) facts.push(item.device);
  let file: string | null = null;
  if (item.path) {
    const name = basename(item.path);
    const parts = item.path.split("/").filter(Boolean);
    const folder = parts.length > 1 ? parts[parts.length - 2] : null;
    file = folder ? messages.preview.fileIn(name, folder) : name;
  }
  return { title: wording(item).preview.position(position, total), facts: facts.join(messages.separator), file };
}
