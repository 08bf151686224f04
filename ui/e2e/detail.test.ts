// The group detail against the real command handler on the review media
// with one more event of 1,234 photos over two days: paging, the windowed
// grid, selection, every group edit with Undo and Redo, and what the
// program stores afterwards. The tests run in order on one host and one
// scanned folder.
import assert from "node:assert/strict";
import type { Locator, Page, Route } from "@playwright/test";
import { answer, hostForFile, largeGroupFolder } from "./support/host";
import { inspect, keyboardPass, settled } from "./support/inspect";
import { expect, test } from "./support/fixtures";
import { reviewShown, welcomeHeading } from "./support/page";

// One retry, of the whole file: on a busy two-core machine the headless
// browser has, rarely, stopped answering in this file's tests, the first
// one and later ones alike. Every query of the page then waits until the
// test's time is up, and fails with "Received: undefined", no call log and
// no page snapshot: no query reached the page, which was idle, as were the
// host and the sidecar. It did not happen in several hundred of the
// file's tests run here, so the cause is not known; the report still names
// a retried test as flaky.
test.describe.configure({ mode: "serial", retries: 1 });
const host = hostForFile("detail");

type Group = {
  id: string;
  title: string;
  folderName: string;
  renamed: boolean;
  itemIds: string[];
  kind: string;
  anchorItemId: string;
  start: string | null;
};
type Plan = { groups: Group[]; special: Group[]; canUndoEdit: boolean; canRedoEdit: boolean };

let projectPath = "";
const plan = (page: Page) => answer<Plan>(page, "groups_get", { projectPath });
const bigGroup = (p: Plan) => p.groups.find((g) => g.itemIds.length >= 1000)!;
const special = (p: Plan, kind: string) => p.special.find((g) => g.kind === kind);
const shown = (page: Page) => page.locator('.stage-screen:not([data-leaving])[data-screen="groupDetail"]');
const heading = (page: Page) => shown(page).locator("h1");
const tile = (page: Page, index: number) => shown(page).locator(`.photo-tile[data-index="${index}"]`);
const bar = (page: Page) => shown(page).locator(".detail-bar");

// Scrolls the screen until the tile is drawn (the grid is windowed). Waits
// for every page of items first: until then the rows past the loaded ones
// are placeholders, and scrolling through them finds no tile to aim at. An
// edit's new plan reloads the items, which can take the tile away again
// just after it was found: then it starts over.
async function reveal(page: Page, index: number) {
  const layer = page.locator(".stage-screen:not([data-leaving])");
  for (let attempt = 1; ; attempt++) {
    await expect(shown(page).locator(".detail-loading")).toHaveCount(0);
    let last = -1;
    for (let step = 0; step < 400 && (await tile(page, index).count()) === 0; step++) {
      last = await shown(page)
        .locator(".photo-tile")
        .evaluateAll((tiles) => Math.max(-1, ...tiles.map((t) => Number((t as HTMLElement).dataset.index))));
      await layer.evaluate((l, down) => (l.scrollTop += down ? 300 : -300), last < index);
    }
    if ((await tile(page, index).count()) === 0) {
      assert.ok(attempt < 5, `tile ${index} never drawn; the last drawn tile was ${last}`);
      continue;
    }
    try {
      await tile(page, index).scrollIntoViewIfNeeded();
      return;
    } catch (failure) {
      if (attempt >= 5) throw failure;
    }
  }
}

async function openBigGroup(page: Page) {
  const p = await plan(page);
  const title = heading(page);
  await page.locator(`.group-card[data-group-id="${bigGroup(p).id}"] .group-card-open`).click();
  await title.waitFor();
}

async function openReview(page: Page) {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue", exact: true }).first().click();
  await reviewShown(page).waitFor();
}

