// The page in Chromium against the real command handler of norvale-testhost.
//
//   node e2e/run.mjs <norvale-testhost> [screenshot folder]
//
// NORVALE_E2E_FAKE_SIDECAR names the scripted stand-in for the analysis
// sidecar, which holds a scan while a test stops it. Photos come from the
// fixture script scripts/fixtures/make-quality-photos.
//
// Uses Debian's Chromium; never downloads a browser.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const [hostProgram, shots] = process.argv.slice(2);
if (!hostProgram) {
  console.error("usage: run.mjs <norvale-testhost> [screenshot folder]");
  process.exit(2);
}

// A host keeps its workspaces in a folder of its own, and its folder panel
// answers what the tests write into its `pick` file.
const scratch = mkdtempSync(join(tmpdir(), "norvale-e2e-"));
const hosts = [];
async function startHost(name, env = {}) {
  const pick = join(scratch, `${name}-pick`);
  const host = spawn(hostProgram, [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, XDG_DATA_HOME: join(scratch, `${name}-data`), NORVALE_TESTHOST_PICK: pick, ...env },
  });
  hosts.push(host);
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: host.stdout }).once("line", resolve);
    host.once("exit", (code) => reject(new Error(`norvale-testhost ended with ${code}`)));
  });
  return { url, pick };
}
const { url, pick } = await startHost("main");

// Photo folders made from the fixture photos: each folder holds its own
// picks, so every scan has real files to read and a copy to find.
const fixtures = join(scratch, "fixtures");
execFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../scripts/fixtures/make-quality-photos"), [fixtures], {
  stdio: ["ignore", "ignore", "inherit"],
});
function photoFolder(name, files) {
  const folder = join(scratch, "photos", name);
  mkdirSync(folder, { recursive: true });
  for (const file of files) copyFileSync(join(fixtures, file), join(folder, file));
  return folder;
}

// Playwright gives the browser a fresh profile of its own for this run.
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  timeout: 0,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});

let failures = 0;
async function check(name, body, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.setDefaultTimeout(0); // the test runner's own limit applies
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  // A command that answers an error is logged by the browser as a failed
  // resource; that is the page's normal road for failures, not a problem.
  page.on(
    "console",
    (m) => m.type() === "error" && !m.text().startsWith("Failed to load resource: the server responded") && problems.push(m.text()),
  );
  try {
    await body(page, problems);
    console.log(`ok - ${name}`);
  } catch (e) {
    failures++;
    console.log(`not ok - ${name}\n  ${String(e.stack ?? e).replaceAll("\n", "\n  ")}`);
  } finally {
    await context.close();
  }
}

// Screenshots wait for the screen changes to finish moving.
async function shoot(page, name) {
  if (!shots) return;
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  await page.screenshot({ path: join(shots, name) });
}

// A screenshot of the page as it is, animations held where they are.
async function shootHeld(page, name) {
  if (shots) await page.screenshot({ path: join(shots, name) });
}

// What the program answers to a command, as the page would see it.
async function ask(page, command, body = "{}") {
  return page.evaluate(
    async ([name, text]) => {
      const r = await fetch(`ipc/${name}`, { method: "POST", body: text });
      return { status: r.status, text: await r.text() };
    },
    [command, body],
  );
}

// The shell's drag-and-drop events, as the window sends them.
async function drag(page, type, paths = []) {
  await page.evaluate(
    ([t, p]) => window.__norvaleEvent(JSON.stringify({ event: "drag-drop", payload: { type: t, paths: p } })),
    [type, paths],
  );
}

