// Helpers every test file uses to drive and watch the page.
import assert from "node:assert/strict";
import type { Page } from "@playwright/test";
import { ask } from "./host";

export const welcomeHeading = "Sort photos and videos into events";

// The shell's drag-and-drop events, as the window sends them.
export async function drag(page: Page, type: string, paths: string[] = []) {
  await page.evaluate(
    ([t, p]) => window.__norvaleEvent(JSON.stringify({ event: "drag-drop", payload: { type: t, paths: p } })),
    [type, paths],
  );
}

// Records every screen the stage shows, in order, from the first render.
export async function recordScreens(page: Page) {
  await page.addInitScript(() => {
    window.__screens = [];
    new MutationObserver(() => {
      const shown = document.querySelector(".stage-screen:not([data-leaving])")?.getAttribute("data-screen");
      if (shown && window.__screens.at(-1) !== shown) window.__screens.push(shown);
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
}

export const recentRows = (page: Page) => page.locator(".recent-list .recent-row");
export const recentIds = async (page: Page): Promise<string[]> =>
  (JSON.parse((await ask(page, "sessions_recent")).text) as { id: string }[]).map((s) => s.id);


// Screen changes, held still: the DevTools timeline stops every animation
// of the page, and the test sets the two screens' own animations to a
// fraction of their run. Nothing depends on how fast the machine is.
export async function holdScreenChanges(page: Page) {
  const devtools = await page.context().newCDPSession(page);
  await devtools.send("Animation.enable");
  await devtools.send("Animation.setPlaybackRate", { playbackRate: 0 });
  return {
    // Each layer of the stage as drawn at `fraction` of its change.
    at: (fraction: number) =>
      page.evaluate((f) => {
        return [...document.querySelectorAll<HTMLElement>(".stage-screen")].map((layer) => {
          for (const a of layer.getAnimations()) {
            a.pause();
            a.currentTime = Number(a.effect!.getTiming().duration) * f;
          }
          const style = getComputedStyle(layer);
          const matrix = new DOMMatrixReadOnly(style.transform === "none" ? undefined : style.transform);
          return {
            screen: layer.dataset.screen,
            leaving: layer.hasAttribute("data-leaving"),
            inert: layer.inert,
            hidden: layer.getAttribute("aria-hidden"),
            x: matrix.m41 / layer.offsetWidth,
            opacity: Number(style.opacity),
            z: Number(style.zIndex),
            durations: layer.getAnimations().map((a) => Number(a.effect!.getTiming().duration)),
          };
        });
      }, fraction),
    release: async () => {
      await page.evaluate(() => document.querySelectorAll(".stage-screen").forEach((l) => l.getAnimations().forEach((a) => a.play())));
      await devtools.send("Animation.setPlaybackRate", { playbackRate: 1 });
    },
  };
}

export const layerCount = (page: Page) => page.locator(".stage-screen").count();
export const oneScreenLeft = (page: Page) => page.waitForFunction(() => document.querySelectorAll(".stage-screen").length === 1);
export const between = (value: number, low: number, high: number) => assert.ok(value > low && value < high, `${value} is not between ${low} and ${high}`);


// The review screen, once it is the screen entering or shown.
export const reviewShown = (page: Page) => page.locator('.stage-screen:not([data-leaving])[data-screen="review"] h1');
