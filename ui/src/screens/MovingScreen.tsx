// The move, Undo or Redo while it runs: photo cards fly from a stack into
// the folder being filled (out of it, for an Undo), with honest progress
// and the time left.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { ProgressBar } from "../components/controls";
import { Folder } from "../components/icons";
import { FlowCard, LiveLine, MomentHeader } from "../components/movePieces";
import { reducedMotion } from "../page/appearance";
import { messages } from "../page/catalogue";
import { springs, springTiming } from "../page/motion";
import { currentFolderAt, type AnimationGroup } from "../page/moveFacts";
import { useTimeLeft } from "./timeLeft";

const kFolderHoldMs = 550;

// The shown folder follows the computed one, changing at most once per
// 550 ms.
function useHeldIndex(index: number | null): number | null {
  const [shown, setShown] = useState(index);
  const changedAt = useRef(0);
  useEffect(() => {
    if (index === shown) return;
    const wait = Math.max(0, changedAt.current + kFolderHoldMs - performance.now());
    const timer = setTimeout(() => {
      changedAt.current = performance.now();
      setShown(index);
    }, wait);
    return () => clearTimeout(timer);
  }, [index, shown]);
  return shown;
}

export function MovingScreen({
  title,
  reverse,
  groups,
  done,
  total,
  at,
  returning,
}: {
  title: string;
  reverse: boolean;
  groups: AnimationGroup[];
  done: number;
  total: number;
  at: number | null;
  returning: (name: string) => string;
}) {
  const t = messages.moving;
  const computed = currentFolderAt(groups, done, total, reverse);
  const index = useHeldIndex(computed);
  const group = index === null ? null : groups[index];
  const name = group?.name ?? t.norvale;
  const left = useTimeLeft(Math.min(done, total), total, at);
  const status = t.progress(Math.min(done, total), total) + (left ? `${messages.separator}${left}` : "");
  return (
    <div className="screen moving-screen">
      <div className="moving-content">
        <MoveScene name={name} itemIds={group?.itemIds ?? []} done={done} total={total} reverse={reverse} />
        <MomentHeader title={title} />
        <p className="visually-hidden" aria-live="polite">
          {reverse ? returning(name) : t.filling(name)}
        </p>
        <ProgressBar value={Math.min(done, total)} total={total > 0 ? total : null} label={title} />
        <p className="moving-status" aria-live="polite">
          {status}
        </p>
        <p className="secondary moving-hint">{t.hint}</p>
      </div>
    </div>
  );
}

const kFlightEveryMs = 170;
const kFlightMs = 700;
const kMaxFlights = 7;
const kStackAngles = [-9, 5, -2];

type Flight = { key: number; itemId?: string; tone: number };

function pulse(element: Element | null) {
  if (!element || reducedMotion() || typeof (element as HTMLElement).animate !== "function") return;
  const timing = springTiming(springs.count);
  (element as HTMLElement).animate([{ transform: "scale(0.94)" }, { transform: "scale(1)" }], {
    duration: timing.duration,
    easing: timing.easing,
  });
}

// One card's path from the stack to the folder (the other way reversed):
// across with an ease in and out, up over an arc and down into the folder.
function FlyingCard({
  flight,
  width,
  height,
  reverse,
  onLanded,
}: {
  flight: Flight;
  width: number;
  height: number;
  reverse: boolean;
  onLanded: (key: number) => void;
}) {
  const across = useRef<HTMLDivElement>(null);
  const up = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const [a, b, c] = [across.current, up.current, card.current];
    if (!a || !b || !c || typeof a.animate !== "function") return;
    // Reversed, the same path runs backwards, easing and all.
    const options = { duration: kFlightMs, fill: "forwards" as const, direction: reverse ? ("reverse" as const) : ("normal" as const) };
    const x = 0.56 * width;
    const moves = [
      a.animate([{ transform: "translateX(0px)" }, { transform: `translateX(${x}px)` }], {
        ...options,
        easing: "cubic-bezier(0.45, 0, 0.55, 1)",
      }),
      b.animate(
        [
          { transform: "translateY(0px)", offset: 0, easing: "ease-out" },
          { transform: `translateY(${-0.42 * height}px)`, offset: 0.45, easing: "ease-in" },
          { transform: `translateY(${0.1 * height}px)`, offset: 1 },
        ],
        options,
      ),
      c.animate(
        [
          { transform: "scale(1) rotate(-10deg)", opacity: 0, offset: 0 },
          { opacity: 1, offset: 0.12 },
          { transform: "scale(1.04) rotate(0deg)", offset: 0.4 },
          { transform: "scale(0.95) rotate(4deg)", offset: 0.5 },
          { opacity: 1, offset: 0.86 },
          { transform: "scale(0.5) rotate(0deg)", opacity: 0, offset: 1 },
        ],
        options,
      ),
    ];
    let gone = false;
    moves[0].finished.then(
      () => !gone && onLanded(flight.key),
      () => undefined,
    );
    return () => {
      gone = true;
      moves.forEach((m) => m.cancel());
    };
    // A flight is set up once, when it starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div ref={across} className="flight">
      <div ref={up} className="flight-arc">
        <div ref={card} className="flight-card">
          <FlowCard itemId={flight.itemId} tone={flight.tone} />
        </div>
      </div>
    </div>
  );
}

export function MoveScene({
  name,
  itemIds,
  done,
  total,
  reverse,
}: {
  name: string;
  itemIds: string[];
  done: number;
  total: number;
  reverse: boolean;
}) {
  const scene = useRef<HTMLDivElement>(null);
  const folderFront = useRef<HTMLDivElement>(null);
  const stack = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [flights, setFlights] = useState<Flight[]>([]);
  const next = useRef(0);
  const ids = useRef(itemIds);
  ids.current = itemIds;

  useLayoutEffect(() => {
    const element = scene.current;
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);

  const flying = (total === 0 || done < total) && size.width > 0 && !reducedMotion();
  useEffect(() => {
    if (!flying) return;
    const timer = setInterval(() => {
      const n = next.current++;
      const list = ids.current;
      const flight: Flight = { key: n, itemId: list.length ? list[n % list.length] : undefined, tone: n };
      setFlights((all) => [...all, flight].slice(-kMaxFlights));
    }, kFlightEveryMs);
    return () => clearInterval(timer);
  }, [flying]);

  const landed = (key: number) => {
    setFlights((all) => all.filter((f) => f.key !== key));
    pulse(reverse ? stack.current : folderFront.current);
  };

  const fraction = total > 0 ? Math.min(1, done / total) : 0;
  const stackCards = Math.ceil(3 * (reverse ? fraction : 1 - fraction));
  return (
    <div ref={scene} className="move-scene" aria-hidden="true">
      <div ref={stack} className="scene-stack">
        {Array.from({ length: stackCards }, (_, b) => (
          <span key={b} className="stack-card" style={{ transform: `rotate(${kStackAngles[b]}deg)` }}>
            <FlowCard itemId={itemIds[b]} tone={b + 1} />
          </span>
        ))}
      </div>
      <div className="scene-folder">
        <div className="folder-back" />
      </div>
      <div className="scene-flights">
        {flights.map((flight) => (
          <FlyingCard
            key={flight.key}
            flight={flight}
            width={size.width}
            height={size.height}
            reverse={reverse}
            onLanded={landed}
          />
        ))}
      </div>
      <div className="scene-folder front">
        <div ref={folderFront} className="folder-front">
          <Folder size={28} />
        </div>
        <LiveLine className="scene-folder-name" text={name} />
      </div>
    </div>
  );
}
