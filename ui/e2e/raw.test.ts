// RAW export: the strip on the review list and the group chips set up the
// export (kept in the project's database), Move runs it with the real
// renderer, and the done screen lists what landed in "RAW Export". A review
// without RAW photos shows none of it. The tests run in order on one host.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { answer, hostForFile, photoFolder, startHost } from "./support/host";
import { inspect } from "./support/inspect";
import { test } from "./support/fixtures";
import { holdCommand, moveScreen, scannedOn, shownScreen } from "./support/moves";

test.describe.configure({ mode: "serial" });
const host = hostForFile("raw");

type Overview = {
  enabled: boolean;
  format: string;
  quality: number;
  defaultLook: string;
  rawCount: number;
  groups: { groupId: string; look: string | null; rawItems: { itemId: string; look: string | null }[] }[];
};

const scanned = (page: Page, folder: string) => scannedOn(page, host(), folder);

const overview = async (page: Page) => {
  const { projectPath } = await answer<{ projectPath: string }>(page, "session_restore");
  return answer<Overview>(page, "raw_export_overview", { projectPath });
};

// The three DNGs of the fixture, taken on one evening: one event group.
function rawFolder(name: string): string {
  const folder = photoFolder(name, ["shot.dng", "warm.dng", "turned.dng"], process.env.NORVALE_E2E_RAW_MEDIA!);
  ["shot.dng", "warm.dng", "turned.dng"].forEach((file, i) =>
    execFileSync("exiftool", ["-q", "-q", "-overwrite_original", `-DateTimeOriginal=2023:06:15 18:4${i}:07`, join(folder, file)]),
  );
  return folder;
}

