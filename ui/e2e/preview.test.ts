// The photo preview against the real command handler: it opens from a tile
// of the group detail, steps with the arrow keys and plays a clip from the
// test host's loopback media server, as the window does; HEIC and RAW
// originals, which no web view draws, reach it as the preview helper's
// JPEG and are never asked for themselves.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page, Route } from "@playwright/test";
import { answer, hostForFile, photoFolder, reviewFolder } from "./support/host";
import { inspect } from "./support/inspect";
import { expect, test } from "./support/fixtures";
import { reviewShown, welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
const host = hostForFile("preview");

type Group = { id: string; title: string; itemIds: string[]; start: string | null };
type Plan = { groups: Group[]; special: Group[] };

const detail = (page: Page) => page.locator('.stage-screen:not([data-leaving])[data-screen="groupDetail"]');
const preview = (page: Page) => page.locator(".photo-preview");
const position = (page: Page) => preview(page).locator(".preview-title");

// What the page asked with the media commands and what it was answered
// (each answered on its own connection, not through the event stream, so
// the test reads it), and the files it read through the file routes.
type Asked = { assetId: string; answer: unknown };
async function recordMediaCommands(page: Page) {
  const asked: Record<string, Asked[]> = { asset_preview: [], asset_original: [], asset_video_url: [] };
  for (const command of Object.keys(asked))
    await page.route(`**/ipc/${command}`, async (route: Route) => {
      const headers = { ...route.request().headers() };
      delete headers["x-norvale-stream"];
      delete headers["x-norvale-call"];
      const response = await route.fetch({ headers });
      if (response.status() === 200) {
        const body = JSON.parse(route.request().postData() ?? "{}") as { assetId: string };
        asked[command].push({ assetId: body.assetId, answer: await response.json() });
      }
      await route.fulfill({ response });
    });
  const files: string[] = [];
  page.on("request", (request) => {
    const path = new URL(request.url()).pathname;
    const at = path.indexOf("/file/");
    if (at >= 0) files.push(decodeURIComponent(path.slice(at + "/file/".length)));
  });
  return { asked, files };
}

async function scan(page: Page, folder: string): Promise<Plan> {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  // The photo checks would set the plain fixture pictures aside as blank;
  // these tests want every item in the grid.
  const compare = page.getByRole("switch", { name: "Compare visually" });
  if (await compare.isChecked()) await compare.click();
  host().pick(folder);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  const { projectPath } = await answer<{ projectPath: string }>(page, "session_restore");
  return answer<Plan>(page, "groups_get", { projectPath });
}

// The large preview as drawn: its decoded size, once the preview shows it.
async function drawnLarge(page: Page): Promise<{ width: number; height: number }> {
  const large = preview(page).locator(".preview-large");
  await large.waitFor();
  await expect.poll(() => large.evaluate((image: HTMLImageElement) => image.complete && image.naturalWidth > 0)).toBe(true);
  return large.evaluate((image: HTMLImageElement) => ({ width: image.naturalWidth, height: image.naturalHeight }));
}

test("the preview opens from a tile, steps with the arrow keys and plays a clip", async ({ page, problems }) => {
  const { asked, files } = await recordMediaCommands(page);
  const plan = await scan(page, reviewFolder("Holidays"));
  // The park: three photos and a clip of 16 May 2023, the clip last.
  const park = plan.groups.find((g) => g.start?.startsWith("2023-05-16"));
  assert.ok(park && park.itemIds.length === 4, JSON.stringify(plan.groups.map((g) => [g.start, g.itemIds.length])));
  await page.locator(`.group-card[data-group-id="${park.id}"] .group-card-open`).click();
  await detail(page).locator(".photo-tile").first().waitFor();

  // A click on the first tile flies the preview out of it, with the large
  // preview drawn over the thumbnail.
  const first = detail(page).locator('.photo-tile[data-index="0"]');
  await first.click();
  await preview(page).waitFor();
  await expect(position(page)).toHaveText("Photo 1 of 4");
  const photo = await drawnLarge(page);
  assert.deepEqual(photo, { width: 480, height: 360 });
  await expect(preview(page)).toHaveAttribute("data-opened", "true");
  // It covers the whole window, the top bar too.
  const topBarCovered = await page.evaluate(() => {
    const bar = document.querySelector(".top-bar")!.getBoundingClientRect();
    return !!document.elementFromPoint(bar.right - 60, bar.top + bar.height / 2)?.closest(".photo-preview");
  });
  assert.equal(topBarCovered, true);
  await inspect(page, "preview-photo");

  // The arrow keys step through the group to the clip.
  await page.keyboard.press("ArrowRight");
  await expect(position(page)).toHaveText("Photo 2 of 4");
  await page.keyboard.press("ArrowLeft");
  await expect(position(page)).toHaveText("Photo 1 of 4");
  for (const shown of ["Photo 2 of 4", "Photo 3 of 4", "Video 4 of 4"]) {
    await page.keyboard.press("ArrowRight");
    await expect(position(page)).toHaveText(shown);
  }
  await expect(preview(page)).toHaveAttribute("data-kind", "video");
  await expect(preview(page).getByRole("button", { name: "Next Video" })).toBeDisabled();

  // The clip comes from the media server (another port, behind its token)
  // and plays: the element runs and its time moves on.
  const video = preview(page).locator("video.preview-video");
  await video.waitFor();
  const source = new URL((await video.getAttribute("src"))!);
  const pageAddress = new URL(host().url);
  assert.equal(source.hostname, "127.0.0.1");
  assert.notEqual(source.port, pageAddress.port);
  assert.match(source.pathname, /^\/[^/]+\/file\/[^/]+park\.mp4$/);
  await page.waitForFunction(() => {
    const element = document.querySelector<HTMLVideoElement>(".photo-preview video");
    return !!element && !element.paused && element.readyState >= 2 && element.currentTime > 0.3;
  });
  await expect(preview(page).getByRole("button", { name: "Pause" })).toBeVisible();
  await expect(preview(page).locator(".preview-video-note")).toHaveCount(0);
  assert.equal(asked.asset_video_url.length, 1);
  assert.match(String(asked.asset_video_url[0].answer), /\/park\.mp4$/);
  await inspect(page, "preview-video");

  // The two-second clip ends on its own; Play starts it again.
  await page.waitForFunction(() => document.querySelector<HTMLVideoElement>(".photo-preview video")?.ended === true);
  await video.evaluate((element: HTMLVideoElement) => {
    const seen = window as unknown as { playedAgain: boolean };
    seen.playedAgain = false;
    element.addEventListener("playing", () => (seen.playedAgain = true), { once: true });
  });
  await preview(page).getByRole("button", { name: "Play" }).click();
  await page.waitForFunction(() => (window as unknown as { playedAgain: boolean }).playedAgain);

  // Escape closes the preview and gives the focus back to the clip's tile.
  await page.keyboard.press("Escape");
  await preview(page).waitFor({ state: "detached" });
  await expect(detail(page).locator('.photo-tile[data-index="3"]')).toBeFocused();
  // The photos were asked as previews only; nothing but granted pictures
  // and the clip was read through the file route.
  assert.ok(asked.asset_preview.length >= 3, JSON.stringify(asked.asset_preview));
  assert.ok(files.every((f) => /\.(jpg|mp4)$/.test(f)), JSON.stringify(files));
  assert.deepEqual(problems, []);
});

test("HEIC and RAW originals reach the preview as the preview helper's JPEG", async ({ page, problems }) => {
  // The preview media: photo.heic (1200 by 800) and raw.dng (a Bayer DNG
  // stored on its side, orientation 6), beside a JPEG.
  const made = join(process.env.NORVALE_E2E_SCRATCH!, `preview-media-${process.pid}`);
  const scripts = join(dirname(fileURLToPath(import.meta.url)), "../../scripts/fixtures");
  execFileSync(join(scripts, "make-preview-media"), [made, process.env.NORVALE_E2E_MAKE_DNG!], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const { asked, files } = await recordMediaCommands(page);
  const plan = await scan(page, photoFolder("Formats", ["photo.heic", "raw.dng", "small.jpg"], made));
  // None of the three has a date: they share the folder "No date".
  const folder = plan.special.find((g) => g.itemIds.length === 3);
  assert.ok(folder, JSON.stringify([...plan.groups, ...plan.special].map((g) => [g.title, g.itemIds.length])));
  await page.getByRole("button", { name: /^Open No date\./ }).click();
  await detail(page).locator(".photo-tile").first().waitFor();
  await detail(page).locator('.photo-tile[data-index="0"]').click();
  await preview(page).waitFor();

  // Each item in turn: its file name and the picture the preview drew.
  const drawn: Record<string, { width: number; height: number }> = {};
  const order: string[] = [];
  for (let index = 0; index < 3; index++) {
    if (index > 0) {
      await page.keyboard.press("ArrowRight");
      await expect(position(page)).toHaveText(`Photo ${index + 1} of 3`);
    }
    const name = (await preview(page).locator(".preview-file").textContent())!;
    order.push(name);
    drawn[name] = await drawnLarge(page);
  }
  // Upright and whole: the HEIC at 3:2, the DNG turned upright (portrait).
  const heic = drawn["photo.heic"];
  assert.ok(heic && Math.abs(heic.width / heic.height - 1.5) < 0.01, JSON.stringify(drawn));
  const raw = drawn["raw.dng"];
  assert.ok(raw && raw.height > raw.width, JSON.stringify(drawn));
  assert.deepEqual(drawn["small.jpg"], { width: 1000, height: 800 });
  // Every preview the page asked for is a JPEG of the project's preview
  // cache.
  assert.ok(asked.asset_preview.length >= 3, JSON.stringify(asked.asset_preview));
  for (const { answer: path } of asked.asset_preview) assert.match(String(path), /\/cache\/previews\/[^/]+\.jpg$/);

  // Zoom on the HEIC: the web view cannot read its original, so the
  // command answers none and the zoom stays on the large preview.
  for (let index = order.length - 1; index > order.indexOf("photo.heic"); index--) await page.keyboard.press("ArrowLeft");
  await expect(preview(page).locator(".preview-file")).toHaveText("photo.heic");
  await page.keyboard.press("z");
  await expect(preview(page).getByRole("button", { name: "Zoom on Hover" })).toHaveAttribute("aria-pressed", "true");
  await expect.poll(() => asked.asset_original.length).toBe(1);
  assert.equal(asked.asset_original[0].answer, null);
  await expect(preview(page).locator(".preview-original")).toHaveCount(0);
  await expect(preview(page).locator(".preview-large")).toBeVisible();
  // A HEIC or RAW file itself never reached the browser.
  assert.ok(files.length >= 3 && files.every((f) => !/\.(heic|dng)$/i.test(f)), JSON.stringify(files));
  await inspect(page, "preview-formats");
  assert.deepEqual(problems, []);
});
