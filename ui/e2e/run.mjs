// The page in Chromium against the real command handler of norvale-testhost.
//
//   node e2e/run.mjs <norvale-testhost> [screenshot folder]
//
// Uses Debian's Chromium; never downloads a browser.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const [hostProgram, shots] = process.argv.slice(2);
if (!hostProgram) {
  console.error("usage: run.mjs <norvale-testhost> [screenshot folder]");
  process.exit(2);
}

const host = spawn(hostProgram, [], { stdio: ["pipe", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  createInterface({ input: host.stdout }).once("line", resolve);
  host.once("exit", (code) => reject(new Error(`norvale-testhost ended with ${code}`)));
});

// Playwright gives the browser a fresh profile of its own for this run.
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  timeout: 0,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});

let failures = 0;
async function check(name, body) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(0); // the test runner's own limit applies
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  try {
    await body(page, problems);
    console.log(`ok - ${name}`);
  } catch (e) {
    failures++;
    console.log(`not ok - ${name}\n  ${String(e.stack ?? e).replaceAll("\n", "\n  ")}`);
  } finally {
    await context.close();
  }
}

await check("the page calls a command and shows its answer", async (page, problems) => {
  await page.goto(url);
  await page.locator("#answer li").first().waitFor();
  assert.match(await page.locator("#answer").textContent(), /Oslo, Norway/);
  assert.equal(await page.locator("html").getAttribute("data-native"), "false");
  if (shots) await page.screenshot({ path: join(shots, "page.png") });
  assert.deepEqual(problems, []);
});

await check("command errors reach the page as plain text", async (page) => {
  await page.goto(url);
  await page.locator("#answer").waitFor();
  const answers = await page.evaluate(async () => {
    const out = [];
    for (const [name, body] of [
      ["move_apply", '{"projectPath":"/","previewId":"p"}'],
      ["places_search", "{}"],
      ["nope", "{}"],
    ]) {
      const r = await fetch(`ipc/${name}`, { method: "POST", body });
      out.push(`${r.status} ${await r.text()}`);
    }
    return out;
  });
  assert.deepEqual(answers, [
    "500 Workspace is unavailable",
    "400 invalid args `query` for command `places_search`: command places_search missing required key query",
    "404 command nope not found",
  ]);
});

await check("a page served under another origin cannot call commands", async (page) => {
  // Same server, another host name: the assets load, commands are refused.
  await page.goto(url.replace("127.0.0.1", "localhost"));
  await page.locator("#error").waitFor();
  // The host refuses the event stream or the call itself, whichever the
  // page opens first: either way nothing is answered under that origin.
  assert.match(
    await page.locator("#error").textContent(),
    /not from Norvale's own page|event stream of the test host is closed/,
  );
});

await check("another site cannot call commands", async (page) => {
  await page.goto("data:text/html,<title>elsewhere</title>");
  const status = await page.evaluate(async (target) => {
    try {
      const r = await fetch(target, { method: "POST", body: '{"query":"Oslo"}', mode: "no-cors" });
      return r.type;
    } catch (e) {
      return `refused: ${e}`;
    }
  }, new URL("ipc/places_search", url).href);
  // An opaque answer at best: the other site can read nothing, and the host
  // refuses the call itself because the Origin is not ours.
  assert.ok(status === "opaque" || status.startsWith("refused"), status);
  const direct = await fetch(new URL("ipc/places_search", url), {
    method: "POST",
    headers: { Origin: "https://evil.example" },
    body: '{"query":"Oslo"}',
  });
  assert.equal(direct.status, 403);
});

await browser.close();
host.stdin.end();
host.kill();
console.log(failures === 0 ? "all passed" : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
