// The RAW export of a move: its progress while it runs, then what was
// exported (each file opens its folder), what failed, and the way on:
// cancel, continue, retry, or the RAW Export folder in Files.
import { useId } from "react";
import type { SplitError } from "../../api/errors";
import type { RawFileResult } from "../../api/types";
import { fileManager, messages, type Platform } from "../../page/catalogue";
import type { RawJob } from "../../page/controller/rawExport";
import { basename, formatNumber, parentPath } from "../../page/format";
import { Button, Disclosure, ProblemBanner, ProgressBar } from "../controls";
import { Close, Folder } from "../icons";
import { RawTile } from "./RawTile";

const t = messages.rawExport.results;

export const rawJobActive = (job: RawJob | null) => job?.state === "running" || job?.state === "cancelling";

// Megabytes with at most one decimal.
function megabytes(bytes: number | null | undefined): string {
  const mb = Math.round(((bytes ?? 0) / 1_000_000) * 10) / 10;
  return `${formatNumber(mb)} MB`;
}

// The folder the exports share: the common leading folders of the output
// folders, split and joined at "/".
export function commonFolder(folders: string[]): string | null {
  if (folders.length === 0) return null;
  const split = folders.map((f) => f.split("/"));
  const first = split[0];
  let n = first.length;
  for (const parts of split.slice(1)) {
    let i = 0;
    while (i < n && i < parts.length && parts[i] === first[i]) i++;
    n = i;
  }
  const common = first.slice(0, n).join("/");
  return common === "" && first[0] === "" ? "/" : common || null;
}

function ResultRow({ result, platform, onReveal }: { result: RawFileResult; platform: Platform; onReveal: (path: string) => void }) {
  if (result.status === "exported" && result.outputPath) {
    const path = result.outputPath;
    return (
      <li>
        <button type="button" className="raw-result" title={t.showFolder(fileManager(platform))} onClick={() => onReveal(parentPath(path))}>
          <Folder size={16} />
          <span className="raw-result-name">{basename(path)}</span>
          <span className="raw-result-sizes">{t.sizes(megabytes(result.sourceBytes), megabytes(result.outputBytes))}</span>
        </button>
      </li>
    );
  }
  return (
    <li className="raw-result raw-result-failed">
      <span className="raw-result-name">{result.outputPath ? basename(result.outputPath) : result.mediaFileId}</span>
      <span className="raw-result-error">{result.error}</span>
    </li>
  );
}

export function RawExportResults({
  job,
  error,
  platform,
  banner = false,
  onCancel,
  onResume,
  onDismiss,
  onReveal,
}: {
  job: RawJob | null;
  error: SplitError | string | null;
  platform: Platform;
  banner?: boolean;
  onCancel: () => void;
  onResume: () => void;
  onDismiss?: () => void;
  onReveal: (path: string) => void;
}) {
  const titleId = useId();
  const active = rawJobActive(job);
  const results = job?.results ?? [];
  const listed = results.filter((r) => r.status === "exported" || !!r.error);
  const failed = listed.filter((r) => r.status !== "exported");
  const folders = job?.outputDirectories ?? [];
  const single = folders.length === 1;
  const folder = job && (job.completedFiles ?? 0) > 0 && (banner || single) ? commonFolder(folders) : null;
  const title = active ? t.exporting : job ? (t.titles[job.state] ?? t.title) : t.title;
  const caption = job ? t.caption(job.completedFiles ?? 0, job.totalFiles ?? 0, failed.length) : t.noJob;
  const message = typeof error === "string" ? { message: error, details: null } : error;
  const list = (
    <ul className="raw-results-list" aria-label={t.filesLabel}>
      {listed.map((r) => (
        <ResultRow key={r.mediaFileId} result={r} platform={platform} onReveal={onReveal} />
      ))}
    </ul>
  );
  const showActions = active || (job && job.state !== "completed") || folder !== null || (!job && !!error);
  return (
    <section
      className={`raw-results${banner ? " raw-results-banner" : ""}`}
      aria-labelledby={titleId}
      data-state={job?.state ?? "none"}
    >
      <header className="raw-results-head">
        <RawTile />
        <div className="raw-results-text">
          <h2 id={titleId}>{title}</h2>
          <p className="raw-results-caption" role="status">
            {caption}
          </p>
        </div>
        {!active && onDismiss && (
          <button type="button" className="icon-button" aria-label={t.dismiss} title={t.dismiss} onClick={onDismiss}>
            <Close />
          </button>
        )}
      </header>
      {active && <ProgressBar label={t.progress} value={job?.completedFiles ?? 0} total={job?.totalFiles ?? 0} />}
      {message && <ProblemBanner inline message={message.message} details={message.details} />}
      {listed.length > 0 &&
        (banner || listed.length > 5 ? (
          <Disclosure label={t.showFiles(listed.length)} openLabel={t.hideFiles}>
            {list}
          </Disclosure>
        ) : (
          list
        ))}
      {showActions && (
        <div className="raw-results-actions">
          {active ? (
            <Button onClick={onCancel} disabled={job?.state === "cancelling"}>
              {job?.state === "cancelling" ? t.cancelling : t.cancel}
            </Button>
          ) : job && job.state !== "completed" ? (
            <Button onClick={onResume}>{t.resume}</Button>
          ) : !job && error ? (
            <Button onClick={onResume}>{t.retry}</Button>
          ) : null}
          {folder !== null && (
            <Button onClick={() => onReveal(folder)}>
              {single ? t.showExportFolder : t.showIn(fileManager(platform))}
            </Button>
          )}
        </div>
      )}
    </section>
  );
}
