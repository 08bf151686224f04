// The update offer against the real command handler: the test host's update
// check reads a release manifest from a local HTTPS server made here (its
// own certificate); web pages the program opens are recorded, not opened.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ask, hostForFile } from "./support/host";
import { inspect } from "./support/inspect";
import { tabTo } from "./support/moves";
import { expect, test } from "./support/fixtures";

test.describe.configure({ mode: "serial" });

let server: Server;
let origin = "";
let folder = "";
let manifest = "";

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "norvale-update-"));
  const key = join(folder, "key.pem");
  const cert = join(folder, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-batch"], { stdio: "ignore" });
  server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    if (request.url === "/releases/latest.json") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(manifest);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  origin = `https://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  writeFileSync(join(folder, "ca"), readFileSync(cert));
});
test.afterAll(() => {
  server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const offer = JSON.stringify({ version: "9.0.0", platforms: { "darwin-aarch64": {} } });
manifest = offer;
const host = hostForFile("update", () => ({
  NORVALE_TEST_UPDATE_SITE: origin,
  NORVALE_TEST_UPDATE_DOWNLOADS: `${origin}/downloads`,
  NORVALE_TEST_UPDATE_CA: join(folder, "cert.pem"),
}));

test("an offered update shows the pill and the dialog, which Escape closes", async ({ page, problems }) => {
  await page.goto(host().url);
  const pill = page.getByRole("button", { name: "Update to Norvale 9.0.0" });
  await pill.waitFor();
  await inspect(page, "update-pill");

  await pill.click();
  const dialog = page.getByRole("alertdialog", { name: "Update to Norvale 9.0.0?" });
  await dialog.waitFor();
  // A Mac-only manifest installs nothing here: the browser downloads it.
  await dialog.getByText("Norvale opens the download in your browser. Install it the way you installed Norvale.").waitFor();
  await dialog.getByText("Your review and Move history are kept.").waitFor();
  await inspect(page, "update-dialog");

  await expect(dialog.getByRole("button", { name: "Not Now" })).toBeFocused();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
  await expect(pill).toBeVisible();
  assert.deepEqual(problems, []);
});

test("by keyboard alone: What's New and Download open their pages; a vanished update shows its failure", async ({
  page,
  problems,
}) => {
  await page.goto(host().url);
  await page.getByRole("button", { name: "Update to Norvale 9.0.0" }).waitFor();
  await tabTo(page, "button", "Update to Norvale 9.0.0");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("alertdialog", { name: "Update to Norvale 9.0.0?" });
  await dialog.waitFor();

  await tabTo(page, "button", "What’s New in 9.0.0");
  await page.keyboard.press("Enter");
  await expect.poll(() => host().opened()).toEqual([`${origin}/releases/#9-0-0`]);
  await expect(dialog).toBeVisible();

  // A manifest for another system: the download page for this one opens.
  await tabTo(page, "button", "Download");
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "hidden" });
  await expect.poll(() => host().opened()).toEqual([`${origin}/releases/#9-0-0`, `${origin}/downloads/latest/linux`]);
  // Installed elsewhere, the update is still on offer here.
  await expect(page.getByRole("button", { name: "Update to Norvale 9.0.0" })).toBeVisible();

  // The release is withdrawn while the dialog is open: the program finds no
  // update, says so in the dialog and opens nothing.
  await page.getByRole("button", { name: "Update to Norvale 9.0.0" }).focus();
  await page.keyboard.press("Enter");
  await dialog.waitFor();
  manifest = JSON.stringify({ version: "1.0.2" });
  try {
    await tabTo(page, "button", "Download");
    await page.keyboard.press("Enter");
    await expect(dialog.getByRole("alert")).toContainText(
      "Norvale couldn't find the update. Check your internet connection and try again.",
    );
    await expect(dialog.getByRole("button", { name: "Download" })).toBeEnabled();
    await inspect(page, "update-dialog-failed");
    assert.equal(host().opened().length, 2);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await expect(page.getByRole("button", { name: "Update to Norvale 9.0.0" })).toBeFocused();
    // Opened again, the dialog starts without the old failure.
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await expect(dialog.getByRole("alert")).toHaveCount(0);
    await page.keyboard.press("Escape");
  } finally {
    manifest = offer;
  }
  assert.deepEqual(problems, []);
});

test("release notes of an unknown version answer its text; no offer, no pill", async ({ page }) => {
  await page.goto(host().url);
  await page.getByRole("button", { name: "Update to Norvale 9.0.0" }).waitFor();
  assert.deepEqual(await ask(page, "release_notes_open", { version: "9.0" }), { status: 500, text: "Unknown version" });
  manifest = JSON.stringify({ version: "1.0.2" });
  await page.reload();
  await page.getByRole("button", { name: "Settings" }).waitFor();
  await expect(page.locator(".update-pill")).toHaveCount(0);
});