test("a group of 1,234 photos loads in three pages into a windowed grid of two days", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  // The photo checks would set similar frames aside; this test wants every
  // photo in the grid.
  const compare = page.getByRole("switch", { name: "Compare visually" });
  if (await compare.isChecked()) await compare.click();
  host().pick(largeGroupFolder("Holidays"));
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  projectPath = (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;
  const big = bigGroup(await plan(page));
  assert.equal(big.itemIds.length, 1234);

  // Pages are asked at 0, 500 and 1000; the second is held so the loading
  // state can be seen.
  const offsets: number[] = [];
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/ipc/group_items", async (route: Route) => {
    const args = JSON.parse(route.request().postData() ?? "{}");
    offsets.push(args.offset);
    assert.equal(args.limit, 500);
    if (args.offset === 500) await held;
    await route.continue();
  });
  await openBigGroup(page);
  await expect(shown(page).locator(".detail-loading")).toHaveText("Loading photos… 500 of 1,234");
  // Placeholders stand in for the photos still to come, right below the
  // loaded ones: the page is already as tall as the whole group.
  const layer = page.locator(".stage-screen:not([data-leaving])");
  await layer.evaluate((l) => (l.scrollTop = l.scrollHeight));
  await expect(shown(page).locator(".tile-placeholder").first()).toBeVisible();
  await layer.evaluate((l) => (l.scrollTop = 0));
  release();
  await expect(shown(page).locator(".detail-loading")).toHaveCount(0);
  assert.deepEqual(offsets, [0, 500, 1000]);
  await page.unroute("**/ipc/group_items");

  await expect(shown(page).locator(".day-heading h2").first()).toHaveText("Saturday 1 June");
  await expect(tile(page, 0)).toHaveAttribute("aria-label", "Photo 1 of 1,234");
  // A bounded page: only the rows near the viewport are drawn.
  const tiles = await shown(page).locator(".photo-tile").count();
  assert.ok(tiles > 20 && tiles < 400, `${tiles} tiles drawn`);
  const elements = await page.evaluate(() => document.querySelectorAll("*").length);
  assert.ok(elements < 3000, `${elements} elements`);
  await inspect(page, "detail");
  // The second day.
  await reveal(page, 600);
  await expect(shown(page).getByRole("heading", { name: "Sunday 2 June" })).toBeVisible();
  assert.deepEqual(problems, []);
});

// The grid counts its columns in script from the text size and its width:
// after either changes with the group open, it must lay out as the same
// group opened afresh does, not keep the size it was opened with.
test("the grid follows a change of text size or window size as a fresh open lays it out", async ({ page, problems }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await openReview(page);
  await openBigGroup(page);
  const layout = async () => {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))));
    await settled(page);
    // A row of tiles, not of the placeholders of items still loading.
    await expect(shown(page).locator(".detail-loading")).toHaveCount(0);
    return shown(page)
      .locator(".grid-line-tiles .grid-row")
      .first()
      .evaluate((row) => ({
        columns: getComputedStyle(row).gridTemplateColumns.split(" ").length,
        tile: Math.round(row.querySelector(".photo-tile")!.getBoundingClientRect().width),
      }));
  };
  const reopened = async () => {
    await page.getByRole("button", { name: "All groups" }).click();
    await reviewShown(page).waitFor();
    await openBigGroup(page);
    return layout();
  };
  const textSize = async (size: string) => {
    await page.getByRole("button", { name: "Settings" }).click();
    const panel = page.getByRole("dialog", { name: "Settings" });
    await panel.getByRole("tab", { name: "Appearance" }).click();
    await panel.getByRole("radio", { name: size }).click();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "hidden" });
  };
  const changes: [string, () => Promise<void>][] = [
    ["Extra large text", () => textSize("Extra large")],
    ["a 680 x 500 window", () => page.setViewportSize({ width: 680, height: 500 })],
    ["Standard text", () => textSize("Standard")],
    ["a 1280 x 800 window", () => page.setViewportSize({ width: 1280, height: 800 })],
  ];
  const seen = new Set<number>();
  for (const [change, apply] of changes) {
    await apply();
    const followed = await layout();
    seen.add(followed.columns);
    assert.deepEqual(followed, await reopened(), `the grid after ${change}`);
  }
  // The changes did change the layout.
  assert.ok(seen.size >= 3, `columns seen: ${[...seen]}`);
  assert.deepEqual(problems, []);
});

const screen = (page: Page) => page.locator(".stage-screen:not([data-leaving])");
const undoButton = (page: Page) => screen(page).getByRole("button", { name: "Undo", exact: true });
const redoButton = (page: Page) => screen(page).getByRole("button", { name: "Redo", exact: true });
const holding = (p: Plan, ids: string[]) => [...p.groups, ...p.special].filter((g) => ids.some((id) => g.itemIds.includes(id)));

async function itemIds(page: Page, from: number, to: number): Promise<string[]> {
  const ids: string[] = [];
  for (let i = from; i <= to; i++) {
    await reveal(page, i);
    ids.push((await tile(page, i).getAttribute("data-item-id"))!);
  }
  return ids;
}

