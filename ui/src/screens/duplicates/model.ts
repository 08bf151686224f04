// The duplicates view's entries, built from the plan's duplicates report:
// one per extra copy (with the copy that stays in sorting) and one per file
// of a partial match (kept together, with no copy that stays).
import type { DuplicateFile, DuplicatesReport, DuplicateUnit } from "../../api/types";
import { basename } from "../../page/format";

export type DuplicateEntry = {
  // The unit id: an asset group id, or "file:" and a media file id. The
  // thumbnails and previews take it as the asset id.
  item: { id: string; kind: "photo" | "video" };
  files: DuplicateFile[];
  primary: DuplicateFile | null;
  name: string;
  retained: DuplicateEntry | null;
};

const kVideoEndings = [".mov", ".mp4", ".m4v", ".avi", ".mkv", ".mts", ".m2ts", ".3gp", ".webm"];

function entryOf(unit: DuplicateUnit, retained: DuplicateEntry | null): DuplicateEntry {
  const files = unit.files ?? [];
  const primary = files.find((f) => f.role === "PRIMARY") ?? files[0] ?? null;
  const name = primary?.relativePath ? basename(primary.relativePath) : unit.id;
  const lower = name.toLowerCase();
  const kind = kVideoEndings.some((ending) => lower.endsWith(ending)) ? "video" : "photo";
  return { item: { id: unit.id, kind }, files, primary, name, retained };
}

export function duplicateEntries(report: DuplicatesReport | null | undefined): DuplicateEntry[] {
  const entries: DuplicateEntry[] = [];
  for (const set of report?.sets ?? []) {
    const retained = entryOf(set.retained, null);
    for (const copy of set.copies) entries.push(entryOf(copy, retained));
  }
  for (const match of report?.partialMatches ?? [])
    for (const file of match) entries.push(entryOf({ id: `file:${file.id}`, files: [file] }, null));
  return entries;
}

// The entries whose name, source path or retained copy's path hold the
// query; all of them for an empty query.
export function matchingEntries(entries: DuplicateEntry[], query: string): DuplicateEntry[] {
  const wanted = query.trim().toLowerCase();
  if (wanted === "") return entries;
  return entries.filter((e) =>
    [e.name, e.primary?.relativePath ?? "", e.retained?.primary?.relativePath ?? ""].join(" ").toLowerCase().includes(wanted),
  );
}

// The unit's files other than its main one.
export const companions = (entry: DuplicateEntry): DuplicateFile[] => entry.files.filter((f) => f !== entry.primary);
