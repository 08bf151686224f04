// What the group detail shows of a group and its loaded items, as plain
// functions: the typed folder name's problem, the items left after the
// set-aside ones, day sections, which items can start a new group, the
// kept-best marks, and the texts of the delete confirmation.
import type { Item, PlanGroup } from "../../api/types";
import { messages, type MediaMix } from "../../page/catalogue";
import { captureGap, captureWallClock, parseWallClock, weekdayDate } from "../../page/format";
import { mediaMix } from "../review/model";

const t = messages.detail;

// Characters no folder name may hold on any of the systems a sorted folder
// may be copied to, and the device names Windows reserves.
const kBadCharacter = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/u;
const kDeviceNames = new Set([
  "con", "prn", "aux", "nul", "conin$", "conout$",
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9, "¹", "²", "³"].flatMap((n) => [`com${n}`, `lpt${n}`]),
]);
const kMaxNameBytes = 255;

// The problem of a typed folder name, tested on the trimmed name; none for
// an empty name.
export function folderNameProblem(typed: string): string | null {
  const name = typed.trim();
  if (name === "") return null;
  const stem = name.split(".")[0].replace(/ +$/, "").toLowerCase();
  if (
    kBadCharacter.test(name) ||
    name.endsWith(".") ||
    name.endsWith(" ") ||
    kDeviceNames.has(stem) ||
    new TextEncoder().encode(name).length > kMaxNameBytes
  )
    return t.nameCharacters;
  const lower = name.toLowerCase();
  if (lower === "deleted" || lower === "duplicates") return t.nameReserved;
  return null;
}

// What Save does with a typed name: nothing with a problem, close the form
// for an empty name or the name already shown, else rename.
export type RenameOutcome = { kind: "problem"; problem: string } | { kind: "close" } | { kind: "rename"; name: string };

export function renameOutcome(typed: string, shown: string): RenameOutcome {
  const problem = folderNameProblem(typed);
  if (problem) return { kind: "problem", problem };
  const name = typed.trim();
  if (name === "" || name === shown) return { kind: "close" };
  return { kind: "rename", name };
}

const kSpecialKinds = new Set(["random", "noDate", "screenshots", "whatsApp", "deleted"]);
export const isSpecial = (g: PlanGroup) => kSpecialKinds.has(g.kind ?? "");

export const groupMix = (g: PlanGroup): MediaMix => mediaMix(g.photoCount ?? 0, g.videoCount ?? 0);

// The mix of some items counted from the loaded ones; unknown when any is
// not loaded.
export function itemsMix(ids: string[], loaded: Map<string, Item>): MediaMix {
  let photos = 0;
  let videos = 0;
  for (const id of ids) {
    const item = loaded.get(id);
    if (!item) return "unknown";
    if (item.kind === "video") videos++;
    else photos++;
  }
  return mediaMix(photos, videos);
}

// The items the set-aside view shows instead: members of a similar set that
// were not kept, and bad shots.
export function setAsideIds(g: PlanGroup): Set<string> {
  const ids = new Set<string>();
  for (const set of g.quality?.similarSets ?? []) for (const id of set.itemIds) if (!set.keptItemIds.includes(id)) ids.add(id);
  for (const shot of g.quality?.badShots ?? []) ids.add(shot.itemId);
  return ids;
}

// For every similar set with members set aside: its first kept item and
// the set's size.
export function keptBest(g: PlanGroup): Map<string, number> {
  const best = new Map<string, number>();
  for (const set of g.quality?.similarSets ?? []) {
    if (set.keptItemIds.length > 0 && set.itemIds.some((id) => !set.keptItemIds.includes(id)))
      best.set(set.keptItemIds[0], set.itemIds.length);
  }
  return best;
}

// An item that can start a new group: not the first, in an ordinary group,
// not placed there by the user and not the item the group is anchored at.
export function isSplittable(g: PlanGroup, item: Item | undefined, index: number): boolean {
  return !!item && index > 0 && !isSpecial(g) && !item.assigned && item.id !== g.anchorItemId;
}

export type DaySection = { key: string; heading: string; start: number; count: number };

function dayKey(item: Item): string {
  const d = captureWallClock(item.time);
  return d ? d.toISOString().slice(0, 10) : "none";
}

// The visible items cut, in order, into runs of the same calendar day; the
// year is written when the group spans two years.
export function daySections(g: PlanGroup, items: Item[]): DaySection[] {
  const startYear = parseWallClock(g.start)?.getUTCFullYear();
  const endYear = parseWallClock(g.end)?.getUTCFullYear();
  const withYear = startYear !== undefined && endYear !== undefined && startYear !== endYear;
  const sections: DaySection[] = [];
  items.forEach((item, index) => {
    const key = dayKey(item);
    const last = sections.at(-1);
    if (last && last.key === key) {
      last.count++;
      return;
    }
    const date = captureWallClock(item.time);
    sections.push({ key, heading: date ? weekdayDate(date, withYear) : t.noCaptureDate, start: index, count: 1 });
  });
  return sections;
}

// The time between an item and the one before it, as the split marker
// between them shows it.
export const itemGap = (before: Item | undefined, item: Item) =>
  captureGap(captureWallClock(before?.time), captureWallClock(item.time));

// "{n photo/photos}", with " and {n video/videos}" when there are videos;
// only the videos when there are no photos.
export const deleteGroupBody = (g: PlanGroup) => t.deleteBody(messages.media(g.photoCount ?? 0, g.videoCount ?? 0));

// The folder path of a group with " / " between its parts.
export function folderTip(g: PlanGroup): string {
  const parts = [g.parentFolder, g.folderName].filter((p): p is string => !!p);
  return t.folderTip(parts.join(" / "));
}