// Undo, then Redo, each once the page allows it, waiting until the program's
// plan shows the state before and after the edit again.
async function undoAndRedo(page: Page, before: (p: Plan) => boolean, after: (p: Plan) => boolean) {
  await expect(undoButton(page)).toBeEnabled();
  await page.keyboard.press("Control+z");
  await expect.poll(async () => before(await plan(page))).toBe(true);
  await expect(redoButton(page)).toBeEnabled();
  await page.keyboard.press("Control+Shift+z");
  await expect.poll(async () => after(await plan(page))).toBe(true);
  await expect(undoButton(page)).toBeEnabled();
}

test("rename checks the name, shows the new one at once and undoes", async ({ page, problems }) => {
  await openReview(page);
  await openBigGroup(page);
  await screen(page).getByRole("button", { name: "Rename", exact: true }).click();
  const field = page.getByRole("textbox", { name: "Folder name" });
  await expect(field).toBeFocused();
  const save = screen(page).getByRole("button", { name: "Save", exact: true });
  for (const [name, problem] of [
    ["duplicates", "DELETED and DUPLICATES are reserved folder names."],
    ["com1.txt", `Leave out / \\ : * ? " < > | and don't end the name with a dot or space.`],
  ]) {
    await field.fill(name);
    await expect(screen(page).locator(".detail-problem")).toHaveText(problem);
    await expect(save).toBeDisabled();
  }
  await inspect(page, "detail-rename-problem");
  // The name already shown closes the form without a command.
  const automatic = bigGroup(await plan(page)).folderName;
  await field.fill(automatic);
  await save.click();
  await expect(field).toHaveCount(0);
  await expect(undoButton(page)).toBeDisabled();

  await page.keyboard.press("Control+r");
  await field.fill("  Summer Fair ");
  await page.keyboard.press("Enter");
  await expect(heading(page)).toHaveText("Summer Fair");
  await expect.poll(async () => bigGroup(await plan(page)).folderName).toBe("Summer Fair");
  assert.equal(bigGroup(await plan(page)).renamed, true);
  await undoAndRedo(
    page,
    (p) => bigGroup(p).folderName === automatic && !bigGroup(p).renamed,
    (p) => bigGroup(p).folderName === "Summer Fair",
  );
  await expect(heading(page)).toHaveText("Summer Fair");
  assert.deepEqual(problems, []);
});
test("a Shift range across midnight becomes a new group, which can't be split", async ({ page, problems }) => {
  await openReview(page);
  await openBigGroup(page);
  const ids = await itemIds(page, 598, 602);
  await reveal(page, 598);
  await tile(page, 598).click({ modifiers: ["Control"] });
  await reveal(page, 602);
  await tile(page, 602).click({ modifiers: ["Shift"] });
  await expect(bar(page)).toContainText("5 selected");
  await bar(page).getByRole("button", { name: "Add to Group…" }).click();
  const picker = page.getByRole("dialog", { name: "Add to group" });
  await expect(picker.getByRole("combobox", { name: "Filter groups" })).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(picker.getByRole("option", { name: /New group/ })).toHaveAttribute("aria-selected", "true");
  const name = picker.getByRole("textbox", { name: "Name (optional)" });
  await name.fill("Deleted");
  await expect(picker.getByRole("button", { name: "Make Group" })).toBeDisabled();
  await inspect(page, "detail-picker");
  await name.fill("Midnight");
  await name.press("Enter");
  await reviewShown(page).waitFor();
  const made = (p: Plan) => p.groups.find((g) => g.folderName === "Midnight");
  await expect.poll(async () => made(await plan(page))?.itemIds.slice().sort()).toEqual(ids.slice().sort());
  assert.equal(bigGroup(await plan(page)).itemIds.length, 1229);
  await undoAndRedo(
    page,
    (p) => !made(p) && bigGroup(p).itemIds.length === 1234,
    (p) => made(p)?.itemIds.length === 5,
  );

  // Every item of the new group was placed by the user: no split.
  const midnight = made(await plan(page))!;
  await page.locator(`.group-card[data-group-id="${midnight.id}"] .group-card-open`).click();
  await expect(heading(page)).toHaveText("Midnight");
  const split = screen(page).getByRole("button", { name: "Split Group" });
  await expect(split).toBeDisabled();
  await expect(split).toHaveAttribute("title", "Groups you made yourself can't be split.");

  // Back into the big group: select all, then add them to it.
  await page.keyboard.press("Control+a");
  await expect(bar(page)).toContainText("5 selected");
  await bar(page).getByRole("button", { name: "Add to Group…" }).click();
  await page.getByRole("combobox", { name: "Filter groups" }).fill("summer fair");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await expect(page.getByRole("option", { name: /Summer Fair/ })).toHaveAttribute("aria-selected", "true");
  await page.keyboard.press("Enter");
  await reviewShown(page).waitFor();
  await expect.poll(async () => bigGroup(await plan(page)).itemIds.length).toBe(1234);
  assert.equal(made(await plan(page)), undefined);
  await undoAndRedo(
    page,
    (p) => made(p)?.itemIds.length === 5,
    (p) => !made(p) && bigGroup(p).itemIds.length === 1234,
  );
  // Back to the scanned plan: the moved items count as placed by the user
  // until both edits are undone.
  await page.keyboard.press("Control+z");
  await expect.poll(async () => made(await plan(page))?.itemIds.length).toBe(5);
  await expect(undoButton(page)).toBeEnabled();
  await page.keyboard.press("Control+z");
  await expect.poll(async () => !made(await plan(page)) && bigGroup(await plan(page)).itemIds.length === 1234).toBe(true);
  assert.deepEqual(problems, []);
});

