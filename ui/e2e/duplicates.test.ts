// The duplicates view against the real command handler: three
// byte-identical photos in three folders give one kept copy and two extra
// ones; keeping another copy changes which copy stays, what the plan sends
// into DUPLICATES, and where the files land on disk after the move. The
// tests run in order on one host and one scanned folder.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { answer, hostForFile, photoFolder } from "./support/host";
import { inspect } from "./support/inspect";
import { test } from "./support/fixtures";
import { holdCommand, moveScreen, shownScreen, tabTo, tree } from "./support/moves";
import { reviewShown, welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
const host = hostForFile("duplicates");

type File = { id: string; relativePath: string; role: string };
type Unit = { id: string; files: File[] };
type Report = { sets: { retained: Unit; copies: Unit[] }[]; partialMatches: File[][]; extraFiles: number };
type Plan = { duplicates: Report; canUndoEdit: boolean };
type Execution = { operations: { source: string; destination: string }[] };

let projectPath = "";
let folder = "";
const plan = (page: Page) => answer<Plan>(page, "groups_get", { projectPath });
const screen = (page: Page) => page.locator('.stage-screen:not([data-leaving]) .duplicates-screen');
const cards = (page: Page) => screen(page).locator(".dup-card");
const pathOf = (report: Report, id: string) =>
  [report.sets[0].retained, ...report.sets[0].copies].find((u) => u.id === id)!.files[0].relativePath;

const duplicatesRow = (page: Page) => page.locator(".folder-row", { hasText: "Duplicates" });

async function tabToDuplicatesRow(page: Page) {
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    if (await duplicatesRow(page).evaluate((row) => row === document.activeElement)) return;
  }
  throw new Error("Tab never reached the duplicates row");
}

// The scene photo three times, byte for byte, in three folders; a burst
// and another photo around it.
function tripFolder(): string {
  const root = photoFolder("Trip", ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "burst-other.jpg"]);
  for (const sub of ["copies", "old"]) {
    mkdirSync(join(root, sub));
    copyFileSync(join(root, "burst-1.jpg"), join(root, sub, "burst-1.jpg"));
  }
  return root;
}

// Scans the folder from the welcome screen with the visual comparison off
// (only the byte comparison matters here) and keeps its project.
// Goes back to all groups and asks for the move, and answers which files of
// `root` (relative, sorted) the planned move sends into DUPLICATES.
async function plannedIntoDuplicates(page: Page, root: string): Promise<string[]> {
  const preview = await holdCommand(page, "move_preview");
  await page.getByRole("button", { name: "All groups" }).click();
  await reviewShown(page).waitFor();
  await page.keyboard.press("Control+Enter");
  const planned = JSON.parse((await preview.answered).body) as { execution: Execution };
  preview.release();
  return planned.execution.operations
    .filter((op) => op.destination.includes("/DUPLICATES/"))
    .map((op) => op.source.slice(root.length + 1))
    .sort();
}

