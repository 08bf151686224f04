// A phone's clip whose file holds only a UTC time, among the same phone's
// photos that recorded their offset: the grouping puts it at the phone's
// local time, and the page shows it there, in the group detail's day
// sections and in the preview's caption, as the program's item page says.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { answer, hostForFile, photoFolder } from "./support/host";
import { inspect } from "./support/inspect";
import { expect, test } from "./support/fixtures";
import { reviewShown, welcomeHeading } from "./support/page";

const host = hostForFile("captureTime");
const kFiles = ["tokyo-1.jpg", "tokyo-2.jpg", "tokyo-3.jpg", "tokyo.mp4"];
let media = "";
test.beforeAll(() => {
  media = mkdtempSync(join(tmpdir(), "norvale-zone-"));
  const script = join(dirname(fileURLToPath(import.meta.url)), "../../scripts/fixtures/make-zone-media");
  execFileSync(script, [media], { stdio: ["ignore", "ignore", "inherit"] });
});

type Group = { id: string; itemIds: string[]; start: string | null; end: string | null };
type Time = { kind: string; time: string; offset_minutes?: number | null };
type Item = { id: string; kind: string; path: string; time: Time | null };

const detail = (page: Page) => page.locator('.stage-screen:not([data-leaving])[data-screen="groupDetail"]');
const preview = (page: Page) => page.locator(".photo-preview");

test("a clip stamped in UTC is shown on the day and at the hour it was grouped at", async ({ page, problems }) => {
  await page.goto(host().url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  // The photo checks would set the plain pictures aside as blank.
  const compare = page.getByRole("switch", { name: "Compare visually" });
  if (await compare.isChecked()) await compare.click();
  host().pick(photoFolder("Tokyo", kFiles, media));
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await reviewShown(page).waitFor();

  // The program: one group of the Sunday morning, the clip third, its
  // UTC time carrying the offset its phone's photos lent it.
  const { projectPath } = await answer<{ projectPath: string }>(page, "session_restore");
  const plan = await answer<{ groups: Group[] }>(page, "groups_get", { projectPath });
  assert.equal(plan.groups.length, 1, JSON.stringify(plan.groups));
  const [morning] = plan.groups;
  assert.deepEqual([morning.start, morning.end], ["2024-03-10T08:00:00", "2024-03-10T09:00:00"]);
  const { items } = await answer<{ items: Item[] }>(page, "group_items", { projectPath, groupId: morning.id, offset: 0, limit: 10 });
  assert.deepEqual(
    items.map((i) => [i.path, i.time]),
    [
      ["tokyo-1.jpg", { kind: "local", time: "2024-03-10T08:00:00", offset_minutes: 540 }],
      ["tokyo-2.jpg", { kind: "local", time: "2024-03-10T08:10:00", offset_minutes: 540 }],
      ["tokyo.mp4", { kind: "utc", time: "2024-03-09T23:30:00", offset_minutes: 540 }],
      ["tokyo-3.jpg", { kind: "local", time: "2024-03-10T09:00:00", offset_minutes: 540 }],
    ],
  );

  // The page: one day section for the four, the clip among them.
  await page.locator(`.group-card[data-group-id="${morning.id}"] .group-card-open`).click();
  await detail(page).locator('.photo-tile[data-index="3"]').waitFor();
  await expect(detail(page).locator(".day-heading h2")).toHaveText(["Sunday 10 March"]);
  await inspect(page, "capture-time-detail");

  await detail(page).locator('.photo-tile[data-index="2"]').click();
  await expect(preview(page).locator(".preview-title")).toHaveText("Video 3 of 4");
  await expect(preview(page).locator(".preview-facts")).toHaveText(/^Sunday, 10 March 2024 · 08:30/);
  await inspect(page, "capture-time-preview");
  expect(problems).toEqual([]);
});