test("split before a day, with the confirmation, then undo and redo", async ({ page, problems }) => {
  await openReview(page);
  await openBigGroup(page);
  const [last, first] = await itemIds(page, 599, 600);
  await screen(page).getByRole("button", { name: "Split Group" }).click();
  await expect(bar(page)).toContainText("Choose a scissors marker");
  await reveal(page, 600);
  await screen(page).getByRole("button", { name: "Split Here, start a new group on Sunday 2 June" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Split group here?" });
  await expect(confirm).toContainText("Last item in the first group");
  await inspect(page, "detail-split-confirm");
  await confirm.getByRole("button", { name: "Split Group" }).click();
  await reviewShown(page).waitFor();
  const apart = (p: Plan) => {
    const a = holding(p, [last]);
    const b = holding(p, [first]);
    return a.length === 1 && b.length === 1 && a[0].id !== b[0].id && a[0].itemIds.length === 600 && b[0].itemIds.length === 634;
  };
  await expect.poll(async () => apart(await plan(page))).toBe(true);
  await undoAndRedo(page, (p) => bigGroup(p)?.itemIds.length === 1234, apart);
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page))?.itemIds.length).toBe(1234);
  assert.deepEqual(problems, []);
});
test("the item menu and Backspace send items to Random and to Deleted", async ({ page, problems }) => {
  await openReview(page);
  await openBigGroup(page);
  // Not the first photos: a renamed group keeps its name by its first item.
  const ids = await itemIds(page, 3, 5);
  await reveal(page, 3);
  await tile(page, 3).click({ modifiers: ["Control"] });
  await tile(page, 5).click({ modifiers: ["Shift"] });
  await tile(page, 4).click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Item actions" });
  await expect(menu.getByRole("menuitem").first()).toBeFocused();
  await expect(menu.getByRole("menuitem")).toHaveText([
    "Deselect",
    "Start a New Group Here",
    "Add to Group…",
    "Send 3 Photos to Random",
    "Delete 3 Photos",
    "Show in Files",
  ]);
  await inspect(page, "detail-menu");
  await menu.getByRole("menuitem", { name: "Send 3 Photos to Random" }).click();
  // The open group carries on without them: the screen stays on it.
  await expect(bar(page)).toHaveCount(0);
  const sent = (kind: string) => (p: Plan) => ids.every((id) => special(p, kind)?.itemIds.includes(id));
  await expect.poll(async () => sent("random")(await plan(page))).toBe(true);
  await expect(heading(page)).toHaveText("Summer Fair");
  await expect(tile(page, 0)).toHaveAttribute("aria-label", "Photo 1 of 1,231");
  await undoAndRedo(page, (p) => bigGroup(p).itemIds.length === 1234, sent("random"));
  // The undo reloads the group's items; its second page is held, so that
  // Backspace is pressed while they load, as a quick user would. The
  // deletion's own reload drops the held request.
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/ipc/group_items", async (route: Route) => {
    if (JSON.parse(route.request().postData() ?? "{}").offset === 500) await held;
    await route.continue().catch(() => undefined);
  });
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page)).itemIds.length).toBe(1234);
  await expect(redoButton(page)).toBeEnabled();

  await expect(tile(page, 0)).toHaveAttribute("aria-label", "Photo 1 of 1,234");
  await expect(shown(page).locator(".detail-loading")).toHaveText("Loading photos… 500 of 1,234");
  await tile(page, 3).click({ modifiers: ["Control"] });
  await tile(page, 5).click({ modifiers: ["Shift"] });
  await expect(bar(page)).toContainText("3 selected");
  await page.keyboard.press("Backspace");
  await expect.poll(async () => sent("deleted")(await plan(page))).toBe(true);
  release();
  await page.unroute("**/ipc/group_items");
  // Nothing stays selected; select mode carries on.
  await expect(bar(page)).toContainText("Click photos to select them.");
  await undoAndRedo(page, (p) => bigGroup(p).itemIds.length === 1234, sent("deleted"));
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page)).itemIds.length).toBe(1234);
  assert.deepEqual(problems, []);
});

