// The move and its way back: Continue shows the move preview, Move puts
// every file where the preview said, Undo puts them all back, Redo moves
// them again; a preview that something blocks, a late preview, and an Undo
// that can't put everything back. The tests run in order on one host.
import assert from "node:assert/strict";
import { appendFileSync, existsSync, renameSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { answer, hostForFile, photoFolder } from "./support/host";
import { inspect } from "./support/inspect";
import { test } from "./support/fixtures";
import { assertMoved, holdCalls, holdCommand, moveScreen, scannedOn, shownScreen, tabTo, tree } from "./support/moves";
import { welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
const host = hostForFile("move");

type Execution = {
  id: string;
  status: string;
  logicalItems: number;
  physicalFiles: number;
  operations: { source: string; destination: string; sha256: string; state: string }[];
  previewGroups: { groupId: string; name: string }[];
  conflicts: string[];
};
type MovePreview = { execution: Execution; problems: string[] };

const scanned = (page: Page, folder: string) => scannedOn(page, host(), folder);

const projectOf = async (page: Page) => (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;

test("Continue, Move, Undo and Redo: the files go where the preview said and come back", async ({ page, problems }) => {
  const folder = photoFolder("Summer", ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "burst-other.jpg", "grey.jpg", "portrait.jpg"]);
  const before = tree(folder);
  await scanned(page, folder);

  // The Continue key opens the preview; while the program checks, the
  // screen says so and offers only Cancel.
  const preview = await holdCommand(page, "move_preview");
  await page.evaluate(() => {
    const seen: string[] = ((window as unknown as { __lines: string[] }).__lines = []);
    new MutationObserver(() => {
      const line = document.querySelector(".checking-lines .live-line-text")?.textContent;
      if (line && seen.at(-1) !== line) seen.push(line);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.keyboard.press("Control+Enter");
  await moveScreen(page, "checking").waitFor();
  await page.getByRole("heading", { name: "Checking…" }).waitFor();
  // Each sentence in turn, staying on the last.
  await page.getByText("Checking for files with the same name").waitFor();
  type Group = { itemIds: string[] };
  const plan = await answer<{ groups: Group[]; special: Group[] }>(page, "groups_get", { projectPath: await projectOf(page) });
  const folders = [...plan.groups, ...plan.special].filter((g) => g.itemIds.length > 0).length;
  assert.deepEqual(await page.evaluate(() => (window as unknown as { __lines: string[] }).__lines), [
    "Confirming 6 photos haven't changed",
    `Planning ${folders} folders`,
    "Checking for files with the same name",
  ]);
  assert.equal(await page.locator(".move-summary").textContent(), "Nothing has moved yet.");
  assert.equal(await page.getByRole("button", { name: "Move", exact: true }).count(), 0);
  await page.getByRole("button", { name: "Cancel" }).waitFor();
  await inspect(page, "move-checking");
  const planned = JSON.parse((await preview.answered).body) as MovePreview;
  preview.release();

  const ready = moveScreen(page, "ready");
  await ready.waitFor();
  const groups = planned.execution.previewGroups;
  await page.getByRole("heading", { name: `${groups.length} folders` }).waitFor();
  assert.deepEqual(await page.locator(".moment-line").allTextContents(), ["6 photos into NORVALE", "inside “Summer”"]);
  const move = page.getByRole("button", { name: "Move 6 Photos" });
  assert.equal(await move.textContent(), "Move");
  assert.equal(await move.isEnabled(), true);
  assert.equal(await page.locator(".move-totals .visually-hidden").textContent(), `6 files into ${groups.length} folders`);
  // What will be created: one row per folder the preview makes.
  await page.getByRole("button", { name: "What will be created" }).click();
  assert.deepEqual(
    await ready.locator(".move-tree .tree-name").evaluateAll((rows) => rows.map((r) => r.firstChild?.textContent)),
    groups.map((g) => g.name),
  );
  await inspect(page, "move-ready");
  assert.deepEqual(tree(folder), before, "nothing moved before Move");

  // Keyboard only: Tab to Move and press Enter. The answer is held, so the
  // moving screen stays while the files have moved.
  const applied = await holdCommand(page, "move_apply");
  await tabTo(page, "button", "Move 6 Photos");
  await page.keyboard.press("Enter");
  await shownScreen(page, "moving").waitFor();
  await page.getByRole("heading", { name: "Moving photos…" }).waitFor();
  await applied.answered;
  await page.getByText("6 of 6", { exact: true }).waitFor();
  await inspect(page, "moving");
  applied.release();

  await shownScreen(page, "done").waitFor();
  await page.getByRole("heading", { name: "6 photos sorted" }).waitFor();
  await page.getByText(`In ${groups.length} folders inside “Summer/NORVALE”`).waitFor();
  assertMoved(planned.execution.operations);
  const last = await answer<Execution>(page, "last_move", { projectPath: await projectOf(page) });
  assert.equal(last.id, planned.execution.id);
  assert.equal(last.status, "APPLIED");
  assert.ok(last.operations.every((op) => op.state === "COMMITTED"));
  await inspect(page, "done");

  // Undo, from the keyboard: the confirmation checks first, then Ctrl+Enter
  // puts everything back.
  await tabTo(page, "button", "Undo Move");
  await page.keyboard.press("Enter");
  const undo = page.getByRole("alertdialog");
  await undo.getByRole("button", { name: "Put Them Back" }).waitFor();
  assert.equal(await undo.getByRole("heading").textContent(), "Put 6 photos back where they were?");
  assert.equal(await undo.locator(".folder-chip-name").textContent(), "Summer");
  await inspect(page, "undo-confirm");
  await page.keyboard.press("Control+Enter");
  await shownScreen(page, "undone").waitFor();
  await page.getByRole("heading", { name: "6 items put back" }).waitFor();
  assert.deepEqual(tree(folder), before, "the original tree is back");
  assert.ok(!existsSync(join(folder, "NORVALE")), "the folders the move made are gone");
  await inspect(page, "undone");

  // Redo moves them again into the same folders.
  await tabTo(page, "button", "Redo Move");
  await page.keyboard.press("Enter");
  const redo = page.getByRole("alertdialog");
  await redo.getByRole("button", { name: "Redo Move" }).waitFor();
  assert.equal(await redo.getByRole("heading").textContent(), "Move 6 photos into their sorted folders again?");
  // The move made no RAW exports: the confirmation names none.
  assert.doesNotMatch((await redo.textContent()) ?? "", /RAW/);
  await inspect(page, "redo-confirm");
  await redo.getByRole("button", { name: "Redo Move" }).click();
  await shownScreen(page, "done").waitFor();
  const again = await answer<Execution>(page, "last_move", { projectPath: await projectOf(page) });
  assert.notEqual(again.id, planned.execution.id);
  assertMoved(again.operations);
  assert.deepEqual(
    again.operations.map((op) => op.destination).sort(),
    planned.execution.operations.map((op) => op.destination).sort(),
  );
  assert.deepEqual(problems, []);
});

test("an Undo whose files were changed or moved since shows what blocks it, with Close only", async ({ page }) => {
  // The sorted folder of the test before: change one file, move another.
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const last = await answer<Execution>(page, "last_move", { projectPath: await projectOf(page) });
  const [changed, moved, third] = last.operations;
  appendFileSync(changed.destination, "edited");
  renameSync(moved.destination, `${moved.destination}.renamed`);
  renameSync(third.destination, `${third.destination}.renamed`);
  await page.getByRole("button", { name: "Undo Move" }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByRole("heading", { name: "3 files were moved or renamed since sorting, so they can't be put back automatically." }).waitFor();
  // A new start reads the plan afresh, which no longer holds the moved
  // photos: the page can't tell their kind and speaks of items.
  await dialog.getByText("Nothing was moved. Your items stay in the NORVALE folder.").waitFor();
  assert.deepEqual(await dialog.getByRole("button").allTextContents(), ["Close"]);
  await inspect(page, "undo-blocked");
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
  assertMoved(last.operations.filter((op) => op !== changed && op !== moved && op !== third));
});

test("a photo changed since the scan blocks Move with its reason and the files to check", async ({ page, problems }) => {
  const folder = photoFolder("Changed", ["burst-1.jpg", "grey.jpg", "portrait.jpg", "scene.jpg"]);
  await scanned(page, folder);
  appendFileSync(join(folder, "grey.jpg"), "changed after the scan");
  await page.keyboard.press("Control+Enter");
  const ready = moveScreen(page, "ready");
  await ready.waitFor();
  const banner = ready.getByRole("alert");
  assert.equal(await banner.locator(".problem-message").textContent(), "Some photos changed since scanning. Scan the folder again.");
  await banner.getByRole("button", { name: "Details" }).click();
  assert.match((await banner.locator(".problem-details").textContent())!, /grey\.jpg → .*: Source changed since scanning/);
  await banner.getByRole("button", { name: "Scan Again" }).waitFor();
  // The changed photo can't move: the button counts only what would.
  const move = page.locator(".move-button");
  assert.equal(await move.getAttribute("aria-label"), "Move 3 Photos");
  assert.equal(await move.isDisabled(), true);
  assert.equal(await page.locator(".move-summary.blocked").textContent(), "Fix the problem above to continue.");
  await inspect(page, "move-blocked");
  assert.ok(existsSync(join(folder, "grey.jpg")) && !existsSync(join(folder, "NORVALE")));
  assert.deepEqual(problems, []);
});

test("Cancel while checking drops the late answer; coming back asks again", async ({ page, problems }) => {
  const folder = photoFolder("Later", ["burst-other.jpg", "portrait.jpg"]);
  await scanned(page, folder);
  const previews = await holdCalls(page, "move_preview");
  await page.evaluate(() => {
    const seen: string[] = ((window as unknown as { __views: string[] }).__views = []);
    new MutationObserver(() => {
      const view = document.querySelector(".stage-screen:not([data-leaving]) .move-screen")?.getAttribute("data-view");
      if (view && seen.at(-1) !== view) seen.push(view);
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  await page.keyboard.press("Control+Enter");
  await moveScreen(page, "checking").waitFor();
  const first = await previews.call(0);
  await page.getByRole("button", { name: "Cancel" }).click();
  await shownScreen(page, "review").waitFor();

  // Back on the move screen a second check runs; the first answer, let go
  // only now and marked so it shows if taken, must not land there.
  await page.keyboard.press("Control+Enter");
  const second = await previews.call(1);
  await first.answered;
  first.release({ status: 500, body: "A late answer of the first check." });
  await page.waitForResponse((r) => r.url().endsWith("/ipc/move_preview") && r.status() === 500);
  assert.equal(await moveScreen(page, "checking").count(), 1);
  second.release();
  await moveScreen(page, "ready").waitFor();
  await page.getByRole("button", { name: "Move 2 Photos" }).waitFor();
  assert.deepEqual(await page.evaluate(() => (window as unknown as { __views: string[] }).__views), ["checking", "ready"]);
  assert.deepEqual(problems, []);
});
