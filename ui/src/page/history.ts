// The screen history: back and forward through the screens the user
// visited, like a browser. Only the welcome, review and move screens and the
// two group screens (with their group) are recorded; leaving them, or a
// restore, empties the history.
import type { AppState, HistoryEntry, Navigation, Screen } from "./appState";
import { findGroup, hasDuplicatesView, hasSetAside, planSummary } from "./plan";

export function entryOf(state: Pick<AppState, "screen" | "groupId" | "setAsideSegment">): HistoryEntry | null {
  switch (state.screen) {
    case "welcome":
    case "review":
    case "move":
      return { screen: state.screen };
    case "groupDetail":
      return state.groupId !== null ? { screen: "groupDetail", groupId: state.groupId } : null;
    case "setAside":
      return state.groupId !== null ? { screen: "setAside", groupId: state.groupId, segment: state.setAsideSegment } : null;
    default:
      return null;
  }
}

export function sameEntry(a: HistoryEntry | null | undefined, b: HistoryEntry | null | undefined): boolean {
  return !!a && !!b && JSON.stringify(a) === JSON.stringify(b);
}

export function entryValid(entry: HistoryEntry, state: Pick<AppState, "plan">): boolean {
  if (entry.screen === "welcome") return true;
  const plan = state.plan;
  if (!plan) return false;
  switch (entry.screen) {
    case "review":
      return true;
    case "move":
      return planSummary(plan).hasMoves;
    case "setAside":
      return hasSetAside(findGroup(plan, entry.groupId));
    case "groupDetail":
      return entry.groupId === "duplicates" ? hasDuplicatesView(plan) : findGroup(plan, entry.groupId) !== undefined;
  }
}

export function recordHistory(old: AppState, next: AppState, restored: boolean): Navigation {
  const entry = entryOf(next);
  if (!entry || restored) return { entries: [], index: -1 };
  let { entries, index } = old.navigation;
  if (old.plan !== next.plan) {
    const kept: HistoryEntry[] = [];
    let newIndex = -1;
    entries.forEach((e, i) => {
      if (!entryValid(e, next)) return;
      if (kept.length > 0 && sameEntry(kept[kept.length - 1], e)) {
        if (i <= index) newIndex = kept.length - 1;
        return;
      }
      kept.push(e);
      if (i <= index) newIndex = kept.length - 1;
    });
    entries = kept;
    index = newIndex;
  }
  if (entries.length === 0) {
    const start: HistoryEntry[] = [];
    const oldEntry = entryOf(old);
    if (oldEntry && entryValid(oldEntry, next)) start.push(oldEntry);
    if (start.length === 0 && next.screen === "review") start.push({ screen: "welcome" });
    entries = start;
    index = start.length - 1;
  }
  if (!sameEntry(entries[index], entry)) {
    entries = [...entries.slice(0, index + 1), entry];
    index = entries.length - 1;
  }
  return { entries, index };
}

export function canStep(state: AppState, step: -1 | 1): boolean {
  if (state.busy || !entryOf(state)) return false;
  const target = state.navigation.entries[state.navigation.index + step];
  return !!target && entryValid(target, state);
}

export function stepHistory(state: AppState, step: -1 | 1): AppState {
  if (!canStep(state, step)) return state;
  const target = state.navigation.entries[state.navigation.index + step];
  const groupId = "groupId" in target ? target.groupId : null;
  let highlight: string[] = [];
  if (step === -1 && state.screen === "setAside" && target.screen === "groupDetail") highlight = ["setAside"];
  else if (step === -1 && state.screen === "groupDetail" && target.screen === "review" && state.groupId)
    highlight = [state.groupId];
  return {
    ...state,
    screen: target.screen as Screen,
    groupId,
    visit: state.visit + 1,
    setAsideSegment: target.screen === "setAside" ? target.segment : state.setAsideSegment,
    direction: step,
    highlight,
    preview: null,
    previewError: null,
    error: null,
    navigation: { entries: state.navigation.entries, index: state.navigation.index + step },
  };
}
