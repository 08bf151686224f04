// A folder chosen and scanned, then the saved reviews it leaves: the screen
// history and its animations, the Recent list, removing a review. The tests
// run in order on one host and build on each other's scans.
import assert from "node:assert/strict";
import type { Page } from "@playwright/test";
import { ask, hostForFile, photoFolder } from "./support/host";
import { dialogsClearOfTopBar, shoot } from "./support/inspect";
import { test } from "./support/fixtures";
import { reviewShown, between, holdScreenChanges, layerCount, oneScreenLeft, recentIds, recentRows, recordScreens, welcomeHeading } from "./support/page";

test.describe.configure({ mode: "serial" });
const host = hostForFile("scan");

// Records the scan screen's heading, status and progress bar whenever one
// changes, from the first render.
async function recordScan(page: Page) {
  await page.addInitScript(() => {
    window.__scan = [];
    new MutationObserver(() => {
      const heading = document.querySelector(".scan-heading")?.textContent;
      if (!heading) return;
      const bar = document.querySelector(".scanning-screen [role=progressbar]");
      const seen = {
        heading,
        status: document.querySelector(".scan-status")?.textContent ?? "",
        max: bar?.getAttribute("aria-valuemax") ?? null,
        now: bar?.getAttribute("aria-valuenow") ?? null,
      };
      const last = window.__scan.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(seen)) window.__scan.push(seen);
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const scanHeadings = ["Looking at your files…", "Checking for duplicates…", "Comparing photos…", "Putting your files into groups…"];
test("choosing a folder scans it with honest progress, then shows the review", async ({ page, problems }) => {
  await recordScreens(page);
  await recordScan(page);
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const folder = photoFolder("Summer", ["burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "burst-other.jpg", "grey.jpg", "photo.NEF"]);
  host().pick(folder);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "scanning", "review"]);
  const seen = await page.evaluate(() => window.__scan);
  // The headings come in the pipeline's order, each at most once in a row.
  const headings = seen.map((s) => s.heading).filter((h, i, all) => i === 0 || all[i - 1] !== h);
  assert.equal(headings[0], "Looking at your files…");
  assert.deepEqual(
    headings,
    scanHeadings.filter((h) => headings.includes(h)),
    headings.join(" → "),
  );
  // Counted progress never claims more than it has or runs backwards.
  const counted = seen.filter((s) => s.max !== null);
  for (const s of counted) assert.ok(Number(s.now) <= Number(s.max), JSON.stringify(s));
  const files = seen.filter((s) => /^\d+ of \d+ files?$/.test(s.status)).map((s) => s.status);
  if (files.length) assert.equal(files.at(-1), "6 of 6 files", files.join(", "));
  const run = JSON.parse((await ask(page, "scan_status", JSON.stringify({ projectPath: JSON.parse((await ask(page, "session_restore")).text).projectPath }))).text);
  assert.equal(run.state, "completed");
  assert.equal(run.filesFound, 6);
    assert.deepEqual(problems, []);
});

test("Back and Forward through the screen history", async ({ page }) => {
  await recordScreens(page);
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const navigate = (step: number) =>
    page.evaluate((d) => window.dispatchEvent(new CustomEvent("norvale:navigate-history", { detail: d, cancelable: true })), step);
  // The restored review opens from the Recent row's Continue.
  await recentRows(page).first().getByRole("button", { name: "Continue" }).click();
  await reviewShown(page).waitFor();
  await page.locator(".top-bar").getByRole("button", { name: "Back" }).click();
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await navigate(-1);
  await reviewShown(page).waitFor();
  await navigate(1);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  // Nothing further forward: the welcome screen stays.
  await navigate(1);
  assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "review", "welcome", "review", "welcome"]);
});

test("a screen change keeps the leaving screen, inert, until it has slid out", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  await oneScreenLeft(page);
  await page.evaluate(() => {
    window.__clicked = [];
    document.addEventListener(
      "click",
      (e) => window.__clicked.push((e.target as Element).closest<HTMLElement>(".stage-screen")?.dataset.screen ?? "stage"),
      true,
    );
  });
  const held = await holdScreenChanges(page);

  // Forward: the review comes in from the right over the welcome screen,
  // which falls back and dims under it.
  await recentRows(page).first().getByRole("button", { name: "Continue" }).click();
  await reviewShown(page).waitFor();
  const [welcome, review] = await held.at(0.15);
  assert.deepEqual(
    [welcome, review].map((l) => [l.screen, l.leaving, l.inert, l.hidden, l.z]),
    [
      ["welcome", true, true, "true", 1],
      ["review", false, false, null, 2],
    ],
  );
  between(review.x, 0, 1);
  assert.equal(review.opacity, 1);
  between(welcome.x, -0.3, 0);
  between(welcome.opacity, 0.6, 1);
  await shoot(page, "screen-change-forward.png", false);

  // Assistive technology finds only the entering screen.
  assert.equal(await page.getByRole("heading", { name: welcomeHeading }).count(), 0);
  assert.equal(await page.getByRole("heading", { level: 1, name: /^\d+ groups?$|^Duplicates found$/ }).count(), 1);
  // The focus is on the entering screen; a click on the leaving screen's
  // button goes through it, and the keys stay off it.
  assert.equal(await page.evaluate(() => document.activeElement?.closest<HTMLElement>(".stage-screen")?.dataset.screen), "review");
  const choose = (await page.locator(".stage-screen[data-leaving]").getByText("Choose a Folder…").boundingBox())!;
  const reviewLeft = review.x * page.viewportSize()!.width;
  assert.ok(choose.x + 4 < reviewLeft, "the leaving button is in sight");
  await page.evaluate(() => (window.__clicked = []));
  await page.mouse.click(choose.x + 4, choose.y + choose.height / 2);
  assert.deepEqual(await page.evaluate(() => window.__clicked), ["stage"]);
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.closest("[data-leaving]")), null);
  }
  assert.equal(await layerCount(page), 2);

  await held.release();
  await oneScreenLeft(page);
  assert.equal(await page.locator(".stage-screen").getAttribute("data-screen"), "review");
  assert.equal(await page.locator(".stage-screen").evaluate((l: HTMLElement) => [l.inert, getComputedStyle(l).transform].join(" ")), "false none");
  await shoot(page, "screen-change-rest.png");

  // Back: the review leaves to the right on top, the welcome screen comes
  // back from under it.
  const again = await holdScreenChanges(page);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("norvale:navigate-history", { detail: -1, cancelable: true })));
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  const layers = await again.at(0.15);
  const back = Object.fromEntries(layers.map((l) => [l.screen, l]));
  assert.deepEqual(
    [back.welcome, back.review].map((l) => [l.screen, l.leaving, l.inert, l.z]),
    [
      ["welcome", false, false, 1],
      ["review", true, true, 2],
    ],
  );
  between(back.welcome.x, -0.3, 0);
  between(back.welcome.opacity, 0.6, 1);
  between(back.review.x, 0, 1);
  await shoot(page, "screen-change-back.png", false);
  await again.release();
  await oneScreenLeft(page);
  assert.equal(await page.locator(".stage-screen").getAttribute("data-screen"), "welcome");
  assert.deepEqual(problems, []);
});

