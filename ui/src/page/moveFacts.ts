// What the move, moving, done, undone and recovery screens say about a move:
// counts, folders and wordings read from the move's Execution and the plan
// it carries out. Pure functions of those records.
import type { Execution, GroupPlan, Operation, PlanGroup, PreviewGroup, RawExportPlan, Session } from "../api/types";
import type { MediaMix } from "./catalogue";
import { joinPath } from "./format";
import { mediaMix } from "../screens/review/model";
import { planGroups } from "./plan";

export const kDuplicatesGroup = "duplicates";
const kOtherFolders = new Set(["random", "no-date", "screenshots"]);
const kWhatsAppPrefix = "WhatsApp, ";

export type PreviewCounts = { duplicateGroups: PreviewGroup[]; normalItems: number; duplicateFiles: number };

export function previewCounts(execution: Execution | null | undefined): PreviewCounts {
  const groups = execution?.previewGroups ?? [];
  const duplicateGroups = groups.filter((g) => g.groupId === kDuplicatesGroup);
  const sum = (key: "logicalItems" | "physicalFiles") => duplicateGroups.reduce((n, g) => n + (g[key] ?? 0), 0);
  return {
    duplicateGroups,
    normalItems: Math.max(0, (execution?.logicalItems ?? 0) - sum("logicalItems")),
    duplicateFiles: execution ? sum("physicalFiles") : 0,
  };
}

// Video files as the inventory names them; every other moved file belongs
// to a photo (RAW files, Live Photo stills, sidecars).
const kVideoExtensions = new Set(["mp4", "mov", "m4v", "avi", "mkv", "mts", "3gp"]);

function isVideoFile(path: string | undefined): boolean {
  const name = path?.slice(path.lastIndexOf("/") + 1) ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 && kVideoExtensions.has(name.slice(dot + 1).toLowerCase());
}

function duplicateOrdinals(execution: Execution): Set<number> {
  return new Set(previewCounts(execution).duplicateGroups.flatMap((g) => g.operationOrdinals ?? []));
}

// The photos and videos that a move really moves, counted from its
// operations: an item is a video when every one of its files is a video.
// A plan counts what it holds; a move of a selection moves less.
export function movedMedia(execution: Execution | null | undefined): { photos: number; videos: number } {
  if (!execution) return { photos: 0, videos: 0 };
  const duplicates = duplicateOrdinals(execution);
  const video = new Map<string, boolean>();
  for (const op of execution.operations ?? []) {
    if (op.ordinal !== undefined && duplicates.has(op.ordinal)) continue;
    const id = op.itemId ?? `ordinal:${op.ordinal}`;
    video.set(id, (video.get(id) ?? true) && isVideoFile(op.source));
  }
  let videos = 0;
  for (const isVideo of video.values()) if (isVideo) videos++;
  return { photos: video.size - videos, videos };
}

// The move screen's state and what blocks its Move button.
export function isAlreadyApplied(message: string | null | undefined): boolean {
  return !!message && /^this plan has already been applied\b/i.test(message);
}

export function asksForScan(text: string | null | undefined): boolean {
  return !!text && /scan again/i.test(text);
}

export function mentionsScan(texts: string[] | undefined): boolean {
  return (texts ?? []).some((t) => /scan/i.test(t));
}

// The first 40 item ids of the plan, groups first, for the checking scene.
export function checkItems(plan: GroupPlan | null | undefined): string[] {
  return planGroups(plan)
    .flatMap((g) => g.itemIds)
    .slice(0, 40);
}

export function coverItems(plan: GroupPlan | null | undefined): string[] {
  return (plan?.groups ?? []).map((g) => g.itemIds[0]).filter((id): id is string => !!id);
}

function trimSlashes(path: string): string {
  return path.replace(/\/+$/, "");
}

function parentOf(path: string): string {
  const trimmed = trimSlashes(path);
  const at = trimmed.lastIndexOf("/");
  return at <= 0 ? "" : trimmed.slice(0, at);
}

type QualityFolders = { similarFolder?: string | null; badShotsFolder?: string | null };

export type SetAsideFolder = { kind: "similar" | "badShots"; name: string; path: string; items: number; bytes: number };

