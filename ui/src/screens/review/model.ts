// What the review list shows of a plan, as plain functions: headlines,
// device marks, set-aside captions, search, and the flat list of rows the
// windowed list draws. The plan is shown as the program sent it; nothing
// here sorts it.
import type { DeviceCount, GroupPlan, PlanGroup } from "../../api/types";
import { messages, type MediaMix } from "../../page/catalogue";
import { dateRange, formatNumber, monthYear, parseWallClock } from "../../page/format";
import { planGroups, planSummary } from "../../page/plan";

const t = messages.review;

export function mediaMix(photos: number, videos: number): MediaMix {
  if (photos > 0 && videos > 0) return "mixed";
  if (photos > 0) return "photo";
  if (videos > 0) return "video";
  return "unknown";
}

export function planMix(plan: GroupPlan | null): MediaMix {
  const summary = planSummary(plan);
  return mediaMix(summary.photos, summary.videos);
}

export function mediaWord(mix: MediaMix): string {
  return { photo: "photos", video: "videos", mixed: "photos and videos", unknown: "items" }[mix];
}

const kBareDate = /^\d{4}-\d{2}-\d{2}$/;

export function isDateTitle(title: string | undefined): boolean {
  const trimmed = (title ?? "").trim();
  if (kBareDate.test(trimmed)) return true;
  for (const joint of [" to ", " – "]) {
    const parts = trimmed.split(joint);
    if (parts.length === 2 && parts.every((p) => kBareDate.test(p))) return true;
  }
  return false;
}

export const countsOf = (g: PlanGroup) => messages.counts(g.photoCount ?? 0, g.videoCount ?? 0);

// The folder path of a group, its parts joined by "/".
export function folderPath(g: PlanGroup): string {
  const name = g.folderName ?? "";
  if (g.parentFolder && name) return `${g.parentFolder}/${name}`;
  return name || g.title || "";
}

export type Headline = { headline: string; meta: string; folder: string | null };

export function groupHeadline(g: PlanGroup): Headline {
  const range = g.start ? dateRange(g.start, g.end) : "";
  const title = g.title ?? "";
  const dateTitle = isDateTitle(title);
  const headline = dateTitle && range !== "" ? range : title;
  const counts = countsOf(g);
  const meta = !dateTitle && range !== "" && range !== title ? `${range}${messages.separator}${counts}` : counts;
  const folder = folderPath(g);
  return { headline, meta, folder: folder !== headline ? folder : null };
}

export type DeviceKind = "phone" | "camera" | "whatsApp" | "unknown";

const kCameraMakers = [
  "canon", "nikon", "fujifilm", "fuji", "olympus", "om system", "om digital", "panasonic", "leica", "pentax", "ricoh",
  "hasselblad", "gopro", "dji", "insta360", "sigma", "kodak", "minolta", "konica", "casio", "phase one",
];

const beginsWithWord = (text: string, word: string) =>
  text === word || (text.startsWith(word) && !/[\p{L}\p{N}]/u.test(text.charAt(word.length)));

export function deviceKind(label: string): DeviceKind {
  const trimmed = label.trim();
  if (trimmed === "WhatsApp") return "whatsApp";
  if (trimmed === "" || trimmed === "Other device") return "unknown";
  const lower = trimmed.toLowerCase();
  if (beginsWithWord(lower, "sony")) return lower.includes("xperia") ? "phone" : "camera";
  if (kCameraMakers.some((maker) => beginsWithWord(lower, maker))) return "camera";
  return "phone";
}

export type DeviceMark = { kind: DeviceKind; tooltip: string };