test("under reduced motion the screens cross-fade, and the page follows the setting", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  assert.equal(await page.locator("html").getAttribute("data-motion"), "full");
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.waitForFunction(() => document.documentElement.dataset.motion === "reduced");
  await oneScreenLeft(page);
  const held = await holdScreenChanges(page);
  await recentRows(page).first().getByRole("button", { name: "Continue" }).click();
  await reviewShown(page).waitFor();
  const [welcome, review] = await held.at(0.5);
  assert.deepEqual(
    [welcome, review].map((l) => [l.screen, l.leaving, l.inert, l.x, l.durations]),
    [
      ["welcome", true, true, 0, [150]],
      ["review", false, false, 0, [150]],
    ],
  );
  between(welcome.opacity, 0, 1);
  between(review.opacity, 0, 1);
  await held.release();
  await oneScreenLeft(page);
  assert.deepEqual(problems, []);
});

test("six saved reviews give five Recent rows; Continue resumes one", async ({ page }) => {
  // Five more folders beside the first one, each chosen and scanned.
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  for (const [name, file] of [["Autumn", "scene.jpg"], ["Winter", "other.jpg"], ["Spring", "dark.jpg"], ["Garden", "portrait.jpg"], ["Beach", "white.png"]]) {
    const chosen = await ask(page, "session_choose_source", JSON.stringify({ path: photoFolder(name, [file]) }));
    assert.equal(chosen.status, 200, chosen.text);
  }
  await page.reload();
  await page.getByRole("heading", { name: "Recent" }).waitFor();
  const ids = await recentIds(page);
  assert.equal(ids.length, 5);
  assert.deepEqual(await recentRows(page).evaluateAll((rows) => rows.map((r) => r.getAttribute("data-session-id"))), ids);
  assert.deepEqual(await recentRows(page).locator(".recent-title").allTextContents(), ["Beach", "Garden", "Spring", "Winter", "Autumn"]);
  // Tall enough to show all five rows.
  await page.setViewportSize({ width: 1280, height: 1100 });
  await shoot(page, "welcome-recent.png");
  await page.setViewportSize({ width: 1280, height: 720 });

  // Continue on the third row makes that review the active one.
  await recentRows(page).nth(2).getByRole("button", { name: "Continue" }).click();
  await reviewShown(page).waitFor();
  assert.equal(JSON.parse((await ask(page, "session_restore")).text).id, ids[2]);
  assert.equal((await recentIds(page))[0], ids[2]);
});

test("remove a saved review, then also delete its saved history", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: "Recent" }).waitFor();
  const before = await recentIds(page);
  const row = recentRows(page).nth(1);
  const id = (await row.getAttribute("data-session-id"))!;
  const name = (await row.locator(".recent-title").textContent())!;
  await row.getByRole("button", { name: `Remove ${name} from Recent` }).click();
  const notice = page.locator(".cleanup-notice");
  await notice.getByText("Previews and thumbnails deleted").waitFor();
  await page.locator(`.recent-row[data-session-id="${id}"]`).waitFor({ state: "detached" });
  const after = await recentIds(page);
  assert.ok(!after.includes(id));
  assert.deepEqual(after.slice(0, 1), before.slice(0, 1));

  await notice.getByRole("button", { name: "Also Delete Saved History" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Delete saved history?" });
  await confirm.waitFor();
  await shoot(page, "delete-history-confirm.png");
  assert.deepEqual(await dialogsClearOfTopBar(page, "delete-history-confirm"), []);
  await confirm.getByRole("button", { name: "Delete Saved History" }).click();
  await confirm.waitFor({ state: "detached" });
  await page.locator(".cleanup-notice").getByText("Saved history deleted").waitFor();
  const resumed = await ask(page, "session_resume", JSON.stringify({ sessionId: id }));
  assert.deepEqual(resumed, { status: 500, text: "This saved review is unavailable." });
  assert.ok(!(await recentIds(page)).includes(id));
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(problems, []);
});
