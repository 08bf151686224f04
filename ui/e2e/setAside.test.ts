// The set-aside rows, the set-aside view and the compare dialog against the
// real command handler and the real photo checks: the review media (whose
// plain frames are blank shots) with a burst of three, another photo and a
// blurred frame from one camera. Every decision is checked in the plan the
// program answers, and the move puts the set-aside photos into their
// folders on disk. The tests run in order on one host and one folder.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { answer, ask, hostForFile, photoFolder, reviewFolder } from "./support/host";
import { inspect, settled } from "./support/inspect";
import { expect, test } from "./support/fixtures";
import { holdCommand, moveScreen, shownScreen, tree } from "./support/moves";
import { reviewShown, welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
const host = hostForFile("setAside");

type SimilarSet = { id: string; itemIds: string[]; keptItemIds: string[]; adjusted: boolean };
type Group = {
  id: string;
  title: string;
  itemIds: string[];
  quality: { similarSets: SimilarSet[]; badShots: { itemId: string; reasons: string[] }[] };
};
type Plan = { groups: Group[]; canUndoEdit: boolean };

let projectPath = "";
let folder = "";
let manual = "";
const plan = (page: Page) => answer<Plan>(page, "groups_get", { projectPath });
const burstGroup = async (page: Page) => (await plan(page)).groups.find((g) => g.title === "2024-05-01")!;
const stage = (page: Page) => page.locator(".stage-screen:not([data-leaving])");
const view = (page: Page) => stage(page).locator(".set-aside-screen");
const cells = (page: Page) => view(page).locator(".set-aside-cell");
const keptIds = (page: Page) => view(page).locator(".set-aside-cell[data-kept] .photo-tile").evaluateAll((t) => t.map((e) => (e as HTMLElement).dataset.itemId));
const rows = (page: Page) => stage(page).locator(".set-aside-row");

// Waits until the program's plan says what the test expects.
async function planSays(page: Page, check: (g: Group) => boolean) {
  for (let i = 0; i < 100; i++) if (check(await burstGroup(page))) return;
  assert.fail(`the plan never agreed: ${JSON.stringify((await burstGroup(page)).quality)}`);
}

async function openBurstGroup(page: Page) {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue", exact: true }).first().click();
  await reviewShown(page).waitFor();
  const group = await burstGroup(page);
  // From the keyboard: the card may sit under the bottom bar.
  await page.locator(`.group-card[data-group-id="${group.id}"] .group-card-open`).focus();
  await page.keyboard.press("Enter");
  await stage(page).locator(".detail-screen").waitFor();
}

test("the rows and the view count each segment and its reasons", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  folder = reviewFolder("Holiday");
  for (const f of ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "burst-other.jpg", "burst-blur.jpg"])
    copyFileSync(join(process.env.NORVALE_E2E_MEDIA!, f), join(folder, f));
  host().pick(folder);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  projectPath = (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;

  // The burst is one set of three with one kept; the blurred frame is a bad
  // shot; the user sets the other photo (taken before it) aside by hand.
  const group = await burstGroup(page);
  const [set] = group.quality.similarSets;
  assert.equal(set.itemIds.length, 3);
  assert.equal(set.keptItemIds.length, 1);
  assert.deepEqual(group.quality.badShots.map((s) => s.reasons), [["blurry"]]);
  const inSet = new Set([...set.itemIds, group.quality.badShots[0].itemId]);
  manual = group.itemIds.find((id) => !inSet.has(id))!;
  assert.equal((await ask(page, "set_aside_photo", { projectPath, itemIds: [manual] })).status, 200);

  await openBurstGroup(page);
  // The group's grid holds only what stays: the kept photo of the set.
  await stage(page).locator(".detail-screen .photo-tile").first().waitFor();
  assert.deepEqual(
    await stage(page).locator(".detail-screen .photo-tile").evaluateAll((t) => t.map((e) => (e as HTMLElement).dataset.itemId)),
    [set.keptItemIds[0]],
  );
  assert.deepEqual(await rows(page).allInnerTexts(), ["Similar photos\n2 photos", "Bad shots\n1 set aside by you · 1 blurry"]);
  await inspect(page, "set-aside-rows");

  // Keyboard only: the bad shots' row opens the view on that segment.
  await rows(page).nth(1).focus();
  await page.keyboard.press("Enter");
  await view(page).getByRole("heading", { name: "2 bad shots set aside" }).waitFor();
  await view(page).getByText("They look unintentional and go into “Bad shots”. Nothing is deleted.").waitFor();
  assert.deepEqual(await cells(page).locator(".set-aside-caption").allTextContents(), ["Your choice", "Blurry"]);
  // Placeholders until the group's items are loaded.
  await cells(page).locator(".photo-tile").nth(1).waitFor();
  assert.deepEqual(await cells(page).locator(".photo-tile").evaluateAll((t) => t.map((e) => e.getAttribute("aria-label"))), [
    "Photo 1 of 2, Set aside, Your choice",
    "Photo 2 of 2, Set aside, Blurry",
  ]);
  // Linux compares pixels: no face or eye reasons anywhere.
  assert.doesNotMatch(await view(page).innerText(), /face|eye/i);
  await inspect(page, "set-aside-bad-shots");

  // The segment control, by keyboard: Left goes to the similar photos.
  await view(page).getByRole("radio", { name: "Bad shots" }).focus();
  await page.keyboard.press("ArrowLeft");
  await view(page).getByRole("heading", { name: "2 similar photos set aside" }).waitFor();
  await view(page).getByRole("heading", { name: "3 similar photos" }).waitFor();
  assert.deepEqual(await cells(page).locator(".set-aside-caption").allTextContents(), ["Kept · Sharpest", "Less sharp", "Less sharp"]);
  await cells(page).locator(".photo-tile").nth(2).waitFor();
  assert.deepEqual(await keptIds(page), [set.keptItemIds[0]]);
  await inspect(page, "set-aside-similar");

  // Escape goes back to the group; its similar row takes the focus.
  await page.keyboard.press("Escape");
  await stage(page).locator(".detail-screen").waitFor();
  // The view was opened on the bad shots: their row takes the focus.
  await expect(stage(page).locator('.set-aside-row[data-segment="badShots"]')).toBeFocused();
  assert.deepEqual(problems, []);
});

