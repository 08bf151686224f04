// The review's RAW export settings: what this computer can export, the
// overview of the review's RAW photos and their looks, and changes to them.
// Every backend call runs after the one before in one serial queue per
// review, so a quick second change never overtakes the first; answers for
// a review that is no longer open are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { BackendApi } from "../api/backend";
import { errorText } from "../api/errors";
import type { GroupPlan, RawCapabilities, RawChange, RawChoice, RawGroupSummary, RawLook, RawOverview } from "../api/types";

export type RawExportSettings = {
  capabilities: RawCapabilities | null;
  overview: RawOverview | null;
  byGroup: Map<string, RawGroupSummary>;
  pending: boolean;
  updating: boolean;
  error: string | null;
  update: (change: RawChange) => Promise<void>;
  preview: ((itemId: string, look: RawLook) => Promise<string>) | null;
  dismissError: () => void;
};

type Api = Pick<BackendApi, "rawExportCapabilities" | "rawExportOverview" | "rawExportUpdate"> &
  Partial<Pick<BackendApi, "rawExportPreview">>;

export function useRawExportSettings(api: Api | null, sessionId: string | null, plan: GroupPlan | null): RawExportSettings | null {
  const [capabilities, setCapabilities] = useState<RawCapabilities | null>(null);
  const [overview, setOverview] = useState<RawOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(0);
  const [changing, setChanging] = useState(0);
  const current = useRef(sessionId);
  const queue = useRef<Promise<void>>(Promise.resolve());
  current.current = sessionId;

  // One call of the queue: skipped when its review is gone by its turn; its
  // overview taken only while that review is still the open one.
  const enqueue = useCallback(
    (session: string, call: () => Promise<RawOverview>) => {
      const run = async () => {
        if (current.current !== session) return;
        setRunning((n) => n + 1);
        try {
          const next = await call();
          if (current.current === session) {
            setOverview(next);
            setError(null);
          }
        } catch (failure) {
          if (current.current === session) setError(errorText(failure));
        } finally {
          setRunning((n) => n - 1);
        }
      };
      const next = queue.current.then(run, run);
      queue.current = next;
      return next;
    },
    [],
  );

  useEffect(() => {
    setOverview(null);
    setCapabilities(null);
    setError(null);
    if (!api || sessionId === null) return;
    let live = true;
    api
      .rawExportCapabilities()
      .then((answer) => live && setCapabilities(answer))
      .catch((failure) => live && setError(errorText(failure)));
    return () => {
      live = false;
    };
  }, [api, sessionId]);

  // Each new plan (every plan edit answers one) can change the RAW photos.
  useEffect(() => {
    if (!api || sessionId === null) return;
    void enqueue(sessionId, () => api.rawExportOverview());
  }, [api, sessionId, plan, enqueue]);

  const update = useCallback(
    async (change: RawChange) => {
      if (!api || sessionId === null) return;
      setChanging((n) => n + 1);
      try {
        await enqueue(sessionId, () => api.rawExportUpdate(change));
      } finally {
        setChanging((n) => n - 1);
      }
    },
    [api, sessionId, enqueue],
  );

  const byGroup = useMemo(() => new Map((overview?.groups ?? []).map((g) => [g.groupId, g])), [overview]);
  const preview = useMemo(
    () => (api?.rawExportPreview ? (itemId: string, look: RawLook) => api.rawExportPreview!(itemId, look) : null),
    [api],
  );
  const dismissError = useCallback(() => setError(null), []);
  if (!api || sessionId === null) return null;
  return { capabilities, overview, byGroup, pending: running > 0, updating: changing > 0, error, update, preview, dismissError };
}

// The look a group exports with: its own, else the look for all groups.
export function groupLook(overview: RawOverview, summary: RawGroupSummary | undefined): RawChoice {
  return summary?.look ?? overview.defaultLook;
}

// The photos' own looks of a group, by item id: made once per summary, so
// that a group of thousands of RAW photos is not searched once per photo.
const ownLookCache = new WeakMap<RawGroupSummary, Map<string, RawChoice | null>>();
export function ownLooks(summary: RawGroupSummary): Map<string, RawChoice | null> {
  let looks = ownLookCache.get(summary);
  if (!looks) {
    looks = new Map(summary.rawItems.map((i) => [i.itemId, i.look]));
    ownLookCache.set(summary, looks);
  }
  return looks;
}

// The look a photo exports with: its own, else its group's.
export function itemLook(overview: RawOverview, summary: RawGroupSummary | undefined, itemId: string): RawChoice {
  const own = summary ? (ownLooks(summary).get(itemId) ?? null) : null;
  return own ?? groupLook(overview, summary);
}
