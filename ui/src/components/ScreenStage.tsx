// The stage: the current screen, and the screen it replaced for as long as
// that one slides out. The leaving screen keeps what it last drew, is inert
// (no clicks, no focus, hidden from assistive technology) and tells its
// components that it is leaving, so that their own shortcuts stop at once.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from "react";
import { reducedMotion } from "../page/appearance";
import {
  changeScreen,
  currentLayer,
  finishLeaving,
  initialStage,
  kRest,
  layerOrder,
  screenMotion,
  type Direction,
  type Pose,
  type StageLayer,
} from "../page/motion";
import { overlayShown } from "../page/shortcuts";
import { focusFromCode, focusStays } from "./focus";

const LeavingContext = createContext(false);

// True inside a screen that is sliding out.
export function useScreenLeaving(): boolean {
  return useContext(LeavingContext);
}

type Frozen = { node: ReactNode; name: string };

export function ScreenStage({
  screenKey,
  name,
  direction,
  busy,
  children,
}: {
  screenKey: string;
  name: string;
  direction: Direction;
  busy: boolean;
  children: ReactNode;
}) {
  const [stage, setStage] = useState(() => initialStage<Frozen>(screenKey));
  // What the current screen drew at the last commit: the leaving screen
  // keeps drawing it.
  const committed = useRef<Frozen>({ node: children, name });
  let shown = stage;
  if (currentLayer(stage).key !== screenKey) {
    shown = changeScreen(stage, screenKey, direction, committed.current);
    setStage(shown);
  }
  useLayoutEffect(() => {
    committed.current = { node: children, name };
  });
  const finish = useCallback((key: string, change: number) => setStage((s) => finishLeaving(s, key, change)), []);

  // The entering screen gets the focus when its own screen did not take it
  // and it was left behind on the leaving one (or nowhere). A dialog still
  // fading out, or one that goes with the leaving screen, keeps nothing: an
  // edit that answers within a confirmation's fade would otherwise leave the
  // focus on the body.
  const root = useRef<HTMLElement>(null);
  const changes = shown.changes;
  useEffect(() => {
    if (changes === 0 || overlayShown('[aria-modal="true"]')) return;
    if (focusStays()) return;
    const entering = root.current?.querySelector<HTMLElement>(":scope > .stage-screen:not([data-leaving])");
    focusFromCode(entering?.querySelector<HTMLElement>("h1") ?? null);
  }, [changes]);

  return (
    <main className="stage" aria-busy={busy} ref={root}>
      {shown.layers.map((layer) => (
        <Layer key={layer.key} layer={layer} name={layer.frozen?.name ?? name} changing={shown.layers.length > 1} onLeft={finish}>
          {layer.leaving ? layer.frozen?.node : children}
        </Layer>
      ))}
    </main>
  );
}

function Layer({
  layer,
  name,
  changing,
  onLeft,
  children,
}: {
  layer: StageLayer<Frozen>;
  name: string;
  changing: boolean;
  onLeft: (key: string, change: number) => void;
  children: ReactNode;
}) {
  const element = useRef<HTMLDivElement>(null);
  const order = layerOrder(layer, reducedMotion());
  useBottomBarRoom(element);
  // Runs before the first paint of the change, so neither screen is ever
  // seen at rest in between.
  useLayoutEffect(() => {
    const el = element.current;
    if (!el || layer.change === 0) return;
    const motion = screenMotion(layer.direction, reducedMotion());
    const done = () => layer.leaving && onLeft(layer.key, layer.change);
    if (typeof el.animate !== "function") {
      done();
      return;
    }
    // A screen caught in the middle of a change goes on from where it is.
    const moving = el.getAnimations().length > 0;
    const from = layer.leaving || moving ? poseOf(el) : motion.enterFrom;
    for (const running of el.getAnimations()) running.cancel();
    const to = layer.leaving ? motion.exitTo : kRest;
    const animation = el.animate([keyframe(from), keyframe(to)], {
      duration: motion.timing.duration,
      easing: motion.timing.easing,
      fill: layer.leaving ? "forwards" : "none",
    });
    animation.finished.then(done, () => undefined);
  }, [layer.leaving, layer.change, layer.direction, layer.key, onLeft]);
  return (
    <LeavingContext.Provider value={layer.leaving}>
      <div
        ref={element}
        className={changing && order === 2 ? "stage-screen stage-top" : "stage-screen"}
        data-screen={name}
        data-leaving={layer.leaving ? "" : undefined}
        inert={layer.leaving}
        aria-hidden={layer.leaving ? true : undefined}
        style={{ zIndex: order }}
      >
        {children}
      </div>
    </LeavingContext.Provider>
  );
}

// The screen's bottom bar, measured as it comes, goes and changes height:
// the screen keeps that much room at its foot when it scrolls something
// into view (its scroll padding, in styles.css).
function useBottomBarRoom(layer: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const el = layer.current;
    if (!el || typeof ResizeObserver !== "function") return;
    let bar: Element | null = null;
    const measure = () => {
      const height = bar?.isConnected ? bar.getBoundingClientRect().height : 0;
      el.style.setProperty("--bottom-bar-height", `${Math.ceil(height)}px`);
    };
    const sizes = new ResizeObserver(measure);
    const find = () => {
      const now = el.querySelector(".bottom-bar");
      if (now === bar) return;
      if (bar) sizes.unobserve(bar);
      bar = now;
      if (bar) sizes.observe(bar);
      measure();
    };
    find();
    const changes = new MutationObserver(find);
    changes.observe(el, { childList: true, subtree: true });
    return () => {
      changes.disconnect();
      sizes.disconnect();
    };
  }, [layer]);
}

function keyframe(pose: Pose): Keyframe {
  return { transform: `translateX(${pose.x * 100}%)`, opacity: pose.opacity };
}

// Where an element is drawn now, animations included.
function poseOf(el: HTMLElement): Pose {
  const style = getComputedStyle(el);
  const width = el.offsetWidth;
  let x = 0;
  if (style.transform && style.transform !== "none" && width > 0) x = new DOMMatrixReadOnly(style.transform).m41 / width;
  const opacity = Number.parseFloat(style.opacity);
  return { x, opacity: Number.isFinite(opacity) ? opacity : 1 };
}
