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

// The sizes and text sizes every state is laid out at: the window's usual
// size and its smallest, each at the page's own text size and with 125 %.
const kLayouts = [
  { name: "1280x800", size: { width: 1280, height: 800 }, large: false },
  { name: "1280x800-large", size: { width: 1280, height: 800 }, large: true },
  { name: "680x500", size: kSmallestWindow, large: false },
  { name: "680x500-large", size: kSmallestWindow, large: true },
] as const;

// The room the window's own buttons take at the two ends of the top bar,
// as the window publishes it (a button layout with buttons at both ends).
const kWindowButtons = { start: 72, end: 110 };

// Lets every frame that a change asks for be drawn.
const frames = (page: Page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))));

// What the user sees of the topmost layer as laid out now (run in the page):
// - each control and each text, scrolled into view as the user would, is
//   drawn on top at its centre, stays inside the window, inside every box
//   that clips it and inside the card (a box with a background or border)
//   it lies in, and overlaps no other control or text of its layer;
// - nothing scrolls sideways;
// - a thumbnail fills the box it is the only picture of;
// - nothing that can be clicked lies in the room of the window's buttons;
// - a sticky bar is opaque wherever its screen scrolls under it, and
//   nothing lies under it where the screen starts (top bars) or ends
//   (bottom bars), where no scrolling could reveal it;
// - a dialog in the middle of the window is centred in the room below the
//   top bar and its scrim covers the whole window.
async function layoutProblems(page: Page): Promise<string[]> {
  return page.evaluate(async (buttons) => {
    const problems: string[] = [];
    const W = window.innerWidth;
    const H = window.innerHeight;
    const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50))));
    const named = (e: Element) => {
      const text = (e.getAttribute("aria-label") ?? e.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
      return `${e.localName}${e.classList.length ? `.${[...e.classList].join(".")}` : ""} ${JSON.stringify(text)}`;
    };
    const visible = (e: Element) =>
      e.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
      e.getBoundingClientRect().width >= 2 &&
      e.getBoundingClientRect().height >= 2;
    const overlapOf = (a: DOMRect, b: DOMRect) =>
      Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1.5;
    const inside = (r: DOMRect, box: DOMRect, slack = 1) =>
      r.left >= box.left - slack && r.right <= box.right + slack && r.top >= box.top - slack && r.bottom <= box.bottom + slack;
    const alpha = (colour: string) => {
      const m = colour.match(/rgba?\(([^)]+)\)/);
      if (!m) return colour === "transparent" ? 0 : 1;
      const parts = m[1].split(/[\s,/]+/).filter(Boolean);
      return parts.length > 3 ? Number(parts[3]) : 1;
    };
    const clickable =
      'button, a[href], input, select, textarea, summary, [role="button"], [role="link"], [role="radio"], [role="tab"], [role="checkbox"], [role="switch"], [role="menuitem"], [tabindex]:not([tabindex="-1"])';
    const candidatesSelector =
      'button, a[href], input, select, textarea, label, [role="button"], [role="radio"], [role="tab"], [role="switch"], [role="checkbox"], [role="menuitem"], h1, h2, h3, p, dt, dd, figcaption';
    const ownText = (e: Element) => [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "");
    const stuck = (e: Element) => {
      const position = getComputedStyle(e).position;
      return position === "sticky" || position === "fixed";
    };
    // The sticky or fixed element an element lies in (a bar), if any below
    // its layer.
    const barOf = (e: Element, root: Element) => {
      for (let a: Element | null = e; a && a !== root; a = a.parentElement) if (stuck(a)) return a;
      return null;
    };
    const scroller = (e: Element) => {
      for (let a = e.parentElement; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (/(auto|scroll)/.test(style.overflowY + style.overflowX) && (a.scrollHeight > a.clientHeight + 1 || a.scrollWidth > a.clientWidth + 1))
          return a;
      }
      return null;
    };

    // The topmost layer: an open preview, dialog or menu drawn on top,
    // else the screen and the top bar.
    const layers = [...document.querySelectorAll<HTMLElement>('.photo-preview, [aria-modal="true"], .menu-layer')].filter((l) => {
      if (!visible(l) || l.closest("[data-leaving]")) return false;
      const r = l.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && l.contains(hit);
    });
    const screen = document.querySelector<HTMLElement>(".stage-screen:not([data-leaving])");
    const roots: HTMLElement[] = layers.length > 0 ? layers : [screen, document.querySelector<HTMLElement>(".top-bar")].filter((e): e is HTMLElement => !!e);
    const where = layers.length > 0 ? named(layers[0]).slice(0, 60) : `screen ${screen?.dataset.screen}`;
    const report = (text: string) => problems.push(`${where}: ${text}`);

    const candidates = roots.flatMap((root) =>
      [root, ...root.querySelectorAll("*")].filter(
        (e) => (e.matches(candidatesSelector) || ownText(e)) && !e.closest("[data-leaving]") && visible(e),
      ),
    );
    const scrolled = [...document.querySelectorAll<HTMLElement>("*")]
      .filter((e) => e.scrollTop !== 0 || e.scrollLeft !== 0)
      .map((e) => [e, e.scrollTop, e.scrollLeft] as const);
    const restore = () => {
      for (const e of document.querySelectorAll<HTMLElement>("*")) if (e.scrollTop !== 0 || e.scrollLeft !== 0) e.scrollTo(0, 0);
      for (const [e, top, left] of scrolled) e.scrollTo(left, top);
    };

    // Nothing scrolls sideways.
    for (const root of roots)
      for (const e of [root, ...root.querySelectorAll<HTMLElement>("*")]) {
        const style = getComputedStyle(e);
        if (/(auto|scroll)/.test(style.overflowX) && e.scrollWidth > e.clientWidth + 1 && visible(e))
          report(`${named(e)} scrolls sideways (${e.scrollWidth} in ${e.clientWidth})`);
      }

    // A thumbnail fills the box it is all of.
    for (const root of roots)
      for (const thumb of root.querySelectorAll<HTMLElement>(".thumbnail")) {
        const box = thumb.parentElement;
        if (!box || !visible(box) || box.children.length !== 1) continue;
        const r = thumb.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        const style = getComputedStyle(box);
        const room = b.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
        if (r.width < room - 1.5) report(`the thumbnail in ${named(box)} is ${Math.round(r.width)} px wide in a box of ${Math.round(room)}`);
      }

    // Each part drawn on top, inside the window and its boxes; a part
    // turned on purpose (a ribbon across a corner) is left to the eye.
    const turned = (e: Element) => {
      const t = getComputedStyle(e).transform;
      return t !== "none" && new DOMMatrixReadOnly(t).b !== 0;
    };
    // What is drawn at the middle of a part (of its first line, for a text
    // that runs over two) when it is not the part: named, else null.
    const coveredBy = (part: Element) => {
      const r = part.getBoundingClientRect();
      const line = getComputedStyle(part).display === "inline" ? (part.getClientRects()[0] ?? r) : r;
      const hit = document.elementFromPoint(line.left + line.width / 2, line.top + line.height / 2);
      if (hit && (part.contains(hit) || (hit.contains(part) && !hit.matches(candidatesSelector) && !ownText(hit)))) return null;
      // The bar's compact copy of a title, shown as the title goes under it.
      if (hit && hit.textContent?.trim() === part.textContent?.trim() && barOf(hit, document.body)) return null;
      return hit ? named(hit).slice(0, 60) : "nothing";
    };
    const suspects: Element[] = [];
    for (const part of candidates) {
      if (!part.isConnected || turned(part)) continue;
      part.scrollIntoView({ block: "nearest", inline: "nearest" });
      const r = part.getBoundingClientRect();
      if (r.left < -1 || r.right > W + 1 || r.top < -1 || r.bottom > H + 1) {
        report(`${named(part)} leaves the window (${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)})`);
        continue;
      }
      const root = roots.find((l) => l.contains(part))!;
      for (let a = part.parentElement; a && a !== root.parentElement; a = a.parentElement) {
        const style = getComputedStyle(a);
        const clips = style.overflowX !== "visible" || style.overflowY !== "visible";
        const card = alpha(style.backgroundColor) > 0 || parseFloat(style.borderTopWidth) > 0 || style.boxShadow !== "none";
        if (!clips && !card) continue;
        if (a === document.body || a === document.documentElement) break;
        if (!inside(r, a.getBoundingClientRect())) {
          report(`${named(part)} ${clips ? "is cut by" : "leaves"} ${named(a).slice(0, 60)}`);
          break;
        }
      }
      if (getComputedStyle(part).pointerEvents === "none") continue;
      if (coveredBy(part)) suspects.push(part);
    }
    // Scrolling may change what is drawn (a header that sticks once its
    // title has gone): a part found covered is looked at again once the
    // page has drawn it scrolled into view.
    for (const part of suspects) {
      if (!part.isConnected) continue;
      part.scrollIntoView({ block: "nearest", inline: "nearest" });
      await frame();
      // A windowed list may have drawn other rows in the meantime.
      if (!part.isConnected) continue;
      part.scrollIntoView({ block: "nearest", inline: "nearest" });
      const hit = coveredBy(part);
      if (hit) report(`${named(part)} is under ${hit}`);
    }
    restore();
    await frame();

    // No two parts of the layer over each other, where both are drawn:
    // each part as far as the boxes that clip it let it be seen.
    const drawn = (e: Element) => {
      let r = e.getBoundingClientRect();
      for (let a = e.parentElement; a && r.width > 0 && r.height > 0; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const c = a.getBoundingClientRect();
        const left = Math.max(r.left, c.left);
        const top = Math.max(r.top, c.top);
        r = new DOMRect(left, top, Math.max(0, Math.min(r.right, c.right) - left), Math.max(0, Math.min(r.bottom, c.bottom) - top));
      }
      return r;
    };
    const shown = candidates
      .filter((e) => e.isConnected && visible(e))
      .map((e) => [e, drawn(e)] as const)
      .filter(([, r]) => r.width > 1 && r.height > 1);
    for (let i = 0; i < shown.length; i++)
      for (let j = i + 1; j < shown.length; j++) {
        const [a, ra] = shown[i];
        const [b, rb] = shown[j];
        if (a.contains(b) || b.contains(a)) continue;
        const root = roots.find((l) => l.contains(a))!;
        if (barOf(a, root) !== barOf(b, root)) continue;
        if (!overlapOf(ra, rb)) continue;
        // A caption or badge laid on a picture or card that is a button as a
        // whole (drawn above it, inside it) is how it is meant to be.
        const laidOn = (r: DOMRect, under: Element, u: DOMRect) => under.matches(clickable) && inside(r, u, 0.5) && !inside(u, r, 0.5);
        if (laidOn(ra, b, rb) || laidOn(rb, a, ra)) continue;
        // A solid control raised over the edge of another (a marker between
        // two tiles) hides what it covers: drawn so on purpose.
        const x = (Math.max(ra.left, rb.left) + Math.min(ra.right, rb.right)) / 2;
        const y = (Math.max(ra.top, rb.top) + Math.min(ra.bottom, rb.bottom)) / 2;
        const hit = document.elementFromPoint(x, y);
        const top = hit && a.contains(hit) ? a : hit && b.contains(hit) ? b : null;
        // Neither drawn there (a bar covers both): not seen over each other.
        if (!top) continue;
        if (top.matches(clickable) && alpha(getComputedStyle(top).backgroundColor) >= 1) continue;
        report(`${named(a)} and ${named(b)} overlap`);
      }

    // Nothing clickable in the window buttons' room.
    const rootStyle = document.documentElement.style;
    const before = [rootStyle.getPropertyValue("--window-buttons-start"), rootStyle.getPropertyValue("--window-buttons-end")];
    rootStyle.setProperty("--window-buttons-start", `${buttons.start}px`);
    rootStyle.setProperty("--window-buttons-end", `${buttons.end}px`);
    await frame();
    const barHeight = document.querySelector(".top-bar")?.getBoundingClientRect().height ?? 52;
    const inRoom = new Set<Element>();
    for (const [from, to] of [
      [0, buttons.start],
      [W - buttons.end, W],
    ])
      for (let x = from + 2; x < to; x += 6)
        for (let y = 2; y < barHeight; y += 6) {
          const control = document.elementFromPoint(x, y)?.closest(clickable);
          if (control) inRoom.add(control);
        }
    for (const control of inRoom) problems.push(`${named(control)} lies in the room of the window's buttons`);
    rootStyle.setProperty("--window-buttons-start", before[0]);
    rootStyle.setProperty("--window-buttons-end", before[1]);
    await frame();

    // Sticky bars: opaque where the screen scrolls under them, and nothing
    // left under them at the start or the end of the scroll.
    const bars = roots.flatMap((root) =>
      [...root.querySelectorAll<HTMLElement>("*")].filter((e) => getComputedStyle(e).position === "sticky" && visible(e)),
    );
    const containers = [...new Set(bars.map((b) => scroller(b)).filter((s): s is HTMLElement => !!s))];
    const hiddenUnder = (bar: HTMLElement) => {
      if (alpha(getComputedStyle(bar).backgroundColor) < 1) return;
      const b = bar.getBoundingClientRect();
      for (const part of candidates)
        if (part.isConnected && visible(part) && !bar.contains(part) && !part.contains(bar) && scroller(part) === scroller(bar) && overlapOf(part.getBoundingClientRect(), b))
          report(`${named(part)} lies hidden under ${named(bar).slice(0, 60)} where no scrolling shows it`);
    };
    for (const container of containers) {
      const own = bars.filter((b) => scroller(b) === container);
      // What lies beside a bar before any scrolling (a title level with
      // the toolbar) is laid out there; what comes under it by scrolling
      // must not show through.
      const beside = new Map(
        own.map((bar) => [bar, new Set(candidates.filter((p) => overlapOf(p.getBoundingClientRect(), bar.getBoundingClientRect())))]),
      );
      container.scrollTop = Math.min(container.scrollHeight - container.clientHeight, Math.max(container.clientHeight / 2, 200));
      await frame();
      for (const bar of own) {
        const scrolledUnder = candidates.filter(
          (p) => p.isConnected && !bar.contains(p) && !beside.get(bar)!.has(p) && scroller(p) === container && visible(p),
        );
        const background = alpha(getComputedStyle(bar).backgroundColor);
        // A tinted bar shows what passes under it through its own text; a
        // bar with no background at all must draw its texts on something
        // solid (a toolbar), never straight over the list.
        const parts =
          background >= 1
            ? []
            : background > 0
              ? [bar]
              : candidates.filter((p) => {
                  if (!bar.contains(p) || !visible(p) || !ownText(p)) return false;
                  for (let a: Element | null = p; a && a !== bar; a = a.parentElement)
                    if (alpha(getComputedStyle(a).backgroundColor) >= 1) return false;
                  return true;
                });
        for (const part of parts) {
          const r = part.getBoundingClientRect();
          const through = scrolledUnder.find((p) => overlapOf(p.getBoundingClientRect(), r));
          if (through)
            report(`${named(through).slice(0, 60)} shows through ${named(part).slice(0, 60)} (background ${getComputedStyle(bar).backgroundColor})`);
        }
      }
      container.scrollTop = 0;
      await frame();
      for (const bar of own) if (getComputedStyle(bar).bottom === "auto") hiddenUnder(bar);
      // A windowed list grows as it measures the rows it reaches.
      for (let tries = 0; tries < 8 && container.scrollTop + container.clientHeight < container.scrollHeight - 1; tries++) {
        container.scrollTop = container.scrollHeight;
        await frame();
      }
      for (const bar of own) if (getComputedStyle(bar).bottom !== "auto") hiddenUnder(bar);
    }
    restore();
    await frame();

    // A dialog in the middle of the window: centred below the top bar, its
    // scrim over the whole window.
    for (const dialog of document.querySelectorAll<HTMLElement>('.overlay.centred > [aria-modal="true"]')) {
      if (!visible(dialog) || dialog.closest("[data-leaving]") || dialog.closest(".overlay")!.classList.contains("leaving")) continue;
      const overlay = dialog.parentElement!;
      const o = overlay.getBoundingClientRect();
      const d = dialog.getBoundingClientRect();
      const style = getComputedStyle(overlay);
      const top = o.top + parseFloat(style.paddingTop);
      const bottom = o.bottom - parseFloat(style.paddingBottom);
      const title = dialog.getAttribute("aria-label") ?? dialog.querySelector("h2")?.textContent ?? "a dialog";
      if (Math.abs((d.left + d.right) / 2 - W / 2) > 2 || (d.height < bottom - top - 2 && Math.abs((d.top + d.bottom) / 2 - (top + bottom) / 2) > 2))
        problems.push(`"${title}" is not centred (${Math.round(d.left)}..${Math.round(d.right)} x ${Math.round(d.top)}..${Math.round(d.bottom)} in ${W}x${H})`);
      const scrim = overlay.querySelector(":scope > .scrim");
      const s = scrim?.getBoundingClientRect();
      if (!s || s.left > 0.5 || s.top > 0.5 || s.right < W - 0.5 || s.bottom < H - 0.5)
        problems.push(`the scrim of "${title}" does not cover the window (${s ? `${Math.round(s.left)}..${Math.round(s.right)} x ${Math.round(s.top)}..${Math.round(s.bottom)}` : "none"})`);
    }
    return problems;
  }, kWindowButtons);
}

