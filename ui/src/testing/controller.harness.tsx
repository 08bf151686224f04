// The page controller over a scripted program, for the tests of its
// sequences and of the screens it draws: a program with one saved review and
// nothing moved, the answers a test puts over it, fake timers that the test
// runs out, and the document cleaned after each test of the file.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";
import { withHomeSync } from "../api/homeSync";
import type { GroupPlan, Session } from "../api/types";
import { useAppController, type Controller } from "../page/controller";
import { scriptedProgram, type Answer } from "./scriptedProgram";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export const session: Session = {
  id: "s1",
  projectPath: "/ws/p1",
  sourcePath: "/photos",
  createdAt: null,
  settings: { home: { mode: "off" } },
};
export const plan: GroupPlan = {
  groups: [
    { id: "g1", itemIds: ["a", "b"], photoCount: 2 },
    { id: "g2", itemIds: ["c"], photoCount: 1 },
  ],
  special: [],
  duplicates: { extraFiles: 0, partialMatches: [] },
  canUndoEdit: true,
};

// The answers of a program with one saved review and nothing moved.
export const opened: Record<string, Answer> = {
  quality_capabilities: { visualComparison: true },
  session_restore: session,
  settings_get: { home: { mode: "off" } },
  move_recover: [],
  sessions_recent: [session],
  groups_get: plan,
  last_move: null,
  last_redo: null,
  raw_export_restore: null,
};

let root: Root | null = null;
let host: HTMLDivElement | null = null;

// Sets up the file's tests: fake timers and empty storage before each, the
// drawn controller gone after each.
export function controllerTests() {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => {
    act(() => root?.unmount());
    host?.remove();
    root = null;
    vi.useRealTimers();
  });
}

// Starts the controller over the answers and lets the start-up finish;
// `draw` gives what is drawn from it (nothing by default).
export async function startController(answers: Record<string, Answer>, draw: (c: Controller) => ReactNode = () => null) {
  const program = scriptedProgram(answers);
  const api = withHomeSync(program.transport);
  const current: { c: Controller | null } = { c: null };
  function Probe() {
    const c = useAppController(api);
    current.c = c;
    return <>{draw(c)}</>;
  }
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(<Probe />));
  await settle();
  return { program, api, host, c: () => current.c!, state: () => current.c!.state };
}

// Lets every answer and every minimum display time run out.
export async function settle() {
  for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(1000));
}
