// The settings panel and the Home chooser: choices kept in local storage
// without a project and sent with the next chosen folder, saves of the open
// project read back through settings_get, the plan read again only for
// grouping keys, Reset, and the city search merging the online service's
// answers, which the test gives itself (nothing reaches the network).
import assert from "node:assert/strict";
import type { Page, Request, Route } from "@playwright/test";
import { answer, ask, hostForFile, photoFolder } from "./support/host";
import { inspect, keyboardPass } from "./support/inspect";
import { expect, test } from "./support/fixtures";
import { reviewShown, welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
const host = hostForFile("settings");

type Place = { label: string; latitude: number; longitude: number };
type Settings = Record<string, unknown> & { home: Record<string, unknown> };

const kCitySearch = "https://photon.komoot.io/";

// The online city search as the test answers it: each request is kept, and
// its answer waits until the test releases it.
async function citySearch(page: Page, features: (query: string) => unknown[]) {
  const requests: Request[] = [];
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route(`${kCitySearch}**`, async (route: Route) => {
    requests.push(route.request());
    await released;
    const q = new URL(route.request().url()).searchParams.get("q") ?? "";
    await route.fulfill({
      status: 200,
      contentType: "application/json",
      headers: { "access-control-allow-origin": "*" },
      body: JSON.stringify({ type: "FeatureCollection", features: features(q) }),
    });
  });
  return { requests, release };
}

const feature = (name: string, country: string, latitude: number, longitude: number) => ({
  type: "Feature",
  geometry: { type: "Point", coordinates: [longitude, latitude] },
  properties: { name, country },
});

async function openSettings(page: Page, section?: string) {
  await page.keyboard.press("Control+,");
  const panel = page.getByRole("dialog", { name: "Settings" });
  await panel.waitFor();
  if (section) await panel.getByRole("tab", { name: section }).click();
  return panel;
}

// The project of the folder chosen below, which the later tests reopen.
let project = "";
const settingsGet = (page: Page) => answer<Settings>(page, "settings_get", { projectPath: project });

// Every command the page sends, by name, from now on.
// The review asks for its RAW export overview after a plan arrives, on its
// own schedule; it is not a settings command, and counting it made the record
// depend on when that answer came.
const backgroundReads = new Set(["raw_export_overview", "raw_export_capabilities"]);

function commandsOf(page: Page): string[] {
  const seen: string[] = [];
  page.on("request", (r) => {
    const name = /\/ipc\/(\w+)$/.exec(new URL(r.url()).pathname)?.[1];
    if (name && !backgroundReads.has(name)) seen.push(name);
  });
  return seen;
}

test("the Home chooser shows built-in matches first, then the online ones that are not already there", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const local = await answer<Place[]>(page, "places_search", { query: "Prague" });
  assert.ok(local.length > 0);
  const first = local[0];
  const search = await citySearch(page, () => [
    // Within 0.01° of a built-in match: the same place, left out.
    feature("Praha", "Česko", first.latitude + 0.005, first.longitude + 0.005),
    // A built-in match's own name elsewhere: left out too.
    { ...feature(first.label, "", 10, 10), properties: { name: first.label } },
    feature("Prague", "United States", 35.49, -96.68),
  ]);
  const panel = await openSettings(page, "Home and trips");
  await panel.getByRole("button", { name: /^Home/ }).click();
  const dialog = page.getByRole("alertdialog", { name: "Where is home?" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("radio", { name: /Choose a city/ }).isChecked(), true);
  assert.equal(await dialog.getByRole("button", { name: "Save" }).isDisabled(), true);
  const box = dialog.getByRole("combobox");
  await box.pressSequentially("Prague");
  const options = dialog.getByRole("option");
  await options.first().waitFor();
  assert.deepEqual(await options.allTextContents(), local.map((p) => p.label));
  assert.equal(await dialog.getByRole("status").textContent(), "Searching online… Offline matches are available below.");
  await page.waitForFunction(() => document.querySelectorAll("[role=option]").length > 0);
  while (search.requests.length === 0) await page.waitForTimeout(50);
  search.release();
  await page.waitForFunction((n) => document.querySelectorAll("[role=option]").length === n, local.length + 1);
  assert.deepEqual(await options.allTextContents(), [...local.map((p) => p.label), "Prague, United States"]);
  // One request, with the typed text and nothing of the user's.
  assert.equal(search.requests.length, 1);
  const url = new URL(search.requests[0].url());
  assert.deepEqual([...url.searchParams], [["q", "Prague"], ["limit", "8"], ["layer", "city"], ["layer", "locality"]]);
  const headers = await search.requests[0].allHeaders();
  assert.equal(headers.cookie, undefined);
  assert.equal(headers.referer, undefined);
  await inspect(page, "home-dialog-results");
  // Chosen with the keyboard: Up goes round to the last result.
  await box.press("ArrowUp");
  await box.press("Enter");
  assert.equal(await box.inputValue(), "Prague, United States");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "hidden" });
  assert.equal(await panel.getByRole("button", { name: /^Home/ }).textContent(), "HomePrague, United States");
  const setup = await page.evaluate(() => JSON.parse(localStorage.getItem("norvale.setup")!));
  assert.deepEqual(setup.defaults.home, { mode: "place", label: "Prague, United States", latitude: 35.49, longitude: -96.68 });
  assert.deepEqual(problems, []);
});