test("a selection over the program's limit is refused and stays selected", async ({ page, problems }) => {
  await openReview(page);
  await openBigGroup(page);
  // The program refuses more than 50,000 items at once; the page sets no
  // limit of its own, so the request is made that long on its way out.
  await page.route("**/ipc/groups_send_to_deleted", (route) => {
    const args = JSON.parse(route.request().postData() ?? "{}");
    const many = [...args.itemIds, ...Array.from({ length: 50_000 }, (_, i) => `extra-${i}`)];
    return route.continue({ postData: JSON.stringify({ ...args, itemIds: many }) });
  });
  await tile(page, 0).click({ modifiers: ["Control"] });
  await tile(page, 1).click({ modifiers: ["Control"] });
  await bar(page).getByRole("button", { name: "Delete 2 Photos" }).click();
  await expect(screen(page).getByRole("alert").filter({ hasText: "Choose at least one photo (at most 50,000)." })).toBeVisible();
  await expect(bar(page)).toContainText("2 selected");
  assert.equal(bigGroup(await plan(page)).itemIds.length, 1234);
  await page.unroute("**/ipc/groups_send_to_deleted");
  assert.deepEqual(problems.filter((p) => !p.includes("Choose at least one photo")), []);
});

test("deleting the open group opens its neighbour; Undo brings it back", async ({ page, problems }) => {
  await openReview(page);
  const before = await plan(page);
  const big = bigGroup(before);
  const at = before.groups.findIndex((g) => g.id === big.id);
  const neighbour = before.groups[at + 1] ?? before.groups[at - 1];
  await openBigGroup(page);
  await page.keyboard.press("Control+Backspace");
  const confirm = page.getByRole("alertdialog", { name: "Delete group?" });
  await expect(confirm).toContainText("1,234 photos will be moved to the Deleted folder.");
  await inspect(page, "detail-delete-confirm");
  await confirm.getByRole("button", { name: "Delete Group" }).click();
  await expect.poll(async () => special(await plan(page), "deleted")?.itemIds.length).toBe(1234);
  // The next group of the old order (or the one before the last) is shown.
  await expect(shown(page).locator(".detail-screen")).toHaveAttribute("data-group-id", neighbour.id);
  const after = await plan(page);
  assert.ok(!after.groups.some((g) => g.itemIds.includes(big.itemIds[0])));
  await undoAndRedo(page, (p) => bigGroup(p)?.itemIds.length === 1234, (p) => special(p, "deleted")?.itemIds.length === 1234);
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page))?.itemIds.length).toBe(1234);
  assert.deepEqual(problems, []);
});

// Presses Tab until the target has the focus: a control that Tab never
// reaches (out of the tab order, or behind a focus trap) fails the test.
async function tabTo(page: Page, target: Locator, shift = false) {
  await target.waitFor();
  for (let press = 0; press < 80; press++) {
    if (await target.evaluate((element) => element === document.activeElement)) return;
    await page.keyboard.press(shift ? "Shift+Tab" : "Tab");
  }
  throw new Error(`Tab never reached ${target}`);
}
const focusedIndex = (page: Page) =>
  page.evaluate(() => Number((document.activeElement as HTMLElement | null)?.closest<HTMLElement>(".photo-tile")?.dataset.index ?? -1));
// The focus is on a control of the page, never dropped on the body.
const focusKept = (page: Page) => page.evaluate(() => document.activeElement !== null && document.activeElement !== document.body);

