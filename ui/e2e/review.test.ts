// The review list against the real command handler on the review media: a
// scan ends on the plan's cards with real thumbnails, and every control
// changes what the program stores. The tests run in order on one host and
// one scanned folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page, Route } from "@playwright/test";
import { answer, hostForFile, reviewFolder } from "./support/host";
import { dialogsClearOfTopBar, inspect, keyboardPass, settled, shoot } from "./support/inspect";
import { expect, test } from "./support/fixtures";
import { reviewShown, welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
const host = hostForFile("review");

type Group = { id: string; title: string; itemIds: string[]; kind: string; start: string | null; deviceFolders: { label: string }[] };
type Plan = { preset: string; groups: Group[]; special: Group[]; hasAdjustments: boolean; canUndoEdit: boolean; canRedoEdit: boolean; duplicates?: { extraFiles: number } };

let projectPath = "";
const plan = (page: Page) => answer<Plan>(page, "groups_get", { projectPath });
const title = (page: Page) => reviewShown(page);
const cards = (page: Page) => page.locator(".group-card");

// Thumbnail requests answered by the test on their own connection, so it
// can count how many are in flight at once.
async function countThumbnails(page: Page) {
  const seen = { inFlight: 0, most: 0, total: 0 };
  await page.route("**/ipc/asset_thumbnail_result", async (route: Route) => {
    seen.inFlight++;
    seen.total++;
    seen.most = Math.max(seen.most, seen.inFlight);
    const headers = { ...route.request().headers() };
    delete headers["x-norvale-stream"];
    delete headers["x-norvale-call"];
    const response = await route.fetch({ headers });
    // Held a moment so the queue's requests overlap.
    await new Promise((resolve) => setTimeout(resolve, 100));
    seen.inFlight--;
    await route.fulfill({ response });
  });
  return seen;
}

async function openReview(page: Page) {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue", exact: true }).first().click();
  await title(page).waitFor();
}

test("a scan ends on the review list with year sections and cards with thumbnails", async ({ page, problems }) => {
  const seen = await countThumbnails(page);
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  host().pick(reviewFolder("Holidays"));
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await title(page).waitFor();
  projectPath = (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;
  const stored = await plan(page);
  // One card per proposed folder, in the plan's order, under its year.
  await expect(cards(page)).toHaveCount(stored.groups.length);
  assert.ok(stored.groups.length >= 3, JSON.stringify(stored.groups.map((g) => g.title)));
  await expect(title(page)).toHaveText(`${stored.groups.length} groups`);
  assert.deepEqual(await page.locator(".year-heading").allTextContents(), ["2023", "2024"]);
  await expect(page.locator(".review-screen .screen-header-subtitle")).toContainText("from “Holidays”");
  // Two days between the beach and the park.
  await expect(page.locator(".combine-gap").first()).toHaveAttribute("aria-label", "2 days later");
  // The other folders at the end of the (windowed) list: the lone photo,
  // the undated drawing, the duplicate.
  await page.locator(".stage-screen:not([data-leaving])").evaluate((layer) => (layer.scrollTop = layer.scrollHeight));
  await expect(page.getByRole("heading", { name: "Other folders" })).toBeVisible();
  await expect(page.getByRole("button", { name: /^Open Duplicates\./ })).toBeVisible();
  // Every stack shows real pictures, asked at most six at a time.
  await page.locator(".stage-screen:not([data-leaving])").evaluate((layer) => (layer.scrollTop = 0));
  await expect(page.locator(".group-card .thumbnail-loading")).toHaveCount(0);
  const pictures = await page.locator(".group-card .stack-photo img").count();
  assert.ok(pictures >= stored.groups.length, `${pictures} pictures`);
  assert.ok(seen.most <= 6 && seen.most >= 2, `at most ${seen.most} in flight`);
  // Each group comes from one camera, two of them with clips that name no
  // device: no device subfolders, and one device mark on each card.
  for (const g of stored.groups) {
    assert.deepEqual(g.deviceFolders, [], g.title);
    const marks = page.locator(`.group-card[data-group-id="${g.id}"] .device-mark`);
    assert.equal(await marks.count(), 1, `${g.title}: ${await marks.evaluateAll((m) => m.map((e) => e.dataset.device).join(", "))}`);
  }
  await inspect(page, "review");
  assert.deepEqual(problems, []);
});

test("with 125 % text the year band shows, and stays, over the cards scrolled under the header's bar", async ({ page }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await openReview(page);
  const screen = page.locator(".stage-screen:not([data-leaving])");
  // The text size changes with the review shown, as Settings changes it;
  // the header then stacks its title over the toolbar.
  await page.evaluate(() => (document.documentElement.style.fontSize = "125%"));
  await settled(page);
  const year = await screen.locator(".year-heading").first().textContent();
  // The first year heading a little past the stuck bar, as a person
  // scrolling sees it go under it. Over the next frames the band shows the
  // year on every one, and the list stays where it was: a band that took
  // room in the page pushed the list down, which took the year away again.
  const seen = await screen.evaluate(async (element) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const heading = element.querySelector<HTMLElement>(".year-heading")!;
    const list = element.querySelector<HTMLElement>(".review-list")!;
    const bar = element.querySelector<HTMLElement>(".screen-header-bar")!;
    const top = heading.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop;
    const start = list.offsetTop;
    element.scrollTop = top - bar.offsetHeight + 10;
    const frames: string[] = [];
    for (let i = 0; i < 12; i++) {
      await frame();
      if (i < 2) continue;
      const band = element.querySelector(".year-sticky")?.textContent ?? "none";
      // (The bar, once stuck, gains its 1 px edge.)
      frames.push(`${band}${list.offsetTop - start > 1 ? `, the list moved by ${list.offsetTop - start} px` : ""}`);
    }
    return frames;
  });
  assert.deepEqual(seen, Array(10).fill(year));
  await expect(screen.locator(".screen-header[data-stuck]")).toHaveCount(1);
  await page.evaluate(() => (document.documentElement.style.fontSize = ""));
});

test("the group size changes the plan the program keeps", async ({ page }) => {
  await openReview(page);
  const before = await plan(page);
  assert.equal(before.preset, "balanced");
  await page.getByRole("radio", { name: "Fewer" }).click();
  await expect(page.getByRole("radio", { name: "Fewer" })).toHaveAttribute("aria-checked", "true");
  await expect.poll(async () => (await plan(page)).preset).toBe("fewerLarger");
  await page.getByRole("radio", { name: "Balanced" }).click();
  await expect.poll(async () => (await plan(page)).preset).toBe("balanced");
});

test("Combine on a gap merges two groups and Undo restores them", async ({ page, problems }) => {
  await openReview(page);
  const before = await plan(page);
  const [a, b] = before.groups;
  await page.getByRole("button", { name: `Combine ${a.title} with ${b.title}` }).click();
  await expect(cards(page)).toHaveCount(before.groups.length - 1);
  const combined = await plan(page);
  assert.equal(combined.groups.length, before.groups.length - 1);
  assert.deepEqual(combined.groups[0].itemIds, [...a.itemIds, ...b.itemIds].sort((x, y) => combined.groups[0].itemIds.indexOf(x) - combined.groups[0].itemIds.indexOf(y)));
  assert.equal(combined.groups[0].itemIds.length, a.itemIds.length + b.itemIds.length);
  assert.equal(combined.canUndoEdit, true);
  // The merged card flashes.
  await expect(page.locator(".group-card[data-highlighted]")).toHaveCount(1);
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await expect(cards(page)).toHaveCount(before.groups.length);
  const restored = await plan(page);
  assert.deepEqual(restored.groups.map((g) => g.itemIds), before.groups.map((g) => g.itemIds));
  assert.equal(restored.canRedoEdit, true);
  assert.deepEqual(problems, []);
});

test("Reset asks first, then drops every edit", async ({ page }) => {
  await openReview(page);
  const before = await plan(page);
  const [a, b] = before.groups;
  await page.getByRole("button", { name: `Combine ${a.title} with ${b.title}` }).click();
  await expect(cards(page)).toHaveCount(before.groups.length - 1);
  await page.getByRole("button", { name: "Reset", exact: true }).click();
  const dialog = page.getByRole("alertdialog", { name: "Reset all review edits?" });
  await dialog.waitFor();
  await expect(dialog).toContainText("No files are touched.");
  await inspect(page, "review-reset");
  await dialog.getByRole("button", { name: "Reset Review Edits" }).click();
  await expect(cards(page)).toHaveCount(before.groups.length);
  const after = await plan(page);
  assert.equal(after.hasAdjustments, false);
  await expect(page.getByRole("button", { name: "Reset", exact: true })).toBeDisabled();
});

test("Rescan asks first, scans again and comes back to the list", async ({ page }) => {
  await openReview(page);
  const run = await answer<{ id: string }>(page, "scan_status", { projectPath });
  await page.getByRole("button", { name: "Rescan", exact: true }).click();
  const dialog = page.getByRole("alertdialog", { name: "Scan “Holidays” again?" });
  await dialog.waitFor();
  assert.deepEqual(await dialogsClearOfTopBar(page, "review-rescan"), []);
  await dialog.getByRole("button", { name: "Rescan" }).click();
  await page.locator('.stage-screen:not([data-leaving])[data-screen="scanning"]').waitFor();
  await title(page).waitFor();
  const again = await answer<{ id: string; state: string }>(page, "scan_status", { projectPath });
  assert.notEqual(again.id, run.id);
  assert.equal(again.state, "completed");
});

test("search filters the groups and Escape brings them all back", async ({ page }) => {
  await openReview(page);
  const all = (await plan(page)).groups.length;
  await page.getByRole("button", { name: "Search groups" }).click();
  const field = page.getByRole("searchbox", { name: "Search groups" });
  await expect(field).toBeFocused();
  await field.fill("canon");
  await expect(page.locator(".search-status")).toHaveText(`1 of ${all} groups`);
  await expect(cards(page)).toHaveCount(1);
  await expect(page.locator(".combine-gap")).toHaveCount(0);
  await inspect(page, "review-search");
  await field.fill("nothing like this");
  await expect(page.locator(".search-status")).toHaveText("No groups match. Clear the filter to see them all.");
  await field.press("Escape");
  await expect(cards(page)).toHaveCount(all);
  await expect(page.getByRole("button", { name: "Search groups" })).toBeFocused();
});

test("by keyboard alone: a card opens its group, and going back highlights it", async ({ page }) => {
  await openReview(page);
  const pass = keyboardPass(page);
  // Down the list by Tab first: each card and row it reaches shows its
  // focus clear of the year band and the bottom bar.
  const first = page.locator(".group-card-open").first();
  await first.focus();
  for (let i = 0; i < 12; i++) await page.keyboard.press("Tab");
  // A card far enough down that the list scrolled to it: going back must
  // bring the focus back to it, in view, not to the heading above.
  const cardBelow = () =>
    page.evaluate(() => !!document.activeElement?.matches(".group-card-open") && document.querySelector(".stage-screen:not([data-leaving])")!.scrollTop > 0);
  for (let i = 0; i < 40 && !(await cardBelow()); i++) await page.keyboard.press("Tab");
  assert.ok(await cardBelow(), "Tab reached no card the list had to scroll to");
  const opened = await page.evaluate(() => document.activeElement!.closest<HTMLElement>(".group-card")!.dataset.groupId!);
  await page.keyboard.press("Enter");
  await page.locator('.stage-screen:not([data-leaving])[data-screen="groupDetail"]').waitFor();
  await page.keyboard.press("Escape");
  await title(page).waitFor();
  await expect(page.locator(".group-card[data-highlighted]")).toHaveCount(1);
  assert.deepEqual(pass.problems(), []);
  assert.ok(
    await page.locator(`.group-card[data-group-id="${opened}"] .group-card-open`).evaluate((e) => e === document.activeElement),
    "the focus is not on the card of the group left",
  );
  // The opened group is marked viewed, and the mark can be taken back.
  const unview = page.getByRole("button", { name: /^Mark .* as not viewed$/ });
  await expect(unview).toHaveCount(1);
  await unview.click();
  await expect(unview).toHaveCount(0);
  // The same for a folder at the end of the list.
  await page.locator(".stage-screen:not([data-leaving])").evaluate((l) => (l.scrollTop = l.scrollHeight));
  const folder = page.locator(".folder-row").first();
  const name = await folder.evaluate((e) => e.textContent);
  await folder.focus();
  await page.keyboard.press("Enter");
  await page.locator('.stage-screen:not([data-leaving])[data-screen="groupDetail"]').waitFor();
  await page.keyboard.press("Escape");
  await title(page).waitFor();
  assert.deepEqual(pass.problems(), []);
  assert.equal(await page.evaluate(() => document.activeElement?.matches(".folder-row") && document.activeElement.textContent), name);
});

test("an empty folder ends on its own message", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const empty = join(process.env.NORVALE_E2E_SCRATCH!, `empty-${process.pid}`, "Empty");
  mkdirSync(empty, { recursive: true });
  host().pick(empty);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await page.getByRole("heading", { name: "This folder has no photos or videos." }).waitFor();
  await expect(page.getByRole("button", { name: "Choose Another Folder" })).toBeVisible();
  await settled(page);
  await inspect(page, "review-empty");
  await shoot(page, "review-empty.png");
});