test("without the network the built-in matches stand alone, and the page may reach no other site", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  let asked = 0;
  await page.route(`${kCitySearch}**`, (route) => {
    asked++;
    return route.abort("internetdisconnected");
  });
  const panel = await openSettings(page, "Home and trips");
  await panel.getByRole("button", { name: /^Home/ }).click();
  const dialog = page.getByRole("alertdialog", { name: "Where is home?" });
  await dialog.getByRole("radio", { name: /Choose a city/ }).check();
  const box = dialog.getByRole("combobox");
  await box.fill("Oslo");
  const local = await answer<Place[]>(page, "places_search", { query: "Oslo" });
  await expect(dialog.getByRole("status")).toHaveText("");
  assert.deepEqual(await dialog.getByRole("option").allTextContents(), local.map((p) => p.label));
  assert.equal(asked, 1);
  // Coordinates typed with a decimal comma are no Home.
  await dialog.getByRole("button", { name: "Enter Coordinates" }).click();
  await dialog.getByLabel("Latitude").fill("59,91");
  await dialog.getByLabel("Longitude").fill("10.75");
  await dialog.getByText("Enter a valid latitude and longitude.").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Save" }).isDisabled(), true);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  // The page's policy lets it reach the city search and nothing else.
  const blocked = await page.evaluate(
    () =>
      new Promise<string>((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve(`${e.violatedDirective} ${e.blockedURI}`), { once: true });
        fetch("https://example.org/x").catch(() => undefined);
      }),
  );
  assert.equal(blocked, "connect-src https://example.org/x");
});

test("choices made without a folder are kept and go to the next chosen folder", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const panel = await openSettings(page);
  await inspect(page, "settings-appearance");
  await panel.getByRole("tab", { name: "Folders" }).click();
  await panel.getByRole("radio", { name: "Italy trip, Aug 2026" }).check();
  await panel.getByRole("status").filter({ hasText: "Saved" }).waitFor();
  await panel.getByRole("tab", { name: "Grouping" }).click();
  const minimum = panel.getByRole("textbox", { name: "Minimum items per group" });
  await minimum.fill("5");
  await minimum.press("Enter");
  const stored = await page.evaluate(() => [localStorage.getItem("norvale.settings"), localStorage.getItem("norvale.setup")]);
  assert.equal(JSON.parse(stored[0]!).minGroupSize, 5);
  assert.equal(JSON.parse(stored[1]!).defaults.folderNames, "nameFirst");
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "hidden" });
  host().pick(photoFolder("Autumn", ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "grey.jpg"]));
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  project = (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;
  const settings = await settingsGet(page);
  assert.equal(settings.folderNames, "nameFirst");
  assert.equal(settings.minGroupSize, 5);
});

