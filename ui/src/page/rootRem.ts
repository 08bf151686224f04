// The page's rem in pixels, followed as the text size changes: layouts that
// compute their sizes in script (the windowed grids and lists) must lay out
// again as a fresh start would, not keep the size they mounted with.
import { useSyncExternalStore } from "react";

const read = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

// One observer for every component that follows it; the value is read when
// the root's style changes, not on each render (a scrolled grid renders on
// every frame).
let current: number | null = null;
let observer: MutationObserver | null = null;
const listeners = new Set<() => void>();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!observer && typeof MutationObserver === "function") {
    observer = new MutationObserver(() => {
      const next = read();
      if (next === current) return;
      current = next;
      for (const l of listeners) l();
    });
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["style", "class", "data-text-size"] });
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    observer?.disconnect();
    observer = null;
    // Nobody follows it now: the next reader measures afresh.
    current = null;
  };
}

function snapshot(): number {
  if (current === null || !observer) current = read();
  return current;
}

export function useRootRem(): number {
  return useSyncExternalStore(subscribe, snapshot);
}