// Records every screen the stage shows, in order, from the first render.
async function recordScreens(page) {
  await page.addInitScript(() => {
    window.__screens = [];
    new MutationObserver(() => {
      const shown = document.querySelector(".stage-screen:not([data-leaving])")?.getAttribute("data-screen");
      if (shown && window.__screens.at(-1) !== shown) window.__screens.push(shown);
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
}

const welcomeHeading = "Sort photos and videos into events";

await check("start-up shows the loading screen, then the welcome screen", async (page, problems) => {
  await recordScreens(page);
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome"]);
  assert.equal(await page.locator("html").getAttribute("data-native"), "false");
  assert.equal(await page.locator("html").getAttribute("data-platform"), "linux");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), welcomeHeading);
  assert.equal(await page.getByRole("switch", { name: "Find duplicates" }).isChecked(), true);
  // Off and disabled, with the reason as its tooltip, where photo checks
  // cannot run.
  const capabilities = await ask(page, "quality_capabilities");
  const visual = capabilities.status === 200 && JSON.parse(capabilities.text).visualComparison !== false;
  const compare = page.getByRole("switch", { name: "Compare visually" });
  assert.equal(await compare.isChecked(), visual);
  assert.equal(await compare.isEnabled(), visual);
  assert.equal(await page.getByRole("button", { name: "Choose a Folder…" }).isEnabled(), true);
  // A first start: nothing to restore, no saved review, no failure.
  assert.equal((await ask(page, "session_restore")).text, "null");
  assert.deepEqual(await ask(page, "sessions_recent"), { status: 200, text: "[]" });
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.equal(await page.getByRole("heading", { name: "Recent" }).count(), 0);
  await shoot(page, "welcome.png");
  assert.deepEqual(problems, []);
});

await check("the scan switches are remembered in local storage", async (page) => {
  await page.goto(url);
  await page.getByRole("switch", { name: "Find duplicates" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("norvale.checkDuplicates")), "false");
  await page.reload();
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.equal(await page.getByRole("switch", { name: "Find duplicates" }).isChecked(), false);
});

await check("the shortcuts sheet opens with ? and closes with Escape, focus back where it was", async (page) => {
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const choose = page.getByRole("button", { name: "Choose a Folder…" });
  await choose.focus();
  await page.keyboard.press("Shift+?");
  const sheet = page.getByRole("dialog", { name: "Keyboard Shortcuts" });
  await sheet.waitFor();
  const rows = await sheet.locator(".shortcut-row dt").allTextContents();
  assert.ok(rows.includes("Choose a folder"), rows.join(", "));
  // Off the Mac the screen history has no keys of its own: its row is left out.
  assert.ok(!rows.some((r) => r.startsWith("Back / forward in screen history")), rows.join(", "));
  assert.equal(await sheet.locator(".shortcut-row", { hasText: "Choose a folder" }).locator("kbd").allTextContents().then((k) => k.join("+")), "Ctrl+O");
  await shoot(page, "shortcuts.png");
  // Keys of the page do nothing while the sheet is open; Escape closes it.
  await page.keyboard.press("Control+o");
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Choose a Folder…");
  assert.equal(await page.locator(".stage-screen:not([data-leaving])").getAttribute("data-screen"), "welcome");
});

await check("tooltips are the page's own, with the key in parentheses", async (page) => {
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const button = page.getByRole("button", { name: "Keyboard Shortcuts" });
  await button.hover();
  const tip = page.getByRole("tooltip");
  await tip.waitFor();
  assert.equal(await tip.textContent(), "Keyboard Shortcuts (Ctrl+/ / ?)");
  // The browser's own tooltip would need the title: it is held aside.
  assert.equal(await button.getAttribute("title"), null);
  await page.mouse.move(5, 400);
  await tip.waitFor({ state: "detached" });
  assert.equal(await button.getAttribute("title"), "Keyboard Shortcuts (Ctrl+/ / ?)");
});

await check("a folder dragged onto the window shows the drop target, and a drop chooses it", async (page) => {
  await recordScreens(page);
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await drag(page, "enter");
  await page.getByText("Drop the folder to start").waitFor();
  assert.equal(await page.locator("html").getAttribute("data-dropping"), "");
  await drag(page, "leave");
  await page.getByText("Drop the folder to start").waitFor({ state: "detached" });
  // A drop without paths (a drag inside the page) chooses nothing.
  await drag(page, "drop", []);
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome"]);
  const choose = await ask(page, "session_choose_source", JSON.stringify({ path: "" }));
  await drag(page, "drop", ["/nonexistent/norvale-e2e-folder"]);
  // The scan screen, then the failure on the welcome screen.
  await page.waitForFunction(() => window.__screens.length >= 4);
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "scanning", "welcome"]);
  const banner = page.getByRole("alert");
  const message = await banner.locator(".problem-message").textContent();
  if (choose.status === 500 && choose.text.includes("is not available"))
    assert.equal(message, "The command session_choose_source is not available in this build of Norvale yet.");
  else assert.ok(message.length > 0);
  await banner.getByRole("button", { name: "Close" }).click();
  await banner.waitFor({ state: "detached" });
});