test("with a project every change is saved, and only grouping keys read the plan again", async ({ page, problems }) => {
  const commands = commandsOf(page);
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue" }).first().click();
  await reviewShown(page).waitFor();
  const panel = await openSettings(page, "Grouping");
  const saved = () => page.waitForResponse((r) => r.url().endsWith("/ipc/settings_set"));
  const planRead = () => page.waitForResponse((r) => r.url().endsWith("/ipc/groups_get"));

  commands.length = 0;
  const screenshots = panel.getByRole("switch", { name: /screenshots/ });
  await Promise.all([saved(), planRead(), screenshots.click()]);
  assert.deepEqual(commands, ["settings_set", "groups_get"]);

  await panel.getByRole("tab", { name: "What to sort" }).click();
  commands.length = 0;
  await Promise.all([saved(), panel.getByRole("switch", { name: /subfolders/ }).click()]);
  await panel.getByRole("status").filter({ hasText: "Saved" }).waitFor();
  assert.deepEqual(commands, ["settings_set"]);

  // Three quick steps are one save. The page clicks them itself, each in
  // the task after the last: clicks sent from here can come further apart
  // than the wait before a save when the machine is busy.
  await panel.getByRole("tab", { name: "Home and trips" }).click();
  commands.length = 0;
  const increase = panel.getByRole("button", { name: "Increase" });
  const [save, read] = [saved(), planRead()];
  await increase.evaluate(async (button: HTMLElement) => {
    for (let i = 0; i < 3; i++) {
      button.click();
      await new Promise((next) => setTimeout(next, 0));
    }
  });
  const sent = (await save).request().postDataJSON();
  assert.deepEqual(sent.patch, { awayDistanceKm: 53 });
  await read;
  assert.deepEqual(commands, ["settings_set", "groups_get"]);

  // Out of range: said under the field, nothing sent, Escape puts it back.
  await panel.getByRole("tab", { name: "Grouping" }).click();
  commands.length = 0;
  const minimum = panel.getByRole("textbox", { name: "Minimum items per group" });
  await minimum.fill("0");
  await minimum.press("Tab");
  await panel.getByText("Enter a number from 2 to 10").waitFor();
  await inspect(page, "settings-grouping-invalid");
  await minimum.focus();
  await minimum.press("Escape");
  assert.equal(await minimum.inputValue(), "5");
  assert.equal(await panel.isVisible(), true);
  assert.deepEqual(commands, []);

  const settings = await settingsGet(page);
  assert.equal(settings.screenshotsFolder, false);
  assert.equal(settings.includeSubfolders, false);
  assert.equal(settings.awayDistanceKm, 53);
  assert.deepEqual(problems, []);
});

test("Reset All Settings keeps the theme, the text size and the grouping preset", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await answer(page, "groups_set_preset", { projectPath: project, preset: "fewerLarger" });
  const panel = await openSettings(page);
  await panel.getByRole("radio", { name: "Dark", exact: true }).click();
  await panel.getByRole("radio", { name: "Large", exact: true }).click();
  await panel.getByRole("tab", { name: "About" }).click();
  await inspect(page, "settings-about");
  await panel.getByRole("button", { name: "Reset All Settings" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Reset all settings?" });
  await confirm.waitFor();
  await inspect(page, "settings-reset");
  const reset = page.waitForResponse((r) => r.url().endsWith("/ipc/settings_set"));
  await page.keyboard.press("Control+Enter");
  await reset;
  await panel.getByRole("status").filter({ hasText: "Saved" }).waitFor();
  const settings = await settingsGet(page);
  assert.deepEqual(
    [settings.theme, settings.textSize, settings.preset],
    ["dark", "large", "fewerLarger"],
  );
  assert.deepEqual(
    [settings.minGroupSize, settings.awayDistanceKm, settings.screenshotsFolder, settings.includeSubfolders, settings.folderNames],
    [3, 50, true, true, "dateFirst"],
  );
  assert.deepEqual(settings.home, { mode: "off" });
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("norvale.setup")!).defaults.home.mode), "off");
  // The About rows open the web site's pages in the browser.
  await panel.getByRole("button", { name: "Contact Support" }).click();
  await expect.poll(() => host().opened()).toEqual(["https://norvale.app/support/"]);
});

test("the panel works from the keyboard alone and gives the focus back", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const pass = keyboardPass(page);
  const gear = page.getByRole("button", { name: "Settings" });
  await gear.focus();
  await page.keyboard.press("Enter");
  const panel = page.getByRole("dialog", { name: "Settings" });
  await panel.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === "Settings" && document.activeElement.tagName === "H2");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "tab");
  await page.keyboard.press("End");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "About");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Appearance");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "radio");
  // Wait for this choice's own save: under load an earlier write of the page
  // can answer after the wait begins, and the check below would race this one.
  const saved = page.waitForResponse(
    (r) => r.url().endsWith("/ipc/settings_set") && (r.request().postData() ?? "").includes('"nameFirst"'),
  );
  await page.keyboard.press("ArrowDown");
  assert.equal(await panel.getByRole("radio", { name: "Italy trip, Aug 2026" }).isChecked(), true);
  await saved;
  await page.keyboard.press("Control+,");
  await panel.waitFor({ state: "hidden" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Settings");
  assert.equal(JSON.parse((await ask(page, "settings_get", { projectPath: project })).text).folderNames, "nameFirst");
  assert.deepEqual(pass.problems(), []);
});
