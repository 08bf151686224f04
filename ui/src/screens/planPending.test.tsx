// @vitest-environment jsdom
// The review screens drawn without their plan or their group: each shows its
// own loading state and asks for the plan, and the answer brings the screen
// back, or all groups when the group is gone.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withHomeSync } from "../api/homeSync";
import type { GroupPlan, Session } from "../api/types";
import { useAppController, type Controller } from "../page/controller";
import type { PreviewCache, ThumbnailQueue } from "../page/context";
import { scriptedProgram, type Answer } from "../testing/scriptedProgram";
import { screenTable, type ScreenContext } from "./table";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const session: Session = { id: "s1", projectPath: "/ws/p1", sourcePath: "/photos", createdAt: null, settings: { home: { mode: "off" } } };
const plan: GroupPlan = {
  groups: [{ id: "g1", itemIds: ["a", "b", "c"], photoCount: 3, start: "2024-03-10T08:00:00", end: "2024-03-10T09:00:00" }],
  special: [],
};
const opened: Record<string, Answer> = {
  quality_capabilities: { visualComparison: true },
  session_restore: session,
  settings_get: { home: { mode: "off" } },
  move_recover: [],
  sessions_recent: [session],
  groups_get: plan,
  group_items: { items: [], total: 0, offset: 0 },
  last_move: null,
  last_redo: null,
  raw_export_restore: null,
};

let root: Root | null = null;
let host: HTMLDivElement | null = null;

async function start(answers: Record<string, Answer>) {
  const program = scriptedProgram(answers);
  const api = withHomeSync(program.transport);
  const current: { c: Controller | null } = { c: null };
  function Page() {
    const c = useAppController(api);
    current.c = c;
    const ctx: ScreenContext = {
      c,
      state: c.state,
      platform: "linux",
      thumbnails: {} as ThumbnailQueue,
      previews: {} as PreviewCache,
      confirmMove: () => {},
      viewed: new Set(),
      unview: () => {},
      reviewScroll: { sessionId: null, position: 0 },
      raw: null,
      rawBlocked: false,
    };
    // Only the screens under test are drawn in full.
    const drawn = ["review", "groupDetail", "setAside"].includes(c.state.screen) && !findable(c.state);
    return drawn ? <>{screenTable[c.state.screen].render(ctx)}</> : <div data-screen={c.state.screen} />;
  }
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(<Page />));
  await settle();
  return { program, c: () => current.c!, state: () => current.c!.state };
}

// Whether the state's screen has what it draws: then the test looks at the
// state alone.
function findable(state: Controller["state"]): boolean {
  if (!state.plan) return false;
  if (state.screen === "review") return true;
  return [...state.plan.groups, ...state.plan.special].some((g) => g.id === state.groupId);
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(1000));
}

const shown = () => ({
  screen: host!.querySelector("[data-screen]")?.getAttribute("data-screen"),
  heading: host!.querySelector("h1")?.textContent ?? null,
  status: host!.querySelector('[role="status"]')?.textContent ?? null,
  alert: host!.querySelector(".problem-banner, [role=alert]")?.textContent ?? null,
});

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

describe("a review screen without its plan or group", () => {
  it("a group that is gone loads the plan, then shows all groups", async () => {
    const asked = { n: 0 };
    let answer: (() => void) | null = null;
    const { program, c, state } = await start({
      ...opened,
      groups_get: () => {
        asked.n++;
        // The start-up's answer at once; the detail's waits for the test.
        return asked.n === 1 ? plan : new Promise((resolve) => (answer = () => resolve(plan)));
      },
    });
    act(() => c().openGroup("gone"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(shown()).toEqual({ screen: "groupDetail", heading: "Group", status: "Loading items…", alert: null });
    expect(program.names().filter((n) => n === "groups_get")).toHaveLength(2);
    await act(async () => answer!());
    await settle();
    expect(state().screen).toBe("review");
    expect(state().groupId).toBeNull();
    expect(program.names().filter((n) => n === "groups_get")).toHaveLength(2);
  });

  it("the set-aside screen of a group that is gone does the same", async () => {
    const { program, c, state } = await start(opened);
    act(() => c().dispatch({ type: "openGroup", groupId: "gone" }));
    act(() => c().openSetAside("similar"));
    await settle();
    expect(state().screen).toBe("review");
    expect(program.names().filter((n) => n === "groups_get")).toHaveLength(2);
  });

  it("the review without a plan shows a failure, then its loading state once the failure is dismissed", async () => {
    let answer: (() => void) | null = null;
    let first = true;
    const { program, c, state } = await start({
      ...opened,
      groups_get: () => {
        if (!first) return new Promise((resolve) => (answer = () => resolve(plan)));
        first = false;
        return new Error("Workspace is unavailable");
      },
    });
    expect(state().plan).toBeNull();
    act(() => c().dispatch({ type: "failed", error: { message: "Workspace is unavailable", details: null }, screen: "review" }));
    await settle();
    expect(shown()).toMatchObject({ screen: "review", heading: "Review", status: null });
    expect(shown().alert).toContain("Workspace is unavailable");
    expect(program.names().filter((n) => n === "groups_get")).toHaveLength(1);

    act(() => c().dismissError());
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(shown()).toEqual({ screen: "review", heading: "Review", status: "Loading groups…", alert: null });
    expect(program.names().filter((n) => n === "groups_get")).toHaveLength(2);
    await act(async () => answer!());
    await settle();
    expect(state().screen).toBe("review");
    expect(state().plan).toEqual(plan);
  });
});
