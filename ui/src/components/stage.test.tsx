// @vitest-environment jsdom
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { springs, springTiming } from "../page/motion";
import { ScreenStage } from "./ScreenStage";
import { HistoryActions } from "./TopBar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom draws nothing: a stand-in for the Web Animations call records what
// the stage asks for and lets the test end each animation.
type Played = { element: HTMLElement; keyframes: Keyframe[]; options: KeyframeAnimationOptions; finish: () => void };
let played: Played[] = [];
beforeEach(() => {
  played = [];
  HTMLElement.prototype.animate = function (this: HTMLElement, keyframes: Keyframe[], options: KeyframeAnimationOptions) {
    let finish = () => {};
    const finished = new Promise<void>((resolve) => (finish = resolve));
    played.push({ element: this, keyframes, options, finish });
    return { finished, cancel() {} } as unknown as Animation;
  } as typeof HTMLElement.prototype.animate;
  HTMLElement.prototype.getAnimations = () => [];
});

let host: HTMLDivElement;
let root: Root;
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete document.documentElement.dataset.motion;
});

function Screen({ name, onUndo }: { name: string; onUndo: () => void }) {
  return (
    <div>
      <h1 tabIndex={-1}>{name}</h1>
      <button type="button">Go on</button>
      <input aria-label="Name" />
      <HistoryActions platform="linux" undo={onUndo} review={false} />
    </div>
  );
}

function stage(key: string, direction: 1 | -1, screen: ReactNode) {
  return (
    <ScreenStage screenKey={key} name={key} direction={direction} busy={false}>
      {screen}
    </ScreenStage>
  );
}

const layers = () =>
  [...host.querySelectorAll<HTMLElement>(".stage-screen")].map((l) => ({
    screen: l.dataset.screen,
    leaving: l.hasAttribute("data-leaving"),
    inert: l.hasAttribute("inert"),
    hidden: l.getAttribute("aria-hidden"),
    text: l.querySelector("h1")!.textContent,
  }));

const pose = (k: Keyframe) => [k.transform, k.opacity];
const ctrlZ = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, cancelable: true }));

describe("screen stage", () => {
  it("keeps the leaving screen inert with what it drew until it has slid out", async () => {
    const undone: string[] = [];
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(stage("welcome", 1, <Screen name="Welcome" onUndo={() => undone.push("welcome")} />)));
    expect(played).toEqual([]); // the first screen does not slide in
    host.querySelector("button")!.focus();

    act(() => root.render(stage("review", 1, <Screen name="Review" onUndo={() => undone.push("review")} />)));
    expect(layers()).toEqual([
      { screen: "welcome", leaving: true, inert: true, hidden: "true", text: "Welcome" },
      { screen: "review", leaving: false, inert: false, hidden: null, text: "Review" },
    ]);
    // The focus left the leaving screen for the entering one's heading.
    expect(document.activeElement?.textContent).toBe("Review");
    // Only the entering screen's own shortcuts answer.
    act(() => ctrlZ());
    expect(undone).toEqual(["review"]);
    // Typing in a field keeps its own Ctrl+Z.
    const field = host.querySelector<HTMLInputElement>(".stage-screen:not([data-leaving]) input")!;
    act(() => field.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true, cancelable: true })));
    expect(undone).toEqual(["review"]);

    // Forward: the new one comes from the right edge on top, with the push spring.
    const push = springTiming(springs.push);
    const [exit, enter] = played;
    expect(exit.element.dataset.screen).toBe("welcome");
    expect(exit.keyframes.map(pose)).toEqual([["translateX(0%)", 1], ["translateX(-30%)", 0.6]]);
    expect(enter.keyframes.map(pose)).toEqual([["translateX(100%)", 1], ["translateX(0%)", 1]]);
    for (const p of played) expect([p.options.duration, p.options.easing]).toEqual([push.duration, push.easing]);
    expect(exit.options.fill).toBe("forwards");
    expect([exit.element.style.zIndex, enter.element.style.zIndex]).toEqual(["1", "2"]);

    // Re-renders while it slides out leave the old screen as it was.
    act(() => root.render(stage("review", 1, <Screen name="Review again" onUndo={() => undone.push("review")} />)));
    expect(layers().map((l) => l.text)).toEqual(["Welcome", "Review again"]);

    await act(async () => exit.finish());
    expect(layers().map((l) => l.screen)).toEqual(["review"]);
  });

  // A confirmation on the leaving screen, fading out or not, must hold
  // neither the focus nor the shortcuts back from the entering screen; an
  // open dialog over the stage holds both.
  it.each([
    ["fading out on the leaving screen", "in-screen", "overlay centred leaving", "Review", ["review"]],
    ["open on the leaving screen", "in-screen", "overlay centred", "Review", ["review"]],
    ["open over the stage", "outside", "overlay centred", "Stay", []],
  ])("after a change with a dialog %s, the focus and keys go where they belong", (_, where, overlayClass, focused, undone) => {
    const undos: string[] = [];
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    const dialog = (
      <div className={overlayClass}>
        <div role="alertdialog" aria-modal="true" aria-label="Split group here?">
          <button type="button">Stay</button>
        </div>
      </div>
    );
    const detail = (
      <>
        <Screen name="Detail" onUndo={() => undos.push("detail")} />
        {where === "in-screen" && dialog}
      </>
    );
    act(() => root.render(<>{stage("detail", 1, detail)}{where === "outside" && dialog}</>));
    (where === "outside" ? host.querySelector<HTMLElement>('[role="alertdialog"] button') : host.querySelector<HTMLElement>(".stage-screen button"))!.focus();
    const review = <Screen name="Review" onUndo={() => undos.push("review")} />;
    act(() => root.render(<>{stage("review", 1, review)}{where === "outside" && dialog}</>));
    expect(document.activeElement?.textContent).toBe(focused);
    act(() => ctrlZ());
    expect(undos).toEqual(undone);
  });

  it.each([
    ["back", "", [["translateX(-30%)", 0.6], ["translateX(0%)", 1]], [["translateX(0%)", 1], ["translateX(100%)", 1]], ["2", "1"], "spring"],
    ["back, reduced", "reduced", [["translateX(0%)", 0], ["translateX(0%)", 1]], [["translateX(0%)", 1], ["translateX(0%)", 0]], ["1", "2"], "fade"],
  ])("goes %s", (_, motion, entering, leaving, order, timing) => {
    if (motion) document.documentElement.dataset.motion = motion;
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(stage("review", 1, <Screen name="Review" onUndo={() => {}} />)));
    act(() => root.render(stage("welcome", -1, <Screen name="Welcome" onUndo={() => {}} />)));
    const [exit, enter] = played;
    expect(enter.keyframes.map(pose)).toEqual(entering);
    expect(exit.keyframes.map(pose)).toEqual(leaving);
    expect([exit.element.style.zIndex, enter.element.style.zIndex]).toEqual(order);
    const expected = timing === "fade" ? { duration: 150, easing: "cubic-bezier(0.2, 0.9, 0.3, 1)" } : springTiming(springs.push);
    for (const p of played) expect({ duration: p.options.duration, easing: p.options.easing }).toEqual(expected);
  });
});
