// Theme and text size on the page and the native window, and the motion
// rules every component follows.
import { setTheme } from "../bridge";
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

// A spring as a damping ratio and a period, at mass 1.
export function spring(ratio: number, period: number) {
  const stiffness = (2 * Math.PI / period) ** 2;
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