async function scanForCopies(page: Page, from: string) {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const compare = page.getByRole("switch", { name: "Compare visually" });
  if (await compare.isChecked()) await compare.click();
  host().pick(from);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  projectPath = (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;
}

test("three identical photos give two extra copies beside the one kept", async ({ page, problems }) => {
  folder = tripFolder();
  await scanForCopies(page, folder);
  const report = (await plan(page)).duplicates;
  assert.equal(report.extraFiles, 2);
  assert.equal(report.sets.length, 1);
  assert.equal(report.sets[0].copies.length, 2);

  // Keyboard only: from the review list to the duplicates row.
  await tabToDuplicatesRow(page);
  await page.keyboard.press("Enter");
  await screen(page).waitFor();
  await screen(page).getByRole("heading", { name: "2 extra files" }).waitFor();
  assert.equal(await cards(page).count(), 2);
  // One set and no partial match: the cards are the comparisons, with no
  // "Extra copies" heading.
  assert.equal(await screen(page).getByRole("region", { name: "Duplicate comparisons" }).locator(".dup-card").count(), 2);
  assert.equal(await screen(page).getByRole("heading", { name: "Extra copies" }).count(), 0);
  assert.equal(await screen(page).getByRole("heading", { name: "Kept together" }).count(), 0);
  const retained = pathOf(report, report.sets[0].retained.id);
  const copies = report.sets[0].copies.map((u) => u.files[0].relativePath);
  assert.deepEqual(
    await cards(page).evaluateAll((list) => list.map((c) => [...c.querySelectorAll(".dup-path")].map((p) => p.textContent))),
    copies.map((copy) => [`Stays${retained}`, `Extra${copy}`]),
  );
  await inspect(page, "duplicates");

  // Search by folder: the status counts the matches.
  await screen(page).getByRole("button", { name: "Search duplicates" }).click();
  await page.keyboard.type("OLD/");
  await screen(page).getByRole("status").filter({ hasText: "1 of 2 duplicates" }).waitFor();
  assert.equal(await cards(page).count(), 1);
  await page.keyboard.type("nothing");
  await screen(page).getByRole("status").filter({ hasText: "No duplicates match." }).waitFor();
  await page.keyboard.press("Escape");
  await screen(page).getByRole("button", { name: "Search duplicates" }).waitFor();
  assert.equal(await cards(page).count(), 2);
  assert.deepEqual(problems, []);
});

test("the dialog shows both copies, previews them and keeps the extra one", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue", exact: true }).first().click();
  await reviewShown(page).waitFor();
  await duplicatesRow(page).click();
  await screen(page).waitFor();
  const before = (await plan(page)).duplicates;
  const [first] = before.sets[0].copies;
  const name = "burst-1.jpg";

  // Keyboard only: Tab to the first card and open it.
  await tabTo(page, "button", `Compare the copies of ${name}`, 40);
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name });
  await dialog.getByRole("button", { name: "Done" }).waitFor();
  assert.deepEqual(await dialog.locator(".dup-block h3").allTextContents(), ["Retained copy", "Extra copy"]);
  assert.deepEqual(await dialog.locator(".dup-block-note").allTextContents(), ["Stays in normal sorting", "Goes to DUPLICATES"]);
  assert.deepEqual(await dialog.locator(".dup-facts dd.dup-path-text").allTextContents(), [
    pathOf(before, before.sets[0].retained.id),
    first.files[0].relativePath,
  ]);
  await inspect(page, "duplicates-dialog");

  // The grid keys move between the two tiles; Enter previews, Escape closes
  // only the preview.
  const tiles = dialog.locator(".dup-tile");
  await tiles.first().focus();
  await page.keyboard.press("ArrowRight");
  assert.equal(await tiles.nth(1).evaluate((t) => t === document.activeElement), true);
  await page.keyboard.press("Enter");
  const preview = page.getByRole("dialog", { name: "Photo preview" });
  await preview.waitFor();
  await page.keyboard.press("ArrowLeft");
  await page.locator(".preview-caption", { hasText: "1 of 2" }).waitFor();
  await page.keyboard.press("Escape");
  await preview.waitFor({ state: "detached" });
  assert.equal(await dialog.isVisible(), true);

  // Keep This Copy Instead: the extra copy becomes the one that stays.
  await dialog.getByRole("button", { name: `Keep This Copy Instead, keep ${name} in sorting instead` }).click();
  await dialog.waitFor({ state: "detached" });
  await screen(page).getByRole("heading", { name: "2 extra files" }).waitFor();
  let after = (await plan(page)).duplicates;
  for (let i = 0; i < 50 && after.sets[0].retained.id !== first.id; i++) after = (await plan(page)).duplicates;
  assert.equal(after.sets[0].retained.id, first.id);
  assert.deepEqual(
    after.sets[0].copies.map((u) => u.id).sort(),
    [before.sets[0].retained.id, before.sets[0].copies[1].id].sort(),
  );
  assert.equal(after.extraFiles, 2);
  // The view stays; its cards now name the new retained copy.
  await screen(page).locator(".dup-path", { hasText: `Stays${first.files[0].relativePath}` }).first().waitFor();
  assert.deepEqual(problems, []);
});

