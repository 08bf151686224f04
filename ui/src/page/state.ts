// Everything that decides what the user sees, in one record changed only by
// the named actions of one reducer.
import type { SplitError } from "../api/errors";
import type { Execution, GroupPlan, MovePreview, ScanRun, Session } from "../api/types";
import type { AppState, Screen, Segment } from "./appState";
import { recordHistory, stepHistory } from "./history";
import { findGroup, hasDuplicatesView, hasSetAside, planGroups } from "./plan";

export type PlanEdit = {
  toReview?: boolean;
  deletedGroupId?: string;
  namesOnly?: boolean;
  highlight?: string[];
};

export type Action =
  | { type: "recents"; sessions: Session[] }
  | { type: "restored"; session: Session | null; plan: GroupPlan | null; lastMove: Execution | null; lastRedo?: Execution | null }
  | { type: "moveHistory"; lastMove: Execution | null; lastRedo: Execution | null }
  | { type: "recoveryNeeded"; execution: Execution }
  | { type: "scanStarted"; path: string }
  | { type: "scanProgress"; scan: ScanRun; at: number }
  | { type: "scanFinished"; session: Session; plan: GroupPlan; scan: ScanRun | null }
  | { type: "scanCancelled" }
  | { type: "failed"; error: SplitError; screen?: Screen }
  | { type: "dismissError" }
  | ({ type: "plan"; plan: GroupPlan } & PlanEdit)
  | { type: "showReview"; plan: GroupPlan }
  | { type: "openGroup"; groupId: string; direction?: 1 | -1 }
  | { type: "openSetAside"; segment: Segment }
  | { type: "back" }
  | { type: "toMove" }
  | { type: "movePreview"; preview: MovePreview }
  | { type: "movePreviewFailed"; error: SplitError }
  | { type: "moveStarted"; total: number; preview?: Execution }
  | { type: "progress"; done: number; total: number; at: number }
  | { type: "moveFinished"; execution: Execution }
  | { type: "undoStarted"; total: number; preview?: Execution }
  | { type: "undoFinished"; execution?: Execution | null }
  | { type: "recoveryFinished"; execution: Execution; undone: boolean }
  | { type: "busy"; busy: boolean }
  | { type: "home" }
  | { type: "clearHighlight" }
  | { type: "historyBack" }
  | { type: "historyForward" };

const previewOf = (execution: Execution): MovePreview => ({ execution, problems: [], renamedFiles: 0 });

const kParent: Partial<Record<Screen, Screen>> = {
  scanning: "welcome",
  review: "welcome",
  groupDetail: "review",
  move: "review",
  setAside: "groupDetail",
};

export function parentScreen(screen: Screen): Screen | undefined {
  return kParent[screen];
}