test("K keeps a photo instead; the kept badge moves and the plan agrees", async ({ page, problems }) => {
  await openBurstGroup(page);
  await rows(page).first().click();
  await view(page).getByRole("heading", { name: "2 similar photos set aside" }).waitFor();
  await cells(page).locator(".photo-tile").nth(2).waitFor();
  const before = (await burstGroup(page)).quality.similarSets[0];

  // K on the last set-aside member keeps it instead of the kept photo; the
  // focus stays at the same place in the rebuilt list.
  const last = cells(page).nth(2).locator(".photo-tile");
  const id = (await last.getAttribute("data-item-id"))!;
  await last.focus();
  await page.keyboard.press("k");
  await planSays(page, (g) => g.quality.similarSets[0]?.keptItemIds.join() === id);
  await expect.poll(() => keptIds(page)).toEqual([id]);
  await expect(cells(page).nth(2).locator(".photo-tile")).toBeFocused();
  assert.equal(await cells(page).nth(0).locator(".set-aside-caption").textContent(), "Kept · Your choice");
  assert.notEqual(await cells(page).nth(2).locator(".photo-tile").getAttribute("data-item-id"), id);

  // Undo brings the first choice back, in the plan and on screen.
  await page.keyboard.press("Control+z");
  await planSays(page, (g) => g.quality.similarSets[0]?.keptItemIds.join() === before.keptItemIds.join());
  await expect.poll(() => keptIds(page)).toEqual(before.keptItemIds);
  assert.deepEqual(problems, []);
});

