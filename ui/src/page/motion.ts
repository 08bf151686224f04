// Springs solved in closed form, and the screen changes of the stage.
//
// A spring here always runs from 0 to 1 from rest, at mass 1. Its position
// over time becomes a CSS linear() easing sampled every frame, so the
// browser plays the real spring on its compositor; numbers that count up
// read the same curve frame by frame.
//
// The stage keeps the leaving screen drawn while it animates out. Its state
// is a list of layers in DOM order: exactly one current layer, and at most
// one leaving layer that carries the frozen content it was last drawn with.
// A screen that comes back while it is still leaving becomes current again
// in place, so it keeps its own state and scroll position.

export type Spring = { stiffness: number; damping: number };

// A spring as a damping ratio and a period, at mass 1.
export function spring(ratio: number, period: number): Spring {
  const stiffness = ((2 * Math.PI) / period) ** 2;
  const damping = (4 * Math.PI * ratio) / period;
  return { stiffness, damping };
}

export const springs = {
  push: spring(1, 0.3),
  regroup: spring(1, 0.28),
  count: spring(1, 0.22),
  sheet: spring(1, 0.26),
  preview: spring(0.9, 0.3),
  checkmark: spring(0.8, 0.4),
};

export type SpringName = keyof typeof springs;

// Position at `seconds` of a spring released at 0 towards 1.
export function springProgress({ stiffness, damping }: Spring, seconds: number): number {
  if (seconds <= 0) return 0;
  const w0 = Math.sqrt(stiffness);
  const zeta = damping / (2 * w0);
  const t = seconds;
  if (Math.abs(zeta - 1) < 1e-6) return 1 - Math.exp(-w0 * t) * (1 + w0 * t);
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    return 1 - Math.exp(-zeta * w0 * t) * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t));
  }
  const root = Math.sqrt(zeta * zeta - 1);
  const fast = -w0 * (zeta + root);
  const slow = -w0 * (zeta - root);
  return 1 - (fast * Math.exp(slow * t) - slow * Math.exp(fast * t)) / (fast - slow);
}

const kStep = 0.001; // seconds
const kLongest = 10; // seconds; no spring of the page comes near it

// The time after which the spring stays within `tolerance` of its target.
export function settleTime(s: Spring, tolerance = 0.001): number {
  let last = 0;
  for (let t = kStep; t <= kLongest; t += kStep) if (Math.abs(1 - springProgress(s, t)) >= tolerance) last = t;
  return last + kStep;
}

export type Timing = { duration: number; easing: string }; // milliseconds

const kFrame = 1 / 60;

// The spring as a duration and a CSS linear() easing, one point a frame.
export function springTiming(s: Spring): Timing {
  const seconds = settleTime(s);
  const points = Math.max(2, Math.ceil(seconds / kFrame) + 1);
  const values: string[] = [];
  for (let i = 0; i < points; i++) {
    const value = i === points - 1 ? 1 : springProgress(s, (seconds * i) / (points - 1));
    values.push(String(Math.round(value * 10000) / 10000));
  }
  return { duration: Math.round(seconds * 1000), easing: `linear(${values.join(", ")})` };
}

// Plain fades, all ease-out.
export const kEaseOut = "cubic-bezier(0.2, 0.9, 0.3, 1)";
export const fades = { exit: 100, fade: 150, enter: 200 };

// Where a screen sits: x as a fraction of the stage's width.
export type Pose = { x: number; opacity: number };
export const kRest: Pose = { x: 0, opacity: 1 };

export type Direction = 1 | -1;

export type ScreenMotion = {
  enterFrom: Pose;
  exitTo: Pose;
  enteringOnTop: boolean;
  timing: Timing;
};

// Forward, the new screen comes in from the right edge over the old one,
// which falls back and dims; back, the old screen leaves to the right on
// top of the new one coming back from under it. Reduced motion cross-fades.
export function screenMotion(direction: Direction, reduced: boolean, pushTiming: () => Timing = pushSpring): ScreenMotion {
  if (reduced)
    return {
      enterFrom: { x: 0, opacity: 0 },
      exitTo: { x: 0, opacity: 0 },
      enteringOnTop: true,
      timing: { duration: fades.fade, easing: kEaseOut },
    };
  const under: Pose = { x: -0.3, opacity: 0.6 };
  const edge: Pose = { x: 1, opacity: 1 };
  return direction === 1
    ? { enterFrom: edge, exitTo: under, enteringOnTop: true, timing: pushTiming() }
    : { enterFrom: under, exitTo: edge, enteringOnTop: false, timing: pushTiming() };
}

let pushCache: Timing | null = null;
function pushSpring(): Timing {
  pushCache ??= springTiming(springs.push);
  return pushCache;
}

export type StageLayer<Frozen> = {
  key: string;
  leaving: boolean;
  // The direction of the change that gave the layer its role.
  direction: Direction;
  // Which change gave the layer its role; 0 for the first screen, which
  // does not animate in.
  change: number;
  // What a leaving layer keeps drawing.
  frozen?: Frozen;
};

export type StageState<Frozen> = { layers: StageLayer<Frozen>[]; changes: number };

export function initialStage<Frozen>(key: string): StageState<Frozen> {
  return { layers: [{ key, leaving: false, direction: 1, change: 0 }], changes: 0 };
}

export function currentLayer<Frozen>(stage: StageState<Frozen>): StageLayer<Frozen> {
  return stage.layers.find((l) => !l.leaving)!;
}

// The stage after the current screen changes to `key`. The old current
// screen starts leaving with `frozen`; a screen still leaving from an
// earlier change is dropped at once.
export function changeScreen<Frozen>(
  stage: StageState<Frozen>,
  key: string,
  direction: Direction,
  frozen: Frozen,
): StageState<Frozen> {
  const current = currentLayer(stage);
  if (current.key === key) return stage;
  const change = stage.changes + 1;
  const layers: StageLayer<Frozen>[] = [];
  let entered = false;
  for (const layer of stage.layers) {
    if (layer === current) layers.push({ key: layer.key, leaving: true, direction, change, frozen });
    else if (layer.key === key) {
      layers.push({ key, leaving: false, direction, change });
      entered = true;
    }
  }
  if (!entered) layers.push({ key, leaving: false, direction, change });
  return { layers, changes: change };
}

// The stage once the leaving layer `key` of change `change` has finished
// animating out; a layer that has changed role since then stays.
export function finishLeaving<Frozen>(stage: StageState<Frozen>, key: string, change: number): StageState<Frozen> {
  const at = stage.layers.findIndex((l) => l.key === key && l.leaving && l.change === change);
  if (at < 0) return stage;
  return { ...stage, layers: stage.layers.filter((_, i) => i !== at) };
}

// Stacking order of a layer: the screen drawn on top of the change is the
// entering one going forward and the leaving one going back.
export function layerOrder(layer: StageLayer<unknown>, reduced: boolean): number {
  const enteringOnTop = screenMotion(layer.direction, reduced, () => ({ duration: 0, easing: "linear" })).enteringOnTop;
  return layer.leaving === enteringOnTop ? 1 : 2;
}