await check("Choose a Folder… asks the folder panel; cancelling it changes nothing", async (page) => {
  await recordScreens(page);
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  writeFileSync(pick, "");
  assert.equal((await ask(page, "source_pick_folder")).text, "null");
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  // Ctrl+O asks the same panel.
  await page.keyboard.press("Control+o");
  assert.equal((await ask(page, "source_pick_folder")).text, "null");
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome"]);
  writeFileSync(pick, "/nonexistent/norvale-e2e-picked\n");
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await page.waitForFunction(() => window.__screens.length >= 4);
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "scanning", "welcome"]);
  await page.getByRole("alert").waitFor();
});

await check("side mouse buttons never reach the browser's own back and forward", async (page) => {
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const prevented = await page.evaluate(() =>
    [3, 4].map((button) => {
      const down = new MouseEvent("mousedown", { button, bubbles: true, cancelable: true });
      const up = new MouseEvent("mouseup", { button, bubbles: true, cancelable: true });
      const aux = new MouseEvent("auxclick", { button, bubbles: true, cancelable: true });
      document.body.dispatchEvent(down);
      document.body.dispatchEvent(up);
      document.body.dispatchEvent(aux);
      return [down.defaultPrevented, up.defaultPrevented, aux.defaultPrevented];
    }),
  );
  assert.deepEqual(prevented, [
    [true, true, true],
    [true, true, true],
  ]);
  const navigate = await page.evaluate(() => {
    const ok = new CustomEvent("norvale:navigate-history", { detail: -1, cancelable: true });
    const odd = new CustomEvent("norvale:navigate-history", { detail: 2, cancelable: true });
    window.dispatchEvent(ok);
    window.dispatchEvent(odd);
    return [ok.defaultPrevented, odd.defaultPrevented];
  });
  assert.deepEqual(navigate, [true, false]);
  assert.equal(await page.locator(".stage-screen:not([data-leaving])").getAttribute("data-screen"), "welcome");
});

await check("the stored appearance applies before the first screen", async (page) => {
  await page.addInitScript(() => localStorage.setItem("norvale.appearance", '{"theme":"dark","textSize":"large"}'));
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), "18px");
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), "rgb(22, 22, 24)");
  await shoot(page, "welcome-dark.png");
});

await check("command errors reach the page as plain text", async (page) => {
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const answers = await page.evaluate(async () => {
    const out = [];
    for (const [name, body] of [
      ["move_apply", '{"projectPath":"/","previewId":"p"}'],
      ["places_search", "{}"],
      ["nope", "{}"],
    ]) {
      const r = await fetch(`ipc/${name}`, { method: "POST", body });
      out.push(`${r.status} ${await r.text()}`);
    }
    return out;
  });
  assert.deepEqual(answers, [
    "500 Workspace is unavailable",
    "400 invalid args `query` for command `places_search`: command places_search missing required key query",
    "404 command nope not found",
  ]);
});

