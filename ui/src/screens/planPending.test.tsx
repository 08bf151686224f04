// @vitest-environment jsdom
// The review screens drawn without their plan or their group: each shows its
// own loading state and asks for the plan, and the answer brings the screen
// back, or all groups when the group is gone.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { PreviewCache, ThumbnailQueue } from "../page/context";
import type { Controller } from "../page/controller";
import { findGroup } from "../page/plan";
import { controllerTests, opened, plan, settle, startController } from "../testing/controller.harness";
import type { Answer } from "../testing/scriptedProgram";
import { screenTable, type ScreenContext } from "./table";

controllerTests();

// Draws the screen of the state while it lacks what it shows; otherwise
// only names it, and the test looks at the state.
function drawn(c: Controller) {
  const { state } = c;
  const lacking = !state.plan || (state.screen !== "review" && !findGroup(state.plan, state.groupId));
  if (!["review", "groupDetail", "setAside"].includes(state.screen) || !lacking) return <div data-screen={state.screen} />;
  const ctx: ScreenContext = {
    c,
    state,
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
  return screenTable[state.screen].render(ctx);
}

async function start(answers: Record<string, Answer>) {
  const started = await startController(answers, drawn);
  const shown = () => ({
    screen: started.host.querySelector("[data-screen]")?.getAttribute("data-screen"),
    heading: started.host.querySelector("h1")?.textContent ?? null,
    status: started.host.querySelector('[role="status"]')?.textContent ?? null,
    alert: started.host.querySelector(".problem-banner, [role=alert]")?.textContent ?? null,
  });
  const asked = () => started.program.names().filter((n) => n === "groups_get").length;
  return { ...started, shown, asked };
}

// A plan answer the test gives when it likes; the start-up's comes at once.
function heldAfterStart(first: unknown = plan) {
  let calls = 0;
  let give: (() => void) | null = null;
  const answer = () => (++calls === 1 ? first : new Promise((resolve) => (give = () => resolve(plan))));
  return { answer, give: () => give!() };
}

describe("a review screen without its plan or group", () => {
  it("a group that is gone loads the plan, then shows all groups", async () => {
    const later = heldAfterStart();
    const { c, state, shown, asked } = await start({ ...opened, groups_get: later.answer });
    act(() => c().openGroup("gone"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(shown()).toEqual({ screen: "groupDetail", heading: "Group", status: "Loading items…", alert: null });
    expect(asked()).toBe(2);
    await act(async () => later.give());
    await settle();
    expect(state().screen).toBe("review");
    expect(state().groupId).toBeNull();
    expect(asked()).toBe(2);
  });

  it("the set-aside screen of a group that is gone does the same", async () => {
    const { c, state, asked } = await start(opened);
    act(() => c().openGroup("gone"));
    act(() => c().openSetAside("similar"));
    await settle();
    expect(state().screen).toBe("review");
    expect(asked()).toBe(2);
  });

  it("the review without a plan shows a failure, then its loading state once the failure is dismissed", async () => {
    const later = heldAfterStart(new Error("Workspace is unavailable"));
    const { c, state, shown, asked } = await start({ ...opened, groups_get: later.answer });
    expect(state().plan).toBeNull();
    act(() => c().dispatch({ type: "failed", error: { message: "Workspace is unavailable", details: null }, screen: "review" }));
    await settle();
    expect(shown()).toMatchObject({ screen: "review", heading: "Review", status: null });
    expect(shown().alert).toContain("Workspace is unavailable");
    expect(asked()).toBe(1);

    act(() => c().dismissError());
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(shown()).toEqual({ screen: "review", heading: "Review", status: "Loading groups…", alert: null });
    expect(asked()).toBe(2);
    await act(async () => later.give());
    await settle();
    expect(state().screen).toBe("review");
    expect(state().plan).toEqual(plan);
  });
});