test("thousands of extra copies keep the page's DOM bounded", async ({ page, problems }) => {
  // The program's own plan, with a report of 5,000 extra copies in place of
  // the real one.
  const copies = 5000;
  await page.route("**/ipc/groups_get", async (route) => {
    // Answered on its own connection, not through the page's event stream.
    const headers = { ...route.request().headers() };
    delete headers["x-norvale-stream"];
    delete headers["x-norvale-call"];
    const real = await route.fetch({ headers });
    const body = (await real.json()) as Plan;
    body.duplicates = {
      sets: Array.from({ length: copies }, (_, i) => ({
        retained: { id: `r${i}`, files: [{ id: `fr${i}`, relativePath: `kept/photo-${i}.jpg`, role: "PRIMARY" }] },
        copies: [{ id: `c${i}`, files: [{ id: `fc${i}`, relativePath: `copies/photo-${i}.jpg`, role: "PRIMARY" }] }],
      })),
      partialMatches: [],
      extraFiles: copies,
    };
    await route.fulfill({ status: real.status(), body: JSON.stringify(body), contentType: "text/plain" });
  });
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue", exact: true }).first().click();
  await reviewShown(page).waitFor();
  await duplicatesRow(page).click();
  await screen(page).getByRole("heading", { name: "5,000 extra files" }).waitFor();
  const bounded = async () => {
    assert.ok((await cards(page).count()) < 60, `${await cards(page).count()} cards mounted`);
    assert.ok(await page.evaluate(() => document.querySelectorAll("*").length < 3000));
  };
  await bounded();
  // The last copy is reached by scrolling, and the page stays as small.
  await page.locator(".stage-screen:not([data-leaving])").evaluate((layer) => (layer.scrollTop = layer.scrollHeight));
  await screen(page).locator(".dup-path", { hasText: `Extracopies/photo-${copies - 1}.jpg` }).waitFor();
  await bounded();
  // The search still counts every entry.
  await screen(page).getByRole("button", { name: "Search duplicates" }).click();
  await page.keyboard.type("photo-4999.");
  await screen(page).getByRole("status").filter({ hasText: "1 of 5,000 duplicates" }).waitFor();
  assert.deepEqual(problems, []);
});


test("keeping another copy changes what the move sends into DUPLICATES, on disk", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await page.getByRole("button", { name: "Continue", exact: true }).first().click();
  await reviewShown(page).waitFor();
  await duplicatesRow(page).click();
  await screen(page).waitFor();
  const before = (await plan(page)).duplicates;
  const keep = before.sets[0].copies.find((u) => u.files[0].relativePath.startsWith("old/"))
    ?? before.sets[0].copies[0];
  const kept = keep.files[0].relativePath;

  // The card's own button, from the keyboard.
  const card = cards(page).filter({ hasText: `Extra${kept}` });
  await card.getByRole("button", { name: /^Keep the Other Copy/ }).focus();
  await page.keyboard.press("Enter");
  await screen(page).locator(".dup-path", { hasText: `Stays${kept}` }).first().waitFor();
  const after = (await plan(page)).duplicates;
  assert.equal(after.sets[0].retained.id, keep.id);
  const extra = after.sets[0].copies.map((u) => u.files[0].relativePath).sort();
  assert.equal(extra.includes(kept), false);

  // The move preview sends exactly the two other copies into DUPLICATES,
  // and the move puts them there, keeping their folder paths; the kept copy
  // goes into its event's folder.
  assert.deepEqual(await plannedIntoDuplicates(page, folder), extra);
  await moveScreen(page, "ready").locator("[data-primary-action]").click();
  await shownScreen(page, "done").waitFor();
  const files = Object.keys(tree(folder));
  for (const path of extra) assert.ok(files.some((f) => f.endsWith(`DUPLICATES/${path}`)), `${path} in DUPLICATES: ${files}`);
  assert.equal(files.some((f) => f.endsWith(`DUPLICATES/${kept}`)), false);
  assert.equal(existsSync(join(folder, kept)), false, "the kept copy moved into its group");
  assert.equal(files.filter((f) => f.endsWith("burst-1.jpg") && !f.includes("DUPLICATES")).length, 1);
  assert.deepEqual(problems, []);
});