// Every file below `folder`, by path relative to it.
function files(folder: string, prefix = ""): string[] {
  return readdirSync(join(folder, prefix), { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(folder, join(prefix, e.name)) : [join(prefix, e.name)],
  );
}

test("a review without RAW photos shows no RAW controls", async ({ page, problems }) => {
  const asked = page.waitForRequest("**/ipc/raw_export_overview");
  await scanned(page, photoFolder("Plain", ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg"]));
  await page.locator(".group-card").first().waitFor();
  await asked;
  assert.equal((await overview(page)).rawCount, 0);
  assert.equal(await page.locator(".raw-strip, .raw-chip").count(), 0);
  assert.deepEqual(problems, []);
});

test("the strip sets up the export, Move runs it and the results list the files", async ({ page, problems }) => {
  const folder = rawFolder("Oslo");
  // Until the program says what it can export, the switch waits.
  const capabilities = await holdCommand(page, "raw_export_capabilities");
  await scanned(page, folder);
  const strip = page.getByRole("region", { name: "RAW export" });
  await strip.getByText("Checking RAW export availability…").waitFor();
  const toggle = strip.getByRole("switch", { name: "Export RAW photos" });
  assert.equal(await toggle.isDisabled(), true);
  await inspect(page, "raw-strip-checking");
  capabilities.release();
  await strip.getByText("Create JPG or HEIC copies after Move. Originals are kept.").waitFor();

  // Keyboard only: the switch, the look for all groups, the quality.
  await toggle.focus();
  await page.keyboard.press("Space");
  await strip.getByText("3 of 3 RAW photos will export after Move.").waitFor();
  assert.equal((await overview(page)).enabled, true);
  // Only the formats this computer can write are offered (HEIC needs
  // libheif's encoder).
  const { projectPath } = await answer<{ projectPath: string }>(page, "session_restore");
  const { formats } = await answer<{ formats: string[] }>(page, "raw_export_capabilities", { projectPath });
  if (formats.length > 1)
    assert.deepEqual(await strip.getByRole("radiogroup", { name: "Format" }).getByRole("radio").allTextContents(),
      formats.map((f) => f.toUpperCase()));
  else await strip.getByText("JPG", { exact: true }).waitFor();
  const look = strip.getByRole("combobox", { name: "Look for all groups" });
  await look.focus();
  await look.selectOption("film");
  await page.waitForFunction(() => document.querySelector(".raw-strip .raw-look-text")?.textContent === "Film");
  const slider = strip.getByRole("slider", { name: "Export quality" });
  await slider.focus();
  for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowLeft");
  await strip.locator(".raw-quality-value").filter({ hasText: "85" }).waitFor();
  await page.waitForFunction(() => !document.querySelector(".raw-strip [data-disabled]"));
  let stored = await overview(page);
  for (let i = 0; i < 50 && stored.quality !== 85; i++) stored = await overview(page);
  assert.deepEqual([stored.defaultLook, stored.quality, stored.format], ["film", 85, "jpg"]);

  // A group's own look through its chip, then back to the look for all.
  const chip = page.locator(".raw-chip").first();
  const chipSelect = chip.getByRole("combobox");
  assert.match((await chipSelect.getAttribute("aria-label"))!, /^RAW export look for .+, \d RAW photos?$/);
  await chipSelect.selectOption("off");
  await strip.getByText(/group has its own look\./).waitFor();
  assert.equal(await chip.getAttribute("data-off"), "true");
  await inspect(page, "raw-strip-on");
  await strip.getByRole("button", { name: "Use for All" }).click();
  await page.waitForFunction(() => !document.querySelector(".raw-chip[data-own]"));
  assert.ok((await overview(page)).groups.every((g) => g.look === null));

  // Move: the export runs after it and the done screen holds its results.
  await page.keyboard.press("Control+Enter");
  await moveScreen(page, "ready").waitFor();
  await page.getByText(/export 3 RAW photos as JPG at quality 85/).waitFor();
  await page.locator(".move-button").click();
  const results = shownScreen(page, "done").locator(".raw-results");
  await results.getByRole("heading", { name: "RAW exports complete" }).waitFor();
  await results.getByText("3 of 3 exported · Originals are kept").waitFor();
  const exported = files(join(folder, "NORVALE")).filter((f) => f.includes("RAW Export/"));
  assert.equal(exported.length, 3, exported.join(", "));
  for (const file of exported) {
    assert.match(file, /\.jpg$/);
    assert.ok(statSync(join(folder, "NORVALE", file)).size > 1000);
  }
  assert.equal(files(join(folder, "NORVALE")).filter((f) => f.includes(".norvale-export-")).length, 0);
  const rows = results.locator(".raw-results-list button");
  assert.equal(await rows.count(), 3);
  for (const text of await rows.allTextContents()) assert.match(text, /\.jpg.*MB → .*MB$/);
  await inspect(page, "raw-results-done");
  assert.ok(existsSync(join(folder, "NORVALE")));

  // Undo puts the originals back; the exports stay, and the Redo
  // confirmation of this move says so.
  await page.getByRole("button", { name: "Undo Move" }).click();
  const undo = page.getByRole("alertdialog");
  await undo.getByRole("button", { name: "Put Them Back" }).waitFor();
  await undo.getByText("RAW exports already made stay in RAW Export.", { exact: false }).waitFor();
  await undo.getByRole("button", { name: "Put Them Back" }).click();
  await shownScreen(page, "undone").waitFor();
  assert.equal(files(join(folder, "NORVALE")).filter((f) => f.includes("RAW Export/")).length, 3);
  await page.getByRole("button", { name: "Redo Move" }).click();
  const redo = page.getByRole("alertdialog");
  await redo.getByRole("button", { name: "Redo Move" }).waitFor();
  await redo.getByText("Existing RAW exports stay. Redo does not start another RAW export.").waitFor();
  await inspect(page, "raw-redo-confirm");
  await redo.getByRole("button", { name: "Cancel" }).click();
  await redo.waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
});

test("the group detail sets looks per group and per photo, and previews two looks once each", async ({ page, problems }) => {
  await scanned(page, rawFolder("Bergen"));
  const strip = page.getByRole("region", { name: "RAW export" });
  await strip.getByRole("switch", { name: "Export RAW photos" }).click();
  await strip.getByText("3 of 3 RAW photos will export after Move.").waitFor();
  const [group] = (await overview(page)).groups;
  await page.locator(`.group-card[data-group-id="${group.groupId}"] .group-card-open`).click();
  const detail = shownScreen(page, "groupDetail");
  const tools = detail.getByRole("toolbar", { name: "RAW export" });
  const caption = tools.locator(".raw-toolbar-caption");
  await caption.filter({ hasText: /^3 of 3 RAW, / }).waitFor();
  assert.equal(await caption.getAttribute("title"), "3 of 3 RAW photos will export");
  const tiles = detail.locator(".photo-tile");
  await page.waitForFunction(() => document.querySelectorAll('[data-screen="groupDetail"] .photo-tile').length === 3);
  const ownLooks = async () => Object.fromEntries((await overview(page)).groups[0].rawItems.map((i) => [i.itemId, i.look]));

  // Keyboard only: the group's look, then a look for a selection.
  const groupLook = tools.getByRole("combobox", { name: "RAW export look for this group" });
  await groupLook.focus();
  await groupLook.selectOption("blackAndWhite");
  await tools.locator(".raw-look-text").filter({ hasText: "Black & White" }).waitFor();
  assert.equal((await overview(page)).groups[0].look, "blackAndWhite");
  // The item menu's "Select" picks one photo without the mouse.
  await tiles.first().focus();
  await page.keyboard.press("Shift+F10");
  await page.getByRole("menuitem", { name: "Select" }).waitFor();
  await page.keyboard.press("Enter");
  const one = page.getByRole("combobox", { name: "RAW export look for 1 selected RAW photo" });
  await one.waitFor();
  const firstId = (await tiles.first().getAttribute("data-item-id"))!;
  await one.selectOption("vintage");
  await page.waitForFunction((id) => document.querySelector(`.photo-tile[data-item-id="${id}"]`)?.getAttribute("aria-label")?.includes("RAW export: Vintage"), firstId);
  assert.equal((await ownLooks())[firstId], "vintage");
  await page.keyboard.press("Control+a");
  const all = page.getByRole("combobox", { name: "RAW export look for 3 selected RAW photos" });
  await all.waitFor();
  assert.equal(await page.locator(".detail-bar .raw-look-text").textContent(), "Mixed");
  await inspect(page, "raw-detail-mixed");
  await all.selectOption("film");
  await page.locator(".detail-bar .raw-look-text").filter({ hasText: "Film" }).waitFor();
  assert.deepEqual(Object.values(await ownLooks()), ["film", "film", "film"]);
  for (const label of await tiles.evaluateAll((t) => t.map((e) => e.getAttribute("aria-label")))) assert.match(label!, /RAW export: Film/);
  await page.keyboard.press("Escape");
  await page.locator(".detail-bar").waitFor({ state: "detached" });
  const clear = tools.getByRole("button", { name: "Clear Exceptions" });
  assert.equal(await clear.getAttribute("title"), "3 photos have their own look.");
  await clear.focus();
  await page.keyboard.press("Enter");
  await clear.waitFor({ state: "detached" });
  assert.deepEqual(Object.values(await ownLooks()), [null, null, null]);

  // The preview: each photo and look rendered once, the picture a real
  // JPEG from the renderer.
  const asked: string[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/ipc/raw_export_preview")) {
      const { itemId, look } = JSON.parse(r.postData() ?? "{}") as { itemId: string; look: string };
      asked.push(`${itemId}|${look}`);
    }
  });
  const previewButton = tools.getByRole("button", { name: "Preview" });
  await previewButton.focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Export preview" });
  const picture = (look: string) => dialog.getByRole("img", { name: `${look} RAW export preview` });
  const decoded = (look: string) => picture(look).evaluate((img) => (img as HTMLImageElement).decode().then(() => (img as HTMLImageElement).naturalWidth));
  // The group's look is Black & White, so the dialog starts there.
  await picture("Black & White").waitFor();
  assert.ok((await decoded("Black & White")) > 0);
  assert.match((await picture("Black & White").getAttribute("src"))!, /^data:image\/jpeg;base64,/);
  await dialog.getByText("This photo exports with Black & White (group).").waitFor();
  await dialog.getByRole("radio", { name: "Black & White" }).focus();
  await page.keyboard.press("ArrowLeft");
  await picture("Vintage").waitFor();
  await dialog.getByText("Use Vintage for This Photo").waitFor();
  await inspect(page, "raw-preview-dialog");
  await page.keyboard.press("ArrowRight");
  await picture("Black & White").waitFor();
  await dialog.locator('[role="status"]').waitFor({ state: "detached" });
  assert.deepEqual(asked, [`${firstId}|blackAndWhite`, `${firstId}|vintage`]);

  // The next photo through the keyboard, and its own look from the dialog.
  await dialog.getByRole("button", { name: "Next RAW photo" }).focus();
  await page.keyboard.press("Enter");
  await dialog.getByText("2 of 3", { exact: true }).waitFor();
  // The photo's look is taken once its picture is on screen.
  const rendering = await holdCommand(page, "raw_export_preview");
  await dialog.getByRole("radio", { name: "Black & White" }).focus();
  await page.keyboard.press("ArrowLeft");
  const use = dialog.getByRole("button", { name: "Use Vintage for This Photo" });
  await rendering.answered;
  assert.equal(await use.isDisabled(), true);
  rendering.release();
  await picture("Vintage").waitFor();
  await use.focus();
  await page.keyboard.press("Enter");
  await dialog.getByText("This photo exports with Vintage.").waitFor();
  const secondId = asked.at(-1)!.split("|")[0];
  assert.notEqual(secondId, firstId);
  assert.equal((await ownLooks())[secondId], "vintage");
  await dialog.getByRole("group", { name: "RAW photos in this group" }).getByRole("button", { name: "RAW photo 2 of 3, Vintage" }).waitFor();
  assert.equal(new Set(asked).size, asked.length);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await previewButton.evaluate((b) => b === document.activeElement), true);
  await page.waitForFunction((id) => document.querySelector(`.photo-tile[data-item-id="${id}"]`)?.getAttribute("aria-label")?.includes("RAW export: Vintage"), secondId);
  await inspect(page, "raw-detail-toolbar");
  assert.deepEqual(problems, []);
});