function sameIds(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

// The open group, followed into a new plan.
export function followOpenGroup(old: GroupPlan | null, plan: GroupPlan, groupId: string | null): string | null {
  if (groupId === null) return null;
  if (groupId === "duplicates") return hasDuplicatesView(plan) ? "duplicates" : null;
  if (findGroup(plan, groupId)) return groupId;
  const previous = findGroup(old, groupId);
  if (!previous) return null;
  const held = new Set(previous.itemIds);
  let best: string | null = null;
  let most = 0;
  for (const group of planGroups(plan)) {
    if (group.id === "random" && groupId !== "random") continue;
    if (group.id === "deleted" && groupId !== "deleted") continue;
    const shared = group.itemIds.filter((i) => held.has(i)).length;
    if (shared > most) {
      most = shared;
      best = group.id;
    }
  }
  return best;
}

function applyPlan(state: AppState, action: Extract<Action, { type: "plan" }>): AppState {
  let plan = action.plan;
  if (action.namesOnly && state.plan) {
    const old = new Map(planGroups(state.plan).map((g) => [g.id, g]));
    const keep = (g: (typeof plan.groups)[number]) => {
      const before = old.get(g.id);
      return before && sameIds(before.itemIds, g.itemIds) ? { ...g, itemIds: before.itemIds } : g;
    };
    plan = { ...plan, groups: plan.groups.map(keep), special: plan.special.map(keep) };
  }
  let groupId = followOpenGroup(state.plan, plan, state.groupId);
  let direction = state.direction;
  let visit = state.visit;
  if (action.deletedGroupId !== undefined && action.deletedGroupId === state.groupId) {
    const order = state.plan?.groups.map((g) => g.id) ?? [];
    const at = order.indexOf(action.deletedGroupId);
    const exists = (id: string) => plan.groups.some((g) => g.id === id);
    const after = order.slice(at + 1).find(exists);
    const before = order.slice(0, Math.max(0, at)).reverse().find(exists);
    groupId = after ?? before ?? null;
    direction = after ? 1 : before ? -1 : direction;
    visit++;
  }
  let screen = state.screen;
  let highlight = action.highlight ?? state.highlight;
  const detail = screen === "groupDetail" || screen === "setAside";
  if (action.toReview || (detail && groupId === null)) {
    screen = "review";
    direction = -1;
    groupId = null;
  } else if (screen === "setAside" && !hasSetAside(findGroup(plan, groupId))) {
    screen = "groupDetail";
    direction = -1;
    highlight = ["setAside"];
  }
  return { ...state, plan, screen, direction, groupId, visit, highlight, busy: false, preview: null };
}

function reduce(state: AppState, action: Action): AppState {
  switch (action.type) {
    case "recents":
      return { ...state, recentSessions: action.sessions };
    case "restored":
      return {
        ...state,
        screen: "welcome",
        direction: 1,
        session: action.session,
        plan: action.plan,
        lastMove: action.lastMove,
        lastRedo: action.lastRedo ?? null,
        recovery: null,
        busy: false,
        navigation: { entries: [], index: -1 },
      };
    case "moveHistory":
      return { ...state, lastMove: action.lastMove, lastRedo: action.lastRedo };
    case "recoveryNeeded":
      return { ...state, screen: "recovery", recovery: action.execution, direction: 1, progress: null, busy: false };
    case "scanStarted":
      return {
        ...state,
        screen: "scanning",
        direction: 1,
        scan: null,
        scanPath: action.path,
        scanIssues: [],
        error: null,
        plan: null,
        groupId: null,
        preview: null,
        previewError: null,
      };
    case "scanProgress":
      return state.screen === "scanning" ? { ...state, scan: action.scan, scanAt: action.at } : state;
    case "scanFinished":
      if (state.screen !== "scanning") return state;
      return {
        ...state,
        screen: "review",
        direction: 1,
        session: action.session,
        plan: action.plan,
        scan: action.scan,
        scanIssues: action.scan?.issues ?? [],
        lastMove: null,
        highlight: [],
      };
    case "scanCancelled":
      return { ...state, screen: "welcome", direction: -1, scan: null };
    case "failed": {
      const next = { ...state, error: action.error, busy: false };
      if (action.screen) {
        if (action.screen !== state.screen) next.direction = -1;
        next.screen = action.screen;
      }
      return next;
    }
    case "dismissError":
      return { ...state, error: null };
    case "plan":
      return applyPlan(state, action);
    case "showReview":
      return { ...state, screen: "review", direction: 1, plan: action.plan, groupId: null, highlight: [], error: null, busy: false };
    case "openGroup":
      return {
        ...state,
        screen: "groupDetail",
        groupId: action.groupId,
        visit: state.visit + 1,
        direction: action.direction ?? 1,
        highlight: [],
      };
    case "openSetAside":
      if (state.screen !== "groupDetail" || state.groupId === null) return state;
      return { ...state, screen: "setAside", setAsideSegment: action.segment, direction: 1, highlight: [] };
    case "back": {
      const parent = kParent[state.screen];
      if (!parent) return state;
      const highlight =
        state.screen === "groupDetail" && state.groupId !== null ? [state.groupId] : state.screen === "setAside" ? ["setAside"] : [];
      return {
        ...state,
        screen: parent,
        direction: -1,
        groupId: parent === "review" ? null : state.groupId,
        highlight,
        preview: null,
        previewError: null,
        error: null,
      };
    }
    case "toMove":
      return { ...state, screen: "move", direction: 1, preview: null, previewError: null, error: null };
    case "movePreview":
      return state.screen === "move" ? { ...state, preview: action.preview, previewError: null } : state;
    case "movePreviewFailed":
      return state.screen === "move" ? { ...state, preview: null, previewError: action.error } : state;
    case "moveStarted":
      return {
        ...state,
        preview: action.preview ? previewOf(action.preview) : state.preview,
        screen: "moving",
        direction: 1,
        progress: { done: 0, total: action.total, at: null },
        error: null,
      };
    case "progress":
      return { ...state, progress: { done: action.done, total: action.total, at: action.at } };
    case "moveFinished":
      return {
        ...state,
        screen: "done",
        direction: 1,
        execution: action.execution,
        lastMove: action.execution,
        lastRedo: null,
        progress: null,
        preview: null,
        busy: false,
      };
    case "undoStarted":
      return {
        ...state,
        preview: action.preview ? previewOf(action.preview) : null,
        screen: "undoing",
        direction: 1,
        progress: { done: 0, total: action.total, at: null },
        error: null,
      };
    case "undoFinished":
      return {
        ...state,
        preview: null,
        screen: "undone",
        direction: 1,
        execution: action.execution ?? state.execution ?? state.lastMove,
        lastMove: null,
        progress: null,
        busy: false,
      };
    case "recoveryFinished":
      return {
        ...state,
        screen: action.undone ? "undone" : "done",
        direction: 1,
        recovery: null,
        execution: action.execution,
        lastMove: action.undone ? null : action.execution,
        progress: null,
        busy: false,
      };
    case "busy":
      return { ...state, busy: action.busy };
    case "home":
      return {
        ...state,
        screen: "welcome",
        direction: -1,
        groupId: null,
        preview: null,
        previewError: null,
        error: null,
        highlight: [],
      };
    case "clearHighlight":
      return { ...state, highlight: [] };
    case "historyBack":
      return stepHistory(state, -1);
    case "historyForward":
      return stepHistory(state, 1);
  }
}

export function appReducer(state: AppState, action: Action): AppState {
  const next = reduce(state, action);
  if (action.type === "historyBack" || action.type === "historyForward" || next === state) return next;
  return { ...next, navigation: recordHistory(state, next, action.type === "restored") };
}
