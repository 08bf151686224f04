// The first run: the welcome page, the two-step setup (Home, then folder
// naming), what finishing and skipping keep, and the setup reopened from
// the settings. Every test starts from a browser that has never run Norvale.
import assert from "node:assert/strict";
import type { Page } from "@playwright/test";
import { answer, hostForFile, photoFolder } from "./support/host";
import { inspect } from "./support/inspect";
import { expect, test } from "./support/fixtures";
import { reviewShown, welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
test.use({ firstRun: true });
const host = hostForFile("setup");

const stored = (page: Page) =>
  page.evaluate(() => ({
    setup: JSON.parse(localStorage.getItem("norvale.setup") ?? "null"),
    welcomeSeen: localStorage.getItem("norvale.welcomeSeen"),
  }));
const kOpening = { home: { mode: "off" }, folderLanguage: "en", folderNames: "dateFirst", yearFolders: false };

// The settings_set calls the page sends from now on.
function settingsSaves(page: Page): unknown[] {
  const sent: unknown[] = [];
  page.on("request", (r) => r.url().endsWith("/ipc/settings_set") && sent.push(r.postDataJSON().patch));
  return sent;
}

test("a first start shows the welcome, then the setup; its choices go to the next chosen folder", async ({ page, problems }) => {
  await page.goto(host().url);
  const welcome = page.getByRole("dialog", { name: "Welcome to Norvale" });
  await welcome.waitFor();
  await expect(page.getByRole("heading", { name: "Welcome to Norvale" })).toBeFocused();
  assert.equal(await page.locator(".chrome").evaluate((c: HTMLElement) => c.inert), true);
  await inspect(page, "first-welcome");
  // From the keyboard: the only button is Get Started.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  const setup = page.getByRole("alertdialog", { name: "Make Norvale yours" });
  await setup.waitFor();
  assert.equal((await stored(page)).welcomeSeen, "true");
  await expect(setup.getByRole("combobox")).toBeFocused();
  assert.equal(await setup.getByRole("button", { name: "Next" }).isDisabled(), true);
  await inspect(page, "setup-home");
  await setup.getByRole("radio", { name: /Detect automatically/ }).check();
  await setup.getByRole("button", { name: "Next" }).click();
  const naming = page.getByRole("alertdialog", { name: "How should folders be named?" });
  await naming.getByText("Step 2 of 2").waitFor();
  await naming.getByLabel("Folder name language").selectOption("de");
  await naming.getByRole("radio", { name: "Name first" }).click();
  await naming.getByRole("switch", { name: /one folder per year/ }).check();
  await expect(naming.locator(".example-path-text")).toHaveText("NORVALE/2026/Reise – Italien, Aug 2026");
  await inspect(page, "setup-naming");
  await naming.getByRole("button", { name: "Finish Setup" }).click();
  await naming.waitFor({ state: "hidden" });
  const chosen = { home: { mode: "automatic" }, folderLanguage: "de", folderNames: "nameFirst", yearFolders: true };
  assert.deepEqual((await stored(page)).setup, { completed: true, defaults: chosen });
  // Done once: the welcome screen takes the keys again, and a new start
  // shows no setup.
  assert.equal(await page.locator(".chrome").evaluate((c: HTMLElement) => c.inert), false);
  await page.reload();
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.equal(await page.locator(".first-welcome, .setup-dialog").count(), 0);
  host().pick(photoFolder("Spring", ["burst-1.jpg", "burst-2.jpg", "grey.jpg"]));
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  const { projectPath } = await answer<{ projectPath: string }>(page, "session_restore");
  const settings = await answer<Record<string, unknown>>(page, "settings_get", { projectPath });
  assert.deepEqual(
    { home: settings.home, folderLanguage: settings.folderLanguage, folderNames: settings.folderNames, yearFolders: settings.yearFolders },
    chosen,
  );
  assert.deepEqual(problems, []);
});

for (const [how, leave] of [
  ["Skip Setup", (page: Page) => page.getByRole("button", { name: "Skip Setup" }).click()],
  ["Escape", (page: Page) => page.keyboard.press("Escape")],
] as const) {
  test(`${how} keeps the opening defaults as done and tells the project nothing`, async ({ page }) => {
    // The review of the first test opens again; its settings are the
    // setup's opening defaults (the Home as this browser keeps it: none).
    const saves = settingsSaves(page);
    await page.goto(host().url);
    await page.getByRole("button", { name: "Get Started" }).click();
    const setup = page.getByRole("alertdialog", { name: "Make Norvale yours" });
    await setup.waitFor();
    saves.length = 0;
    await setup.getByRole("radio", { name: /No home/ }).check();
    await leave(page);
    await setup.waitFor({ state: "hidden" });
    assert.deepEqual((await stored(page)).setup, {
      completed: true,
      defaults: { ...kOpening, folderLanguage: "de", folderNames: "nameFirst", yearFolders: true },
    });
    assert.deepEqual(saves, []);
  });
}

test("with the open review's Home automatic, the setup starts with no Home and Next waits", async ({ page }) => {
  // A setup left unfinished with an automatic Home, which the open review
  // then takes.
  await page.addInitScript((defaults) => {
    localStorage.setItem("norvale.setup", JSON.stringify({ completed: false, defaults: { ...defaults, home: { mode: "automatic" } } }));
    localStorage.setItem("norvale.welcomeSeen", "true");
  }, kOpening);
  await page.goto(host().url);
  const setup = page.getByRole("alertdialog", { name: "Make Norvale yours" });
  await setup.waitFor();
  assert.equal(await setup.getByRole("radio", { name: /Choose a city/ }).isChecked(), true);
  assert.equal(await setup.getByRole("combobox").inputValue(), "");
  const next = setup.getByRole("button", { name: "Next" });
  assert.equal(await next.isDisabled(), true);
  assert.equal(
    await next.evaluate((b) => document.getElementById(b.getAttribute("aria-describedby")!)?.textContent),
    "Choose a city or another option to continue.",
  );
  const { projectPath } = await answer<{ projectPath: string }>(page, "session_restore");
  assert.deepEqual((await answer<{ home: unknown }>(page, "settings_get", { projectPath })).home, { mode: "automatic" });
});

test("Show Setup Again opens only the setup, and finishing sends the Home to the open review", async ({ page }) => {
  await page.addInitScript(() => {
    if (localStorage.getItem("norvale.setup") === null)
      localStorage.setItem(
        "norvale.setup",
        JSON.stringify({ completed: true, defaults: { home: { mode: "off" }, folderLanguage: "en", folderNames: "dateFirst", yearFolders: false } }),
      );
  });
  const saves = settingsSaves(page);
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.keyboard.press("Control+,");
  const panel = page.getByRole("dialog", { name: "Settings" });
  await panel.waitFor();
  saves.length = 0;
  await panel.getByRole("tab", { name: "About" }).click();
  await panel.getByRole("button", { name: "Show Setup Again" }).click();
  const setup = page.getByRole("alertdialog", { name: "Make Norvale yours" });
  await setup.waitFor();
  assert.equal(await page.locator(".first-welcome").count(), 0);
  assert.deepEqual(await stored(page), { setup: { completed: false, defaults: kOpening }, welcomeSeen: "true" });
  await setup.getByRole("radio", { name: /No home/ }).check();
  await setup.getByRole("button", { name: "Next" }).click();
  await page.getByRole("button", { name: "Finish Setup" }).click();
  await page.locator(".setup-dialog").waitFor({ state: "detached" });
  await expect.poll(() => saves.length).toBe(1);
  assert.deepEqual(saves, [{ home: { mode: "off" } }]);
  assert.deepEqual((await stored(page)).setup, { completed: true, defaults: kOpening });
});
