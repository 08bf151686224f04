// A group card's RAW chip on the review list: how many RAW photos the group
// holds and the look they export with, which can be changed right there.
import type { PlanGroup } from "../../api/types";
import { messages } from "../../page/catalogue";
import { groupLook, type RawExportSettings } from "../../page/rawExportSettings";
import { RawLookPopup } from "./RawLookPopup";

const t = messages.rawExport;

export function RawLookChip({ raw, group, title, busy }: { raw: RawExportSettings; group: PlanGroup; title: string; busy: boolean }) {
  const { overview } = raw;
  const summary = raw.byGroup.get(group.id);
  if (!overview?.enabled || !summary) return null;
  const effective = groupLook(overview, summary);
  const own = summary.look !== null;
  return (
    <span className="raw-chip" data-own={own || undefined} data-off={effective === "off" || undefined}>
      <span className="raw-chip-tag" aria-hidden="true">
        {t.chipTag(summary.rawCount)}
      </span>
      <RawLookPopup
        label={t.chipLabel(title, summary.rawCount)}
        value={summary.look}
        inheritLabel={t.sameAsAll(t.lookName(overview.defaultLook))}
        shown={t.lookName(effective)}
        marked={own || effective === "off"}
        title={own ? t.ownLookTip : t.allLookTip}
        disabled={busy}
        onChange={(look) => void raw.update({ kind: "groups", groupIds: [group.id], look })}
      />
    </span>
  );
}
