// Stopping a scan while it runs: the scripted sidecar holds the scan at its
// first request, so the test surely stops it mid-way; each way of stopping
// gets a host of its own.
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "@playwright/test";
import { ask, photoFolder, startHost } from "./support/host";
import { test } from "./support/fixtures";
import { recordScreens, welcomeHeading } from "./support/page";

async function heldScanHost(name: string) {
  const fake = process.env.NORVALE_E2E_FAKE_SIDECAR;
  if (!fake) throw new Error("NORVALE_E2E_FAKE_SIDECAR is not set");
  const dir = join(process.env.NORVALE_E2E_SCRATCH!, `${name}-${process.pid}-sidecar`);
  mkdirSync(dir, { recursive: true });
  const program = join(dir, "norvale-sidecar");
  symlinkSync(resolve(fake), program);
  const go = join(dir, "go");
  writeFileSync(`${program}.scenario`, `await ${go} echo EXTRACTED\n`.repeat(40));
  return { host: await startHost(name, { NORVALE_TESTHOST_SIDECAR: program }), go };
}

const stops = {
  Cancel: async (page: Page) => {
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Stopping…" }).waitFor();
  },
  Esc: (page: Page) => page.keyboard.press("Escape"),
};

for (const [how, stop] of Object.entries(stops)) {
  test(`${how} during the scan returns to the welcome screen without an error`, async ({ page, problems }) => {
    const { host, go } = await heldScanHost(`held-${how}`);
    try {
      await recordScreens(page);
      await page.goto(host.url);
      await page.getByRole("heading", { name: welcomeHeading }).waitFor();
      host.pick(photoFolder(`Held ${how}`, ["scene.jpg", "other.jpg"]));
      await page.getByRole("button", { name: "Choose a Folder…" }).click();
      await page.getByRole("heading", { name: "Looking at your files…" }).waitFor();
      // The stop ends the held request: the scan never gets its answer.
      await stop(page);
      await page.getByRole("heading", { name: welcomeHeading }).waitFor();
      writeFileSync(go, "go");
      assert.deepEqual(await page.evaluate(() => window.__screens), ["loading", "welcome", "scanning", "welcome"]);
      assert.equal(await page.getByRole("alert").count(), 0);
      const session = JSON.parse((await ask(page, "session_restore")).text);
      const run = JSON.parse((await ask(page, "scan_status", JSON.stringify({ projectPath: session.projectPath }))).text);
      assert.equal(run.state, "cancelled");
      assert.deepEqual(problems, []);
    } finally {
      host.stop();
    }
  });
}