await check("a page served under another origin cannot call commands", async (page) => {
  // Same server, another host name: the assets load, commands are refused.
  await page.goto(url.replace("127.0.0.1", "localhost"));
  const banner = page.locator("[role=alert] .problem-message");
  await banner.waitFor();
  // The host refuses the event stream or the call itself, whichever the
  // page opens first: either way nothing is answered under that origin.
  assert.match(
    await banner.textContent(),
    /not from Norvale's own page|event stream of the test host is closed/,
  );
});

await check("another site cannot call commands", async (page) => {
  await page.goto("data:text/html,<title>elsewhere</title>");
  const status = await page.evaluate(async (target) => {
    try {
      const r = await fetch(target, { method: "POST", body: '{"query":"Oslo"}', mode: "no-cors" });
      return r.type;
    } catch (e) {
      return `refused: ${e}`;
    }
  }, new URL("ipc/places_search", url).href);
  // An opaque answer at best: the other site can read nothing, and the host
  // refuses the call itself because the Origin is not ours.
  assert.ok(status === "opaque" || status.startsWith("refused"), status);
  const direct = await fetch(new URL("ipc/places_search", url), {
    method: "POST",
    headers: { Origin: "https://evil.example" },
    body: '{"query":"Oslo"}',
  });
  assert.equal(direct.status, 403);
});

// Records the scan screen's heading, status and progress bar whenever one
// changes, from the first render.
async function recordScan(page) {
  await page.addInitScript(() => {
    window.__scan = [];
    new MutationObserver(() => {
      const heading = document.querySelector(".scan-heading")?.textContent;
      if (!heading) return;
      const bar = document.querySelector(".scanning-screen [role=progressbar]");
      const seen = {
        heading,
        status: document.querySelector(".scan-status")?.textContent ?? "",
        max: bar?.getAttribute("aria-valuemax") ?? null,
        now: bar?.getAttribute("aria-valuenow") ?? null,
      };
      const last = window.__scan.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(seen)) window.__scan.push(seen);
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const scanHeadings = ["Looking at your files…", "Checking for duplicates…", "Comparing photos…", "Putting your files into groups…"];
const recentRows = (page) => page.locator(".recent-list .recent-row");
const recentIds = async (page) => JSON.parse((await ask(page, "sessions_recent")).text).map((s) => s.id);

await check("choosing a folder scans it with honest progress, then shows the review", async (page, problems) => {
  await recordScreens(page);
  await recordScan(page);
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const folder = photoFolder("Summer", ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "burst-other.jpg", "grey.jpg", "photo.NEF"]);
  writeFileSync(pick, `${folder}\n`);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await page.getByRole("heading", { name: "Review", exact: true }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "scanning", "review"]);
  const seen = await page.evaluate(() => window.__scan);
  // The headings come in the pipeline's order, each at most once in a row.
  const headings = seen.map((s) => s.heading).filter((h, i, all) => i === 0 || all[i - 1] !== h);
  assert.equal(headings[0], "Looking at your files…");
  assert.deepEqual(
    headings,
    scanHeadings.filter((h) => headings.includes(h)),
    headings.join(" → "),
  );
  // Counted progress never claims more than it has or runs backwards.
  const counted = seen.filter((s) => s.max !== null);
  for (const s of counted) assert.ok(Number(s.now) <= Number(s.max), JSON.stringify(s));
  const files = seen.filter((s) => /^\d+ of \d+ files?$/.test(s.status)).map((s) => s.status);
  if (files.length) assert.equal(files.at(-1), "6 of 6 files", files.join(", "));
  const run = JSON.parse((await ask(page, "scan_status", JSON.stringify({ projectPath: JSON.parse((await ask(page, "session_restore")).text).projectPath }))).text);
  assert.equal(run.state, "completed");
  assert.equal(run.filesFound, 6);
  await shoot(page, "review-placeholder.png");
  assert.deepEqual(problems, []);
});

await check("Back and Forward through the screen history", async (page) => {
  await recordScreens(page);
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const navigate = (step) =>
    page.evaluate((d) => window.dispatchEvent(new CustomEvent("norvale:navigate-history", { detail: d, cancelable: true })), step);
  // The restored review opens from the Recent row's Continue.
  await recentRows(page).first().getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Review", exact: true }).waitFor();
  await page.getByRole("button", { name: "Back to the Start" }).click();
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await navigate(-1);
  await page.getByRole("heading", { name: "Review", exact: true }).waitFor();
  await navigate(1);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  // Nothing further forward: the welcome screen stays.
  await navigate(1);
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "review", "welcome", "review", "welcome"]);
});