// Items without make or model (a phone's videos, most often) name no device
// and, as for the plan's device folders, do not make a group mixed: beside
// one named device they count as its own, so only a group of two or more
// named devices, or of none, shows the unknown-device mark.
export function deviceMarks(devices: DeviceCount[] | undefined): DeviceMark[] {
  const order: DeviceKind[] = ["phone", "camera", "whatsApp", "unknown"];
  const named = (devices ?? []).filter((d) => deviceKind(d.label) !== "unknown");
  const shown = named.length === 1 ? named : (devices ?? []);
  const labels = new Map<DeviceKind, string[]>();
  for (const d of shown) {
    const kind = deviceKind(d.label);
    labels.set(kind, [...(labels.get(kind) ?? []), d.label]);
  }
  return order
    .filter((kind) => labels.has(kind))
    .map((kind) => {
      const name = t.devices[kind];
      const named = labels.get(kind)!.filter((l) => l !== "Other device");
      const tooltip = named.length > 0 && !(named.length === 1 && named[0] === name) ? `${name}: ${named.join(", ")}` : name;
      return { kind, tooltip };
    });
}

// The items a photo stack shows: all of up to four, else first, one third,
// two thirds and last.
export function sampleItems(itemIds: string[]): string[] {
  const n = itemIds.length;
  if (n <= 4) return itemIds;
  return [0, 1, 2, 3].map((k) => itemIds[Math.floor((k * (n - 1)) / 3)]);
}

export type SetAside = { similar: number; bad: number; caption: string; tooltip: string; subfolders: string[] };

export function setAsideOf(g: PlanGroup): SetAside | null {
  const q = g.quality;
  if (!q) return null;
  const similar = q.similarSets.reduce((sum, set) => sum + set.itemIds.filter((id) => !set.keptItemIds.includes(id)).length, 0);
  const bad = q.badShots.length;
  if (similar + bad === 0) return null;
  const caption = t.setAsideCaption(
    [similar > 0 ? t.similar(similar) : "", bad > 0 ? t.badShots(bad) : ""].filter(Boolean).join(messages.separator),
  );
  const subfolders = [q.similarFolder, q.badShotsFolder].filter((f): f is string => !!f).map((f) => `${f}/`);
  const tooltip = subfolders.length ? `${caption} → ${subfolders.join(", ")}` : caption;
  return { similar, bad, caption, tooltip, subfolders };
}

// The card's accessible label.
export function cardLabel(g: PlanGroup, viewed: boolean): string {
  const { headline, meta, folder } = groupHeadline(g);
  const parts = [t.open(headline), meta];
  if (folder) parts.push(t.folderLabel(folder));
  if (g.devices?.length) parts.push(t.takenWith(g.devices.map((d) => d.label).join(", ")));
  const aside = setAsideOf(g);
  if (aside?.subfolders.length) parts.push(t.subfolders(aside.subfolders.join(", ")));
  if (aside) parts.push(t.setAsideLabel(aside.similar, aside.bad));
  if (viewed) parts.push(t.viewed);
  return parts.join(". ");
}

export function matchesQuery(g: PlanGroup, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  const devices = (g.devices ?? []).map((d) => d.label).join(", ");
  const counts = devices ? `${countsOf(g)}${messages.separator}${devices}` : countsOf(g);
  const text = [g.title ?? "", folderPath(g), g.start ? dateRange(g.start, g.end) : "", counts].join(" ").toLowerCase();
  return text.includes(q);
}

export type Row =
  | { type: "year"; key: string; year: string }
  | { type: "card"; key: string; group: PlanGroup; year: string | null }
  | { type: "gap"; key: string; a: PlanGroup; b: PlanGroup; year: string | null }
  | { type: "heading"; key: string; text: string; level: 2 | 3 }
  | { type: "folder"; key: string; group: PlanGroup }
  | { type: "duplicates"; key: string };

const yearOf = (g: PlanGroup) => parseWallClock(g.start)?.getUTCFullYear().toString() ?? null;
const firstItem = (g: PlanGroup) => g.itemIds[0] ?? g.id;

const kFolderKinds = ["whatsApp", "screenshots", "noDate", "random"] as const;

export function hasDuplicatesRow(plan: GroupPlan): boolean {
  const d = plan.duplicates;
  return !!d && ((d.extraFiles ?? 0) > 0 || (d.partialMatches?.length ?? 0) > 0);
}