// The similar-photo and bad-shot folders a move fills inside one group
// folder: each operation whose file lands in such a folder, or in the RAW
// folder inside it, counts its item and its bytes there.
export function setAsideFolders(
  previewGroup: PreviewGroup,
  planGroup: PlanGroup | undefined,
  operations: Operation[],
): SetAsideFolder[] {
  const quality = planGroup?.quality as QualityFolders | null | undefined;
  if (!quality) return [];
  const candidates: { kind: SetAsideFolder["kind"]; name: string; path: string; ids: Set<string>; bytes: number }[] = [];
  for (const [kind, name] of [
    ["similar", quality.similarFolder],
    ["badShots", quality.badShotsFolder],
  ] as const)
    if (name) candidates.push({ kind, name, path: trimSlashes(joinPath(previewGroup.destinationPath, name)), ids: new Set(), bytes: 0 });
  if (candidates.length === 0) return [];
  for (const op of operations) {
    if (!op.destination) continue;
    const parent = parentOf(op.destination);
    const folder =
      candidates.find((c) => c.path === parent) ??
      (parent.endsWith("/RAW") ? candidates.find((c) => c.path === parentOf(parent)) : undefined);
    if (!folder) continue;
    folder.ids.add(op.itemId ?? `ordinal:${op.ordinal}`);
    folder.bytes += op.sizeBytes ?? 0;
  }
  return candidates
    .filter((c) => c.ids.size > 0)
    .map((c) => ({ kind: c.kind, name: c.name, path: c.path, items: c.ids.size, bytes: c.bytes }));
}

// The first folder names under a group folder that the move keeps from the
// source's subfolders, leaving out its set-aside folders.
export function sourceSubfolderNames(group: PreviewGroup, setAsideNames: string[]): string[] {
  const destination = trimSlashes(group.destinationPath);
  const names: string[] = [];
  for (const entry of group.sourceSubfolders ?? []) {
    let path = trimSlashes(entry);
    if (path.startsWith(`${destination}/`)) path = path.slice(destination.length + 1);
    const first = path.split("/")[0];
    if (first && !setAsideNames.includes(first) && !names.includes(first)) names.push(first);
  }
  return names;
}

export type CreatedFolder = { group: PreviewGroup; subfolders: string[]; setAside: SetAsideFolder[] };

// "What will be created": one row per destination folder of the move.
export function createdFolders(execution: Execution | null | undefined, plan: GroupPlan | null | undefined): CreatedFolder[] {
  const operations = execution?.operations ?? [];
  return (execution?.previewGroups ?? []).map((group) => {
    const planGroup = planGroups(plan).find((g) => g.id === group.groupId);
    const setAside = setAsideFolders(group, planGroup, operations);
    const quality = planGroup?.quality as QualityFolders | null | undefined;
    const setAsideNames = [quality?.similarFolder, quality?.badShotsFolder].filter((n): n is string => !!n);
    return { group, subfolders: sourceSubfolderNames(group, setAsideNames), setAside };
  });
}

export type RawExportRow = { groupId: string; folderName: string; count: number; looks: string[] };

// The planned RAW exports per group, in order of first appearance.
export function rawExportByGroup(rawPlan: RawExportPlan, plan: GroupPlan | null | undefined, lookName: (look: string) => string): RawExportRow[] {
  const rows = new Map<string, RawExportRow>();
  for (const file of rawPlan.files) {
    let row = rows.get(file.groupId);
    if (!row) {
      const folderName = planGroups(plan).find((g) => g.id === file.groupId)?.folderName;
      row = { groupId: file.groupId, folderName: typeof folderName === "string" ? folderName : file.groupId, count: 0, looks: [] };
      rows.set(file.groupId, row);
    }
    row.count++;
    const look = lookName(file.look);
    if (!row.looks.includes(look)) row.looks.push(look);
  }
  return [...rows.values()];
}

// The kind of media a move moved, as far as the plan can say: only when the
// move belongs to this review and each of its folders holds exactly the
// plan group of the same id.
export function executionKind(
  execution: Execution | null | undefined,
  session: Session | null | undefined,
  plan: GroupPlan | null | undefined,
): MediaMix {
  if (!execution || !session || execution.planId !== session.id) return "unknown";
  const moved = new Set((execution.operations ?? []).map((op) => op.itemId));
  const groups = planGroups(plan);
  let photos = 0;
  let videos = 0;
  let matched = 0;
  for (const previewGroup of execution.previewGroups ?? []) {
    if (previewGroup.groupId === kDuplicatesGroup) continue;
    const group = groups.find((g) => g.id === previewGroup.groupId);
    if (!group) return "unknown";
    const count = (group.photoCount ?? 0) + (group.videoCount ?? 0);
    if (count !== previewGroup.logicalItems || !group.itemIds.every((id) => moved.has(id))) return "unknown";
    photos += group.photoCount ?? 0;
    videos += group.videoCount ?? 0;
    matched++;
  }
  return matched > 0 ? mediaMix(photos, videos) : "unknown";
}