// The state laid out at each of kLayouts, photographed as
// `<name>-<layout>.png`; what is wrong, by layout. The page is left at the
// size and text size it had.
export async function layoutAtEverySize(page: Page, name: string, skip: readonly string[] = []): Promise<string[]> {
  const found: string[] = [];
  const size = page.viewportSize();
  const own = await page.evaluate(() => document.documentElement.style.fontSize);
  for (const layout of kLayouts) {
    if (skip.includes(layout.name)) continue;
    await page.setViewportSize(layout.size);
    await page.evaluate((size) => (document.documentElement.style.fontSize = size), layout.large ? "125%" : own);
    await frames(page);
    await settled(page);
    for (const problem of await layoutProblems(page)) found.push(`${layout.name}: ${problem}`);
    await shoot(page, `${name}-${layout.name}.png`, false);
  }
  await page.evaluate((size) => (document.documentElement.style.fontSize = size), own);
  if (size) await page.setViewportSize(size);
  await frames(page);
  return [...new Set(found)];
}

// The chosen option of each segmented control stands out from each of its
// neighbours by 3:1 or more (the colours drawn behind them, composed).
async function segmentContrast(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const rgba = (colour: string): [number, number, number, number] => {
      const m = colour.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    };
    // The backgrounds drawn at a point, top to bottom, composed over white.
    const colourAt = (x: number, y: number) => {
      let colour: [number, number, number] = [255, 255, 255];
      const stack = document.elementsFromPoint(x, y);
      const firstOpaque = stack.findIndex((e) => rgba(getComputedStyle(e).backgroundColor)[3] >= 1);
      const layers = (firstOpaque < 0 ? stack : stack.slice(0, firstOpaque + 1)).reverse();
      for (const e of layers) {
        const [r, g, b, a] = rgba(getComputedStyle(e).backgroundColor);
        const o = Number(getComputedStyle(e).opacity);
        const k = a * (Number.isFinite(o) ? o : 1);
        colour = [r * k + colour[0] * (1 - k), g * k + colour[1] * (1 - k), b * k + colour[2] * (1 - k)];
      }
      return colour;
    };
    const luminance = ([r, g, b]: number[]) => {
      const f = (c: number) => {
        const v = c / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (a: number[], b: number[]) => {
      const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
      return (x + 0.05) / (y + 0.05);
    };
    const problems: string[] = [];
    const scrolled = [...document.querySelectorAll<HTMLElement>("*")]
      .filter((e) => e.scrollTop !== 0 || e.scrollLeft !== 0)
      .map((e) => [e, e.scrollTop, e.scrollLeft] as const);
    for (const group of document.querySelectorAll<HTMLElement>(".segmented")) {
      if (!group.checkVisibility({ opacityProperty: true, visibilityProperty: true }) || group.closest("[data-leaving]")) continue;
      const segments = [...group.querySelectorAll<HTMLElement>('[role="radio"]')];
      const chosen = segments.find((s) => s.getAttribute("aria-checked") === "true");
      if (!chosen) continue;
      // Under a dialog's scrim the control is not what the user looks at.
      chosen.scrollIntoView({ block: "nearest", inline: "nearest" });
      const box = chosen.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!top || !group.contains(top)) continue;
      const at = (e: HTMLElement) => {
        e.scrollIntoView({ block: "nearest", inline: "nearest" });
        const r = e.getBoundingClientRect();
        return colourAt(r.left + 4, r.top + r.height / 2);
      };
      const own = at(chosen);
      for (const other of segments) {
        if (other === chosen) continue;
        const contrast = ratio(own, at(other));
        if (contrast < 3)
          problems.push(`the chosen "${chosen.textContent}" of "${group.getAttribute("aria-label")}" stands out from "${other.textContent}" by ${contrast.toFixed(2)}:1`);
      }
    }
    for (const e of document.querySelectorAll<HTMLElement>("*")) if (e.scrollTop !== 0 || e.scrollLeft !== 0) e.scrollTo(0, 0);
    for (const [e, top, left] of scrolled) e.scrollTo(left, top);
    return problems;
  });
}

