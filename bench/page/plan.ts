// A plan as large as the page must carry: `groups` ordinary groups holding
// `items` items between them, over several years, with devices, set-aside
// photos and the special folders.
import type { GroupPlan, PlanGroup } from "../../ui/src/api/types";

const pad = (n: number) => String(n).padStart(2, "0");

export function makePlan(groups: number, items: number): GroupPlan {
  const per = Math.floor(items / groups);
  const made: PlanGroup[] = [];
  let item = 0;
  const start = Date.UTC(2015, 0, 1);
  for (let g = 0; g < groups; g++) {
    const day = new Date(start + g * 1.9 * 86_400_000);
    const date = `${day.getUTCFullYear()}-${pad(day.getUTCMonth() + 1)}-${pad(day.getUTCDate())}`;
    const itemIds = Array.from({ length: per }, () => `item-${item++}`);
    made.push({
      id: `group-${g}`,
      anchorItemId: itemIds[0],
      kind: g % 7 === 0 ? "trip" : "event",
      title: g % 3 === 0 ? `Trip to place ${g}` : date,
      folderName: g % 3 === 0 ? `${date} Trip to place ${g}` : date,
      parentFolder: String(day.getUTCFullYear()),
      renamed: false,
      start: `${date}T09:00:00`,
      end: `${date}T18:30:00`,
      itemIds,
      photoCount: per - 2,
      videoCount: 2,
      devices: [
        { label: "iPhone 13", count: per - 10 },
        { label: "Canon EOS R6", count: 10 },
      ],
      quality:
        g % 5 === 0
          ? { similarSets: [{ itemIds: itemIds.slice(0, 3), keptItemIds: [itemIds[0]] }], badShots: [{ itemId: itemIds[4] }], similarFolder: "Similar", badShotsFolder: "Bad shots" }
          : null,
    });
  }
  const special = (id: string, kind: PlanGroup["kind"], count: number): PlanGroup => ({
    id,
    kind,
    title: id,
    folderName: id,
    itemIds: Array.from({ length: count }, () => `item-${item++}`),
    photoCount: count,
    videoCount: 0,
  });
  return {
    preset: "balanced",
    groups: made,
    special: [special("random", "random", 40), special("noDate", "noDate", 12), special("deleted", "deleted", 3)],
    duplicates: { extraFiles: 25, partialMatches: [], sets: [] },
    hasAdjustments: false,
    canUndoEdit: false,
    canRedoEdit: false,
    quality: { state: "ready", coverage: { analyzed: items, skipped: 0, failed: 0 }, similarSetAside: 800, badShotsSetAside: 400 },
  };
}