test("every edit of the group detail can be made with the keyboard alone", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const pass = keyboardPass(page);
  await tabTo(page, page.getByRole("button", { name: "Continue", exact: true }).first());
  await page.keyboard.press("Enter");
  await reviewShown(page).waitFor();
  const before = await plan(page);
  const big = bigGroup(before);
  const at = before.groups.findIndex((g) => g.id === big.id);
  await tabTo(page, page.locator(`.group-card[data-group-id="${big.id}"] .group-card-open`));
  await page.keyboard.press("Enter");
  await expect(heading(page)).toBeFocused();
  await expect(heading(page)).toHaveText("Summer Fair");

  // Into the grid, then down the rows and across midnight.
  await tabTo(page, tile(page, 0));
  while ((await focusedIndex(page)) < 590) await page.keyboard.press("ArrowDown");
  while ((await focusedIndex(page)) < 599) await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await expect(tile(page, 600)).toBeFocused();
  await expect(shown(page).getByRole("heading", { name: "Sunday 2 June" })).toBeVisible();
  await page.keyboard.press("ArrowLeft");
  await expect(tile(page, 599)).toBeFocused();

  // Ctrl+Space selects one, Shift+Space the range from it.
  const ids = await itemIds(page, 597, 601);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await expect(tile(page, 597)).toBeFocused();
  await page.keyboard.press("Control+Space");
  for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Shift+Space");
  await expect(bar(page)).toContainText("5 selected");
  await expect(tile(page, 601)).toHaveAttribute("aria-label", /selected$/);

  // The item menu from the keyboard: Send to Random.
  await page.keyboard.press("Shift+F10");
  const menu = page.getByRole("menu", { name: "Item actions" });
  await expect(menu.getByRole("menuitem").first()).toBeFocused();
  while (!(await menu.getByRole("menuitem", { name: "Send 5 Photos to Random" }).evaluate((e) => e === document.activeElement)))
    await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const sent = (p: Plan) => ids.every((id) => special(p, "random")?.itemIds.includes(id));
  await expect.poll(async () => sent(await plan(page))).toBe(true);
  await expect(menu).toHaveCount(0);
  await expect.poll(() => focusKept(page)).toBe(true);
  await undoAndRedo(page, (p) => bigGroup(p).itemIds.length === 1234, sent);
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page)).itemIds.length).toBe(1234);
  await expect(redoButton(page)).toBeEnabled();

  // Backspace deletes the selection; the focus stays in the grid.
  const doomed = await itemIds(page, 10, 11);
  await expect.poll(() => focusedIndex(page)).toBeGreaterThan(-1);
  await page.keyboard.press("Home");
  for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowRight");
  await expect(tile(page, 10)).toBeFocused();
  await page.keyboard.press("Control+Space");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Control+Space");
  await expect(bar(page)).toContainText("2 selected");
  await page.keyboard.press("Backspace");
  const deleted = (p: Plan) => doomed.every((id) => special(p, "deleted")?.itemIds.includes(id));
  await expect.poll(async () => deleted(await plan(page))).toBe(true);
  await expect.poll(() => focusedIndex(page)).toBe(11);
  await expect(bar(page)).toContainText("Click photos to select them.");
  await expect(undoButton(page)).toBeEnabled();
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page)).itemIds.length).toBe(1234);
  await expect(redoButton(page)).toBeEnabled();

  // Rename from the keyboard, then undo it.
  await page.keyboard.press("Control+r");
  await expect(page.getByRole("textbox", { name: "Folder name" })).toBeFocused();
  await page.keyboard.type("Typed Trip");
  await page.keyboard.press("Enter");
  await expect.poll(async () => bigGroup(await plan(page)).folderName).toBe("Typed Trip");
  // Back where the rename started.
  await expect(tile(page, 11)).toBeFocused();
  await expect(undoButton(page)).toBeEnabled();
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page)).folderName).toBe("Summer Fair");
  await expect(redoButton(page)).toBeEnabled();

  // Split mode: the markers are one tab stop; Escape leaves the
  // confirmation, then split mode.
  await tabTo(page, screen(page).getByRole("button", { name: "Split Group" }));
  await page.keyboard.press("Enter");
  await expect(bar(page)).toContainText("Choose a scissors marker");
  await tabTo(page, shown(page).locator(".split-marker").first());
  await page.keyboard.press("ArrowRight");
  await expect(shown(page).locator('.split-marker[data-index="2"]')).toBeFocused();
  await inspect(page, "detail-split-mode");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("alertdialog", { name: "Split group here?" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("alertdialog")).toHaveCount(0);
  await page.keyboard.press("Escape");
  await expect(bar(page)).toHaveCount(0);
  // The marker went with split mode; its photo has the focus.
  await expect(tile(page, 2)).toBeFocused();

  // Split before the second day from its heading's button.
  const [lastOfDay, firstOfDay] = await itemIds(page, 599, 600);
  while ((await focusedIndex(page)) < 590) await page.keyboard.press("ArrowDown");
  while ((await focusedIndex(page)) < 600) await page.keyboard.press("ArrowRight");
  await tabTo(page, screen(page).getByRole("button", { name: "Split Here, start a new group on Sunday 2 June" }), true);
  await page.keyboard.press("Enter");
  const confirm = page.getByRole("alertdialog", { name: "Split group here?" });
  await tabTo(page, confirm.getByRole("button", { name: "Split Group" }));
  await page.keyboard.press("Enter");
  await reviewShown(page).waitFor();
  const days = (p: Plan) => [lastOfDay, firstOfDay].map((id) => holding(p, [id]).map((g) => g.itemIds.length).join());
  await expect.poll(async () => days(await plan(page))).toEqual(["600", "634"]);
  await expect.poll(() => focusKept(page)).toBe(true);
  await page.keyboard.press("Control+z");
  await expect.poll(async () => bigGroup(await plan(page))?.itemIds.length).toBe(1234);
  await expect(redoButton(page)).toBeEnabled();

  // Previous and next group, screen history and back to the list.
  await tabTo(page, page.locator(`.group-card[data-group-id="${big.id}"] .group-card-open`));
  await page.keyboard.press("Enter");
  await expect(heading(page)).toHaveText("Summer Fair");
  const detail = shown(page).locator(".detail-screen");
  const next = before.groups[at + 1] ?? null;
  const previous = before.groups[at - 1] ?? null;
  const neighbour = next ?? previous!;
  await page.keyboard.press(next ? "Control+]" : "Control+[");
  await expect(detail).toHaveAttribute("data-group-id", neighbour.id);
  await expect(heading(page)).toBeFocused();
  await page.keyboard.press("Alt+ArrowLeft");
  await expect(detail).toHaveAttribute("data-group-id", big.id);
  await page.keyboard.press("Alt+ArrowRight");
  await expect(detail).toHaveAttribute("data-group-id", neighbour.id);
  await page.keyboard.press(next ? "Control+[" : "Control+]");
  await expect(detail).toHaveAttribute("data-group-id", big.id);

  // Delete Group asks first; Escape keeps the group.
  await page.keyboard.press("Control+Backspace");
  await expect(page.getByRole("alertdialog", { name: "Delete group?" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("alertdialog")).toHaveCount(0);
  await expect.poll(() => focusKept(page)).toBe(true);
  await page.keyboard.press("Escape");
  await reviewShown(page).waitFor();
  await expect.poll(() => focusKept(page)).toBe(true);
  assert.equal(bigGroup(await plan(page)).itemIds.length, 1234);
  assert.deepEqual(problems, []);
  assert.deepEqual(pass.problems(), []);
});

// A group of 50,000 photos, made up on the way from the program to the
// page (making 50,000 media files would take longer than the rest of the
// suite): the page loads it in pages of 500, keeps a bounded page, and asks
// only for the thumbnails of the tiles near the viewport.
test("a group of 50,000 photos keeps a bounded page and asks only for thumbnails near the viewport", async ({ page, problems }) => {
  const count = 50_000;
  const id = (i: number) => `huge-${i}`;
  const minute = 60_000;
  const start = Date.UTC(2025, 6, 1, 8);
  // Two minutes apart: 70 days of photos.
  const time = (i: number) => new Date(start + i * 2 * minute).toISOString().slice(0, 19);
  const huge: Group & Record<string, unknown> = {
    id: "g-0123456789abcdef",
    anchorItemId: id(0),
    kind: "trip",
    title: "Long Summer",
    folderName: "Long Summer",
    renamed: true,
    start: time(0),
    end: time(count - 1),
    itemIds: Array.from({ length: count }, (_, i) => id(i)),
    photoCount: count,
    videoCount: 0,
    devices: [],
    // Near the end: one set of four similar photos keeps the first; two
    // bad shots.
    quality: {
      similarSets: [{ id: "s1", itemIds: [49_990, 49_991, 49_992, 49_993].map(id), keptItemIds: [id(49_990)], reasons: {}, adjusted: false }],
      badShots: [
        { itemId: id(49_998), reasons: ["blurry"] },
        { itemId: id(49_999), reasons: ["tooDark", "blurry"] },
      ],
      similarFolder: "Similar",
      badShotsFolder: "Bad shots",
      setAsideBytes: 12_000_000,
    },
  };
  const shownCount = count - 5;
  await page.route("**/ipc/groups_get", async (route) => {
    // Answered on this request, not on the page's answer stream.
    const headers = { ...route.request().headers() };
    delete headers["x-norvale-stream"];
    delete headers["x-norvale-call"];
    const response = await route.fetch({ headers });
    const stored = (await response.json()) as Plan;
    await route.fulfill({ response, json: { ...stored, groups: [...stored.groups, huge] } });
  });
  const pages: number[] = [];
  await page.route("**/ipc/group_items", async (route) => {
    const args = JSON.parse(route.request().postData() ?? "{}");
    if (args.groupId !== huge.id) return route.continue();
    pages.push(args.offset);
    const items = [];
    for (let i = args.offset; i < Math.min(count, args.offset + args.limit); i++)
      items.push({ id: id(i), kind: "photo", time: { kind: "local", time: time(i) }, path: `long/${i}.jpg` });
    return route.fulfill({ json: { items, total: count, offset: args.offset } });
  });
  const asked = new Set<number>();
  await page.route("**/ipc/asset_thumbnail_result", async (route) => {
    const { assetId } = JSON.parse(route.request().postData() ?? "{}");
    if (!String(assetId).startsWith("huge-")) return route.continue();
    asked.add(Number(String(assetId).slice(5)));
    return route.fulfill({ json: { status: "unavailable", url: null } });
  });

  await openReview(page);
  await page.locator(`.group-card[data-group-id="${huge.id}"] .group-card-open`).click();
  await expect(heading(page)).toHaveText("Long Summer");
  await expect(shown(page).locator(".detail-loading")).toHaveCount(0);
  assert.deepEqual(pages, Array.from({ length: 100 }, (_, k) => k * 500));
  await expect(tile(page, 0)).toHaveAttribute("aria-label", "Photo 1 of 49,995");
  await expect(shown(page).locator(".day-heading h2").first()).toHaveText("Tuesday 1 July");

  const bounded = async () => {
    const tiles = await shown(page).locator(".photo-tile").count();
    assert.ok(tiles > 20 && tiles < 400, `${tiles} tiles drawn`);
    const elements = await page.evaluate(() => document.querySelectorAll("*").length);
    assert.ok(elements < 3000, `${elements} elements`);
    const drawn = await shown(page)
      .locator(".photo-tile")
      .evaluateAll((all) => all.map((t) => Number((t as HTMLElement).dataset.index)));
    return { low: Math.min(...drawn), high: Math.max(...drawn) };
  };
  // At the top: only the first rows' thumbnails were asked for.
  const top = await bounded();
  await expect.poll(() => asked.has(0)).toBe(true);
  // The review card's mosaic asked for its four samples before.
  const card = new Set([0, 16_666, 33_332, 49_999]);
  const detailAsked = () => [...asked].filter((i) => !card.has(i));
  assert.ok(detailAsked().every((i) => i <= top.high), `asked up to ${Math.max(...detailAsked())}, drawn up to ${top.high}`);

  // End goes to the last photo shown, 70 days further down; on the way
  // nothing in between was asked for, and nothing that is set aside.
  await tabTo(page, tile(page, 0));
  await page.keyboard.press("End");
  await expect(tile(page, shownCount - 1)).toBeFocused();
  await expect(tile(page, shownCount - 1)).toHaveAttribute("data-item-id", id(49_997));
  await expect(tile(page, 49_990)).toHaveAttribute("aria-label", "Photo 49,991 of 49,995, Kept. Best of 4 similar photos.");
  await expect.poll(() => asked.has(49_997)).toBe(true);
  for (const hidden of [49_991, 49_992, 49_993, 49_998]) assert.ok(!asked.has(hidden), `asked for ${hidden}`);
  const bottom = await bounded();
  assert.ok(bottom.low > count - 400, `drawn from ${bottom.low}`);
  const between = detailAsked().filter((i) => i > top.high && i < bottom.low);
  assert.deepEqual(between, []);
  await inspect(page, "detail-50000");

  // Select All takes every photo shown, loaded or not drawn.
  await page.keyboard.press("Control+a");
  await expect(bar(page)).toContainText("49,995 selected");
  await page.keyboard.press("Escape");
  await expect(bar(page)).toHaveCount(0);
  await page.unroute("**/ipc/groups_get");
  await page.unroute("**/ipc/group_items");
  await page.unroute("**/ipc/asset_thumbnail_result");
  assert.deepEqual(problems, []);
});
