// The RAW look of the selected photos, in the group detail's selection bar:
// shown only when some of the selection are RAW photos of the group, and
// "Mixed" when they don't share one own look.
import type { PlanGroup, RawChoice } from "../../api/types";
import { messages } from "../../page/catalogue";
import { groupLook, ownLooks, type RawExportSettings } from "../../page/rawExportSettings";
import { RawLookPopup } from "./RawLookPopup";

const t = messages.rawExport;

// The selected RAW photos of the group, and their common own look (null:
// the group's; undefined: they differ).
export function selectionLooks(own: Map<string, RawChoice | null>, selectedIds: string[]) {
  const ids = selectedIds.filter((id) => own.has(id));
  let common: RawChoice | null | undefined = ids.length > 0 ? (own.get(ids[0]) ?? null) : null;
  for (const id of ids) if ((own.get(id) ?? null) !== common) common = undefined;
  return { ids, common };
}

export function RawSelectionLook({
  raw,
  group,
  selectedIds,
  busy,
}: {
  raw: RawExportSettings;
  group: PlanGroup;
  selectedIds: string[];
  busy: boolean;
}) {
  const { overview } = raw;
  const summary = raw.byGroup.get(group.id);
  if (!overview?.enabled || !summary) return null;
  const { ids, common } = selectionLooks(ownLooks(summary), selectedIds);
  if (ids.length === 0) return null;
  const mixed = common === undefined;
  return (
    <RawLookPopup
      label={t.selectionLabel(ids.length)}
      value={mixed ? null : common}
      mixed={mixed}
      inheritLabel={t.sameAsGroup(t.lookName(groupLook(overview, summary)))}
      shown={common === null ? t.sameAsGroupShort : undefined}
      marked={!mixed && common !== null}
      disabled={busy}
      onChange={(look) => void raw.update({ kind: "items", itemIds: ids, look })}
    />
  );
}