test("the compare dialog steps, keeps both, and shows one pane in a narrow window", async ({ page, problems }) => {
  await openBurstGroup(page);
  await rows(page).first().click();
  await view(page).getByRole("heading", { name: "2 similar photos set aside" }).waitFor();
  const set = (await burstGroup(page)).quality.similarSets[0];
  const aside = set.itemIds.filter((i) => !set.keptItemIds.includes(i));
  await cells(page).locator(".photo-tile").nth(2).waitFor();

  // Enter on the kept photo opens the dialog on the first other photo.
  await cells(page).first().locator(".photo-tile").focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Compare photos" });
  await dialog.getByRole("button", { name: "Keep the Photo on the Right" }).waitFor();
  await expect(dialog.locator(".dialog-actions").getByRole("button", { name: "Close" })).toBeFocused();
  assert.deepEqual(await dialog.locator(".compare-pane").evaluateAll((p) => p.map((f) => f.getAttribute("aria-label"))), [
    "Kept. Sharpest",
    "Set aside. Less sharp",
  ]);
  await dialog.getByText("1 of 2").waitFor();
  // The scrim covers the whole window, not only the screen's column.
  assert.equal(await page.locator(".overlay").evaluate((o) => o.getBoundingClientRect().width), 1280);
  await dialog.locator(".compare-pane img").first().waitFor();
  await inspect(page, "compare");
  // Z turns the shared zoom on, the arrows step.
  await page.keyboard.press("z");
  await expect(dialog.getByRole("button", { name: "Zoom on Hover" })).toHaveAttribute("aria-pressed", "true");
  await page.keyboard.press("ArrowRight");
  await dialog.getByText("2 of 2").waitFor();
  await expect(dialog.getByRole("button", { name: "Next Photo" })).toBeDisabled();

  // Keep Both: the plan keeps the kept photo and the second one.
  await dialog.getByRole("button", { name: "Keep Both" }).click();
  await dialog.waitFor({ state: "detached" });
  await planSays(page, (g) => g.quality.similarSets[0]?.keptItemIds.length === 2);
  const both = (await burstGroup(page)).quality.similarSets[0];
  assert.deepEqual([...both.keptItemIds].sort(), [set.keptItemIds[0], aside[1]].sort());
  await view(page).getByRole("heading", { name: "1 similar photo set aside" }).waitFor();

  // A 700-px window shows one pane at a time; the keep button says which.
  await page.setViewportSize({ width: 700, height: 720 });
  await view(page).locator(".set-aside-cell:not([data-kept]) .photo-tile").click();
  await dialog.getByRole("button", { name: "Keep Set-Aside Photo Instead" }).waitFor();
  assert.equal(await dialog.locator(".compare-pane").count(), 1);
  assert.equal(await dialog.locator(".compare-pane").getAttribute("aria-label"), "Set aside. Less sharp");
  await dialog.getByRole("radio", { name: "Kept" }).click();
  // Keeping both was the user's choice.
  assert.equal(await dialog.locator(".compare-pane").getAttribute("aria-label"), "Kept. Your choice");
  await inspect(page, "compare-narrow");
  await dialog.getByRole("button", { name: "Keep Set-Aside Photo Instead" }).click();
  await dialog.waitFor({ state: "detached" });
  await planSays(page, (g) => g.quality.similarSets[0]?.keptItemIds.includes(aside[0]) ?? false);
  await page.setViewportSize({ width: 1280, height: 720 });
  assert.deepEqual(problems, []);
});

