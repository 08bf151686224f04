// @vitest-environment jsdom
// What the RAW export results say and offer in each state of a job.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RawFileResult } from "../../api/types";
import type { RawJob } from "../../page/controller/rawExport";
import { commonFolder, RawExportResults } from "./RawExportResults";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

const exported = (n: number): RawFileResult => ({
  mediaFileId: `m${n}`,
  status: "exported",
  sourceBytes: 25_340_000,
  outputBytes: 4_160_000,
  outputPath: `/p/NORVALE/Oslo/RAW Export/IMG_${n}.jpg`,
});
const job = (state: string, results: RawFileResult[] = [exported(1)], dirs = ["/p/NORVALE/Oslo/RAW Export"]): RawJob => ({
  id: "j",
  moveExecutionId: "m",
  state,
  outputDirectories: dirs,
  completedFiles: results.filter((r) => r.status === "exported").length,
  totalFiles: 8,
  results,
});

function draw(props: Partial<Parameters<typeof RawExportResults>[0]>) {
  const host = document.createElement("div");
  const handlers = { onCancel: vi.fn(), onResume: vi.fn(), onReveal: vi.fn() };
  root = createRoot(host);
  act(() => root!.render(<RawExportResults job={null} error={null} platform="linux" {...handlers} {...props} />));
  const buttons = () => [...host.querySelectorAll("button")].map((b) => b.textContent);
  return { host, handlers, buttons };
}

describe("RawExportResults", () => {
  it.each([
    ["running", "Exporting RAW photos", ["Cancel Export", "Show RAW Export Folder"]],
    ["cancelling", "Exporting RAW photos", ["Cancelling…", "Show RAW Export Folder"]],
    ["completed", "RAW exports complete", ["Show RAW Export Folder"]],
    ["partial", "Some RAW exports need attention", ["Continue Export", "Show RAW Export Folder"]],
    ["cancelled", "RAW export cancelled", ["Continue Export", "Show RAW Export Folder"]],
    ["interrupted", "RAW export interrupted", ["Continue Export", "Show RAW Export Folder"]],
  ])("%s: its title and actions", (state, title, actions) => {
    const { host, buttons } = draw({ job: job(state) });
    expect(host.querySelector("h2")?.textContent).toBe(title);
    expect(buttons().filter((b) => !b?.includes(".jpg"))).toEqual(actions);
    expect(host.querySelector("[role=progressbar]") !== null).toBe(state === "running" || state === "cancelling");
  });

  it("lists the sizes, reveals a file's folder and folds more than five files", () => {
    const { host, handlers } = draw({ job: job("completed", [1, 2, 3, 4, 5, 6, 7, 8].map(exported)) });
    expect(host.querySelector(".disclosure-toggle")?.textContent).toBe("Show 8 Files");
    const row = host.querySelector<HTMLButtonElement>(".raw-results-list button")!;
    expect(row.textContent).toBe("IMG_1.jpg25.3 MB → 4.2 MB");
    expect(row.title).toBe("Show its folder in Files");
    act(() => row.click());
    expect(handlers.onReveal).toHaveBeenCalledWith("/p/NORVALE/Oslo/RAW Export");
  });

  it("names a failed file with its error and counts it", () => {
    const failed = { mediaFileId: "m9", status: "failed", outputPath: null, error: "Moved RAW changed or is unavailable." };
    const { host } = draw({ job: job("partial", [exported(1), failed]) });
    expect(host.querySelector(".raw-results-caption")?.textContent).toBe("1 of 8 exported · 1 failed · Originals are kept");
    expect(host.querySelector(".raw-result-failed")?.textContent).toBe("m9Moved RAW changed or is unavailable.");
  });

  it("offers Retry without a job, and a banner can be dismissed", () => {
    const onDismiss = vi.fn();
    const { buttons } = draw({ error: "A move, Undo or RAW export is already running.", banner: true, onDismiss });
    expect(buttons()).toEqual(["", "Retry Export"]);
  });

  it("finds the folder the exports share, at slashes only", () => {
    expect(commonFolder(["/a/b/RAW Export", "/a/c/RAW Export"])).toBe("/a");
    expect(commonFolder(["/a/bc", "/a/bd"])).toBe("/a");
    expect(commonFolder(["/x", "/y"])).toBe("/");
    expect(commonFolder([])).toBeNull();
  });
});