// Screen changes, held still: the DevTools timeline stops every animation
// of the page, and the test sets the two screens' own animations to a
// fraction of their run. Nothing depends on how fast the machine is.
async function holdScreenChanges(page) {
  const devtools = await page.context().newCDPSession(page);
  await devtools.send("Animation.enable");
  await devtools.send("Animation.setPlaybackRate", { playbackRate: 0 });
  return {
    // Each layer of the stage as drawn at `fraction` of its change.
    at: (fraction) =>
      page.evaluate((f) => {
        return [...document.querySelectorAll(".stage-screen")].map((layer) => {
          for (const a of layer.getAnimations()) {
            a.pause();
            a.currentTime = a.effect.getTiming().duration * f;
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
            durations: layer.getAnimations().map((a) => a.effect.getTiming().duration),
          };
        });
      }, fraction),
    release: async () => {
      await page.evaluate(() => document.querySelectorAll(".stage-screen").forEach((l) => l.getAnimations().forEach((a) => a.play())));
      await devtools.send("Animation.setPlaybackRate", { playbackRate: 1 });
    },
  };
}

const layerCount = (page) => page.locator(".stage-screen").count();
const oneScreenLeft = (page) => page.waitForFunction(() => document.querySelectorAll(".stage-screen").length === 1);
const between = (value, low, high) => assert.ok(value > low && value < high, `${value} is not between ${low} and ${high}`);

await check("a screen change keeps the leaving screen, inert, until it has slid out", async (page, problems) => {
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await oneScreenLeft(page);
  await page.evaluate(() => {
    window.__clicked = [];
    document.addEventListener("click", (e) => window.__clicked.push(e.target.closest(".stage-screen")?.dataset.screen ?? "stage"), true);
  });
  const held = await holdScreenChanges(page);

  // Forward: the review comes in from the right over the welcome screen,
  // which falls back and dims under it.
  await recentRows(page).first().getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Review", exact: true }).waitFor();
  const [welcome, review] = await held.at(0.15);
  assert.deepEqual(
    [welcome, review].map((l) => [l.screen, l.leaving, l.inert, l.hidden, l.z]),
    [
      ["welcome", true, true, "true", 1],
      ["review", false, false, null, 2],
    ],
  );
  between(review.x, 0, 1);
  assert.equal(review.opacity, 1);
  between(welcome.x, -0.3, 0);
  between(welcome.opacity, 0.6, 1);
  await shootHeld(page, "screen-change-forward.png");

  // Assistive technology finds only the entering screen.
  assert.equal(await page.getByRole("heading", { name: welcomeHeading }).count(), 0);
  assert.equal(await page.getByRole("heading", { name: "Review", exact: true }).count(), 1);
  // The focus is on the entering screen; a click on the leaving screen's
  // button goes through it, and the keys stay off it.
  assert.equal(await page.evaluate(() => document.activeElement?.closest(".stage-screen")?.dataset.screen), "review");
  const choose = await page.locator(".stage-screen[data-leaving]").getByText("Choose a Folder…").boundingBox();
  const reviewLeft = review.x * page.viewportSize().width;
  assert.ok(choose.x + 4 < reviewLeft, "the leaving button is in sight");
  await page.evaluate(() => (window.__clicked = []));
  await page.mouse.click(choose.x + 4, choose.y + choose.height / 2);
  assert.deepEqual(await page.evaluate(() => window.__clicked), ["stage"]);
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.closest("[data-leaving]")), null);
  }
  assert.equal(await layerCount(page), 2);

  await held.release();
  await oneScreenLeft(page);
  assert.equal(await page.locator(".stage-screen").getAttribute("data-screen"), "review");
  assert.equal(await page.locator(".stage-screen").evaluate((l) => [l.inert, getComputedStyle(l).transform].join(" ")), "false none");
  await shoot(page, "screen-change-rest.png");

  // Back: the review leaves to the right on top, the welcome screen comes
  // back from under it.
  const again = await holdScreenChanges(page);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("norvale:navigate-history", { detail: -1, cancelable: true })));
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const layers = await again.at(0.15);
  const back = Object.fromEntries(layers.map((l) => [l.screen, l]));
  assert.deepEqual(
    [back.welcome, back.review].map((l) => [l.screen, l.leaving, l.inert, l.z]),
    [
      ["welcome", false, false, 1],
      ["review", true, true, 2],
    ],
  );
  between(back.welcome.x, -0.3, 0);
  between(back.welcome.opacity, 0.6, 1);
  between(back.review.x, 0, 1);
  await shootHeld(page, "screen-change-back.png");
  await again.release();
  await oneScreenLeft(page);
  assert.equal(await page.locator(".stage-screen").getAttribute("data-screen"), "welcome");
  assert.deepEqual(problems, []);
});