test("the menu and the selection bar keep bad shots in the group, by keyboard", async ({ page, problems }) => {
  await openBurstGroup(page);
  await rows(page).nth(1).focus();
  await page.keyboard.press("Enter");
  await view(page).getByRole("heading", { name: "2 bad shots set aside" }).waitFor();
  await cells(page).locator(".photo-tile").nth(1).waitFor();
  const shots = (await burstGroup(page)).quality.badShots.map((s) => s.itemId);

  // Shift+F10 on a bad shot: Select, then Keep in Group.
  await cells(page).first().locator(".photo-tile").focus();
  await page.keyboard.press("Shift+F10");
  const menu = page.getByRole("menu");
  await expect(menu.getByRole("menuitem").first()).toBeFocused();
  assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["Select", "Keep in Group"]);
  await inspect(page, "set-aside-menu");
  await page.keyboard.press("Escape");
  await expect(cells(page).first().locator(".photo-tile")).toBeFocused();

  // Ctrl+A selects both; the bar offers Keep in Group, which keeps them.
  await page.keyboard.press("Control+a");
  const bar = view(page).locator(".detail-bar");
  await bar.getByText("selected").waitFor();
  assert.deepEqual(await bar.getByRole("button").allTextContents(), ["Clear", "Keep in Group"]);
  await inspect(page, "set-aside-selection");
  await bar.getByRole("button", { name: "Keep in Group" }).focus();
  await page.keyboard.press("Enter");
  await planSays(page, (g) => g.quality.badShots.length === 0);

  // Undo sets them aside again, in the plan.
  await page.keyboard.press("Control+z");
  await planSays(page, (g) => g.quality.badShots.map((s) => s.itemId).join() === shots.join());
  assert.deepEqual(problems, []);
});

test("the move puts the photos set aside into their folders", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue", exact: true }).first().click();
  await reviewShown(page).waitFor();
  const group = await burstGroup(page);
  const set = group.quality.similarSets[0];
  const aside = set.itemIds.filter((i) => !set.keptItemIds.includes(i));
  const held = await holdCommand(page, "move_preview");
  await page.keyboard.press("Control+Enter");
  const preview = JSON.parse((await held.answered).body) as { execution: { operations: { itemId: string; destination: string }[] } };
  held.release();
  const ready = moveScreen(page, "ready");
  await ready.waitFor();
  const where = (id: string) => preview.execution.operations.filter((op) => op.itemId === id).map((op) => op.destination);
  for (const id of aside) assert.match(where(id)[0], /\/Multiple similar photos\/[^/]+$/);
  for (const id of [group.quality.badShots[0].itemId, manual]) assert.match(where(id)[0], /\/Bad shots\/[^/]+$/);
  await ready.locator("[data-primary-action]").click();
  await shownScreen(page, "done").waitFor();
  const files = Object.keys(tree(folder));
  assert.equal(files.filter((f) => f.includes("/Multiple similar photos/")).length, aside.length);
  assert.ok(files.some((f) => f.endsWith("/Bad shots/burst-blur.jpg")), files.join("\n"));
  assert.ok(files.some((f) => f.endsWith("/Bad shots/burst-other.jpg")), files.join("\n"));
  assert.deepEqual(problems, []);
});

