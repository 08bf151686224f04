// Whether an element is near the viewport: one observer for the whole page
// with a band of 400 px above and below, so thumbnails are asked only for
// what the user is about to see and leave the queue once scrolled past.
import { useEffect, useState, type RefObject } from "react";

const kMargin = "400px 0px 400px 0px";
type Report = (near: boolean) => void;

let observer: IntersectionObserver | null = null;
const watched = new Map<Element, Report>();

function shared(): IntersectionObserver | null {
  if (observer) return observer;
  if (typeof IntersectionObserver === "undefined") return null;
  observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) watched.get(entry.target)?.(entry.isIntersecting);
    },
    { rootMargin: kMargin },
  );
  return observer;
}

export function useNearViewport(ref: RefObject<Element | null>): boolean {
  const [near, setNear] = useState(() => shared() === null);
  useEffect(() => {
    const element = ref.current;
    const watcher = shared();
    if (!element || !watcher) return;
    watched.set(element, setNear);
    watcher.observe(element);
    return () => {
      watched.delete(element);
      watcher.unobserve(element);
    };
  }, [ref]);
  return near;
}
