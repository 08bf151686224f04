// The group detail's RAW export toolbar: how many of the group's RAW photos
// export, the group's look, the preview of the looks, and a way back to the
// group's look for photos that have their own.
import { useState } from "react";
import type { Item, PlanGroup, RawLook } from "../../api/types";
import { messages } from "../../page/catalogue";
import { groupLook, itemLook, ownLooks, type RawExportSettings } from "../../page/rawExportSettings";
import { Button } from "../controls";
import { Toolbar } from "../ScreenHeader";
import { RawLookPopup } from "./RawLookPopup";
import { RawPreviewDialog, type PreviewStart } from "./RawPreviewDialog";
import { RawTile } from "./RawTile";

const t = messages.rawExport;

export function RawGroupToolbar({
  raw,
  group,
  selectedIds,
  itemOf,
  busy,
}: {
  raw: RawExportSettings;
  group: PlanGroup;
  selectedIds: string[];
  itemOf: (id: string) => Item | undefined;
  busy: boolean;
}) {
  const [preview, setPreview] = useState<(PreviewStart & { opening: number }) | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const { overview } = raw;
  const summary = raw.byGroup.get(group.id);
  if (!overview?.enabled || !summary) return null;
  const own = ownLooks(summary);
  const exceptions = summary.rawItems.filter((i) => i.look !== null).map((i) => i.itemId);
  const openPreview = () => {
    // The first selected RAW photo of the group, else its first.
    const itemId = selectedIds.find((id) => own.has(id)) ?? summary.rawItems[0]?.itemId;
    if (!itemId) return;
    const effective = itemLook(overview, summary, itemId);
    setPreview({ itemId, look: effective === "off" ? "original" : (effective as RawLook), opening: (preview?.opening ?? 0) + 1 });
    setPreviewOpen(true);
  };
  return (
    <Toolbar label={t.toolbar}>
      <RawTile />
      {raw.error ? (
        <span className="raw-toolbar-error" role="alert">
          {raw.error}
        </span>
      ) : (
        <span className="raw-toolbar-caption" title={t.toolbarTip(summary.exportCount, summary.rawCount)}>
          {t.toolbarCaption(summary.exportCount, summary.rawCount)}
          <span className="visually-hidden">{`, ${t.toolbarTip(summary.exportCount, summary.rawCount)}`}</span>
        </span>
      )}
      <RawLookPopup
        label={t.groupLookLabel}
        value={summary.look}
        inheritLabel={t.sameAsAllGroups(t.lookName(overview.defaultLook))}
        shown={t.lookName(groupLook(overview, summary))}
        marked={summary.look !== null}
        disabled={busy}
        onChange={(look) => void raw.update({ kind: "groups", groupIds: [group.id], look })}
      />
      {raw.preview && summary.rawItems.length > 0 && (
        <Button variant="quiet" size="small" disabled={busy} onClick={openPreview}>
          {t.preview}
        </Button>
      )}
      {exceptions.length > 0 && (
        <Button
          variant="quiet"
          size="small"
          title={t.exceptionsTip(exceptions.length)}
          disabled={busy}
          onClick={() => void raw.update({ kind: "items", itemIds: exceptions, look: null })}
        >
          {t.clearExceptions}
        </Button>
      )}
      {preview && (
        <RawPreviewDialog
          key={preview.opening}
          open={previewOpen}
          raw={raw}
          group={group}
          start={preview}
          itemOf={itemOf}
          busy={busy}
          onClose={() => setPreviewOpen(false)}
        />
      )}
    </Toolbar>
  );
}
