// Facts the screens read from a review plan.
import type { Execution, GroupPlan, PlanGroup } from "../api/types";

export type PlanSummary = {
  groups: number;
  folders: number;
  duplicateFiles: number;
  hasMoves: boolean;
  items: number;
  photos: number;
  videos: number;
};

export function planGroups(plan: GroupPlan | null | undefined): PlanGroup[] {
  return plan ? [...(plan.groups ?? []), ...(plan.special ?? [])] : [];
}

export function planSummary(plan: GroupPlan | null | undefined): PlanSummary {
  const all = planGroups(plan);
  const duplicateFiles = plan?.duplicates?.extraFiles ?? 0;
  const filled = all.filter((g) => g.itemIds.length > 0).length;
  return {
    groups: plan?.groups?.length ?? 0,
    folders: filled + (duplicateFiles > 0 ? 1 : 0),
    duplicateFiles,
    hasMoves: filled > 0 || duplicateFiles > 0,
    items: all.reduce((sum, g) => sum + g.itemIds.length, 0),
    photos: all.reduce((sum, g) => sum + (g.photoCount ?? 0), 0),
    videos: all.reduce((sum, g) => sum + (g.videoCount ?? 0), 0),
  };
}

export function hasDuplicatesView(plan: GroupPlan | null | undefined): boolean {
  const d = plan?.duplicates;
  return !!d && ((d.extraFiles ?? 0) > 0 || (d.partialMatches?.length ?? 0) > 0);
}

export function findGroup(plan: GroupPlan | null | undefined, id: string | null): PlanGroup | undefined {
  return id === null ? undefined : planGroups(plan).find((g) => g.id === id);
}

// Whether a group has similar photos or bad shots set aside.
export function hasSetAside(group: PlanGroup | undefined): boolean {
  const quality = group?.quality as { similarFolder?: string | null; badShotsFolder?: string | null } | null | undefined;
  return !!quality && (!!quality.similarFolder || !!quality.badShotsFolder);
}

export function isUnfinished(execution: Execution | null | undefined): boolean {
  const s = execution?.status;
  return s === "INTERRUPTED" || s === "RECOVERY_REQUIRED" || s === "APPLYING";
}

// The folder a move sorted: the source root of its first operation.
export function moveFolder(execution: Execution | null | undefined): string | null {
  const root = execution?.operations?.[0]?.sourceRoot;
  return root ? root : null;
}

// The groups and fixed folders that hold any of the items.
export function groupsHolding(plan: GroupPlan | null | undefined, itemIds: (string | null | undefined)[]): string[] {
  const wanted = new Set(itemIds.filter((i): i is string => !!i));
  return planGroups(plan)
    .filter((g) => g.itemIds.some((i) => wanted.has(i)))
    .map((g) => g.id);
}