// Checks the state in the three views and photographs each as
// `<name>-<view>.png`; fails with every finding of every view. The chosen
// segments are checked in the light and dark views, the layout at every
// size (layoutAtEverySize), and a dialog of a screen against the top bar
// (dialogsClearOfTopBar). The page is left in its light view at its own
// text size.
// `knownFaults` names layouts (of kLayouts) left out for this state, each
// for a fault the caller names where it passes them.
export async function inspect(page: Page, name: string, knownFaults: readonly string[] = []): Promise<void> {
  const found: string[] = [];
  const own = await page.evaluate(() => document.documentElement.style.fontSize);
  for (const { view, colorScheme, fontSize } of kViews) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate((size) => (document.documentElement.style.fontSize = size), fontSize || own);
    for (const problem of await accessibilityProblems(page)) found.push(`${view}: ${problem}`);
    if (view !== "large") for (const problem of await segmentContrast(page)) found.push(`${view}: ${problem}`);
    await shoot(page, `${name}-${view}.png`, false);
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate((size) => (document.documentElement.style.fontSize = size), own);
  found.push(...(await layoutAtEverySize(page, name, knownFaults)));
  found.push(...(await dialogsClearOfTopBar(page, name)));
  if (found.length > 0) throw new Error(`accessibility of ${name}:\n  ${found.join("\n  ")}`);
}