// The rows of the list, top to bottom: year headings with their cards (and
// the gaps between neighbours when no query is entered), then the other
// folders and the set-aside folders.
export function reviewRows(plan: GroupPlan, query: string): Row[] {
  const rows: Row[] = [];
  const searching = query.trim() !== "";
  const shown = plan.groups.filter((g) => matchesQuery(g, query));
  let year: string | null | undefined = undefined;
  shown.forEach((g, i) => {
    const y = yearOf(g);
    if (y !== year) {
      year = y;
      if (y !== null) rows.push({ type: "year", key: `year-${y}-${i}`, year: y });
    }
    rows.push({ type: "card", key: `card-${firstItem(g)}`, group: g, year: y });
    const next = plan.groups[plan.groups.indexOf(g) + 1];
    if (!searching && next) rows.push({ type: "gap", key: `gap-${firstItem(g)}`, a: g, b: next, year: y });
  });
  if (searching) return rows;
  const folders = kFolderKinds.flatMap((kind) => plan.special.filter((g) => g.kind === kind && g.itemIds.length > 0));
  const deleted = plan.special.filter((g) => g.kind === "deleted" && g.itemIds.length > 0);
  const duplicates = hasDuplicatesRow(plan);
  if (folders.length + deleted.length > 0 || duplicates) {
    rows.push({ type: "heading", key: "other", text: t.otherFolders, level: 2 });
    for (const g of folders) rows.push({ type: "folder", key: `folder-${g.id}`, group: g });
    if (deleted.length > 0 || duplicates) {
      rows.push({ type: "heading", key: "set-aside", text: t.setAside, level: 3 });
      for (const g of deleted) rows.push({ type: "folder", key: `folder-${g.id}`, group: g });
      if (duplicates) rows.push({ type: "duplicates", key: "duplicates" });
    }
  }
  return rows;
}

// "{analyzed} of {photos} analyzed …", or nothing when the analysis did
// not run.
export function analysisNote(plan: GroupPlan): string | null {
  const q = plan.quality;
  const analyzed = q?.coverage?.analyzed ?? 0;
  if (!q || q.state !== "ready" || analyzed <= 0) return null;
  const photos = planSummary(plan).photos;
  const fewer = analyzed < photos;
  const parts = [fewer ? t.analyzedSome(analyzed, photos) : t.analyzedAll(photos)];
  if (q.similarSetAside + q.badShotsSetAside === 0) parts.push(t.noneSuggested);
  if (fewer) parts.push(t.notAnalyzed);
  return parts.join(" ");
}

export function coverageLine(plan: GroupPlan): string | null {
  const q = plan.quality;
  if (!q || q.state !== "ready" || !q.coverage) return null;
  const parts = [q.coverage.skipped > 0 ? t.skipped(q.coverage.skipped) : "", q.coverage.failed > 0 ? t.failed(q.coverage.failed) : ""];
  const line = parts.filter(Boolean).join(messages.separator);
  return line || null;
}

// "June 2024 – August 2025", one value when both are equal, none when
// either end is missing.
export function monthSpan(plan: GroupPlan): string | null {
  const dated = plan.groups.filter((g) => g.start);
  const first = parseWallClock(dated[0]?.start);
  const last = parseWallClock(dated.at(-1)?.end);
  if (!first || !last) return null;
  const a = monthYear(first);
  const b = monthYear(last);
  return a === b ? a : `${a} – ${b}`;
}

export const onlyDuplicates = (plan: GroupPlan) =>
  planGroups(plan).every((g) => g.itemIds.length === 0) && (plan.duplicates?.extraFiles ?? 0) > 0;

// The thumbnails of the duplicates row: the first copy of each set.
export function duplicateThumbnails(plan: GroupPlan): string[] {
  return (plan.duplicates?.sets ?? [])
    .map((set) => set.copies[0]?.files[0]?.id)
    .filter((id): id is string => !!id)
    .slice(0, 4)
    .map((id) => `file:${id}`);
}

export const duplicateCount = (plan: GroupPlan) =>
  (plan.duplicates?.extraFiles ?? 0) > 0
    ? t.extraFiles(plan.duplicates!.extraFiles!)
    : formatNumber((plan.duplicates?.sets?.length ?? 0) + (plan.duplicates?.partialMatches?.length ?? 0));
