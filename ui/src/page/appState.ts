// The shapes of the page's state record, shared by the reducer, the screen
// history and the controller. Types and the initial record only: the rules
// that change it live in state.ts and history.ts.
import type { SplitError } from "../api/errors";
import type { Execution, GroupPlan, MovePreview, ScanIssue, ScanRun, Session } from "../api/types";

export type Screen =
  | "loading"
  | "welcome"
  | "scanning"
  | "review"
  | "groupDetail"
  | "setAside"
  | "move"
  | "moving"
  | "undoing"
  | "done"
  | "undone"
  | "recovery";

export type Segment = "similar" | "badShots";

export type HistoryEntry =
  | { screen: "welcome" }
  | { screen: "review" }
  | { screen: "move" }
  | { screen: "groupDetail"; groupId: string }
  | { screen: "setAside"; groupId: string; segment: Segment };

export type Navigation = { entries: HistoryEntry[]; index: number };

export type AppState = {
  navigation: Navigation;
  screen: Screen;
  direction: 1 | -1;
  session: Session | null;
  recentSessions: Session[];
  plan: GroupPlan | null;
  scan: ScanRun | null;
  scanPath: string | null;
  scanAt: number | null;
  scanIssues: ScanIssue[];
  groupId: string | null;
  // Counts the user's visits to a group: opening one, stepping through the
  // history or landing on a deleted group's neighbour. Following the open
  // group into a new plan is the same visit, so its screen stays.
  visit: number;
  setAsideSegment: Segment;
  highlight: string[];
  preview: MovePreview | null;
  previewError: SplitError | null;
  progress: { done: number; total: number; at: number | null } | null;
  execution: Execution | null;
  lastMove: Execution | null;
  lastRedo: Execution | null;
  recovery: Execution | null;
  error: SplitError | null;
  busy: boolean;
};

export const initialState: AppState = {
  navigation: { entries: [], index: -1 },
  screen: "loading",
  direction: 1,
  session: null,
  recentSessions: [],
  plan: null,
  scan: null,
  scanPath: null,
  scanAt: null,
  scanIssues: [],
  groupId: null,
  visit: 0,
  setAsideSegment: "similar",
  highlight: [],
  preview: null,
  previewError: null,
  progress: null,
  execution: null,
  lastMove: null,
  lastRedo: null,
  recovery: null,
  error: null,
  busy: false,
};