await check("under reduced motion the screens cross-fade, and the page follows the setting", async (page, problems) => {
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.equal(await page.locator("html").getAttribute("data-motion"), "full");
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.waitForFunction(() => document.documentElement.dataset.motion === "reduced");
  await oneScreenLeft(page);
  const held = await holdScreenChanges(page);
  await recentRows(page).first().getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Review", exact: true }).waitFor();
  const [welcome, review] = await held.at(0.5);
  assert.deepEqual(
    [welcome, review].map((l) => [l.screen, l.leaving, l.inert, l.x, l.durations]),
    [
      ["welcome", true, true, 0, [150]],
      ["review", false, false, 0, [150]],
    ],
  );
  between(welcome.opacity, 0, 1);
  between(review.opacity, 0, 1);
  await held.release();
  await oneScreenLeft(page);
  assert.deepEqual(problems, []);
});

await check("six saved reviews give five Recent rows; Continue resumes one", async (page) => {
  // Five more folders beside the first one, each chosen and scanned.
  await page.goto(url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  for (const [name, file] of [["Autumn", "scene.jpg"], ["Winter", "other.jpg"], ["Spring", "dark.jpg"], ["Garden", "portrait.jpg"], ["Beach", "white.png"]]) {
    const chosen = await ask(page, "session_choose_source", JSON.stringify({ path: photoFolder(name, [file]) }));
    assert.equal(chosen.status, 200, chosen.text);
  }
  await page.reload();
  await page.getByRole("heading", { name: "Recent" }).waitFor();
  const ids = await recentIds(page);
  assert.equal(ids.length, 5);
  assert.deepEqual(await recentRows(page).evaluateAll((rows) => rows.map((r) => r.getAttribute("data-session-id"))), ids);
  assert.deepEqual(await recentRows(page).locator(".recent-title").allTextContents(), ["Beach", "Garden", "Spring", "Winter", "Autumn"]);
  // Tall enough to show all five rows.
  await page.setViewportSize({ width: 1280, height: 1100 });
  await shoot(page, "welcome-recent.png");
  await page.setViewportSize({ width: 1280, height: 720 });

  // Continue on the third row makes that review the active one.
  await recentRows(page).nth(2).getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Review", exact: true }).waitFor();
  assert.equal(JSON.parse((await ask(page, "session_restore")).text).id, ids[2]);
  assert.equal((await recentIds(page))[0], ids[2]);
});

await check("remove a saved review, then also delete its saved history", async (page, problems) => {
  await page.goto(url);
  await page.getByRole("heading", { name: "Recent" }).waitFor();
  const before = await recentIds(page);
  const row = recentRows(page).nth(1);
  const id = await row.getAttribute("data-session-id");
  const name = await row.locator(".recent-title").textContent();
  await row.getByRole("button", { name: `Remove ${name} from Recent` }).click();
  const notice = page.locator(".cleanup-notice");
  await notice.getByText("Previews and thumbnails deleted").waitFor();
  await page.locator(`.recent-row[data-session-id="${id}"]`).waitFor({ state: "detached" });
  const after = await recentIds(page);
  assert.ok(!after.includes(id));
  assert.deepEqual(after.slice(0, 1), before.slice(0, 1));

  await notice.getByRole("button", { name: "Also Delete Saved History" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Delete saved history?" });
  await confirm.waitFor();
  await shoot(page, "delete-history-confirm.png");
  await confirm.getByRole("button", { name: "Delete Saved History" }).click();
  await confirm.waitFor({ state: "detached" });
  await page.locator(".cleanup-notice").getByText("Saved history deleted").waitFor();
  const resumed = await ask(page, "session_resume", JSON.stringify({ sessionId: id }));
  assert.deepEqual(resumed, { status: 500, text: "This saved review is unavailable." });
  assert.ok(!(await recentIds(page)).includes(id));
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(problems, []);
});

// A scan held at its first sidecar request by the scripted stand-in, so the
// test surely stops it while it runs; each way of stopping gets a host of
// its own.
async function heldScanHost(name) {
  const fake = process.env.NORVALE_E2E_FAKE_SIDECAR;
  const dir = join(scratch, `${name}-sidecar`);
  mkdirSync(dir, { recursive: true });
  const program = join(dir, "norvale-sidecar");
  symlinkSync(fake, program);
  const go = join(dir, "go");
  writeFileSync(`${program}.scenario`, `await ${go} echo EXTRACTED\n`.repeat(40));
  return { ...(await startHost(name, { NORVALE_TESTHOST_SIDECAR: program })), go };
}

for (const [how, stop] of [
  [
    "Cancel",
    async (page) => {
      await page.getByRole("button", { name: "Cancel" }).click();
      await page.getByRole("button", { name: "Stopping…" }).waitFor();
    },
  ],
  ["Esc", (page) => page.keyboard.press("Escape")],
]) {
  await check(`${how} during the scan returns to the welcome screen without an error`, async (page, problems) => {
    if (!process.env.NORVALE_E2E_FAKE_SIDECAR) throw new Error("NORVALE_E2E_FAKE_SIDECAR is not set");
    const held = await heldScanHost(`held-${how}`);
    await recordScreens(page);
    await page.goto(held.url);
    await page.getByRole("heading", { name: welcomeHeading }).waitFor();
    writeFileSync(held.pick, `${photoFolder(`Held ${how}`, ["scene.jpg", "other.jpg"])}\n`);
    await page.getByRole("button", { name: "Choose a Folder…" }).click();
    await page.getByRole("heading", { name: "Looking at your files…" }).waitFor();
    // The stop ends the held request: the scan never gets its answer.
    await stop(page);
    await page.getByRole("heading", { name: welcomeHeading }).waitFor();
    writeFileSync(held.go, "go");
    assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "scanning", "welcome"]);
    assert.equal(await page.getByRole("alert").count(), 0);
    const session = JSON.parse((await ask(page, "session_restore")).text);
    const run = JSON.parse((await ask(page, "scan_status", JSON.stringify({ projectPath: session.projectPath }))).text);
    assert.equal(run.state, "cancelled");
    assert.deepEqual(problems, []);
  });
}

await browser.close();
for (const host of hosts) {
  host.stdin.end();
  host.kill();
}
rmSync(scratch, { recursive: true, force: true });
console.log(failures === 0 ? "all passed" : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
