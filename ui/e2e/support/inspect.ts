// Looking at a state of a screen as a user would: axe-core finds no serious
// or critical problem (contrast included) in the light and dark themes and
// with 125 % text, and each view is photographed for a person to judge.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import type { Page } from "@playwright/test";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

type Finding = { id: string; impact: string | null; help: string; nodes: { target: unknown[]; failureSummary?: string }[] };

// Waits until every finite animation of the page has ended, so pictures and
// contrast are of the resting state.
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

// A screenshot into the run's screenshot folder (none without one).
export async function shoot(page: Page, name: string, settle = true): Promise<void> {
  const folder = process.env.NORVALE_E2E_SHOTS;
  if (!folder) return;
  if (settle) await settled(page);
  await page.screenshot({ path: join(folder, name) });
}

// The serious and critical axe-core findings on the page as it is.
export async function accessibilityProblems(page: Page): Promise<string[]> {
  await settled(page);
  const findings = await page.evaluate(async (source) => {
    const w = window as unknown as { axe?: { run: (context: unknown, options: unknown) => Promise<{ violations: Finding[] }> } };
    if (!w.axe) (0, eval)(source);
    const result = await w.axe!.run(document, { resultTypes: ["violations"] });
    return result.violations;
  }, axeSource);
  return findings
    .filter((f) => f.impact === "serious" || f.impact === "critical")
    .map((f) => `${f.impact} ${f.id}: ${f.help}\n    ${f.nodes.map((n) => `${JSON.stringify(n.target)} ${n.failureSummary ?? ""}`).join("\n    ")}`);
}

const kViews = [
  { view: "light", colorScheme: "light", fontSize: "" },
  { view: "dark", colorScheme: "dark", fontSize: "" },
  { view: "large", colorScheme: "light", fontSize: "125%" },
] as const;

// The window's smallest size (its minimum in src/app/shell.cpp).
const kSmallestWindow = { width: 680, height: 500 };

// A dialog shown inside a screen lies in that screen's layer, which the top
// bar covers: each such dialog must stay whole below the bar and inside the
// window, and each of its headings, texts, fields and buttons, once
// scrolled into view, must be drawn on top at its centre (not under the bar
// nor under another part of the dialog). Checked at the window's smallest
// size, at the page's own text size and with 125 % text, photographed as
// `<name>-smallest.png` and `<name>-smallest-large.png`; what is hidden, by
// view. The top bar's buttons must stay whole there too, and stay asleep
// while the dialog is open (topBarAsleep). With no dialog of a screen open
// there is nothing to check.
export async function dialogsClearOfTopBar(page: Page, name: string): Promise<string[]> {
  const inScreen = '.stage-screen:not([data-leaving]) .overlay [aria-modal="true"]';
  if ((await page.locator(inScreen).count()) === 0) return [];
  const found: string[] = [];
  const size = page.viewportSize();
  const own = await page.evaluate(() => document.documentElement.style.fontSize);
  await page.setViewportSize(kSmallestWindow);
  for (const { view, fontSize } of [
    { view: "smallest", fontSize: own },
    { view: "smallest-large", fontSize: "125%" },
  ]) {
    await page.evaluate((size) => (document.documentElement.style.fontSize = size), fontSize);
    await settled(page);
    await shoot(page, `${name}-${view}.png`, false);
    const hidden = await page.evaluate((selector) => {
      const topBar = document.querySelector<HTMLElement>(".top-bar")!;
      const bar = topBar.getBoundingClientRect();
      const named = (e: Element) => JSON.stringify((e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 40));
      // The bar's buttons stay whole: inside the window and the bar's
      // height (a label wrapped to two lines is taller), and not cut by
      // any part of the bar that clips.
      const barProblems = [...topBar.querySelectorAll<HTMLElement>("button")].flatMap((button) => {
        if (!button.checkVisibility()) return [];
        const r = button.getBoundingClientRect();
        const where = `left ${Math.round(r.left)}, right ${Math.round(r.right)}, top ${Math.round(r.top)}, bottom ${Math.round(r.bottom)}`;
        const problems: string[] = [];
        if (r.left < 0 || r.right > window.innerWidth || r.top < bar.top || r.bottom > bar.bottom)
          problems.push(`top bar button ${named(button)} (${where}) leaves the bar or the window (${window.innerWidth} wide)`);
        for (let a = button.parentElement; a && a !== topBar.parentElement; a = a.parentElement) {
          const style = getComputedStyle(a);
          if (style.overflowX === "visible" && style.overflowY === "visible") continue;
          const c = a.getBoundingClientRect();
          if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5)
            problems.push(`top bar button ${named(button)} (${where}) is cut by ${a.localName}.${a.getAttribute("class")}`);
        }
        return problems;
      });
      return barProblems.concat([...document.querySelectorAll<HTMLElement>(selector)].flatMap((dialog) => {
        const problems: string[] = [];
        const box = dialog.getBoundingClientRect();
        const where = `top ${Math.round(box.top)}, bottom ${Math.round(box.bottom)}`;
        if (box.top < bar.bottom && box.bottom > bar.top && box.left < bar.right && box.right > bar.left)
          problems.push(`the dialog (${where}) lies under the top bar (bottom ${Math.round(bar.bottom)})`);
        if (box.bottom > window.innerHeight) problems.push(`the dialog (${where}) runs out of the window (${window.innerHeight})`);
        // Scrolled as the user would to reach each part, then put back.
        const scrolled = [dialog, ...dialog.querySelectorAll<HTMLElement>("*")].map((e) => [e, e.scrollTop, e.scrollLeft] as const);
        for (const part of dialog.querySelectorAll<HTMLElement>("h2, h3, p, figcaption, label, input, button")) {
          if (!part.checkVisibility()) continue;
          part.scrollIntoView({ block: "nearest", inline: "nearest" });
          const r = part.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (!hit || !part.contains(hit))
            problems.push(`${part.localName} ${named(part)} is under ${hit ? `${hit.localName}.${hit.getAttribute("class")}` : "nothing"}`);
        }
        for (const [e, top, left] of scrolled) {
          e.scrollTop = top;
          e.scrollLeft = left;
        }
        const title = dialog.getAttribute("aria-label") ?? dialog.querySelector("h2")?.textContent ?? dialog.className;
        return problems.map((p) => `"${title}": ${p}`);
      }));
    }, inScreen);
    for (const problem of hidden) found.push(`${view}: ${problem}`);
  }
  await page.evaluate((size) => (document.documentElement.style.fontSize = size), own);
  if (size) await page.setViewportSize(size);
  found.push(...(await topBarAsleep(page, inScreen)));
  return found;
}

