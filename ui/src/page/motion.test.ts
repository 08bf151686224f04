import { describe, expect, it } from "vitest";
import {
  changeScreen,
  finishLeaving,
  initialStage,
  layerOrder,
  screenMotion,
  settleTime,
  spring,
  springProgress,
  springs,
  springTiming,
  type Spring,
  type StageState,
} from "./motion";

// The spring's equation stepped numerically (RK4), to hold the closed forms to.
function integrate({ stiffness, damping }: Spring, until: number, dt = 1e-5): number {
  let x = 0;
  let v = 0;
  const a = (px: number, pv: number) => -stiffness * (px - 1) - damping * pv;
  for (let t = 0; t < until - dt / 2; t += dt) {
    const k1x = v;
    const k1v = a(x, v);
    const k2x = v + (dt / 2) * k1v;
    const k2v = a(x + (dt / 2) * k1x, v + (dt / 2) * k1v);
    const k3x = v + (dt / 2) * k2v;
    const k3v = a(x + (dt / 2) * k2x, v + (dt / 2) * k2v);
    const k4x = v + dt * k3v;
    const k4v = a(x + dt * k3x, v + dt * k3v);
    x += (dt / 6) * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += (dt / 6) * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return x;
}

describe("springs", () => {
  it.each([
    ["push", 438.6, 41.89],
    ["regroup", 503.6, 44.88],
    ["count", 815.7, 57.12],
    ["sheet", 584.0, 48.33],
    ["preview", 438.6, 37.7],
    ["checkmark", 246.7, 25.13],
  ] as const)("%s has stiffness %d and damping %d", (name, stiffness, damping) => {
    expect(springs[name].stiffness).toBeCloseTo(stiffness, 1);
    expect(springs[name].damping).toBeCloseTo(damping, 2);
  });

  it.each([
    ["critically damped", springs.push],
    ["under-damped", springs.checkmark],
    ["the mosaic's", { stiffness: 260, damping: 26 }],
    ["over-damped", spring(2, 0.3)],
  ])("a %s spring follows its equation", (_, s) => {
    for (const t of [0.01, 0.05, 0.1, 0.2, 0.35, 0.6]) expect(springProgress(s, t)).toBeCloseTo(integrate(s, t), 5);
  });

  it("settles where it stays within a thousandth of its target", () => {
    for (const s of [springs.push, springs.checkmark, spring(2, 0.3)]) {
      const settled = settleTime(s);
      expect(Math.abs(1 - springProgress(s, settled - 0.002))).toBeGreaterThanOrEqual(0.001);
      for (let t = settled; t < settled + 2; t += 0.01) expect(Math.abs(1 - springProgress(s, t))).toBeLessThan(0.001);
    }
    // Critically damped at 0.3 s: about a third of a second past its period.
    expect(settleTime(springs.push)).toBeCloseTo(0.44, 2);
  });

  it("never overshoots when critically damped; the check mark's spring does", () => {
    const peak = (s: Spring) => Math.max(...Array.from({ length: 1000 }, (_, i) => springProgress(s, i / 1000)));
    expect(peak(springs.push)).toBeLessThanOrEqual(1);
    expect(peak(springs.checkmark)).toBeGreaterThan(1.01);
  });

  it("becomes a CSS linear() easing with one point a frame over its settling time", () => {
    const timing = springTiming(springs.push);
    expect(timing.duration).toBe(Math.round(settleTime(springs.push) * 1000));
    const values = /^linear\((.*)\)$/.exec(timing.easing)![1].split(", ").map(Number);
    expect(values.length).toBe(Math.ceil(timing.duration / (1000 / 60)) + 1);
    expect(values[0]).toBe(0);
    expect(values.at(-1)).toBe(1);
    for (let i = 1; i < values.length; i++) expect(values[i]).toBeGreaterThanOrEqual(values[i - 1]);
    // The middle point is the spring halfway through.
    const middle = (values.length - 1) / 2;
    if (Number.isInteger(middle)) expect(values[middle]).toBeCloseTo(springProgress(springs.push, timing.duration / 2000), 3);
    // An overshooting spring keeps its overshoot in the easing.
    expect(Math.max(...springTiming(springs.checkmark).easing.slice(7, -1).split(", ").map(Number))).toBeGreaterThan(1);
  });
});

describe("screen changes", () => {
  const push = springTiming(springs.push);
  it.each([
    ["forward", 1, false, { x: 1, opacity: 1 }, { x: -0.3, opacity: 0.6 }, true, push],
    ["back", -1, false, { x: -0.3, opacity: 0.6 }, { x: 1, opacity: 1 }, false, push],
    ["forward, reduced", 1, true, { x: 0, opacity: 0 }, { x: 0, opacity: 0 }, true, { duration: 150, easing: "cubic-bezier(0.2, 0.9, 0.3, 1)" }],
    ["back, reduced", -1, true, { x: 0, opacity: 0 }, { x: 0, opacity: 0 }, true, { duration: 150, easing: "cubic-bezier(0.2, 0.9, 0.3, 1)" }],
  ] as const)("%s", (_, direction, reduced, enterFrom, exitTo, enteringOnTop, timing) => {
    expect(screenMotion(direction, reduced)).toEqual({ enterFrom, exitTo, enteringOnTop, timing });
  });
});

describe("the stage", () => {
  type S = StageState<string>;
  const shape = (s: S) => s.layers.map((l) => `${l.key}${l.leaving ? `(leaving ${l.frozen})` : ""}@${l.change}`);
  const start = initialStage<string>("welcome");

  it("keeps the old screen, with what it drew, while the new one enters", () => {
    const s = changeScreen(start, "review", 1, "welcome page");
    expect(shape(s)).toEqual(["welcome(leaving welcome page)@1", "review@1"]);
    expect(changeScreen(s, "review", -1, "ignored")).toBe(s);
    const left = finishLeaving(s, "welcome", 1);
    expect(shape(left)).toEqual(["review@1"]);
    expect(finishLeaving(left, "welcome", 1)).toBe(left);
  });

  it("keeps at most one leaving screen", () => {
    const s = changeScreen(changeScreen(start, "scanning", 1, "w"), "review", 1, "s");
    expect(shape(s)).toEqual(["scanning(leaving s)@2", "review@2"]);
  });

  it("takes back a screen that returns while it is leaving, in its place", () => {
    const out = changeScreen(start, "review", 1, "w");
    const back = changeScreen(out, "welcome", -1, "r");
    expect(shape(back)).toEqual(["welcome@2", "review(leaving r)@2"]);
    expect(back.layers.map((l) => l.direction)).toEqual([-1, -1]);
    // A finish from before the return removes nothing.
    expect(finishLeaving(back, "welcome", 1)).toBe(back);
    const again = changeScreen(back, "review", 1, "w2");
    expect(finishLeaving(again, "review", 2)).toBe(again);
    expect(shape(finishLeaving(again, "welcome", 3))).toEqual(["review@3"]);
  });

  it.each([
    ["forward", 1, false, 2, 1],
    ["back", -1, false, 1, 2],
    ["back, reduced", -1, true, 2, 1],
  ] as const)("stacks %s: entering %d, leaving %d", (_, direction, reduced, entering, leaving) => {
    const [old, next] = changeScreen(start, "review", direction, "w").layers;
    expect([layerOrder(next, reduced), layerOrder(old, reduced)]).toEqual([entering, leaving]);
  });
});