export type AnimationGroup = { name: string; files: number; itemIds: string[] };

export function animationGroups(execution: Execution | null | undefined, plan: GroupPlan | null | undefined): AnimationGroup[] {
  const groups = planGroups(plan);
  return (execution?.previewGroups ?? []).map((g) => ({
    name: g.name,
    files: g.physicalFiles ?? 0,
    itemIds: groups.find((p) => p.id === g.groupId)?.itemIds ?? [],
  }));
}

// The folder being filled (or emptied, reversed) after `done` of `total`
// files, walking the folders in their order.
export function currentFolderAt(groups: AnimationGroup[], done: number, total: number, reverse: boolean): number | null {
  if (groups.length === 0 || total <= 0) return null;
  const reached = Math.min(Math.max(done, 0), total - 1);
  const position = reverse ? total - 1 - reached : reached;
  let sum = 0;
  for (let i = 0; i < groups.length; i++) {
    sum += groups[i].files;
    if (sum > position) return i;
  }
  return groups.length - 1;
}

export type DoneNote =
  | { key: "events" | "other"; items: number; folders: number }
  | { key: "deleted"; items: number; path: string }
  | { key: "duplicates"; files: number; path: string }
  | { key: "similar" | "badShots"; items: number; bytes: number; path: string }
  | { key: "untouched"; files: number }
  | { key: "removed"; folders: number };

// The notes of the done screen, each only when it applies, in their order.
// `sortedFolder` is the NORVALE folder that a note about several groups'
// set-aside folders shows.
export function doneNotes(execution: Execution | null | undefined, plan: GroupPlan | null | undefined, sortedFolder: string | null): DoneNote[] {
  if (!execution) return [];
  const groups = execution.previewGroups ?? [];
  const isOther = (g: PreviewGroup) => kOtherFolders.has(g.groupId) || g.name.startsWith(kWhatsAppPrefix);
  const events = groups.filter((g) => g.groupId !== "deleted" && g.groupId !== kDuplicatesGroup && !isOther(g));
  const other = groups.filter((g) => g.groupId !== "deleted" && g.groupId !== kDuplicatesGroup && isOther(g));
  const items = (list: PreviewGroup[]) => list.reduce((n, g) => n + (g.logicalItems ?? 0), 0);
  const notes: DoneNote[] = [];
  if (events.length) notes.push({ key: "events", items: items(events), folders: events.length });
  if (other.length) notes.push({ key: "other", items: items(other), folders: other.length });
  const deleted = groups.find((g) => g.groupId === "deleted");
  if (deleted) notes.push({ key: "deleted", items: deleted.logicalItems, path: deleted.destinationPath });
  const duplicates = groups.find((g) => g.groupId === kDuplicatesGroup);
  if (duplicates) notes.push({ key: "duplicates", files: duplicates.physicalFiles, path: duplicates.destinationPath });
  const setAside = createdFolders(execution, plan).map((f) => f.setAside);
  for (const kind of ["similar", "badShots"] as const) {
    const filled = setAside.map((folders) => folders.find((f) => f.kind === kind)).filter((f): f is SetAsideFolder => !!f);
    if (filled.length === 0) continue;
    const path = filled.length > 1 && sortedFolder ? sortedFolder : filled[0].path;
    notes.push({
      key: kind,
      items: filled.reduce((n, f) => n + f.items, 0),
      bytes: filled.reduce((n, f) => n + f.bytes, 0),
      path,
    });
  }
  if ((execution.untouchedFiles ?? 0) > 0) notes.push({ key: "untouched", files: execution.untouchedFiles! });
  if ((execution.removedSourceFolders ?? 0) > 0) notes.push({ key: "removed", folders: execution.removedSourceFolders! });
  return notes;
}

// The user's photo folder of a move: the first operation's source root, or
// for an Undo its destination root (an Undo moves back into it).
export function photoFolderOf(execution: Execution | null | undefined, session: Session | null | undefined, undo = false): string | null {
  const op = execution?.operations?.[0];
  const root = op ? (undo ? op.destinationRoot : op.sourceRoot) : undefined;
  return root || session?.sourcePath || null;
}

export function undoAllowed(execution: Execution | null | undefined): boolean {
  return !!execution && !execution.undoOf && !execution.undoStatus;
}

// An unfinished move as the recovery screen counts it.
export function recoveryCounts(execution: Execution): { moved: number; total: number } {
  const operations = execution.operations ?? [];
  return {
    moved: operations.filter((op) => op.state === "COMMITTED").length,
    total: operations.length > 0 ? operations.length : (execution.physicalFiles ?? 0),
  };
}
