// The page in Chromium against the real command handler of norvale-testhost.
//
//   node e2e/run.mjs <norvale-testhost> [screenshot folder]
//
// Uses Debian's Chromium; never downloads a browser.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const [hostProgram, shots] = process.argv.slice(2);
if (!hostProgram) {
  console.error("usage: run.mjs <norvale-testhost> [screenshot folder]");
  process.exit(2);
}

// The host keeps its workspaces in a folder of this run, and its folder
// panel answers what the tests write into `pick`.
const scratch = mkdtempSync(join(tmpdir(), "norvale-e2e-"));
const pick = join(scratch, "pick");
const host = spawn(hostProgram, [], {
  stdio: ["pipe", "pipe", "inherit"],
  env: { ...process.env, XDG_DATA_HOME: join(scratch, "data"), NORVALE_TESTHOST_PICK: pick },
});
const url = await new Promise((resolve, reject) => {
  createInterface({ input: host.stdout }).once("line", resolve);
  host.once("exit", (code) => reject(new Error(`norvale-testhost ended with ${code}`)));
});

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
async function check(name, body) {
  const context = await browser.newContext();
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
      const shown = document.querySelector(".stage-screen")?.getAttribute("data-screen");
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
  // The first start-up failure, when the program has one (the restore, then
  // the recent reviews), is the banner's text.
  const banner = page.getByRole("alert");
  const failed = [await ask(page, "session_restore"), await ask(page, "sessions_recent")].find((r) => r.status !== 200);
  if (!failed) assert.equal(await banner.count(), 0);
  else assert.equal(await banner.locator(".problem-message").textContent(), failed.text.split("\nDetails: ")[0]);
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
  assert.equal(await page.locator(".stage-screen").getAttribute("data-screen"), "welcome");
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
  assert.equal(await page.locator(".stage-screen").getAttribute("data-screen"), "welcome");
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

await browser.close();
host.stdin.end();
host.kill();
rmSync(scratch, { recursive: true, force: true });
console.log(failures === 0 ? "all passed" : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