// Matching files with different companions: the burst's other photo beside
// its sidecar, and a lone copy of the photo in another folder. One plain
// duplicate beside them, so that both sections show.
function companionsFolder(): string {
  const root = photoFolder("Companions", ["burst-1.jpg", "burst-other.jpg", "burst-other.xmp"]);
  for (const [sub, file] of [["copies", "burst-1.jpg"], ["lone", "burst-other.jpg"]]) {
    mkdirSync(join(root, sub));
    copyFileSync(join(root, file), join(root, sub, file));
  }
  return root;
}

test("matching files with different companions are kept together and never moved into DUPLICATES", async ({
  page,
  problems,
}) => {
  const pairs = companionsFolder();
  await scanForCopies(page, pairs);
  const report = (await plan(page)).duplicates;
  assert.equal(report.extraFiles, 1);
  assert.deepEqual(
    report.partialMatches.map((group) => group.map((f) => f.relativePath).sort()),
    [["burst-other.jpg", "lone/burst-other.jpg"]],
  );
  const together = report.partialMatches[0];

  await duplicatesRow(page).click();
  await screen(page).getByRole("heading", { name: "1 extra file" }).waitFor();
  await screen(page)
    .getByText("Matching files with different companions stay together and are not moved into DUPLICATES.")
    .waitFor();
  assert.deepEqual(await screen(page).locator(".dup-heading").allTextContents(), ["Extra copies", "Kept together"]);
  const keptTogether = screen(page).getByRole("region", { name: "Kept together" }).locator(".dup-card");
  // One card per matching file, named by its own file id, without a keep button.
  assert.deepEqual(
    (await keptTogether.evaluateAll((list) => list.map((c) => c.getAttribute("data-unit-id")))).sort(),
    together.map((f) => `file:${f.id}`).sort(),
  );
  assert.deepEqual(
    (await keptTogether.evaluateAll((list) => list.map((c) => [...c.querySelectorAll(".dup-path")].map((p) => p.textContent)))).sort(),
    [["Togetherburst-other.jpg"], ["Togetherlone/burst-other.jpg"]],
  );
  assert.equal(await keptTogether.getByRole("button", { name: /^Keep/ }).count(), 0);
  assert.equal(await screen(page).getByRole("region", { name: "Duplicate comparisons" }).locator(".dup-card").count(), 1);
  await inspect(page, "duplicates-kept-together");

  // Keyboard only: a matching file's card opens a dialog of one block.
  await tabTo(page, "button", "Compare the copies of burst-other.jpg", 40);
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "burst-other.jpg" });
  await dialog.getByRole("button", { name: "Done" }).waitFor();
  await dialog.getByText("These matching files stay together because their companion files differ.").waitFor();
  assert.deepEqual(await dialog.locator(".dup-block h3").allTextContents(), ["Kept together"]);
  assert.deepEqual(await dialog.locator(".dup-block-note").allTextContents(), ["Stays in normal sorting"]);
  assert.equal(await dialog.getByRole("button", { name: /^Keep/ }).count(), 0);
  await inspect(page, "duplicates-kept-together-dialog");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // The move sends only the plain copy into DUPLICATES; both matching files
  // and the sidecar go into the groups.
  assert.deepEqual(await plannedIntoDuplicates(page, pairs), ["copies/burst-1.jpg"]);
  await moveScreen(page, "ready").locator("[data-primary-action]").click();
  await shownScreen(page, "done").waitFor();
  const files = Object.keys(tree(pairs));
  assert.ok(files.some((f) => f.endsWith("DUPLICATES/copies/burst-1.jpg")), files.join("\n"));
  const sorted = (ext: string) => files.filter((f) => f.endsWith(ext) && f.includes("burst-other") && !f.includes("DUPLICATES"));
  assert.equal(sorted(".jpg").length, 2, files.join("\n"));
  assert.equal(sorted(".xmp").length, 1, files.join("\n"));
  assert.equal(existsSync(join(pairs, "lone", "burst-other.jpg")), false);
  assert.deepEqual(problems, []);
});