test("ArrowDown and ArrowUp go between sets, and zoom draws the original", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  // Two bursts of one camera twenty minutes apart: a set of three and a set of two.
  const two = photoFolder("Two bursts", ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "table-1.jpg", "table-2.jpg"]);
  host().pick(two);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  projectPath = (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;
  const groups = (await plan(page)).groups;
  const group = groups.find((g) => g.quality.similarSets.length === 2);
  assert.ok(group, JSON.stringify(groups.map((g) => g.quality)));
  // The sets in the plan's order: one of three, one of two, each with one kept.
  const [a, b] = group.quality.similarSets.map((s) => s.itemIds.length);
  assert.deepEqual([a, b].sort(), [2, 3]);
  assert.ok(group.quality.similarSets.every((s) => s.keptItemIds.length === 1));

  await page.locator(`.group-card[data-group-id="${group.id}"] .group-card-open`).focus();
  await page.keyboard.press("Enter");
  await rows(page).first().focus();
  await page.keyboard.press("Enter");
  await view(page).getByRole("heading", { name: "3 similar photos set aside" }).waitFor();
  assert.deepEqual(await view(page).locator(".set-heading").allTextContents(), [`${a} similar photos`, `${b} similar photos`]);
  await cells(page).locator(".photo-tile").nth(4).waitFor();
  const tile = (i: number) => cells(page).nth(i).locator(".photo-tile");

  // Down from the last photo of the first set goes to the same place in the
  // second, or to its last photo when it has fewer; up from the last photo
  // of the second likewise. Down from the first photo lands on the first;
  // up from the first set and down from the last stay put.
  for (const [from, key, to] of [
    [a - 1, "ArrowDown", a + Math.min(a, b) - 1],
    [a + b - 1, "ArrowUp", Math.min(a, b) - 1],
    [0, "ArrowDown", a],
    [1, "ArrowUp", 1],
    [a, "ArrowDown", a],
  ] as const) {
    await tile(from).focus();
    await page.keyboard.press(key);
    await expect(tile(to)).toBeFocused();
  }

  // The compare dialog on the kept photo of the set of three. In this
  // 1280x720 window, at its own text size and at 125 %, the whole dialog
  // shows, its steps included: nothing scrolls, and its padding stays below
  // the buttons.
  await tile(a === 3 ? 0 : a).focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Compare photos" });
  await dialog.getByText("1 of 2").waitFor();
  await dialog.locator(".compare-frame img.compare-image").first().waitFor();
  for (const size of ["", "125%"]) {
    await page.evaluate((s) => (document.documentElement.style.fontSize = s), size);
    await settled(page);
    const fit = await dialog.evaluate((d) => ({
      scrolls: d.scrollHeight > d.clientHeight + 1,
      below: d.getBoundingClientRect().bottom - d.querySelector(".dialog-actions")!.getBoundingClientRect().bottom,
      padding: parseFloat(getComputedStyle(d).paddingBottom),
    }));
    assert.equal(fit.scrolls, false, `the dialog scrolls at ${size || "its own size"}`);
    assert.ok(fit.below >= fit.padding - 1, `${fit.below}px below the buttons at ${size || "its own size"}`);
  }
  await page.evaluate(() => (document.documentElement.style.fontSize = ""));

  // Ctrl+Left and Ctrl+Right step between the sets, each its own way; at
  // the last set the step away from it does nothing.
  const [toTwo, toThree] = a === 3 ? ["Control+ArrowRight", "Control+ArrowLeft"] : ["Control+ArrowLeft", "Control+ArrowRight"];
  await page.keyboard.press(toTwo);
  await dialog.getByText("1 of 2").waitFor({ state: "detached" });
  await page.keyboard.press(toTwo);
  await page.keyboard.press(toThree);
  await dialog.getByText("1 of 2").waitFor();
  await page.keyboard.press(toTwo);
  await dialog.getByText("1 of 2").waitFor({ state: "detached" });

  // The set of two has photos 2,400 pixels wide, larger than the preview for
  // this screen: with zoom on, hovering the kept pane loads the original and
  // draws it over the preview.
  const frame = dialog.locator(".compare-frame").first();
  await frame.locator("img.compare-image").first().waitFor();
  await expect.poll(() => frame.locator("img.compare-image").first().evaluate((i) => (i as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
  const original = await holdCommand(page, "asset_original");
  await page.keyboard.press("z");
  const box = (await frame.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 3, box.y + box.height / 3);
  const path = JSON.parse((await original.answered).body) as string | null;
  original.release();
  assert.ok(path, "an original larger than the preview");
  const over = frame.locator("img.compare-image").nth(1);
  await over.waitFor();
  assert.ok(decodeURIComponent((await over.getAttribute("src"))!).endsWith(path.slice(path.lastIndexOf("/"))));
  // The preview for this screen is at most 2,048 pixels wide; the original
  // drawn over it has all 2,400.
  const widths = await frame.locator("img.compare-image").evaluateAll((list) => list.map((i) => (i as HTMLImageElement).naturalWidth));
  assert.ok(widths[0] <= 2048, `${widths}`);
  assert.equal(widths[1], 2400);
  // Zoomed in three times, the original fills more than the frame.
  assert.ok((await over.boundingBox())!.width > box.width * 1.5);
  await inspect(page, "compare-zoomed");
  assert.deepEqual(problems, []);
});