// A scripted renderer holds each render until the test hands it a ticket,
// so the export stands still where the test wants it: one file exported,
// the next one rendering.
test("cancel stops the export, a restart restores the half-done job and Continue finishes it", async ({ page, problems }) => {
  const scratch = process.env.NORVALE_E2E_SCRATCH!;
  const gate = join(scratch, `raw-gate-${process.pid}`);
  const data = join(scratch, `raw-cancel-${process.pid}-data`);
  mkdirSync(gate, { recursive: true });
  const program = join(scratch, `raw-renderer-${process.pid}`);
  const reply = JSON.stringify({ format: "jpg", formats: ["jpg"], height: 1, id: "$ID", imageBase64: "aGVsbG8=",
    recipeVersion: "norvale-raw-v3-adaptive", width: 1 });
  writeFileSync(program, Buffer.concat([readFileSync(process.env.NORVALE_E2E_FAKE_RENDERER!),
    Buffer.from(`\n#NORVALE-FAKE-SCRIPT\n${JSON.stringify({ holdRenders: gate, reply })}`)]));
  const env = { NORVALE_TESTHOST_RAW_RENDERER: program, XDG_DATA_HOME: data };
  let tickets = 0;
  const letOneRender = () => writeFileSync(join(gate, `ticket-${++tickets}`), "");
  const first = await startHost("raw-cancel", env);
  let second: Awaited<ReturnType<typeof startHost>> | null = null;
  try {
    const folder = rawFolder("Tromso");
    await scannedOn(page, first, folder);
    const strip = page.getByRole("region", { name: "RAW export" });
    await page.waitForFunction(() => !document.querySelector<HTMLInputElement>(".raw-strip [role=switch]")?.disabled);
    await strip.getByRole("switch", { name: "Export RAW photos" }).click();
    await strip.getByText("3 of 3 RAW photos will export after Move.").waitFor();
    // Page keys leave a focused switch alone (it is an input), so Continue
    // is pressed here.
    await page.getByRole("button", { name: "Continue", exact: true }).click();
    await moveScreen(page, "ready").waitFor();
    await page.locator(".move-button").click();

    // While it runs the export is the whole stage.
    const panel = page.locator(".raw-export-screen .raw-results");
    await panel.getByRole("heading", { name: "Exporting RAW photos" }).waitFor();
    await panel.getByRole("progressbar", { name: "RAW export progress" }).waitFor();
    letOneRender();
    await panel.getByText("1 of 3 exported · Originals are kept").waitFor();
    await inspect(page, "raw-exporting");

    // Cancel: "Cancelling…" until the job has stopped, then the done screen
    // with the cancelled job and what it left.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { rawSeen: string[] }).rawSeen = seen;
      new MutationObserver(() => {
        const button = document.querySelector<HTMLButtonElement>(".stage-screen:not([data-leaving]) .raw-results-actions button");
        const text = button ? `${button.textContent}${button.disabled ? " (disabled)" : ""}` : "";
        if (text && seen.at(-1) !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const cancel = panel.getByRole("button", { name: "Cancel Export" });
    await cancel.focus();
    await page.keyboard.press("Enter");
    const done = shownScreen(page, "done").locator(".raw-results");
    await done.getByRole("heading", { name: "RAW export cancelled" }).waitFor();
    // The file that was rendering reads as not exported, with why.
    await done.getByText("1 of 3 exported · 1 failed · Originals are kept").waitFor();
    await done.getByText("Export cancelled.").waitFor();
    await page.waitForFunction(() => (window as unknown as { rawSeen: string[] }).rawSeen.at(-1) === "Continue Export");
    const seen = await page.evaluate(() => (window as unknown as { rawSeen: string[] }).rawSeen);
    assert.deepEqual(seen.filter((s) => s !== "Show RAW Export Folder"), ["Cancelling… (disabled)", "Continue Export"]);
    const exports = () => files(join(folder, "NORVALE")).filter((f) => f.includes("RAW Export/"));
    assert.equal(exports().length, 1);
    assert.equal(files(join(folder, "NORVALE")).filter((f) => f.includes(".norvale-export-")).length, 0);
    await inspect(page, "raw-cancelled");

    // Continue, then the program ends in the middle of the next render.
    await done.getByRole("button", { name: "Continue Export" }).click();
    await panel.getByRole("heading", { name: "Exporting RAW photos" }).waitFor();
    first.stop();
    await first.exited;

    // Started again, the program finds the half-done job; the page offers it
    // over the welcome screen.
    second = await startHost("raw-cancel", env);
    await page.goto(second.url);
    const banner = page.locator(".raw-banner");
    await banner.getByRole("heading", { name: "RAW export interrupted" }).waitFor();
    await banner.getByText("1 of 3 exported", { exact: false }).waitFor();
    await inspect(page, "raw-interrupted-banner");
    writeFileSync(join(gate, "open"), "");
    const resume = banner.getByRole("button", { name: "Continue Export" });
    await resume.focus();
    await page.keyboard.press("Enter");
    // It runs as the whole stage, then settles as the banner again.
    const finished = banner.locator(".raw-results");
    await finished.getByRole("heading", { name: "RAW exports complete" }).waitFor();
    await finished.getByText("3 of 3 exported · Originals are kept").waitFor();
    assert.equal(exports().length, 3);
    assert.equal(files(join(folder, "NORVALE")).filter((f) => f.includes(".norvale-export-")).length, 0);
    await banner.getByRole("button", { name: "Dismiss RAW export results" }).click();
    await banner.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
  } finally {
    // Renders still waiting (the ended program's) go once the gate opens.
    writeFileSync(join(gate, "open"), "");
    first.stop();
    second?.stop();
  }
});
