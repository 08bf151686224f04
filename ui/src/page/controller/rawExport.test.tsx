// @vitest-environment jsdom
// Following a RAW export job: a job the page asked to stop stays
// "cancelling" until the program says it has stopped, even when an event or
// poll in between still reports it running.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { BackendApi } from "../../api/backend";
import { held, scriptedProgram } from "../../testing/scriptedProgram";
import { useRawExportJob, type RawExportFollower, type RawJob } from "./rawExport";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const job = (state: string, completedFiles = 1): RawJob => ({
  id: "j1",
  moveExecutionId: "m1",
  state,
  outputDirectories: [],
  completedFiles,
  totalFiles: 3,
  results: [],
});

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

// The hook of a page following the program's jobs, once it has restored.
async function follow(program: ReturnType<typeof scriptedProgram>) {
  const api = new BackendApi(program.transport);
  api.projectPath = "/p";
  const seen: { current: RawExportFollower | null } = { current: null };
  function Probe() {
    seen.current = useRawExportJob(api, "/p");
    return null;
  }
  root = createRoot(document.createElement("div"));
  act(() => root!.render(<Probe />));
  await settle();
  return seen;
}

describe("useRawExportJob", () => {
  it("keeps a job it stopped as cancelling until it has stopped, and follows it again on Continue", async () => {
    const program = scriptedProgram({
      raw_export_restore: job("running"),
      raw_export_cancel: job("cancelling"),
      raw_export_resume: job("running"),
    });
    const seen = await follow(program);
    expect(seen.current!.job?.state).toBe("running");

    await act(() => seen.current!.cancel());
    expect(seen.current!.job?.state).toBe("cancelling");
    // The thread saved its next file before it saw the request.
    act(() => program.emit("raw-export-progress", job("running", 2)));
    expect(seen.current!.job).toMatchObject({ state: "cancelling", completedFiles: 2 });
    expect(seen.current!.busy).toBe(true);
    act(() => program.emit("raw-export-progress", job("cancelled", 2)));
    expect(seen.current!.job?.state).toBe("cancelled");
    expect(seen.current!.busy).toBe(false);

    // Continued, the same job runs again and can be cancelled again.
    await act(() => seen.current!.resume());
    expect(seen.current!.job?.state).toBe("running");
    act(() => program.emit("raw-export-progress", job("running", 3)));
    expect(seen.current!.job?.state).toBe("running");
    expect(program.names()).toEqual(["raw_export_restore", "raw_export_cancel", "raw_export_resume"]);
  });

  // The program may answer only once the thread has stopped, or refuse.
  it.each([
    ["stops", job("cancelled", 2), "cancelled", false],
    ["is refused", new Error("The export could not be stopped."), "running", true],
  ])("shows cancelling from the click until the request %s", async (_, answer, after, stillRunning) => {
    const cancelAnswer = held();
    const program = scriptedProgram({ raw_export_restore: job("running"), raw_export_cancel: cancelAnswer.answer });
    const seen = await follow(program);

    let cancelled: Promise<void> = Promise.resolve();
    act(() => void (cancelled = seen.current!.cancel()));
    expect(seen.current!.job?.state).toBe("cancelling");
    await act(async () => {
      cancelAnswer.give(answer);
      await cancelled;
    });
    expect(seen.current!.job?.state).toBe(after);
    expect(seen.current!.error !== null).toBe(stillRunning);
    expect(seen.current!.busy).toBe(stillRunning);
  });
});