// Where the keyboard's focus is, as the user sees it (run in the page): on
// an element that shows a focus indicator (an outline of its own or of the
// row or control around it, or a ring drawn over it), and clear of every
// opaque sticky bar of its screen and inside what scrolls it.
async function focusProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const focused = document.activeElement;
    if (!focused || focused === document.body) return [];
    const text = (focused.getAttribute("aria-label") ?? focused.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
    const name = `${focused.localName}${focused.classList.length ? `.${[...focused.classList].join(".")}` : ""} ${JSON.stringify(text)}`;
    const alpha = (colour: string) => {
      const m = colour.match(/rgba?\(([^)]+)\)/);
      if (!m) return colour === "transparent" ? 0 : 1;
      const parts = m[1].split(/[\s,/]+/).filter(Boolean);
      return parts.length > 3 ? Number(parts[3]) : 1;
    };
    const outlined = (e: Element, pseudo?: string) => {
      const style = getComputedStyle(e, pseudo);
      if (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 && alpha(style.outlineColor) > 0) return true;
      return !!pseudo && style.content !== "none" && style.boxShadow !== "none";
    };
    const problems: string[] = [];
    // A menu's entry shows the focus as its highlight.
    const highlighted = focused.matches('[role="menuitem"], [role="option"]') && alpha(getComputedStyle(focused).backgroundColor) > 0;
    let shows = highlighted || outlined(focused, "::after") || outlined(focused, "::before");
    for (let a: Element | null = focused, up = 0; a && up < 4 && !shows; a = a.parentElement, up++) shows = outlined(a);
    if (!shows || !focused.checkVisibility({ opacityProperty: true, visibilityProperty: true }))
      problems.push(`the focus on ${name} shows no focus indicator`);
    const r = focused.getBoundingClientRect();
    const overlap = (b: DOMRect) =>
      Math.min(r.right, b.right) - Math.max(r.left, b.left) > 1 && Math.min(r.bottom, b.bottom) - Math.max(r.top, b.top) > 1;
    let container: Element | null = null;
    for (let a = focused.parentElement; a && !container; a = a.parentElement) {
      const style = getComputedStyle(a);
      if (/(auto|scroll)/.test(style.overflowY) && a.scrollHeight > a.clientHeight + 1) container = a;
    }
    // A menu or other layer fixed over the screen lies above its bars.
    let fixed = false;
    for (let a: Element | null = focused; a && !fixed; a = a.parentElement) fixed = getComputedStyle(a).position === "fixed";
    if (container && !fixed) {
      const c = container.getBoundingClientRect();
      // Where the page puts the focus itself (a screen's heading, the card
      // the user comes back to) must be in view too: Tab goes on from
      // there, and a focus out of sight leaves the user lost.
      if (r.top < c.top - 1 || r.bottom > c.bottom + 1) problems.push(`the focus on ${name} lies outside what scrolls it`);
      for (const bar of container.querySelectorAll("*")) {
        if (getComputedStyle(bar).position !== "sticky" || bar.contains(focused) || focused.contains(bar)) continue;
        if (!bar.checkVisibility({ opacityProperty: true, visibilityProperty: true }) || alpha(getComputedStyle(bar).backgroundColor) === 0) continue;
        if (overlap(bar.getBoundingClientRect()))
          problems.push(`the focus on ${name} lies under ${bar.localName}.${[...bar.classList].join(".")}`);
      }
    }
    return problems;
  });
}

// Waits until nothing of the page scrolls any more (a smooth scroll that a
// key started, such as bringing a card into view, runs on frames rather
// than as an animation), counted in frames so that a slow machine only
// waits longer.
async function scrollingStopped(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const positions = () => [...document.querySelectorAll<HTMLElement>(".stage-screen, .stage-screen *")].map((e) => e.scrollTop).join();
    let last = positions();
    for (let still = 0, frames = 0; still < 3 && frames < 600; frames++) {
      await new Promise((done) => requestAnimationFrame(done));
      const now = positions();
      still = now === last ? still + 1 : 0;
      last = now;
    }
  });
}

// A keyboard pass: after every key pressed on `page` the focus is checked
// (focusProblems) once the page has settled; `problems()` lists what was
// found, with the key that led there.
export function keyboardPass(page: Page): { problems: () => string[] } {
  const found: string[] = [];
  const press = page.keyboard.press.bind(page.keyboard);
  let count = 0;
  page.keyboard.press = async (key, options) => {
    await press(key, options);
    count++;
    await frames(page);
    await settled(page);
    await scrollingStopped(page);
    for (const problem of await focusProblems(page)) found.push(`after key ${count} (${key}): ${problem}`);
  };
  return { problems: () => [...new Set(found)] };
}
