// Zoom on hover: the photo under the mouse pointer is drawn larger, with the
// point under the pointer kept in place, and the wheel changes how much.
// Shared by the photo preview and the compare dialog.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";

export type Size = { width: number; height: number };
export type Rect = { x: number; y: number; width: number; height: number };
export type Point = { u: number; v: number };

export const kStartLevel = 3;
export const kMinLevel = 1.5;
export const kMaxLevel = 10;

// The image fitted inside the container without cropping, centred.
export function fittedRect(container: Size, aspect: number): Rect {
  if (!(aspect > 0) || container.width <= 0 || container.height <= 0) return { x: 0, y: 0, width: 0, height: 0 };
  const width = Math.min(container.width, container.height * aspect);
  const height = width / aspect;
  return { x: (container.width - width) / 2, y: (container.height - height) / 2, width, height };
}

// The wheel's change of level: faster with Ctrl (a pinch on a touchpad
// arrives as a wheel with Ctrl), bounded to the zoom's range.
export function wheelLevel(level: number, deltaY: number, ctrl: boolean): number {
  const next = level * Math.exp(-deltaY * (ctrl ? 0.01 : 0.002));
  return Math.min(kMaxLevel, Math.max(kMinLevel, next));
}

// One axis: where the fitted image starts when scaled by `level` with the
// pointer at `p` (0…1) of it, in an extent `extent`.
export function zoomOffset(extent: number, start: number, size: number, p: number, level: number): number {
  const zoomed = size * level;
  if (zoomed <= extent) return (extent - zoomed) / 2;
  const offset = start + p * size - p * zoomed;
  return Math.min(0, Math.max(extent - zoomed, offset));
}

// The pointer's place on the fitted image, each axis bounded to 0…1.
export function pointerOn(fitted: Rect, x: number, y: number): Point {
  const along = (at: number, start: number, size: number) => (size > 0 ? Math.min(1, Math.max(0, (at - start) / size)) : 0.5);
  return { u: along(x, fitted.x, fitted.width), v: along(y, fitted.y, fitted.height) };
}

export function zoomStyle(container: Size, fitted: Rect, point: Point | null, level: number): CSSProperties {
  const base: CSSProperties = {
    position: "absolute",
    left: 0,
    top: 0,
    width: fitted.width,
    height: fitted.height,
    transformOrigin: "0 0",
  };
  if (!point) return { ...base, transform: `translate(${fitted.x}px, ${fitted.y}px)` };
  const x = zoomOffset(container.width, fitted.x, fitted.width, point.u, level);
  const y = zoomOffset(container.height, fitted.y, fitted.height, point.v, level);
  return { ...base, transform: `translate(${x}px, ${y}px) scale(${level})` };
}

export type ZoomOptions = {
  enabled: boolean;
  container: RefObject<HTMLElement | null>;
  point: Point | null;
  level: number;
  setPoint: (point: Point | null) => void;
  setLevel: (level: number) => void;
  aspect?: number | null;
};

export type Zoom = {
  zoomable: boolean;
  zoomed: boolean;
  imageStyle: CSSProperties;
  handlers: {
    onPointerMove: (event: React.PointerEvent) => void;
    onPointerLeave: (event: React.PointerEvent) => void;
  };
  onImageLoad: (event: React.SyntheticEvent<HTMLImageElement>) => void;
};

export function useZoomOnHover({ enabled, container, point, level, setPoint, setLevel, aspect }: ZoomOptions): Zoom {
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  const [natural, setNatural] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = container.current;
    if (!element) return;
    const measure = () => setSize({ width: element.offsetWidth, height: element.offsetHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [container]);

  const ratio = aspect && aspect > 0 ? aspect : natural ?? 0;
  const fitted = fittedRect(size, ratio);
  const zoomable = enabled && fitted.width > 0 && fitted.height > 0;
  const zoomed = zoomable && point !== null;

  // Read by the wheel listener, which is added once.
  const latest = useRef({ zoomed, level, setLevel });
  latest.current = { zoomed, level, setLevel };
  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const now = latest.current;
      if (!now.zoomed) return;
      event.preventDefault();
      now.setLevel(wheelLevel(now.level, event.deltaY, event.ctrlKey));
    };
    // Not passive: the page must not scroll under a zoomed photo.
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [container]);

  const onPointerMove = useCallback(
    (event: React.PointerEvent) => {
      if (!zoomable || event.pointerType !== "mouse") return;
      const element = container.current;
      if (!element) return;
      const box = element.getBoundingClientRect();
      // The frame may be scaled on screen (while it flies in).
      const sx = element.offsetWidth > 0 ? box.width / element.offsetWidth : 1;
      const sy = element.offsetHeight > 0 ? box.height / element.offsetHeight : 1;
      setPoint(pointerOn(fitted, (event.clientX - box.left) / (sx || 1), (event.clientY - box.top) / (sy || 1)));
    },
    [zoomable, container, fitted, setPoint],
  );
  const onPointerLeave = useCallback(
    (event: React.PointerEvent) => {
      if (event.pointerType === "mouse") setPoint(null);
    },
    [setPoint],
  );
  const onImageLoad = useCallback((event: React.SyntheticEvent<HTMLImageElement>) => {
    const image = event.currentTarget;
    if (image.naturalWidth > 0 && image.naturalHeight > 0) setNatural(image.naturalWidth / image.naturalHeight);
  }, []);

  return {
    zoomable,
    zoomed,
    imageStyle: zoomStyle(size, fitted, zoomed ? point : null, level),
    handlers: { onPointerMove, onPointerLeave },
    onImageLoad,
  };
}
