// Follows the scan of the chosen folder until the review list shows.
import { useEffect, useRef, useState } from "react";
import type { ScanRun } from "../api/types";
import { Button, ProgressBar } from "../components/controls";
import { focusFromCode } from "../components/focus";
import { messages } from "../page/catalogue";
import { basename, middleTruncate } from "../page/format";
import { useTimeLeft } from "./timeLeft";

export type ScanView = {
  heading: string;
  found: number;
  total: number;
  done: number;
  barLabel: string;
  status: string;
  stage: ScanRun["stage"] | null;
};

// What the screen shows for a scan record.
export function scanView(scan: ScanRun | null, timeLeftText: string | null): ScanView {
  const t = messages.scanning;
  const stage = scan?.stage ?? null;
  const found = scan?.filesFound ?? 0;
  const total = stage === "scan" ? (scan?.filesTotal ?? 0) : stage === "visual" ? (scan?.visualFilesTotal ?? 0) : 0;
  const done = stage === "visual" ? (scan?.visualFilesChecked ?? 0) : found;
  const heading =
    stage === "duplicates" ? t.duplicates : stage === "visual" ? t.comparing : stage === "group" ? t.grouping : t.looking;
  let status: string;
  if (stage === "duplicates") status = t.copiesChecked(scan?.duplicateFilesChecked ?? 0);
  else if (stage === "visual")
    status = t.ofPhotos(Math.min(done, total), total) + (timeLeftText ? `${messages.separator}${timeLeftText}` : "");
  else if (total > 0) status = t.ofFiles(Math.min(found, total), total);
  else if (found > 0) status = t.found(found);
  else status = t.finding;
  return { heading, found, total, done, barLabel: stage === "visual" ? t.comparing : t.looking, status, stage };
}

export function litTiles(found: number, grouping: boolean): number {
  if (grouping) return 24;
  return Math.min(24, Math.ceil(5 * Math.log10(found + 1)));
}

function FoundMosaic({ found, grouping }: { found: number; grouping: boolean }) {
  const lit = litTiles(found, grouping);
  return (
    <div className={`mosaic${grouping ? " grouping" : ""}`} aria-hidden="true">
      {Array.from({ length: 24 }, (_, i) => (
        <span
          key={i}
          className={`tile tone-${i % 6}${i < lit ? " lit" : ""}`}
          style={{ ["--i" as string]: i, ["--glint-delay" as string]: `${0.12 * ((i % 8) + Math.floor(i / 8))}s` }}
        />
      ))}
    </div>
  );
}

export function ScanningScreen({
  scan,
  scanPath,
  scanAt,
  onCancel,
}: {
  scan: ScanRun | null;
  scanPath: string | null;
  scanAt: number | null;
  onCancel: () => void;
}) {
  const t = messages.scanning;
  const [pressed, setPressed] = useState(false);
  const base = scanView(scan, null);
  const estimateText = useTimeLeft(Math.min(base.done, base.total), base.total, scanAt);
  const view = scanView(scan, estimateText);
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => focusFromCode(heading.current), []);

  const stopping = pressed || scan?.state === "stopping";
  const grouping = view.stage === "group";
  const cancel = () => {
    setPressed(true);
    onCancel();
  };
  const hint = view.stage === "visual" ? t.visualHint : (estimateText ?? t.readingHint);
  return (
    <div className="screen scanning-screen">
      <div className="scanning-content">
        <FoundMosaic found={view.found} grouping={grouping} />
        <h1 ref={heading} tabIndex={-1} className="scan-heading">
          {view.heading}
        </h1>
        {scanPath && <p className="secondary scan-folder">{t.reading(middleTruncate(basename(scanPath), 48))}</p>}
        <ProgressBar value={Math.min(view.done, view.total)} total={view.total > 0 && view.done > 0 ? view.total : null} label={view.barLabel} />
        <p className="scan-status" aria-live="polite">
          {view.status}
        </p>
        <p className="secondary scan-hint">{hint}</p>
        <div className="scan-cancel">
          <Button
            onClick={cancel}
            disabled={stopping || grouping}
            aria-describedby={grouping && !stopping ? "scan-almost-done" : undefined}
          >
            {stopping ? t.stopping : t.cancel}
          </Button>
          {grouping && !stopping && (
            <p id="scan-almost-done" className="caption">
              {t.almostDone}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
