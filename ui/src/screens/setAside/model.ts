// What the set-aside rows, the set-aside view and the compare dialog show of
// a group's quality result, as plain functions: the open similar sets, the
// segments, the entries of a segment with their captions and labels, the
// reason and keeper texts, and the actions a list of entries offers.
//
// The checks here compare pixels only (sharpness, exposure, uniformity,
// similarity). Reasons about faces or eyes are never shown: a result that
// carries one (evidence brought from elsewhere) reads as a similar frame.
import type { GroupQuality, PlanGroup, SimilarSet } from "../../api/types";
import type { Segment } from "../../page/appState";
import { messages } from "../../page/catalogue";
import { formatBytes, formatNumber } from "../../page/format";
import { uniqueIds } from "../../page/selection";

const t = messages.quality;
const kFaceReasons = new Set(["eyesClosed", "faceBlurred", "faceCutOff"]);

export const qualityOf = (group: PlanGroup | undefined | null): GroupQuality | null => group?.quality ?? null;

// The similar sets that set at least one member aside.
export function openSets(group: PlanGroup): SimilarSet[] {
  return (group.quality?.similarSets ?? []).filter((s) => s.itemIds.length > s.keptItemIds.length);
}

export function similarSetAsideCount(group: PlanGroup): number {
  return openSets(group).reduce((sum, s) => sum + s.itemIds.length - s.keptItemIds.length, 0);
}

export function groupSegments(group: PlanGroup): Segment[] {
  const segments: Segment[] = [];
  if (openSets(group).length > 0) segments.push("similar");
  if ((group.quality?.badShots ?? []).length > 0) segments.push("badShots");
  return segments;
}

const shownReasons = (codes: readonly string[] | undefined) => (codes ?? []).filter((c) => !kFaceReasons.has(c));

export const reasonLabel = (code: string): string => t.reasons[code] ?? code;

export function reasonsText(codes: readonly string[] | undefined): string {
  const shown = shownReasons(codes);
  return (shown.length > 0 ? shown : ["similarFrame"]).map(reasonLabel).join(", ");
}

// Why the kept photo of a set is the best: the user's choice, else the
// keeper label met most often among the reasons of the members set aside
// (the first met wins a tie), else "Best".
export function keeperText(set: SimilarSet): string {
  if (set.adjusted) return t.yourChoice;
  const counts = new Map<string, number>();
  for (const id of set.itemIds) {
    if (set.keptItemIds.includes(id)) continue;
    for (const code of shownReasons(set.reasons?.[id])) {
      const label = t.keepers[code];
      if (label) counts.set(label, (counts.get(label) ?? 0) + 1);
    }
  }
  let best: string | null = null;
  let most = 0;
  for (const [label, count] of counts)
    if (count > most) {
      best = label;
      most = count;
    }
  return best ?? t.best;
}

// The reasons of the bad shots counted per reason, most frequent first;
// equal counts keep the order in which the reasons first occur.
export function badShotsDetail(group: PlanGroup): string {
  const counts = new Map<string, number>();
  for (const shot of group.quality?.badShots ?? []) for (const code of shot.reasons ?? []) counts.set(code, (counts.get(code) ?? 0) + 1);
  return [...counts]
    .map(([code, count], order) => ({ code, count, order }))
    .sort((a, b) => b.count - a.count || a.order - b.order)
    .map(({ code, count }) => `${formatNumber(count)} ${code === "manual" ? t.setBy : reasonLabel(code).toLowerCase()}`)
    .join(messages.separator);
}

export type SetAsideRow = { segment: Segment; title: string; detail: string };

// The rows at the foot of a group's detail, one per segment.
export function setAsideRows(group: PlanGroup): SetAsideRow[] {
  const segments = groupSegments(group);
  return segments.map((segment) => {
    if (segment === "badShots") return { segment, title: t.badShotsRow, detail: badShotsDetail(group) };
    const n = similarSetAsideCount(group);
    const detail = segments.includes("badShots")
      ? t.photos(n)
      : `${t.photos(n)}${messages.separator}${formatBytes(group.quality?.setAsideBytes ?? 0)}`;
    return { segment, title: t.similarRow, detail };
  });
}

export type SetAsideEntry = {
  id: string;
  // Running over the segment.
  index: number;
  set: SimilarSet | null;
  kept: boolean;
  // 1-based within the set (or among the bad shots).
  position: number;
  of: number;
  caption: string;
  label: string;
};

export function setAsideEntries(group: PlanGroup, segment: Segment): SetAsideEntry[] {
  const entries: SetAsideEntry[] = [];
  if (segment === "similar") {
    for (const set of openSets(group)) {
      const keeper = keeperText(set);
      const kept = set.itemIds.filter((id) => set.keptItemIds.includes(id));
      const aside = set.itemIds.filter((id) => !set.keptItemIds.includes(id));
      [...kept, ...aside].forEach((id, k) => {
        const isKept = k < kept.length;
        const text = isKept ? keeper : reasonsText(set.reasons?.[id]);
        entries.push({
          id,
          index: entries.length,
          set,
          kept: isKept,
          position: k + 1,
          of: set.itemIds.length,
          caption: isKept ? t.keptCaption(keeper) : text,
          label: t.entryLabel(k + 1, set.itemIds.length, isKept, text),
        });
      });
    }
    return entries;
  }
  const shots = group.quality?.badShots ?? [];
  shots.forEach((shot, i) => {
    const text = reasonsText(shot.reasons);
    entries.push({ id: shot.itemId, index: i, set: null, kept: false, position: i + 1, of: shots.length, caption: text, label: t.entryLabel(i + 1, shots.length, false, text) });
  });
  return entries;
}

export type SetAsideAction = "keepInstead" | "keepBoth" | "keepInGroup" | "setAside";

// What the selection bar and the menu offer for some entries.
export function setAsideActions(entries: SetAsideEntry[]): SetAsideAction[] {
  if (entries.length === 0) return [];
  if (entries.every((e) => e.kept)) return ["setAside"];
  if (entries.length === 1 && entries[0].set) return ["keepInstead", "keepBoth"];
  return ["keepInGroup"];
}

// The ids each action sends, each once.
export const keepBothIds = (entry: SetAsideEntry): string[] => uniqueIds([...(entry.set?.keptItemIds ?? []), entry.id]);

export function keepInGroupIds(entries: SetAsideEntry[]): string[] {
  const aside = entries.filter((e) => !e.kept);
  return uniqueIds([...aside.map((e) => e.id), ...aside.flatMap((e) => e.set?.keptItemIds ?? [])]);
}

// The compare dialog's photos: the set's first kept photo, and the others
// (kept first, then set aside) to compare it with.
export function compareMembers(set: SimilarSet): { keeper: string | null; candidates: string[] } {
  const keeper = set.keptItemIds[0] ?? null;
  const kept = set.itemIds.filter((id) => set.keptItemIds.includes(id));
  const aside = set.itemIds.filter((id) => !set.keptItemIds.includes(id));
  return { keeper, candidates: [...kept, ...aside].filter((id) => id !== keeper) };
}

// The candidate shown first when the dialog opens from an entry: the
// first other member for the kept photo itself, else the entry.
export function firstCandidate(set: SimilarSet, id: string): string | null {
  const { keeper, candidates } = compareMembers(set);
  if (id === keeper) return candidates[0] ?? null;
  return candidates.includes(id) ? id : null;
}
