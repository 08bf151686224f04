// The ordinary groups the user has opened in this review, by anchor item,
// kept in local storage per session; a group shown on the detail or
// set-aside screen counts as viewed.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AppState } from "./appState";
import { readViewed, writeViewed } from "./prefs";

export function useViewedGroups(state: Pick<AppState, "session" | "screen" | "groupId" | "plan">) {
  const sessionId = state.session?.id ?? null;
  const [viewed, setViewed] = useState<Set<string>>(() => (sessionId ? readViewed(sessionId) : new Set()));
  const shownFor = useRef(sessionId);
  if (shownFor.current !== sessionId) {
    shownFor.current = sessionId;
    setViewed(sessionId ? readViewed(sessionId) : new Set());
  }

  const change = useCallback(
    (update: (set: Set<string>) => boolean) =>
      setViewed((current) => {
        const next = new Set(current);
        if (!update(next) || sessionId === null) return current;
        try {
          writeViewed(sessionId, next);
        } catch {
          // Storage failures only cost the marks.
        }
        return next;
      }),
    [sessionId],
  );

  const detail = state.screen === "groupDetail" || state.screen === "setAside";
  const anchor = detail ? state.plan?.groups.find((g) => g.id === state.groupId)?.anchorItemId : undefined;
  useEffect(() => {
    if (anchor) change((set) => !set.has(anchor) && !!set.add(anchor));
  }, [anchor, change]);

  const unview = useCallback((id: string) => change((set) => set.delete(id)), [change]);
  return { viewed, unview };
}
