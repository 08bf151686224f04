// The welcome screen on a first start, the page frame around it (keys,
// tooltips, dropped folders, side buttons, appearance) and the command
// channel's refusals.
import assert from "node:assert/strict";
import { ask, hostForFile } from "./support/host";
import { inspect, shoot } from "./support/inspect";
import { test } from "./support/fixtures";
import { drag, recordScreens, welcomeHeading } from "./support/page";

const host = hostForFile("welcome");

test("start-up shows the loading screen, then the welcome screen", async ({ page, problems }) => {
  await recordScreens(page);
  await page.goto(host().url);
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
  await inspect(page, "welcome");
  assert.deepEqual(problems, []);
});

test("the scan switches are remembered in local storage", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("switch", { name: "Find duplicates" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("norvale.checkDuplicates")), "false");
  await page.reload();
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.equal(await page.getByRole("switch", { name: "Find duplicates" }).isChecked(), false);
});

test("the shortcuts sheet opens with ? and closes with Escape, focus back where it was", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const choose = page.getByRole("button", { name: "Choose a Folder…" });
  await choose.focus();
  await page.keyboard.press("Shift+?");
  const sheet = page.getByRole("dialog", { name: "Keyboard Shortcuts" });
  await sheet.waitFor();
  const rows = await sheet.locator(".shortcut-row dt").allTextContents();
  assert.ok(rows.includes("Choose a folder"), rows.join(", "));
  // Off the Mac the screen history is on Alt+Left and Alt+Right.
  const history = sheet.locator(".shortcut-row", { hasText: "Back / forward in screen history" });
  assert.equal(await history.locator("dd").getAttribute("aria-label"), "Alt ← or Alt →");
  assert.equal(await sheet.locator(".shortcut-row", { hasText: "Choose a folder" }).locator("kbd").allTextContents().then((k) => k.join("+")), "Ctrl+O");
  await shoot(page, "shortcuts.png");
  // Keys of the page do nothing while the sheet is open; Escape closes it.
  await page.keyboard.press("Control+o");
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Choose a Folder…");
  assert.equal(await page.locator(".stage-screen:not([data-leaving])").getAttribute("data-screen"), "welcome");
});

test("tooltips are the page's own, with the key in parentheses", async ({ page }) => {
  await page.goto(host().url);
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

test("a folder dragged onto the window shows the drop target, and a drop chooses it", async ({ page }) => {
  await recordScreens(page);
  await page.goto(host().url);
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
  const message = (await banner.locator(".problem-message").textContent())!;
  if (choose.status === 500 && choose.text.includes("is not available"))
    assert.equal(message, "The command session_choose_source is not available in this build of Norvale yet.");
  else assert.ok(message.length > 0);
  await banner.getByRole("button", { name: "Close" }).click();
  await banner.waitFor({ state: "detached" });
});

test("Choose a Folder… asks the folder panel; cancelling it changes nothing", async ({ page }) => {
  await recordScreens(page);
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  host().pick(null);
  assert.equal((await ask(page, "source_pick_folder")).text, "null");
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  // Ctrl+O asks the same panel.
  await page.keyboard.press("Control+o");
  assert.equal((await ask(page, "source_pick_folder")).text, "null");
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome"]);
  host().pick("/nonexistent/norvale-e2e-picked");
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await page.waitForFunction(() => window.__screens.length >= 4);
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "scanning", "welcome"]);
  await page.getByRole("alert").waitFor();
});

test("side mouse buttons never reach the browser's own back and forward", async ({ page }) => {
  await page.goto(host().url);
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

test("the stored appearance applies before the first screen", async ({ page }) => {
  await page.addInitScript(() => localStorage.setItem("norvale.appearance", '{"theme":"dark","textSize":"large"}'));
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), "18px");
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), "rgb(22, 22, 24)");
  await shoot(page, "welcome-dark.png");
});

test("command errors reach the page as plain text", async ({ page }) => {
  await page.goto(host().url);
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

test("a page served under another origin cannot call commands", async ({ page }) => {
  // Same server, another host name: the assets load, commands are refused.
  await page.goto(host().url.replace("127.0.0.1", "localhost"));
  const banner = page.locator("[role=alert] .problem-message");
  await banner.waitFor();
  // The host refuses the event stream or the call itself, whichever the
  // page opens first: either way nothing is answered under that origin.
  assert.match(
    (await banner.textContent())!,
    /not from Norvale's own page|event stream of the test host is closed/,
  );
});

test("another site cannot call commands", async ({ page }) => {
  await page.goto("data:text/html,<title>elsewhere</title>");
  const status = await page.evaluate(async (target) => {
    try {
      const r = await fetch(target, { method: "POST", body: '{"query":"Oslo"}', mode: "no-cors" });
      return r.type;
    } catch (e) {
      return `refused: ${e}`;
    }
  }, new URL("ipc/places_search", host().url).href);
  // An opaque answer at best: the other site can read nothing, and the host
  // refuses the call itself because the Origin is not ours.
  assert.ok(status === "opaque" || status.startsWith("refused"), status);
  const direct = await fetch(new URL("ipc/places_search", host().url), {
    method: "POST",
    headers: { Origin: "https://evil.example" },
    body: '{"query":"Oslo"}',
  });
  assert.equal(direct.status, 403);
});
