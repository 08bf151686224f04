// Follows the RAW export job of the open project: its progress events, a
// poll while it runs, and start, resume and cancel.
import { useCallback, useEffect, useRef, useState } from "react";
import type { BackendApi } from "../../api/backend";
import { errorText } from "../../api/errors";
import type { RawFileResult } from "../../api/types";

export type RawJob = {
  id: string;
  moveExecutionId: string;
  state: string;
  outputDirectories?: string[];
  completedFiles?: number;
  totalFiles?: number;
  results?: RawFileResult[];
  [key: string]: unknown;
};

export type RawExportFollower = {
  job: RawJob | null;
  error: string | null;
  busy: boolean;
  start: (moveExecutionId: string) => Promise<void>;
  resume: () => Promise<void>;
  cancel: () => Promise<void>;
  dismiss: () => void;
};

const kPollMs = 1500;
const running = (job: RawJob | null) => job?.state === "running" || job?.state === "cancelling";

export function useRawExportJob(api: BackendApi, projectPath: string | null): RawExportFollower {
  const [job, setJob] = useState<RawJob | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const followed = useRef<string | null>(null);
  const generation = useRef(0);
  // The job the page asked to stop. The program keeps it stored as running
  // until its thread stops, so an event or poll in between still says
  // "running": shown as cancelling, the panel doesn't offer Cancel again.
  const stopping = useRef<string | null>(null);
  const take = useCallback((next: RawJob | null) => {
    setJob(next && next.state === "running" && next.id === stopping.current ? { ...next, state: "cancelling" } : next);
  }, []);

  useEffect(() => {
    const current = ++generation.current;
    setJob(null);
    setError(null);
    followed.current = null;
    stopping.current = null;
    if (projectPath === null) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    api
      .onRawExportProgress((payload) => {
        const next = payload as RawJob;
        if (generation.current === current && next.moveExecutionId === followed.current) take(next);
      })
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch((failure) => generation.current === current && setError(errorText(failure)));
    api
      .rawExportRestore()
      .then((restored) => {
        const next = restored as RawJob | null;
        if (generation.current !== current || !next) return;
        if (followed.current === null || followed.current === next.moveExecutionId) {
          followed.current = next.moveExecutionId;
          take(next);
        }
      })
      .catch((failure) => generation.current === current && setError(errorText(failure)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [api, projectPath, take]);

  useEffect(() => {
    if (!running(job) || !job) return;
    const current = generation.current;
    const timer = setInterval(() => {
      api
        .rawExportStatus(job.id)
        .then((next) => generation.current === current && take(next as RawJob))
        .catch((failure) => generation.current === current && setError(errorText(failure)));
    }, kPollMs);
    return () => clearInterval(timer);
  }, [api, job, take]);

  const run = useCallback(
    async (call: () => Promise<unknown>) => {
      const current = generation.current;
      setWorking(true);
      setError(null);
      try {
        const next = (await call()) as RawJob;
        if (generation.current === current) take(next);
      } catch (failure) {
        if (generation.current === current) setError(errorText(failure));
      } finally {
        setWorking(false);
      }
    },
    [take],
  );

  const start = useCallback(
    (moveExecutionId: string) => {
      followed.current = moveExecutionId;
      stopping.current = null;
      return run(() => api.rawExportStart(moveExecutionId));
    },
    [api, run],
  );
  const resume = useCallback(() => {
    if (job) {
      stopping.current = null;
      return run(() => api.rawExportResume(job.id));
    }
    if (followed.current) return start(followed.current);
    return Promise.resolve();
  }, [api, job, run, start]);
  // Cancelling shows at once, not only once the program answers: a job
  // whose thread stops before the answer would otherwise skip it, and the
  // button must not offer Cancel again meanwhile. A refused request leaves
  // the job running, with Cancel offered again.
  const cancel = useCallback(() => {
    if (!job) return Promise.resolve();
    const id = job.id;
    stopping.current = id;
    take(job);
    return run(() =>
      api.rawExportCancel(id).catch((failure) => {
        if (stopping.current === id) stopping.current = null;
        setJob((now) => (now?.id === id && now.state === "cancelling" ? { ...now, state: "running" } : now));
        throw failure;
      }),
    );
  }, [api, job, run, take]);
  const dismiss = useCallback(() => {
    setJob(null);
    setError(null);
    followed.current = null;
    stopping.current = null;
  }, []);

  return { job, error, busy: working || running(job), start, resume, cancel, dismiss };
}
