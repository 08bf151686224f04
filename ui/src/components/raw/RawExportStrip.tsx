// The review list's RAW export strip: whether the review's RAW photos are
// exported after the move, with which look for all groups, in which format
// and at which quality.
import type { RawLook } from "../../api/types";
import { messages } from "../../page/catalogue";
import type { RawExportSettings } from "../../page/rawExportSettings";
import { Button, ProblemBanner, SegmentedControl, ToggleRow } from "../controls";
import { RawLookPopup } from "./RawLookPopup";
import { RawQualitySlider } from "./RawQualitySlider";
import { RawTile } from "./RawTile";

const t = messages.rawExport;

export function RawExportStrip({ raw, busy }: { raw: RawExportSettings; busy: boolean }) {
  const { overview, capabilities } = raw;
  if (!overview || overview.rawCount === 0 || capabilities?.available === false) return null;
  const formats = capabilities?.formats?.length ? capabilities.formats : ["jpg"];
  const blocked = busy;
  const hint = !capabilities
    ? t.checking
    : overview.enabled
      ? t.willExport(overview.exportCount, overview.rawCount)
      : t.offHint;
  return (
    <section className="raw-strip" aria-label={t.stripLabel} data-enabled={overview.enabled || undefined}>
      <div className="raw-strip-head">
        <RawTile />
        <ToggleRow
          label={t.toggle}
          hint={hint}
          checked={overview.enabled}
          disabled={blocked || !capabilities}
          onChange={(enabled) => void raw.update({ kind: "global", enabled })}
        />
      </div>
      {overview.enabled && (
        <div className="raw-strip-rows">
          <div className="raw-strip-row">
            <span className="raw-strip-label">{t.lookForAll}</span>
            <RawLookPopup
              label={t.lookForAll}
              value={overview.defaultLook}
              disabled={blocked}
              onChange={(look) => look && look !== "off" && void raw.update({ kind: "global", defaultLook: look as RawLook })}
            />
          </div>
          <div className="raw-strip-row">
            <span className="raw-strip-label" id="raw-format-label">
              {t.format}
            </span>
            {formats.length > 1 ? (
              <SegmentedControl
                label={t.format}
                value={overview.format}
                options={formats.map((f) => ({ value: f, label: f.toUpperCase() }))}
                onChange={(format) => !blocked && format !== overview.format && void raw.update({ kind: "global", format })}
              />
            ) : (
              <span className="raw-strip-value" aria-labelledby="raw-format-label">
                {overview.format.toUpperCase()}
              </span>
            )}
          </div>
          <div className="raw-strip-row">
            <span className="raw-strip-label">{t.quality}</span>
            <RawQualitySlider
              value={overview.quality}
              disabled={blocked}
              onCommit={(quality) => void raw.update({ kind: "global", quality })}
            />
          </div>
          <p className="raw-strip-footer">
            {overview.customizedGroups > 0 && (
              <>
                {t.customized(overview.customizedGroups)}{" "}
                <Button variant="plain" size="small" disabled={blocked} onClick={() => void raw.update({ kind: "resetGroups" })}>
                  {t.useForAll}
                </Button>{" "}
              </>
            )}
            {t.footer}
          </p>
        </div>
      )}
      {raw.error && <ProblemBanner inline message={raw.error} onDismiss={raw.dismissError} />}
    </section>
  );
}