// While a dialog of a screen asks its question, a click on any button of
// the top bar (Back, the shortcuts, settings, Undo/Redo) does nothing: the
// screen stays, the dialog stays open and no other overlay opens. The focus
// is put back where it was, as a click beside the dialog may move it.
async function topBarAsleep(page: Page, inScreen: string): Promise<string[]> {
  const state = () =>
    page.evaluate(
      (selector) =>
        JSON.stringify({
          screen: document.querySelector(".stage-screen:not([data-leaving])")?.getAttribute("data-screen"),
          dialogs: [...document.querySelectorAll(selector)].map((d) => d.getAttribute("aria-labelledby") ?? d.className),
          overlays: [...document.querySelectorAll(".overlay")].filter((o) => !o.closest(".stage")).length,
        }),
      inScreen,
    );
  const before = await state();
  await page.evaluate(() => ((window as unknown as { focusBeforeBar?: Element | null }).focusBeforeBar = document.activeElement));
  const found: string[] = [];
  const buttons = page.locator(".top-bar button");
  for (let i = 0; i < (await buttons.count()); i++) {
    const box = await buttons.nth(i).boundingBox();
    if (!box) continue;
    const name = (await buttons.nth(i).getAttribute("aria-label")) ?? (await buttons.nth(i).innerText());
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await settled(page);
    const after = await state();
    if (after !== before) {
      found.push(`a click on the top bar's ${JSON.stringify(name)} acted behind the dialog: ${before} became ${after}`);
      break;
    }
  }
  await page.evaluate(() => ((window as unknown as { focusBeforeBar?: HTMLElement | null }).focusBeforeBar?.focus?.()));
  return found;
}

// Checks the state in the three views and photographs each as
// `<name>-<view>.png`; fails with every finding of every view. A dialog of
// a screen is checked against the top bar too (dialogsClearOfTopBar). The
// page is left in its light view at its own text size.
export async function inspect(page: Page, name: string): Promise<void> {
  const found: string[] = [];
  const own = await page.evaluate(() => document.documentElement.style.fontSize);
  for (const { view, colorScheme, fontSize } of kViews) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate((size) => (document.documentElement.style.fontSize = size), fontSize || own);
    for (const problem of await accessibilityProblems(page)) found.push(`${view}: ${problem}`);
    await shoot(page, `${name}-${view}.png`, false);
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate((size) => (document.documentElement.style.fontSize = size), own);
  found.push(...(await dialogsClearOfTopBar(page, name)));
  if (found.length > 0) throw new Error(`accessibility of ${name}:\n  ${found.join("\n  ")}`);
}
