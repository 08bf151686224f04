// Theme and text size on the page and the native window, and the motion
// rules every component follows.
import { setTheme } from "../bridge";
import { springs, springTiming } from "./motion";
import { readAppearance, writeAppearance, type Appearance } from "./prefs";

export const kTextScale = { standard: "100%", large: "112.5%", extraLarge: "125%" } as const;

export function applyAppearance(appearance: Appearance, native: boolean, setWindowTheme = setTheme): void {
  const root = document.documentElement;
  if (appearance.theme === "system") delete root.dataset.theme;
  else root.dataset.theme = appearance.theme;
  root.dataset.textSize = appearance.textSize;
  root.style.fontSize = kTextScale[appearance.textSize];
  if (native) {
    setWindowTheme(appearance.theme === "system" ? null : appearance.theme).catch(() =>
      console.warn("Could not synchronize native window appearance"),
    );
  }
}

export function changeAppearance(change: Partial<Appearance>, native: boolean): Appearance {
  const next = writeAppearance(change);
  applyAppearance(next, native);
  return next;
}

export function startAppearance(native: boolean): Appearance {
  const current = readAppearance();
  applyAppearance(current, native);
  return current;
}

// Every spring of the page as CSS custom properties, so that the style
// sheet's animations play the real springs: --spring-<name> is the easing
// and --spring-<name>-time its duration.
export function installSpringEasings(root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(cssSprings)) {
    const timing = springTiming(value);
    root.style.setProperty(`--spring-${name}`, timing.easing);
    root.style.setProperty(`--spring-${name}-time`, `${timing.duration}ms`);
  }
}

// The named springs, and the found mosaic's own.
const cssSprings = { ...springs, tile: { stiffness: 260, damping: 26 } };

const kReduceQuery = "(prefers-reduced-motion: reduce)";

// Whether the page reduces every animation to a fade; follows the system's
// setting while the page runs.
export function followReducedMotion(): void {
  if (typeof window.matchMedia !== "function") return;
  const query = window.matchMedia(kReduceQuery);
  const apply = () => (document.documentElement.dataset.motion = query.matches ? "reduced" : "full");
  apply();
  query.addEventListener?.("change", apply);
}

export function reducedMotion(): boolean {
  return document.documentElement.dataset.motion === "reduced";
}
